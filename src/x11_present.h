// The demo's present on X11: puts the work buffer on a window of ours at
// whatever place and whole-number scale the window's size gives it
// (layout.h), at the display's vertical blank where the server has Present.
#ifndef GLOWFLOCK_X11_PRESENT_H
#define GLOWFLOCK_X11_PRESENT_H

#include <allegro.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrender.h>
#include <X11/extensions/XShm.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "layout.h"
#include "retrace.h"

// Clips `picture` (a picture enlarged k times, at its origin) to the last
// of each of `part`'s work rows' k rows, so that scaling `part` into it
// writes one row in k, for fill_rows_by_copies to copy into the others.
void clip_to_last_rows(Display* dpy, Picture picture, const Rect& part, int k);

// Where each work row of `parts` has been put, k times as wide, into the
// last of its k rows of a picture enlarged k = `p.k` times in `d` (at its
// origin), fills the other k - 1 rows by copying `d` onto itself a few rows
// up, clipped to the rows each step fills (row_copy_rects). Sets `gc`'s
// clip; `gc` should ask for no exposure events.
void fill_rows_by_copies(Display* dpy, Drawable d, GC gc, const Parts& parts, const Placement& p);

// Each work pixel that changed is converted once, through a table of the
// screen's pixel value of each palette entry, and enlarged into a back
// picture the size of the picture, which Present then shows on the window
// at the next vertical blank. Up to 4x, where the screen's pixels are 32-bit
// and the server shares pixmaps (MIT-SHM), the demo writes the back picture
// itself; otherwise it converts into a work-sized image the server shares,
// or is sent (a remote display), and the server enlarges that (RENDER,
// nearest filter). From 4x either writes one row of each k, and the server
// copies it into the others. Two pictures take turns, and one is written
// again only once the server says it is done with it, so no frame is shown
// half-written: while the server still reads both, the frame is dropped.
// Without Present the back picture is copied onto the window at once, paced
// by the library's vsync. Only the part that changed since that picture
// last held a frame is redrawn, and only the part that changed since the
// last frame is put on the window (changed_parts: a rectangle for each band
// of rows). After a new placement the black around the picture is cleared
// once the frames presented at the old one are done.
class Presenter {
public:
    // Presents on `win` (of `dpy`, the demo's own connection, used by the
    // main thread alone); any event the presenter's waits meet that is not
    // its own goes to `other_event`. ok() is false where the screen's pixels
    // are not TrueColor of 16 or 32 bits, or RENDER is missing.
    Presenter(Display* dpy, Window win, void (*other_event)(XEvent*));
    ~Presenter();
    Presenter(const Presenter&) = delete;
    Presenter& operator=(const Presenter&) = delete;

    bool ok() const { return format_ != nullptr; }

    // The palette changed: the table is made anew and the whole picture shown again.
    void load_palette();
    // The picture's new place and scale in the window: its pictures are made
    // for that size and the whole picture is shown at the next frame. False
    // if its images cannot be made (no memory).
    bool place(const Placement& p);
    // Waits until the frame handed over for a vertical blank is shown (at
    // most about 100 ms), so that nothing shown after this comes from
    // before it (the window is about to change size, say); false if it is
    // not shown yet.
    bool settle();
    // The window lost its content (an Expose): the whole picture is shown again.
    void repaint() { repaint_ = true; }

    // Shows `work`. Paced, at the next vertical blank, and returns once it is
    // shown (at most about 100 ms, for a window that is not refreshed);
    // otherwise at once. While the paced frame before is still not shown,
    // or the server still reads the pair it would go into, `work` is not
    // shown at all.
    void show(const BITMAP* work, bool paced);

    // Takes one of its own events (Present's); false if `ev` is not one.
    bool take_event(XEvent* ev);

    // The vertical blank the last paced frame was shown at.
    Vblank last_vblank() const { return last_vblank_; }

private:
    // One of the two pairs: the work-sized image and its picture, the
    // enlarged back picture, and the work buffer as they hold it now.
    struct Buffer {
        XImage* image = nullptr;
        XShmSegmentInfo shm{};
        std::vector<unsigned char*> rows;  // image's rows
        XImage* back_image = nullptr;  // where the demo enlarges, the back picture's pixels
        XShmSegmentInfo back_shm{};
        std::vector<unsigned char*> back_rows;  // back_image's rows
        Pixmap source = 0, back = 0;
        Picture source_picture = 0, back_picture = 0;
        BITMAP* holds = nullptr;
        bool valid = false;  // holds a whole frame
        bool busy = false;   // presented, and the server has not said it is done
        uint32_t serial = 0;  // of its last present, whose idle report frees it
    };

    XImage* shared_image(XShmSegmentInfo* shm, int w, int h);
    void free_shared_image(XImage** image, XShmSegmentInfo* shm);
    bool make_buffer(Buffer* b);
    void free_buffer(Buffer* b);
    void update_part(Buffer* b, const BITMAP* work, const Rect& part);
    void wait_idle(Buffer* b);
    void clear_border();
    // Waits for events until `done` says so, or `timeout_ms` has passed.
    bool wait_for(const std::function<bool()>& done, int timeout_ms);

    Display* dpy_;
    Window win_;
    void (*other_event_)(XEvent*);
    int depth_ = 0, bytes_per_pixel_ = 0;
    Visual* visual_ = nullptr;
    XRenderPictFormat* format_ = nullptr;
    bool shm_ = false, shm_pixmaps_ = false;
    bool can_enlarge_ = false;      // the demo can enlarge into shared pixmaps
    bool client_enlarges_ = false;  // at this placement the demo enlarges, not the server
    std::vector<uint32_t> wide_row_;  // enlarge_pixels32's and widen_pixels32's room for one widened row
    int present_opcode_ = 0;
    GC gc_ = nullptr;
    GC rows_gc_ = nullptr;  // for fill_rows_by_copies
    XserverRegion update_ = 0;
    uint32_t colours_[PAL_SIZE] = {};
    Placement place_;
    bool placed_ = false;
    Buffer buffers_[2];
    int next_ = 0, last_ = -1;
    bool repaint_ = true;
    uint32_t serial_ = 0, completed_ = 0;
    bool clear_border_ = false;     // once the frames presented before the last placement are done
    uint32_t presented_before_ = 0;  // the last of them
    uint32_t awaited_ = 0;  // the paced frame presented last, until it is shown
    long long awaited_since_ = 0;  // when it was handed over, in ms
    uint32_t given_up_ = 0;        // the last paced frame not shown within a second
    Vblank last_vblank_;
};

#endif
