// The demo's present on X11: puts the work buffer on a window of ours at
// whatever place and whole-number scale the window's size gives it
// (layout.h), at the display's vertical blank where the server has Present.
#ifndef GLOWFLOCK_X11_PRESENT_H
#define GLOWFLOCK_X11_PRESENT_H

#include <allegro.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "layout.h"
#include "retrace.h"
#include "scaling.h"
#include "x11_buffers.h"
#include "x11_pacing.h"

// Clips RENDER's handle `render` of a picture enlarged k times (at its
// origin) to the last of each of `part`'s work rows' k rows, so that scaling
// `part` into it writes one row in k, for fill_rows_by_copies to copy into
// the others.
void clip_to_last_rows(Display* dpy, Picture render, const Rect& part, int k);

// Where each work row of `parts` has been put, k times as wide, into the
// last of its k rows of a picture enlarged k = `p.k` times in `d` (at its
// origin), fills the other k - 1 rows by copying `d` onto itself a few rows
// up, clipped to the rows each step fills (row_copy_rects). Sets `gc`'s
// clip; `gc` should ask for no exposure events.
void fill_rows_by_copies(Display* dpy, Drawable d, GC gc, const Parts& parts, const Placement& p);

// Each work pixel that changed is converted once, through a table of the
// screen's pixel value of each palette entry, and enlarged into a back
// pixmap the size of the picture, which Present then shows on the window at
// the next vertical blank; the way it is enlarged is chosen for each
// placement (scaling.h). Two frame buffers take turns, and one is written
// again only once the server says it is done with it, so no frame is shown
// half-written: while the server still reads both, the frame is dropped.
// Without Present the back pixmap is copied onto the window at once, paced
// by the library's vsync. Only the part that changed since that buffer last
// held a frame is redrawn, and only the part that changed since the last
// frame is put on the window (changed_parts: a rectangle for each band of
// rows); where the server says a frame was not shown as presented, the next
// is shown whole. After a new placement the black around the picture is
// cleared once the frames presented at the old one are done. Its waits take
// only the present's own events off the connection and leave every other
// for the frame loop.
//
// Under a compositing manager (one owns the screen's _NET_WM_CM_Sn when the
// picture is placed) every present also puts the picture's two far corners,
// unchanged, and the border is cleared again on the next few frames. A
// manager repaints the boxes its damage reports name, from the window's
// pixels as it last read them, and can lose a report: mutter 43 reads the
// window before its XDamageSubtract reaches the server, and a change drawn
// in between, inside the box already reported, is never reported at all.
// With the corners, each report's box is the whole picture, so the next
// report repaints all of it from one reading and the screen shows one whole
// frame; the border's clears are repeated because the picture's reports
// never cover the border.
class Presenter {
public:
    // Presents on `win` of `dpy` (the demo's own connection, used by the
    // main thread alone). ok() is false where the screen's pixels are not
    // TrueColor of 16 or 32 bits, or RENDER is missing.
    Presenter(Display* dpy, Window win);
    ~Presenter();
    Presenter(const Presenter&) = delete;
    Presenter& operator=(const Presenter&) = delete;

    bool ok() const { return buffers_ != nullptr; }

    // From now on always this way, whatever the scale (a benchmark measures
    // each; the demo never calls it): the next place() makes the buffers for it.
    void force_scaling(Scaling s)
    {
        forced_ = s;
        place_ = {};
    }
    // The way the picture is enlarged at the current placement.
    Scaling scaling() const { return scaling_; }

    // The palette changed: the table is made anew and the whole picture shown again.
    void load_palette();
    // The picture's new place and scale in the window: its buffers are made
    // for that size and the whole picture is shown at the next frame. False
    // if their images cannot be made (no memory).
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
    // or the server still reads the buffer it would go into, `work` is not
    // shown at all, and the answer is false.
    bool show(const BITMAP* work, bool paced);

    // Takes one of its own events (Present's), which the frame loop found
    // on the connection; false if `ev` is not one.
    bool take_event(XEvent* ev);

    // The vertical blank the last paced frame was shown at.
    Vblank last_vblank() const { return pacing_.last_vblank(); }

private:
    void take_queued_events();
    // Waits for its own events until `done` says so, or `timeout_ms` has passed.
    bool wait_for(const std::function<bool()>& done, int timeout_ms);
    void wait_idle(FrameBuffer& b);
    void update_part(FrameBuffer& b, const BITMAP* work, const Rect& part);
    void clear_border();

    Display* dpy_;
    Window win_;
    uint32_t colours_[PAL_SIZE] = {};  // the screen's pixel value of each palette entry
    PresentPacing pacing_;
    FrameBuffers* buffers_ = nullptr;  // null where the present cannot run
    GC gc_ = nullptr;       // images into pixmaps, and pixmaps onto the window without Present
    GC rows_gc_ = nullptr;  // fill_rows_by_copies; its clip changes each copy
    XserverRegion update_ = 0;  // the parts of the window each present changes
    Placement place_;           // k == 0 until placed
    Scaling scaling_ = Scaling::server_scales;
    std::optional<Scaling> forced_;
    std::vector<uint32_t> wide_row_;  // room for one widened row
    bool repaint_ = true;             // the next frame goes on the window whole
    // After a new placement: the last frame presented before it, once whose
    // report the border is cleared.
    std::optional<uint32_t> clear_border_after_;
    Atom compositing_selection_ = None;  // _NET_WM_CM_Sn of the window's screen
    bool composited_ = false;            // a compositing manager ran when the picture was placed
    int border_clears_left_ = 0;         // frames on which the border is cleared again
};

#endif
