#include "x11_present.h"

#include <X11/Xutil.h>
#include <poll.h>

#include <cstdio>
#include <cstring>

#include "sizes.h"
#include "window.h"

namespace {

// Longest wait for a frame to be shown: a compositor may stop refreshing a
// hidden window, and the demo must go on (at 10 frames a second) meanwhile.
constexpr int shown_timeout_ms = 100;
// Longest wait for the server to let go of a buffer, and for a paced frame
// to be shown before it is given up; the server always answers, unless it
// is gone, which Xlib reports by itself.
constexpr int idle_timeout_ms = 1000;
// Under a compositing manager, on how many frames after a new placement the
// border is cleared again: the manager can lose the report of one clear.
constexpr int border_clears_composited = 8;

// The screen's pixels as the present can write them; a null render format
// where it cannot (not TrueColor of 16 or 32 bits, or no RENDER).
PixelFormat pixel_format(Display* dpy, Window win)
{
    PixelFormat f;
    XWindowAttributes a{};
    int render_event = 0, render_error = 0;
    if (!XGetWindowAttributes(dpy, win, &a) || a.visual->c_class != TrueColor ||
        !XRenderQueryExtension(dpy, &render_event, &render_error))
        return f;
    int formats = 0;
    XPixmapFormatValues* values = XListPixmapFormats(dpy, &formats);
    for (int i = 0; i < formats; i++)
        if (values[i].depth == a.depth)
            f.bytes_per_pixel = values[i].bits_per_pixel / 8;
    if (values)
        XFree(values);
    if (f.bytes_per_pixel != 2 && f.bytes_per_pixel != 4)
        return f;
    f.depth = a.depth;
    f.visual = a.visual;
    f.render = XRenderFindVisualFormat(dpy, a.visual);
    return f;
}

// A GC whose copies ask for no exposure events: a copy from a pixmap never
// has an obscured source, and without this each would queue a NoExpose.
GC quiet_gc(Display* dpy, Drawable d)
{
    XGCValues no_exposures{};
    no_exposures.graphics_exposures = False;
    return XCreateGC(dpy, d, GCGraphicsExposures, &no_exposures);
}

// The selection a compositing manager of `win`'s screen owns while it runs
// (_NET_WM_CM_Sn).
Atom compositing_selection(Display* dpy, Window win)
{
    XWindowAttributes a{};
    if (!XGetWindowAttributes(dpy, win, &a))
        return None;
    char name[32];
    std::snprintf(name, sizeof name, "_NET_WM_CM_S%d", XScreenNumberOfScreen(a.screen));
    return XInternAtom(dpy, name, False);
}

}  // namespace

void clip_to_last_rows(Display* dpy, Picture render, const Rect& part, int k)
{
    XRectangle last_rows[work_h];
    for (int row = 0; row < part.h; row++)
        last_rows[row] = {static_cast<short>(k * part.x), static_cast<short>(k * (part.y + row) + k - 1),
                          static_cast<unsigned short>(k * part.w), 1};
    XRenderSetPictureClipRectangles(dpy, render, 0, 0, last_rows, part.h);
}

void fill_rows_by_copies(Display* dpy, Drawable d, GC gc, const Parts& parts, const Placement& p)
{
    for (int shift = 1; shift < p.k; shift *= 2) {
        Rect rects[max_row_copy_rects];
        XRectangle clip[max_row_copy_rects];
        const int n = row_copy_rects(parts, p.k, shift, rects);
        for (int i = 0; i < n; i++)
            clip[i] = {static_cast<short>(rects[i].x), static_cast<short>(rects[i].y),
                       static_cast<unsigned short>(rects[i].w), static_cast<unsigned short>(rects[i].h)};
        // One rectangle to a band of rows, top to bottom: YXBanded spares the server sorting them.
        XSetClipRectangles(dpy, gc, 0, 0, clip, n, YXBanded);
        XCopyArea(dpy, d, d, gc, 0, shift, static_cast<unsigned>(p.w()), static_cast<unsigned>(p.h() - shift), 0, 0);
    }
}

Presenter::Presenter(Display* dpy, Window win) : dpy_(dpy), win_(win), pacing_(dpy, win)
{
    const PixelFormat format = pixel_format(dpy, win);
    if (!format.render)
        return;
    buffers_ = new FrameBuffers(dpy_, win_, format);
    gc_ = quiet_gc(dpy_, win_);
    rows_gc_ = quiet_gc(dpy_, win_);
    update_ = XFixesCreateRegion(dpy_, nullptr, 0);
    compositing_selection_ = compositing_selection(dpy_, win_);
    load_palette();
}

Presenter::~Presenter()
{
    if (buffers_) {
        for (int i = 0; i < 2; i++)
            wait_idle((*buffers_)[i]);
        delete buffers_;
    }
    if (update_)
        XFixesDestroyRegion(dpy_, update_);
    if (gc_)
        XFreeGC(dpy_, gc_);
    if (rows_gc_)
        XFreeGC(dpy_, rows_gc_);
}

void Presenter::load_palette()
{
    PALETTE pal;
    get_palette(pal);
    const Visual* v = buffers_->format().visual;
    screen_pixels(pal, v->red_mask, v->green_mask, v->blue_mask, colours_);
    buffers_->invalidate();
    repaint_ = true;
}

bool Presenter::place(const Placement& p)
{
    composited_ = compositing_selection_ && XGetSelectionOwner(dpy_, compositing_selection_) != None;
    if (place_.k && p.k == place_.k && p.x == place_.x && p.y == place_.y && p.src_x == place_.src_x &&
        p.src_y == place_.src_y && p.src_w == place_.src_w && p.src_h == place_.src_h) {
        repaint_ = true;
        return true;
    }
    for (int i = 0; i < 2; i++)
        wait_idle((*buffers_)[i]);
    ScaleTransform exact;
    scaling_ = forced_ ? *forced_
                       : choose_scaling(p.k, buffers_->demo_can_enlarge(), exact_scale_transform(p.k, &exact));
    place_ = {};
    if (!buffers_->make(p, &scaling_))
        return false;
    place_ = p;
    repaint_ = true;
    clear_border_after_ = pacing_.last_serial();
    wide_row_.resize(wide_row_pixels(p));
    return true;
}

bool Presenter::take_event(XEvent* ev)
{
    if (!pacing_.owns(*ev))
        return false;
    const PresentPacing::Report r = pacing_.take(ev);
    if (r.redraw)
        repaint_ = true;
    if (r.released)
        buffers_->released(r.released, r.released_serial);
    return true;
}

// The queue's Present events, wherever they are in it; the others stay.
void Presenter::take_queued_events()
{
    XEvent ev;
    const auto own = [](Display*, XEvent* e, XPointer self) -> Bool {
        return reinterpret_cast<const PresentPacing*>(self)->owns(*e);
    };
    while (XCheckIfEvent(dpy_, &ev, own, reinterpret_cast<XPointer>(&pacing_)))
        take_event(&ev);
}

bool Presenter::wait_for(const std::function<bool()>& done, int timeout_ms)
{
    const long long deadline = monotonic_ms() + timeout_ms;
    pollfd fd = {ConnectionNumber(dpy_), POLLIN, 0};
    XFlush(dpy_);
    for (;;) {
        take_queued_events();
        if (done())
            return true;
        const long long left = deadline - monotonic_ms();
        // A signal (poll fails with EINTR) ends the wait too, so the frame
        // loop sees a quit request at once. Other events read meanwhile stay
        // queued, so the socket is read only when more comes.
        if (left <= 0 || poll(&fd, 1, static_cast<int>(left)) <= 0)
            return false;
    }
}

void Presenter::wait_idle(FrameBuffer& b)
{
    if (b.busy && !wait_for([&b] { return !b.busy; }, idle_timeout_ms))
        b.busy = false;
}

bool Presenter::settle()
{
    return !pacing_.waiting() || wait_for([this] { return !pacing_.waiting(); }, shown_timeout_ms);
}

// The window's part outside the picture, black again: a frame presented at
// the old place may have been shown there after the window was resized
// (which is when the server blackens it), and no later frame covers it.
void Presenter::clear_border()
{
    Window root = 0;
    int x = 0, y = 0;
    unsigned int w = 0, h = 0, border = 0, depth = 0;
    if (!XGetGeometry(dpy_, win_, &root, &x, &y, &w, &h, &border, &depth))
        return;
    const Placement& p = place_;
    const int win_w = static_cast<int>(w), win_h = static_cast<int>(h);
    const Rect bands[] = {{0, 0, win_w, p.y},
                          {0, p.y + p.h(), win_w, win_h - p.y - p.h()},
                          {0, p.y, p.x, p.h()},
                          {p.x + p.w(), p.y, win_w - p.x - p.w(), p.h()}};
    for (const Rect& r : bands)
        if (r.w > 0 && r.h > 0)
            XClearArea(dpy_, win_, r.x, r.y, static_cast<unsigned>(r.w), static_cast<unsigned>(r.h), False);
}

// Brings `part` of the buffer's back pixmap up to `work`, as the scaling
// says: enlarged or widened here, straight into the shared back pixmap; or
// converted at 1x and scaled by the server.
void Presenter::update_part(FrameBuffer& b, const BITMAP* work, const Rect& part)
{
    const Placement& p = place_;
    if (demo_writes_picture(scaling_)) {
        Placement at_origin = p;
        at_origin.x = at_origin.y = 0;
        if (copies_rows(scaling_))
            widen_pixels32(work, at_origin, part, colours_, b.back_image.rows.data(), wide_row_.data());
        else
            enlarge_pixels32(work, at_origin, part, colours_, b.back_image.rows.data(), wide_row_.data());
    } else {
        convert_pixels(work, p, part, colours_, buffers_->format().bytes_per_pixel, b.source_image.rows.data());
        const int x = p.src_x + part.x, y = p.src_y + part.y;
        if (!buffers_->source_shared(b)) {
            if (b.source_image.shm.shmaddr)
                XShmPutImage(dpy_, b.source, gc_, b.source_image.image, x, y, x, y, part.w, part.h, False);
            else
                XPutImage(dpy_, b.source, gc_, b.source_image.image, x, y, x, y, part.w, part.h);
        }
        // Rows copied: into the last of each work row's k rows alone; show() copies it into the others.
        if (copies_rows(scaling_))
            clip_to_last_rows(dpy_, b.back_render, part, p.k);
        XRenderComposite(dpy_, PictOpSrc, b.source_render, None, b.back_render, p.k * x, p.k * y, 0, 0,
                         p.k * part.x, p.k * part.y, p.k * part.w, p.k * part.h);
    }
    const int x = p.src_x + part.x;
    for (int row = p.src_y + part.y; row < p.src_y + part.y + part.h; row++)
        std::memcpy(b.holds->line[row] + x, work->line[row] + x, part.w);
}

bool Presenter::show(const BITMAP* work, bool paced)
{
    if (!place_.k)
        return false;
    take_queued_events();
    // The paced frame before is not shown yet (the server is late): this one
    // waits for it, and is dropped if it is still not shown. A frame handed
    // over while the one before waits for its vertical blank could be shown
    // first, and the older one then over it, leaving parts of it on the
    // window. A frame not shown in a second is given up (the window is
    // gone, say), and the next one is shown whole.
    if (!settle()) {
        if (!pacing_.give_up_after(idle_timeout_ms))
            return false;
        repaint_ = true;
    }
    // The buffer the server still reads is never written: while it does, the
    // frame is dropped.
    FrameBuffer& b = buffers_->next();
    if (b.busy && !wait_for([&b] { return !b.busy; }, shown_timeout_ms))
        return false;
    const Placement& p = place_;

    // Into this buffer: the parts that changed since it last held a frame.
    const Parts parts = b.valid ? changed_parts(work, b.holds, p) : Parts{1, {whole_part(p)}};
    for (int i = 0; i < parts.count; i++)
        update_part(b, work, parts.part[i]);
    if (copies_rows(scaling_))
        fill_rows_by_copies(dpy_, b.back, rows_gc_, parts, p);
    b.valid = true;

    // Once every frame presented at the old place is done with, the border
    // is cleared of whatever of them landed there; and the picture is
    // shown whole again where a frame at the new place came before that.
    if (clear_border_after_ && pacing_.done_with(*clear_border_after_)) {
        clear_border();
        border_clears_left_ = composited_ ? border_clears_composited : 0;
        if (pacing_.last_serial() != *clear_border_after_)
            repaint_ = true;
        clear_border_after_.reset();
    } else if (border_clears_left_ > 0) {
        clear_border();
        border_clears_left_--;
    }

    // Onto the window: the parts that changed since the last frame shown.
    const FrameBuffer* before = buffers_->presented();
    const Parts shown = repaint_ || !before ? Parts{1, {whole_part(p)}} : changed_parts(work, before->holds, p);
    XRectangle r[max_parts + 2];
    int n = 0;
    for (int i = 0; i < shown.count; i++) {
        const Rect& s = shown.part[i];
        r[n++] = {static_cast<short>(p.k * s.x), static_cast<short>(p.k * s.y), static_cast<unsigned short>(p.k * s.w),
                  static_cast<unsigned short>(p.k * s.h)};
    }
    // Under a compositing manager the picture's two far corners go too, so
    // that the box of every damage report it gets is the whole picture.
    if (composited_) {
        r[n++] = {0, 0, 1, 1};
        r[n++] = {static_cast<short>(p.w() - 1), static_cast<short>(p.h() - 1), 1, 1};
    }
    repaint_ = false;
    buffers_->take_turns();

    if (!pacing_.ok()) {
        if (paced)
            vsync();
        for (int i = 0; i < n; i++)
            XCopyArea(dpy_, b.back, win_, gc_, r[i].x, r[i].y, r[i].width, r[i].height, p.x + r[i].x, p.y + r[i].y);
        // The next frame writes the other buffer; this one is written again
        // only after the server has done everything asked of it so far.
        XSync(dpy_, False);
        return true;
    }
    XFixesSetRegion(dpy_, update_, r, n);
    b.serial = pacing_.present(b.back, update_, p.x, p.y, paced);
    b.busy = true;
    XFlush(dpy_);
    settle();
    return true;
}
