// Where the picture goes in full screen, on memory bitmaps only: which monitor
// the window is on, the whole-number scale that fits the work buffer on it,
// where the enlarged picture sits (centred, black around it), and the
// enlargement itself. Nothing here opens a window, so tests check every case
// without a display.
#ifndef GLOWFLOCK_LAYOUT_H
#define GLOWFLOCK_LAYOUT_H

#include <allegro.h>

#include <cstdint>
#include <vector>

#include "sizes.h"

// A rectangle of the X screen (or of a monitor), in pixels.
struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
};

// The part of the work buffer shown, how many times enlarged, and where on the
// screen its top-left corner goes. The screen rectangle it fills is
// (x, y, k * src_w, k * src_h); every screen pixel outside it is black.
struct Placement {
    int k = 1;
    int x = 0, y = 0;
    int src_x = 0, src_y = 0, src_w = 0, src_h = 0;
    int w() const { return k * src_w; }
    int h() const { return k * src_h; }
};

// The window's picture: the whole work buffer at 2x, filling the 640x480 window.
Placement window_placement();

// The picture on a w x h monitor: the largest whole k with 320k <= w and
// 240k <= h (at least 1), centred, the rest black (1920x1080: k = 4, at (320,
// 60)). A monitor smaller than 320x240 shows the middle of the picture at k = 1.
Placement place_picture(int w, int h);

// The picture in a window at `window` (its root rectangle) whose centre is
// on `monitor`: placed by place_picture on the window, except in a direction
// where the window spans the whole monitor (full screen, or a window manager
// that made it a little larger), where it is centred on the monitor's part of
// the window. Coordinates are the window's own.
Placement place_in_window(const Rect& window, const Rect& monitor);

// The monitor that holds the point (cx, cy) (the window's centre): the first
// that contains it, else the one nearest to it; the whole screen where there
// are no monitors.
Rect monitor_at(const std::vector<Rect>& monitors, const Rect& whole_screen, int cx, int cy);

// Enlarges the part of `work` that `p` shows k times into `dest` (at least
// p.w() x p.h()): pixel (x, y) of `dest` is pixel (p.src_x + x / k, p.src_y +
// y / k) of `work`. Each work row is widened once into its first screen row,
// which is then copied whole into the other k - 1.
void enlarge_pixels(const BITMAP* work, const Placement& p, BITMAP* dest);

// The parts of the picture that `p` shows in which `work` differs from
// `shown` (the work buffer as the screen shows it now), band by band: for
// each band of band_rows work rows (counted from p.src_y), the smallest
// rectangle around its changed pixels, in work pixels counted from (p.src_x,
// p.src_y). Bands without a change have no part; nothing changed, no parts.
// Finer than one rectangle around everything, since the sprites that moved
// are spread over the picture, and coarse enough to stay a few requests.
constexpr int band_rows = 8;
constexpr int max_parts = (work_h + band_rows - 1) / band_rows;
struct Parts {
    int count = 0;
    Rect part[max_parts];
};
Parts changed_parts(const BITMAP* work, const BITMAP* shown, const Placement& p);

// The whole picture that `p` shows, as a part of it.
Rect whole_part(const Placement& p);

// Where widen_pixels32 has put `parts` at scale k, the rest of each part's
// rows are filled by copies of rows further down, in steps of `shift` 1, 2,
// 4, ... below k: each copies rows `shift` rows up, into the min(shift, k -
// shift) rows that end `shift` rows above each widened row, from rows that
// the steps before have filled. (Upwards, because an X server copies a
// picture onto itself fastest that way.) The rectangles a step writes, in
// the picture's own pixels, one for each work row of each part, top to
// bottom; their count (at most max_row_copy_rects). So a picture enlarged k
// times takes ceil(log2(k)) copies, however many rows changed.
constexpr int max_row_copy_rects = work_h;
int row_copy_rects(const Parts& parts, int k, int shift, Rect* rects);

// The same enlargement into 32-bit screen pixels, of `part` of the picture
// (in work pixels from (p.src_x, p.src_y)), each level converted once
// through `colours` (the screen's pixel value of each palette entry): pixel
// (x, y) of the picture is colours[work pixel (p.src_x + x / k, p.src_y + y /
// k)] and goes to row p.y + y of `rows`, column p.x + x. Each work row is
// converted and widened once into `wide` (room for wide_row_pixels(p)),
// then stored whole into its k rows; nothing outside the part is written.
void enlarge_pixels32(const BITMAP* work, const Placement& p, const Rect& part, const uint32_t* colours,
                      unsigned char* const* rows, uint32_t* wide);

// The same, widened only: each work row of the part goes into the last of
// its k rows (p.y + k * y + k - 1), k times as wide; the other k - 1 are
// left as they are, for the X server to copy that row into (row_copy_rects).
// The present enlarges this way at 4x.
void widen_pixels32(const BITMAP* work, const Placement& p, const Rect& part, const uint32_t* colours,
                    unsigned char* const* rows, uint32_t* wide);

// The pixels enlarge_pixels32 and widen_pixels32 need for one widened row at `p`'s scale.
size_t wide_row_pixels(const Placement& p);

// Shows the work buffer on the screen as `p` places it: enlarges it into
// `enlarged` (a memory bitmap at least p.w() x p.h()), calls `wait_retrace`
// unless it is null, then copies the picture's rectangle onto the screen in
// one blit. The black around it is left as it is: it is drawn once, when the
// screen is set up.
void present_picture(const BITMAP* work, BITMAP* enlarged, const Placement& p, void (*wait_retrace)());

// The screen's pixel value of each palette entry on a TrueColor screen with
// these channel masks: each 6-bit level widened to 8 bits as the library
// widens it ((v << 2) | (v >> 4)), cut to the channel's bits and shifted in
// place. So every colour is the one the library itself would show.
void screen_pixels(const RGB* palette, unsigned long red_mask, unsigned long green_mask, unsigned long blue_mask,
                   uint32_t* colours);

// Converts `part` of the picture (in work pixels from (p.src_x, p.src_y))
// through `colours` into an image of the work buffer's size at 1x, pixels of
// 1, 2 or 4 bytes: work pixel (x, y) goes to row y of `rows`, pixel x. Nothing
// outside the part is written.
void convert_pixels(const BITMAP* work, const Placement& p, const Rect& part, const uint32_t* colours,
                    int bytes_per_pixel, unsigned char* const* rows);

#endif
