#include "x11_present.h"

#include <X11/Xutil.h>
#include <X11/extensions/Xpresent.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "picture.h"
#include "window.h"

namespace {

// Longest wait for a frame to be shown: a compositor may stop refreshing a
// hidden window, and the demo must go on (at 10 frames a second) meanwhile.
constexpr int shown_timeout_ms = 100;
// Longest wait for the server to let go of a buffer; it always does, unless
// it is gone, which Xlib reports by itself.
constexpr int idle_timeout_ms = 1000;
// The largest scale the demo enlarges at itself (where it can): up to the
// 1920x1080 monitor's 4x that costs the demo and the server together the
// least; beyond, its own work would grow with the screen (9x at 3840x2160
// costs it twice the window), so the server scales (docs/performance.md).
constexpr int largest_client_k = 4;
// Up to 3x every row is written, by the demo or by the server. From 4x one
// row of each k is, the demo widening it or the server scaling into it, and
// the server copies it into the others: at 4x the demo then writes as many
// pixels as in its 2x window and its own CPU stays about the window's, the
// two together costing about what writing every row costs, and the
// server's copies cost it less than scaling. At 2x and 3x the copies cost
// more than they save (docs/performance.md).
constexpr int largest_whole_rows_k = 3;

// Whether one row of each k is written and the server copies it into the others.
bool copies_rows(int k)
{
    return k > largest_whole_rows_k;
}

long long monotonic_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// A transform that scales by k: the picture's pixel (x, y) samples the
// source at (x / k, y / k), which the nearest filter takes whole.
XTransform scale_by(int k)
{
    XTransform t{};
    t.matrix[0][0] = XDoubleToFixed(1.0 / k);
    t.matrix[1][1] = XDoubleToFixed(1.0 / k);
    t.matrix[2][2] = XDoubleToFixed(1.0);
    return t;
}

}  // namespace

void clip_to_last_rows(Display* dpy, Picture picture, const Rect& part, int k)
{
    XRectangle last_rows[work_h];
    for (int row = 0; row < part.h; row++)
        last_rows[row] = {static_cast<short>(k * part.x), static_cast<short>(k * (part.y + row) + k - 1),
                          static_cast<unsigned short>(k * part.w), 1};
    XRenderSetPictureClipRectangles(dpy, picture, 0, 0, last_rows, part.h);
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

Presenter::Presenter(Display* dpy, Window win, void (*other_event)(XEvent*))
    : dpy_(dpy), win_(win), other_event_(other_event)
{
    XWindowAttributes a{};
    int render_event = 0, render_error = 0;
    if (!XGetWindowAttributes(dpy_, win_, &a) || a.visual->c_class != TrueColor ||
        !XRenderQueryExtension(dpy_, &render_event, &render_error))
        return;
    int formats = 0;
    XPixmapFormatValues* f = XListPixmapFormats(dpy_, &formats);
    for (int i = 0; i < formats; i++)
        if (f[i].depth == a.depth)
            bytes_per_pixel_ = f[i].bits_per_pixel / 8;
    if (f)
        XFree(f);
    if (bytes_per_pixel_ != 2 && bytes_per_pixel_ != 4)
        return;
    depth_ = a.depth;
    visual_ = a.visual;

    int major = 0, minor = 0;
    Bool pixmaps = False;
    // Asked first whether it is there at all: the version's query would
    // print Xlib's complaint where it is not.
    shm_ = XShmQueryExtension(dpy_) && XShmQueryVersion(dpy_, &major, &minor, &pixmaps);
    shm_pixmaps_ = shm_ && pixmaps && XShmPixmapFormat(dpy_) == ZPixmap;
    int present_event = 0, present_error = 0;
    if (XPresentQueryExtension(dpy_, &present_opcode_, &present_event, &present_error))
        XPresentSelectInput(dpy_, win_, PresentCompleteNotifyMask | PresentIdleNotifyMask);
    else
        present_opcode_ = 0;
    // Where the screen's pixels are 32-bit and the server shares pixmaps,
    // the demo can enlarge the picture itself: on a server without a GPU
    // that costs the demo and the server together less than the server's
    // scaling, which goes over the enlarged picture twice (docs/performance.md).
    can_enlarge_ = bytes_per_pixel_ == 4 && shm_pixmaps_;
    gc_ = XCreateGC(dpy_, win_, 0, nullptr);
    // The copies of a pixmap onto itself ask for no exposure events.
    XGCValues no_exposures{};
    no_exposures.graphics_exposures = False;
    rows_gc_ = XCreateGC(dpy_, win_, GCGraphicsExposures, &no_exposures);
    update_ = XFixesCreateRegion(dpy_, nullptr, 0);
    format_ = XRenderFindVisualFormat(dpy_, visual_);
    load_palette();
}

Presenter::~Presenter()
{
    for (Buffer& b : buffers_)
        free_buffer(&b);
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
    screen_pixels(pal, visual_->red_mask, visual_->green_mask, visual_->blue_mask, colours_);
    for (Buffer& b : buffers_)
        b.valid = false;
    repaint_ = true;
}

// An image of w x h pixels shared with the server (MIT-SHM), its segment
// marked for removal at once, so it goes with the last process to let go of
// it however the demo ends; null where the server cannot reach our memory
// (a remote one refuses the attachment), which then also stops further
// tries.
XImage* Presenter::shared_image(XShmSegmentInfo* shm, int w, int h)
{
    if (!shm_)
        return nullptr;
    XImage* image = XShmCreateImage(dpy_, visual_, depth_, ZPixmap, nullptr, shm, w, h);
    if (!image)
        return nullptr;
    shm->shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image->bytes_per_line) * h, IPC_CREAT | 0600);
    void* at = shm->shmid >= 0 ? shmat(shm->shmid, nullptr, 0) : nullptr;
    // shmat says it failed with an address of all ones.
    shm->shmaddr = at && ~reinterpret_cast<uintptr_t>(at) ? static_cast<char*>(at) : nullptr;
    image->data = shm->shmaddr;
    shm->readOnly = False;
    bool attached = false;
    if (shm->shmaddr) {
        trap_x_errors(dpy_);
        XShmAttach(dpy_, shm);
        attached = untrap_x_errors(dpy_) == 0;
    }
    if (shm->shmid >= 0)
        shmctl(shm->shmid, IPC_RMID, nullptr);
    if (attached)
        return image;
    if (shm->shmaddr)
        shmdt(shm->shmaddr);
    image->data = nullptr;
    XDestroyImage(image);
    *shm = {};
    shm_ = shm_pixmaps_ = false;
    return nullptr;
}

void Presenter::free_shared_image(XImage** image, XShmSegmentInfo* shm)
{
    if (!*image)
        return;
    if (shm->shmaddr) {
        XShmDetach(dpy_, shm);
        XSync(dpy_, False);
        shmdt(shm->shmaddr);
    } else {
        std::free((*image)->data);
    }
    (*image)->data = nullptr;
    XDestroyImage(*image);
    *image = nullptr;
    *shm = {};
}

// The work-sized image is shared with the server where it can be, and then
// attached as a pixmap of its own, so writing it is all it takes; otherwise
// it is sent in requests.
bool Presenter::make_buffer(Buffer* b)
{
    b->image = shared_image(&b->shm, work_w, work_h);
    if (!b->image) {
        b->image = XCreateImage(dpy_, visual_, depth_, ZPixmap, 0, nullptr, work_w, work_h, 8 * bytes_per_pixel_, 0);
        if (!b->image)
            return false;
        b->image->data = static_cast<char*>(std::calloc(static_cast<size_t>(b->image->bytes_per_line), work_h));
        if (!b->image->data)
            return false;
    }
    for (int y = 0; y < work_h; y++)
        b->rows.push_back(reinterpret_cast<unsigned char*>(b->image->data) + static_cast<size_t>(y) * b->image->bytes_per_line);
    if (shm_ && shm_pixmaps_)
        b->source = XShmCreatePixmap(dpy_, win_, b->image->data, &b->shm, work_w, work_h, depth_);
    else
        b->source = XCreatePixmap(dpy_, win_, work_w, work_h, depth_);
    b->source_picture = XRenderCreatePicture(dpy_, b->source, format_, 0, nullptr);
    XRenderSetPictureFilter(dpy_, b->source_picture, FilterNearest, nullptr, 0);
    b->holds = create_bitmap(work_w, work_h);
    return b->holds != nullptr;
}

void Presenter::free_buffer(Buffer* b)
{
    if (b->busy)
        wait_idle(b);
    if (b->back_picture)
        XRenderFreePicture(dpy_, b->back_picture);
    if (b->back)
        XFreePixmap(dpy_, b->back);
    if (b->source_picture)
        XRenderFreePicture(dpy_, b->source_picture);
    if (b->source)
        XFreePixmap(dpy_, b->source);
    free_shared_image(&b->image, &b->shm);
    free_shared_image(&b->back_image, &b->back_shm);
    if (b->holds)
        destroy_bitmap(b->holds);
    *b = Buffer{};
}

bool Presenter::place(const Placement& p)
{
    if (placed_ && p.k == place_.k && p.x == place_.x && p.y == place_.y && p.src_x == place_.src_x &&
        p.src_y == place_.src_y && p.src_w == place_.src_w && p.src_h == place_.src_h) {
        repaint_ = true;
        return true;
    }
    client_enlarges_ = can_enlarge_ && p.k <= largest_client_k;
    for (Buffer& b : buffers_) {
        if (!b.image && !make_buffer(&b))
            return false;
        if (b.busy)
            wait_idle(&b);
        if (b.back_picture)
            XRenderFreePicture(dpy_, b.back_picture);
        b.back_picture = 0;
        if (b.back)
            XFreePixmap(dpy_, b.back);
        free_shared_image(&b.back_image, &b.back_shm);
        if (client_enlarges_)
            b.back_image = shared_image(&b.back_shm, p.w(), p.h());
        b.back_rows.clear();
        if (b.back_image && shm_pixmaps_) {
            b.back = XShmCreatePixmap(dpy_, win_, b.back_image->data, &b.back_shm, p.w(), p.h(), depth_);
            for (int y = 0; y < p.h(); y++)
                b.back_rows.push_back(reinterpret_cast<unsigned char*>(b.back_image->data) +
                                      static_cast<size_t>(y) * b.back_image->bytes_per_line);
        } else {
            free_shared_image(&b.back_image, &b.back_shm);
            if (client_enlarges_)
                can_enlarge_ = false;  // the server refused our memory: it scales from now on
            client_enlarges_ = false;
            b.back = XCreatePixmap(dpy_, win_, p.w(), p.h(), depth_);
            b.back_picture = XRenderCreatePicture(dpy_, b.back, format_, 0, nullptr);
        }
        XTransform t = scale_by(p.k);
        XRenderSetPictureTransform(dpy_, b.source_picture, &t);
        b.valid = false;
    }
    // A shared back picture that could not be made for the second pair
    // leaves the first one's to the server's scaling too.
    if (!client_enlarges_ && (buffers_[0].back_image || buffers_[1].back_image)) {
        placed_ = false;
        return place(p);
    }
    place_ = p;
    placed_ = true;
    repaint_ = true;
    last_ = -1;
    clear_border_ = true;
    presented_before_ = serial_;
    wide_row_.resize(wide_row_pixels(p));
    return !client_enlarges_ || (buffers_[0].back_image && buffers_[1].back_image);
}

bool Presenter::take_event(XEvent* ev)
{
    if (ev->type != GenericEvent || ev->xcookie.extension != present_opcode_ || !present_opcode_)
        return false;
    if (!XGetEventData(dpy_, &ev->xcookie))
        return true;
    if (ev->xcookie.evtype == PresentCompleteNotify) {
        const auto* done = static_cast<const XPresentCompleteNotifyEvent*>(ev->xcookie.data);
        if (done->window == win_ && done->kind == PresentCompleteKindPixmap) {
            completed_ = done->serial_number;
            last_vblank_ = {done->msc, done->ust};
            // A frame given up on, shown after all over later ones: the
            // whole picture is shown again over it.
            if (given_up_ && completed_ == given_up_) {
                given_up_ = 0;
                repaint_ = true;
            }
        }
    } else if (ev->xcookie.evtype == PresentIdleNotify) {
        const auto* idle = static_cast<const XPresentIdleNotifyEvent*>(ev->xcookie.data);
        for (Buffer& b : buffers_)
            if (b.back == idle->pixmap && b.serial == idle->serial_number)
                b.busy = false;
    }
    XFreeEventData(dpy_, &ev->xcookie);
    return true;
}

bool Presenter::wait_for(const std::function<bool()>& done, int timeout_ms)
{
    const long long deadline = monotonic_ms() + timeout_ms;
    pollfd fd = {ConnectionNumber(dpy_), POLLIN, 0};
    XFlush(dpy_);
    for (;;) {
        while (XPending(dpy_) > 0) {
            XEvent ev;
            XNextEvent(dpy_, &ev);
            if (!take_event(&ev))
                other_event_(&ev);
        }
        if (done())
            return true;
        const long long left = deadline - monotonic_ms();
        // A signal (poll fails with EINTR) ends the wait too, so the frame
        // loop sees a quit request at once.
        if (left <= 0 || poll(&fd, 1, static_cast<int>(left)) <= 0)
            return false;
    }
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

void Presenter::wait_idle(Buffer* b)
{
    if (!wait_for([b] { return !b->busy; }, idle_timeout_ms))
        b->busy = false;
}

bool Presenter::settle()
{
    if (awaited_ && wait_for([this] { return completed_ == awaited_; }, shown_timeout_ms))
        awaited_ = 0;
    return awaited_ == 0;
}

// Brings `part` of the pair's back picture up to `work`: enlarged here,
// straight into the shared back picture; or converted at 1x and enlarged by
// the server.
void Presenter::update_part(Buffer* b, const BITMAP* work, const Rect& part)
{
    const Placement& p = place_;
    if (client_enlarges_) {
        Placement at_origin = p;
        at_origin.x = at_origin.y = 0;
        if (copies_rows(p.k))
            widen_pixels32(work, at_origin, part, colours_, b->back_rows.data(), wide_row_.data());
        else
            enlarge_pixels32(work, at_origin, part, colours_, b->back_rows.data(), wide_row_.data());
    } else {
        convert_pixels(work, p, part, colours_, bytes_per_pixel_, b->rows.data());
        const int x = p.src_x + part.x, y = p.src_y + part.y;
        if (!shm_pixmaps_) {
            if (shm_)
                XShmPutImage(dpy_, b->source, gc_, b->image, x, y, x, y, part.w, part.h, False);
            else
                XPutImage(dpy_, b->source, gc_, b->image, x, y, x, y, part.w, part.h);
        }
        // From 4x into the last of each work row's k rows alone; show() copies it into the others.
        if (copies_rows(p.k))
            clip_to_last_rows(dpy_, b->back_picture, part, p.k);
        XRenderComposite(dpy_, PictOpSrc, b->source_picture, None, b->back_picture, p.k * x, p.k * y, 0, 0,
                         p.k * part.x, p.k * part.y, p.k * part.w, p.k * part.h);
    }
    const int x = p.src_x + part.x;
    for (int row = p.src_y + part.y; row < p.src_y + part.y + part.h; row++)
        std::memcpy(b->holds->line[row] + x, work->line[row] + x, part.w);
}

void Presenter::show(const BITMAP* work, bool paced)
{
    if (!placed_)
        return;
    // The paced frame before is not shown yet (the server is late): this one
    // waits for it, and is dropped if it is still not shown. A frame handed
    // over while the one before waits for its vertical blank could be shown
    // first, and the older one then over it, leaving parts of it on the
    // window. A frame not shown in a second is given up (the window is
    // gone, say), and the next one is shown whole.
    if (!settle()) {
        if (monotonic_ms() - awaited_since_ < idle_timeout_ms)
            return;
        given_up_ = awaited_;
        awaited_ = 0;
        repaint_ = true;
    }
    // The pair the server still reads is never written: while it does, the
    // frame is dropped.
    Buffer& b = buffers_[next_];
    if (!b.back || (b.busy && !wait_for([&b] { return !b.busy; }, shown_timeout_ms)))
        return;
    const Placement& p = place_;

    // Into this pair: the parts that changed since it last held a frame.
    const Parts parts = b.valid ? changed_parts(work, b.holds, p) : Parts{1, {whole_part(p)}};
    for (int i = 0; i < parts.count; i++)
        update_part(&b, work, parts.part[i]);
    if (copies_rows(p.k))
        fill_rows_by_copies(dpy_, b.back, rows_gc_, parts, p);
    b.valid = true;

    // Once every frame presented at the old place is done with, the border
    // is cleared of whatever of them landed there; and the picture is
    // shown whole again where a frame at the new place came before that.
    if (clear_border_ && static_cast<int32_t>(completed_ - presented_before_) >= 0) {
        clear_border();
        clear_border_ = false;
        if (serial_ != presented_before_)
            repaint_ = true;
    }

    // Onto the window: the parts that changed since the last frame shown.
    const Parts shown = repaint_ || last_ < 0 ? Parts{1, {whole_part(p)}} : changed_parts(work, buffers_[last_].holds, p);
    XRectangle r[max_parts];
    for (int i = 0; i < shown.count; i++) {
        const Rect& s = shown.part[i];
        r[i] = {static_cast<short>(p.k * s.x), static_cast<short>(p.k * s.y), static_cast<unsigned short>(p.k * s.w),
                static_cast<unsigned short>(p.k * s.h)};
    }
    XFixesSetRegion(dpy_, update_, r, shown.count);
    repaint_ = false;
    last_ = next_;
    next_ = 1 - next_;

    if (!present_opcode_) {
        if (paced)
            vsync();
        for (int i = 0; i < shown.count; i++)
            XCopyArea(dpy_, b.back, win_, gc_, r[i].x, r[i].y, r[i].width, r[i].height, p.x + r[i].x, p.y + r[i].y);
        // The next frame writes the other pair; this one is written again
        // only after the server has done everything asked of it so far.
        XSync(dpy_, False);
        return;
    }
    // Paced: at the vertical blank after the last one a frame was shown at,
    // or where that has passed (a late frame), at the next one (divisor 1):
    // never during a refresh; then waits until it is shown. Unpaced: at once.
    const uint32_t serial = ++serial_;
    if (paced)
        XPresentPixmap(dpy_, win_, b.back, serial, None, update_, p.x, p.y, None, None, None, PresentOptionNone,
                       last_vblank_.msc + 1, 1, 0, nullptr, 0);
    else
        XPresentPixmap(dpy_, win_, b.back, serial, None, update_, p.x, p.y, None, None, None, PresentOptionAsync,
                       0, 0, 0, nullptr, 0);
    b.busy = true;
    b.serial = serial;
    XFlush(dpy_);
    awaited_ = paced ? serial : 0;
    awaited_since_ = monotonic_ms();
    settle();
}
