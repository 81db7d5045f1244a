// The demo's computations on memory bitmaps: the colour ramp, the background
// glow, the flock's sizes and motion, the composition of one frame, and its
// present onto the window the program has opened. Nothing here opens a window,
// so tests and benchmarks compose exactly what it shows.
#ifndef GLOWFLOCK_DEMO_H
#define GLOWFLOCK_DEMO_H

#include <allegro.h>

#include <cstdint>

#include "sizes.h"

class CNimbel;

constexpr int ramp_top = 127;           // top of the ramp and saturation level
constexpr int ramp_size = ramp_top + 1;  // palette entries the program sets
constexpr int flock_size = 64;          // glow sprites
constexpr int frame_tick_ms = 10;       // period of the pacing tick
constexpr float tick_step = 0.02f;      // animation clock advance per frame

// Palette entry `level` of the ramp (black, blue, light blue, near-white), in
// the library's 6-bit components.
RGB ramp_color(int level);

// Ramp entry `level` as the window shows it, 0xRRGGBB: the library widens each
// 6-bit component c to 8 bits as (c << 2) | (c >> 4).
uint32_t ramp_screen_rgb(int level);

// Loads the ramp into palette entries 0..127, one entry per call.
void load_ramp();

// Loads the ramp in one call, for a screen set up again while running: where
// the library converts the 8-bit picture, every palette call redraws the whole
// screen, which at a monitor's size takes a while.
void reload_ramp();

// Fills a work-sized bitmap with the fixed radial glow centred at (60, 40):
// level 48 at the centre, one level less for every 700 of squared distance.
void draw_background(BITMAP* bmp);

// The animation clock after one more frame, accumulated in single precision.
float advance_clock(float tick);

// Diameter of sprite i: pairs of sprites shrink from 64 down to 33.
int sprite_diameter(int i);

// Creates the flock's sprites in index order and fills the blend table from
// sprite 0, so every blend saturates at the top of the ramp. False if any
// sprite's bitmap could not be made (the sprites exist all the same, to be
// deleted).
bool create_flock(CNimbel* flock[flock_size]);
void delete_flock(CNimbel* flock[flock_size]);

// Places every sprite on its path at clock value `tick`; sprites without a
// bitmap are skipped.
void move_flock(CNimbel* const flock[flock_size], float tick);

// One frame: move the flock, copy the background into `dest`, then blend the
// sprites over it in index order. The demo blends all of them; fewer show the
// frame part-way built (docs/how-it-works.md).
void compose_frame(BITMAP* dest, BITMAP* background, CNimbel* const flock[flock_size], float tick,
                   int sprites = flock_size);

// The frame sequence: advances the clock by one frame, then composes that
// frame into `dest`; returns the new clock. The first frame is composed at
// 0.02, never at 0.
float next_frame(BITMAP* dest, BITMAP* background, CNimbel* const flock[flock_size], float tick);

// What frames are composed from, built as the demo's start-up builds it: the
// work buffer, the background glow, the flock (which fills the blend table) and
// the clock at 0. For the tests, tools and benchmarks that compose the demo's
// frames; the library must be installed, at 8-bit depth. ok() is false if a
// bitmap could not be made.
struct Scene {
    Scene();
    ~Scene();
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    bool ok() const;
    // Composes the next frame into `work`, as the demo's frame loop does.
    void next() { tick = next_frame(work, background, flock, tick); }

    BITMAP* work;
    BITMAP* background;
    CNimbel* flock[flock_size];
    float tick = 0;
};

// Enlarges the work buffer 2x into a window-sized bitmap by pixel doubling:
// pixel (x, y) of `doubled` is pixel (x / 2, y / 2) of `work`. The same bytes as
// the library's stretch_blit, through the row pointers.
void double_pixels(const BITMAP* work, BITMAP* doubled);

// Shows the work buffer in the window: doubles it into `doubled` (a
// window-sized memory bitmap), calls `wait_retrace` unless it is null, then
// copies `doubled` onto the screen in one blit, so the window is updated once
// a frame rather than row by row.
void present_frame(const BITMAP* work, BITMAP* doubled, void (*wait_retrace)());

#endif
