// Ways of showing the 320x240 work buffer enlarged k times on X11, the
// client's enlargement against the X server's, measured side by side under
// Xvfb, where the server draws with the CPU too. Each converts the 8-bit work buffer through a table of the screen's 32-bit
// pixel values, only the part that changed since the buffer last held a frame,
// into a MIT-SHM pixmap shared with the server:
//   client-copies  the client enlarges the part into a pixmap of the
//                  picture's size and presents it (Present, update region =
//                  the changed part);
//   server-scales  the client converts the part at 1x; the server enlarges it
//                  (XRender, nearest filter, 1/k scale transform) into a
//                  picture-sized back pixmap, which is presented as above;
//   server-direct  as server-scales, but composited straight onto the window
//                  just after the vertical blank instead of into a pixmap
//                  presented at it: one copy less for the server, but the
//                  window is drawn when the request arrives, not at a blank;
//   client-bands, server-bands  as client-copies and server-scales, but what
//                  changed is redrawn and presented band by band of rows
//                  (changed_parts), not as one rectangle around it all;
//   client-rows    as client-bands, but the client only widens each row
//                  into one of its k rows (widen_pixels32) and the server
//                  fills the others by copying the pixmap onto itself a few
//                  rows up, clipped to the rows each step fills
//                  (row_copy_rects): ceil(log2(k)) copies a frame;
//   server-rows    as server-bands, but the server scales each part into
//                  the last of each work row's k rows alone (the back
//                  picture clipped to them) and fills the others by the
//                  same copies: the scaling, slower than a copy per pixel,
//                  done for one row in k.
// Every buffer is double: each is written again only once the server has said
// it no longer reads it (PresentIdleNotify, or for server-direct a
// PresentNotifyMSC sent after the composite), and brought up to date with what
// changed since the frame it holds.
// For the window (640x480, k = 2) and X screens of 1280x720 (k = 3),
// 1920x1080 (k = 4), 2560x1440 (k = 6) and 3840x2160 (k = 9), a window of
// that size shows the demo's own frames for a few seconds per way, the ways
// alternating round by round: paced one frame a vertical blank (target =
// last completed MSC + 1, waiting for its PresentCompleteNotify), measuring
// frames a second and the CPU of this process and of the Xvfb server; then
// unlocked (PresentOptionAsync, no wait for a blank) for the frames a second
// alone. After the first round's runs
// the window is read back and every pixel compared with the frame enlarged;
// the program fails if any differs, so its --quick run is a test.
#include <allegro.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xpresent.h>
#include <X11/extensions/Xrender.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "demo.h"
#include "layout.h"
#include "thread_times.h"
#include "x11_present.h"
#include "xserver.h"

namespace {

// ---------------------------------------------------------------- clocks

long long monotonic_ns()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

long long thread_cpu_ns()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

// ---------------------------------------------------------------- the server

// The extensions both ways need, checked once per server. Xvfb is expected to
// share pixmaps through MIT-SHM in ZPixmap layout; without that there is no
// shared pixmap to present, and we say so.
bool has_extensions(Display* dpy, int* present_opcode)
{
    int major = 0, minor = 0, event = 0, error = 0;
    Bool shared_pixmaps = False;
    if (!XShmQueryVersion(dpy, &major, &minor, &shared_pixmaps)) {
        std::fprintf(stderr, "bench_scaling: the server has no MIT-SHM\n");
        return false;
    }
    if (!shared_pixmaps || XShmPixmapFormat(dpy) != ZPixmap) {
        std::fprintf(stderr, "bench_scaling: MIT-SHM %d.%d shares no ZPixmap pixmaps\n", major, minor);
        return false;
    }
    major = 1, minor = 0;
    if (!XPresentQueryExtension(dpy, present_opcode, &event, &error) || !XPresentQueryVersion(dpy, &major, &minor)) {
        std::fprintf(stderr, "bench_scaling: the server has no Present\n");
        return false;
    }
    major = 5, minor = 0;
    if (!XFixesQueryExtension(dpy, &event, &error) || !XFixesQueryVersion(dpy, &major, &minor)) {
        std::fprintf(stderr, "bench_scaling: the server has no XFixes\n");
        return false;
    }
    major = 0, minor = 11;
    if (!XRenderQueryExtension(dpy, &event, &error) || !XRenderQueryVersion(dpy, &major, &minor) ||
        (major == 0 && minor < 6)) {
        std::fprintf(stderr, "bench_scaling: the server has no XRender with transforms and filters\n");
        return false;
    }
    return true;
}

// The screen's pixel value of each palette entry: the ramp as the window
// shows it, black beyond it. False unless the visual is 24-bit 0xRRGGBB, the
// only layout Xvfb gives here.
bool screen_colours(Display* dpy, uint32_t colours[256])
{
    const Visual* v = DefaultVisual(dpy, DefaultScreen(dpy));
    if (DefaultDepth(dpy, DefaultScreen(dpy)) != 24 || v->red_mask != 0xff0000 || v->green_mask != 0xff00 ||
        v->blue_mask != 0xff)
        return false;
    for (int level = 0; level < 256; level++)
        colours[level] = level < ramp_size ? ramp_screen_rgb(level) : 0;
    return true;
}

// A w x h window at the screen's top-left, black, mapped and exposed.
Window open_window(Display* dpy, int w, int h)
{
    const int scr = DefaultScreen(dpy);
    XSetWindowAttributes a{};
    a.background_pixel = BlackPixel(dpy, scr);
    a.override_redirect = True;
    a.event_mask = ExposureMask;
    const Window win = XCreateWindow(dpy, RootWindow(dpy, scr), 0, 0, static_cast<unsigned>(w),
                                     static_cast<unsigned>(h), 0, CopyFromParent, InputOutput, CopyFromParent,
                                     CWBackPixel | CWOverrideRedirect | CWEventMask, &a);
    XMapWindow(dpy, win);
    XEvent ev;
    XWindowEvent(dpy, win, ExposureMask, &ev);
    return win;
}

// A w x h pixmap of the window's depth whose pixels are this process's memory
// too: row y at rows[y], 4 bytes a pixel.
struct SharedPixmap {
    XShmSegmentInfo info{};
    Pixmap pixmap = 0;
    std::vector<unsigned char*> rows;
};

bool make_shared_pixmap(Display* dpy, Window win, int w, int h, SharedPixmap* out)
{
    const size_t stride = static_cast<size_t>(w) * sizeof(uint32_t);
    out->info.shmid = shmget(IPC_PRIVATE, stride * static_cast<size_t>(h), IPC_CREAT | 0600);
    if (out->info.shmid < 0)
        return false;
    void* memory = shmat(out->info.shmid, nullptr, 0);
    if (reinterpret_cast<intptr_t>(memory) == -1) {
        shmctl(out->info.shmid, IPC_RMID, nullptr);
        return false;
    }
    out->info.shmaddr = static_cast<char*>(memory);
    out->info.readOnly = False;
    const bool attached = XShmAttach(dpy, &out->info);
    XSync(dpy, False);
    shmctl(out->info.shmid, IPC_RMID, nullptr);  // gone once both sides detach
    if (!attached)
        return false;
    out->pixmap = XShmCreatePixmap(dpy, win, out->info.shmaddr, &out->info, static_cast<unsigned>(w),
                                   static_cast<unsigned>(h), 24);
    for (int y = 0; y < h; y++)
        out->rows.push_back(reinterpret_cast<unsigned char*>(out->info.shmaddr) + stride * static_cast<size_t>(y));
    return out->pixmap != 0;
}

void free_shared_pixmap(Display* dpy, SharedPixmap* sp)
{
    if (sp->pixmap)
        XFreePixmap(dpy, sp->pixmap);
    if (sp->info.shmaddr) {
        XShmDetach(dpy, &sp->info);
        XSync(dpy, False);
        shmdt(sp->info.shmaddr);
    }
}

// ---------------------------------------------------------------- the ways

// Copies one work-sized frame into another.
void copy_frame(const BITMAP* from, BITMAP* to)
{
    for (int y = 0; y < work_h; y++)
        std::memcpy(to->line[y], from->line[y], work_w);
}

enum class Way { client_copies, server_scales, server_direct, client_bands, server_bands, client_rows, server_rows };
constexpr Way ways[] = {Way::client_copies, Way::server_scales, Way::server_direct, Way::client_bands,
                        Way::server_bands,  Way::client_rows,   Way::server_rows};
constexpr int way_count = 7;

const char* way_name(Way way)
{
    switch (way) {
    case Way::client_copies:
        return "client-copies";
    case Way::server_scales:
        return "server-scales";
    case Way::server_direct:
        return "server-direct";
    case Way::client_bands:
        return "client-bands";
    case Way::server_bands:
        return "server-bands";
    case Way::client_rows:
        return "client-rows";
    case Way::server_rows:
        return "server-rows";
    }
    return "";
}

// Whether the client enlarges (rather than the server), and whether what
// changed is redrawn band by band (changed_parts) rather than as one
// rectangle around it all.
bool client_enlarges(Way way)
{
    return way == Way::client_copies || way == Way::client_bands || way == Way::client_rows;
}

bool in_bands(Way way)
{
    return way == Way::client_bands || way == Way::server_bands || way == Way::client_rows || way == Way::server_rows;
}

// Present's serials, unique over every way on the connection, so that a
// late event of one way's run is never taken for another's.
uint32_t next_serial = 1;

// One of a way's two buffers: the shared pixmap the client writes, for the
// server's ways the picture-sized back pixmap the server scales into, and the
// work buffer as the buffer holds it.
struct Slot {
    SharedPixmap image;
    Picture image_pic = 0;
    Pixmap back = 0;
    Picture back_pic = 0;
    BITMAP* held = nullptr;
    bool held_valid = false;
    bool busy = false;             // the server may still read it
    uint32_t release_serial = 0;   // server-direct: the NotifyMSC whose completion frees it
};

// Shows frames in one window one way.
class Presenter {
public:
    Presenter(Display* dpy, Window win, int present_opcode, const Placement& place, const uint32_t* colours, Way way);
    ~Presenter();
    Presenter(const Presenter&) = delete;
    Presenter& operator=(const Presenter&) = delete;

    bool ok() const { return ok_; }
    Way way() const { return way_; }
    // Forgets what the window and the buffers show (another way has drawn
    // since): the next frame into each buffer, and onto the window, is whole.
    void reset();
    // Shows `work`: paced, at the vertical blank after the one the last frame
    // went out on (the frame is made ready while the last one waits for its
    // blank, then sent once that has passed); unlocked, at once. False if
    // the server stopped answering.
    bool show(const BITMAP* work, bool paced);
    // Waits until the server reads neither buffer any more (every frame sent
    // is then on the window).
    bool finish();
    // CPU time this thread spent in show() so far.
    long long show_cpu_ns() const { return show_cpu_ns_; }
    // Work pixels redrawn so far: of the window, and of the buffers (which
    // catch up on two frames' changes, each being shown every other frame).
    long long window_pixels() const { return window_pixels_; }
    long long buffer_pixels() const { return buffer_pixels_; }
    // Vertical blanks gone by without a new frame while paced, so far.
    long long missed_vblanks() const { return missed_vblanks_; }

private:
    void update_slot(Slot& s, const BITMAP* work);
    // What changed from `shown`: one rectangle around it all, or band by band.
    Parts changes(const BITMAP* work, const BITMAP* shown) const;
    bool present_slot(Slot& s, const Parts& parts, bool paced);
    bool composite_to_window(Slot& s, const Rect& part, bool paced);
    bool wait_vblank_after(uint64_t msc);
    bool wait_for(const bool& flag);
    bool wait_until_free(const Slot& s);
    bool take_events(const char* awaited);
    void handle(XGenericEventCookie* cookie);

    Display* dpy_;
    Window win_;
    int opcode_;
    Placement place_;    // where the picture is in the window
    Placement picture_;  // the same picture at (0, 0) of a pixmap of its size
    Placement small_;    // the work buffer's part at 1x, at (0, 0)
    const uint32_t* colours_;
    Way way_;
    bool ok_ = false;
    std::vector<uint32_t> wide_;
    Slot slots_[2];
    int next_slot_ = 0;
    XserverRegion update_ = 0;
    GC rows_gc_ = nullptr;  // client-rows: the server's copies of rows
    Picture window_pic_ = 0;
    BITMAP* shown_ = nullptr;
    bool shown_valid_ = false;
    uint64_t last_msc_ = 0;
    uint32_t waited_serial_ = 0;  // the completion show() waits for
    bool waited_done_ = false;
    bool pending_ = false;        // a paced frame is waiting for its blank
    long long show_cpu_ns_ = 0;
    long long window_pixels_ = 0, buffer_pixels_ = 0;
    long long missed_vblanks_ = 0;
};

// The server's ways need a picture of the 1x image that scales up by k with
// the nearest pixel: each window pixel's centre, mapped back by 1/k, falls
// inside the work pixel it enlarges. 1/k in 16.16 fixed point is rounded
// down, so the centres drift left by up to 320 * (65536 mod k) / 65536 of a
// work pixel across the picture: less than the 0.5 / k by which the first
// centre lies inside its work pixel for every k up to 17 (at k = 9, 0.034
// against 0.056), though not at 18.
Picture scaling_picture(Display* dpy, Drawable d, XRenderPictFormat* format, int k)
{
    const Picture pic = XRenderCreatePicture(dpy, d, format, 0, nullptr);
    XTransform t{};
    t.matrix[0][0] = XDoubleToFixed(1.0 / k);
    t.matrix[1][1] = XDoubleToFixed(1.0 / k);
    t.matrix[2][2] = XDoubleToFixed(1.0);
    XRenderSetPictureTransform(dpy, pic, &t);
    XRenderSetPictureFilter(dpy, pic, FilterNearest, nullptr, 0);
    return pic;
}

Presenter::Presenter(Display* dpy, Window win, int present_opcode, const Placement& place, const uint32_t* colours,
                     Way way)
    : dpy_(dpy), win_(win), opcode_(present_opcode), place_(place), picture_(place), small_(place),
      colours_(colours), way_(way)
{
    picture_.x = picture_.y = 0;
    small_.k = 1;
    small_.x = small_.y = 0;
    const Placement& image = client_enlarges(way) ? picture_ : small_;
    wide_.resize(wide_row_pixels(image));
    XRenderPictFormat* format = XRenderFindVisualFormat(dpy, DefaultVisual(dpy, DefaultScreen(dpy)));
    ok_ = format != nullptr;
    for (Slot& s : slots_) {
        s.held = create_bitmap(work_w, work_h);
        ok_ = ok_ && s.held && make_shared_pixmap(dpy, win, image.w(), image.h(), &s.image);
        if (!ok_ || client_enlarges(way))
            continue;
        s.image_pic = scaling_picture(dpy, s.image.pixmap, format, place.k);
        if (way != Way::server_direct) {
            s.back = XCreatePixmap(dpy, win, static_cast<unsigned>(place.w()), static_cast<unsigned>(place.h()), 24);
            s.back_pic = XRenderCreatePicture(dpy, s.back, format, 0, nullptr);
        }
    }
    if (ok_ && way == Way::server_direct)
        window_pic_ = XRenderCreatePicture(dpy, win, format, 0, nullptr);
    update_ = XFixesCreateRegion(dpy, nullptr, 0);
    XGCValues no_exposures{};
    no_exposures.graphics_exposures = False;
    rows_gc_ = XCreateGC(dpy, win, GCGraphicsExposures, &no_exposures);
    shown_ = create_bitmap(work_w, work_h);
    ok_ = ok_ && shown_;
}

Presenter::~Presenter()
{
    finish();
    for (Slot& s : slots_) {
        if (s.image_pic)
            XRenderFreePicture(dpy_, s.image_pic);
        if (s.back_pic)
            XRenderFreePicture(dpy_, s.back_pic);
        if (s.back)
            XFreePixmap(dpy_, s.back);
        free_shared_pixmap(dpy_, &s.image);
        if (s.held)
            destroy_bitmap(s.held);
    }
    if (window_pic_)
        XRenderFreePicture(dpy_, window_pic_);
    XFixesDestroyRegion(dpy_, update_);
    XFreeGC(dpy_, rows_gc_);
    if (shown_)
        destroy_bitmap(shown_);
    XSync(dpy_, False);
}

void Presenter::reset()
{
    for (Slot& s : slots_)
        s.held_valid = false;
    shown_valid_ = false;
}

bool Presenter::show(const BITMAP* work, bool paced)
{
    const long long cpu_start = thread_cpu_ns();
    Slot& s = slots_[next_slot_];
    next_slot_ = 1 - next_slot_;
    if (!wait_until_free(s))
        return false;
    update_slot(s, work);
    // The window changes where this frame differs from the one it shows.
    const Parts parts = shown_valid_ ? changes(work, shown_) : Parts{1, {whole_part(place_)}};
    for (int i = 0; i < parts.count; i++)
        window_pixels_ += static_cast<long long>(parts.part[i].w) * parts.part[i].h;
    const bool sent = way_ == Way::server_direct ? composite_to_window(s, parts.part[0], paced) : present_slot(s, parts, paced);
    copy_frame(work, shown_);
    shown_valid_ = true;
    show_cpu_ns_ += thread_cpu_ns() - cpu_start;
    return sent;
}

Parts Presenter::changes(const BITMAP* work, const BITMAP* shown) const
{
    Parts parts = changed_parts(work, shown, place_);
    if (in_bands(way_) || parts.count == 0)
        return parts;
    Rect all = parts.part[0];
    const Rect& last = parts.part[parts.count - 1];
    for (int i = 1; i < parts.count; i++) {
        const Rect& r = parts.part[i];
        const int right = std::max(all.x + all.w, r.x + r.w);
        all.x = std::min(all.x, r.x);
        all.w = right - all.x;
    }
    all.h = last.y + last.h - all.y;
    return Parts{1, {all}};
}

// Brings the slot's buffers up to `work` where it differs from the frame they
// hold: the client's conversion (enlarged or at 1x), then for server-scales
// the server's enlargement into the back pixmap.
void Presenter::update_slot(Slot& s, const BITMAP* work)
{
    const Parts parts = s.held_valid ? changes(work, s.held) : Parts{1, {whole_part(place_)}};
    const Placement& image = client_enlarges(way_) ? picture_ : small_;
    for (int i = 0; i < parts.count; i++) {
        const Rect& part = parts.part[i];
        buffer_pixels_ += static_cast<long long>(part.w) * part.h;
        if (way_ == Way::client_rows)
            widen_pixels32(work, image, part, colours_, s.image.rows.data(), wide_.data());
        else
            enlarge_pixels32(work, image, part, colours_, s.image.rows.data(), wide_.data());
        if (s.back_pic) {
            const int k = place_.k;
            if (way_ == Way::server_rows)
                clip_to_last_rows(dpy_, s.back_pic, part, k);
            XRenderComposite(dpy_, PictOpSrc, s.image_pic, None, s.back_pic, k * part.x, k * part.y, 0, 0,
                             k * part.x, k * part.y, static_cast<unsigned>(k * part.w),
                             static_cast<unsigned>(k * part.h));
        }
    }
    if (way_ == Way::client_rows)
        fill_rows_by_copies(dpy_, s.image.pixmap, rows_gc_, parts, picture_);
    else if (way_ == Way::server_rows)
        fill_rows_by_copies(dpy_, s.back, rows_gc_, parts, picture_);
    copy_frame(work, s.held);
    s.held_valid = true;
}

// Presents the slot's picture-sized pixmap at the picture's place, updating
// `part` (in work pixels) of it; paced, once the frame before has gone out,
// at the next blank.
bool Presenter::present_slot(Slot& s, const Parts& parts, bool paced)
{
    if (pending_ && !wait_for(waited_done_))
        return false;
    pending_ = paced;
    const int k = place_.k;
    XRectangle r[max_parts];
    for (int i = 0; i < parts.count; i++) {
        const Rect& part = parts.part[i];
        r[i] = {static_cast<short>(k * part.x), static_cast<short>(k * part.y), static_cast<unsigned short>(k * part.w),
                static_cast<unsigned short>(k * part.h)};
    }
    XFixesSetRegion(dpy_, update_, r, parts.count);
    const Pixmap shown = client_enlarges(way_) ? s.image.pixmap : s.back;
    waited_serial_ = next_serial++;
    waited_done_ = false;
    XPresentPixmap(dpy_, win_, shown, waited_serial_, None, update_, place_.x, place_.y, None, None, None,
                   paced ? PresentOptionNone : PresentOptionAsync, paced ? last_msc_ + 1 : 0, 0, 0, nullptr, 0);
    s.busy = true;
    XFlush(dpy_);
    return true;
}

// Paced, waits for the vertical blank after the last; then has the server
// scale `part` of the slot's 1x image straight onto the window, and asks for
// a notification that frees the slot once the server has done so.
bool Presenter::composite_to_window(Slot& s, const Rect& part, bool paced)
{
    if (paced && !wait_vblank_after(last_msc_))
        return false;
    const int k = place_.k;
    if (part.w > 0)
        XRenderComposite(dpy_, PictOpSrc, s.image_pic, None, window_pic_, k * part.x, k * part.y, 0, 0,
                         place_.x + k * part.x, place_.y + k * part.y, static_cast<unsigned>(k * part.w),
                         static_cast<unsigned>(k * part.h));
    s.release_serial = next_serial++;
    XPresentNotifyMSC(dpy_, win_, s.release_serial, 0, 0, 0);
    s.busy = true;
    XFlush(dpy_);
    return true;
}

bool Presenter::wait_vblank_after(uint64_t msc)
{
    waited_serial_ = next_serial++;
    waited_done_ = false;
    XPresentNotifyMSC(dpy_, win_, waited_serial_, msc + 1, 0, 0);
    XFlush(dpy_);
    return wait_for(waited_done_);
}

bool Presenter::finish()
{
    if (pending_ && !wait_for(waited_done_))
        return false;
    pending_ = false;
    for (const Slot& s : slots_)
        if (!wait_until_free(s))
            return false;
    return true;
}

bool Presenter::wait_for(const bool& flag)
{
    while (!flag)
        if (!take_events("a completion"))
            return false;
    return true;
}

bool Presenter::wait_until_free(const Slot& s)
{
    while (s.busy)
        if (!take_events("a buffer to be free"))
            return false;
    return true;
}

// Handles every event that has come, waiting for one if none has; false,
// saying what was awaited, if none came in 10 s (the machine is shared, and a
// busy Xvfb can be slow to answer, but not that slow).
bool Presenter::take_events(const char* awaited)
{
    if (XPending(dpy_) == 0) {
        pollfd fd{ConnectionNumber(dpy_), POLLIN, 0};
        if (poll(&fd, 1, 10000) <= 0) {
            std::fprintf(stderr, "bench_scaling: %s: no event in 10 s waiting for %s\n", way_name(way_), awaited);
            return false;
        }
    }
    while (XPending(dpy_) > 0) {
        XEvent ev;
        XNextEvent(dpy_, &ev);
        if (ev.type == GenericEvent && ev.xcookie.extension == opcode_ && XGetEventData(dpy_, &ev.xcookie)) {
            handle(&ev.xcookie);
            XFreeEventData(dpy_, &ev.xcookie);
        }
    }
    return true;
}

// A completion is the awaited frame or blank (its MSC paces the next) or frees
// a server-direct slot; an idle pixmap frees its slot.
void Presenter::handle(XGenericEventCookie* cookie)
{
    if (cookie->evtype == PresentCompleteNotify) {
        const auto* e = static_cast<XPresentCompleteNotifyEvent*>(cookie->data);
        if (e->serial_number == waited_serial_) {
            if (last_msc_ != 0 && e->msc > last_msc_ + 1)
                missed_vblanks_ += static_cast<long long>(e->msc - last_msc_ - 1);
            last_msc_ = e->msc;
            waited_done_ = true;
        }
        for (Slot& s : slots_)
            if (s.busy && way_ == Way::server_direct && s.release_serial == e->serial_number)
                s.busy = false;
    } else if (cookie->evtype == PresentIdleNotify) {
        const auto* e = static_cast<XPresentIdleNotifyEvent*>(cookie->data);
        for (Slot& s : slots_)
            if (s.busy && (e->pixmap == s.image.pixmap || (s.back && e->pixmap == s.back)))
                s.busy = false;
    }
}

// ---------------------------------------------------------------- exactness

// Window pixels (as the server holds them) that differ from `work` enlarged
// as `p` places it, with black around: each expected pixel found on its own,
// by the definition, not by the code under test.
long count_mismatches(Display* dpy, Window win, int w, int h, const BITMAP* work, const Placement& p,
                      const uint32_t* colours)
{
    XImage* img = XGetImage(dpy, win, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes, ZPixmap);
    if (!img || img->bits_per_pixel != 32)
        return static_cast<long>(w) * h;
    long differ = 0;
    for (int y = 0; y < h; y++) {
        const auto* row = reinterpret_cast<const uint32_t*>(img->data + static_cast<long>(y) * img->bytes_per_line);
        const bool in_rows = y >= p.y && y < p.y + p.h();
        for (int x = 0; x < w; x++) {
            uint32_t want = 0;
            if (in_rows && x >= p.x && x < p.x + p.w())
                want = colours[work->line[p.src_y + (y - p.y) / p.k][p.src_x + (x - p.x) / p.k]];
            differ += (row[x] & 0xffffff) != want;
        }
    }
    XDestroyImage(img);
    return differ;
}

// ---------------------------------------------------------------- runs

struct Run {
    double fps = 0;
    double client_cpu = 0;   // this process, share of one core
    double show_cpu = 0;     // of which in show(): conversion, enlargement, requests
    double server_cpu = 0;   // the Xvfb server, share of one core
    double window_part = 0;  // mean share of the picture redrawn a frame, on the window
    double buffer_part = 0;  // the same in the buffer written
    long long missed = 0;    // vertical blanks that showed no new frame
    bool ok = false;
    // Client and server CPU milliseconds a frame: fairer than shares of a
    // core where a way misses refreshes and so shows fewer frames.
    double ms_a_frame() const { return fps > 0 ? 1000 * (client_cpu + server_cpu) / fps : 0; }
};

// Shows the scene's next frames one way for `seconds` after a short warm-up.
Run measure(Presenter& presenter, Scene& scene, pid_t server, double seconds, bool paced)
{
    Run r;
    presenter.reset();
    const long long warm_until = monotonic_ns() + 200000000LL;
    while (monotonic_ns() < warm_until) {
        scene.next();
        if (!presenter.show(scene.work, paced))
            return r;
    }
    const long long t0 = monotonic_ns(), client0 = process_cpu_ns(getpid()), server0 = process_cpu_ns(server);
    const long long show0 = presenter.show_cpu_ns();
    const long long window0 = presenter.window_pixels(), buffer0 = presenter.buffer_pixels();
    const long long missed0 = presenter.missed_vblanks();
    const long long end = t0 + static_cast<long long>(seconds * 1e9);
    long frames = 0;
    while (monotonic_ns() < end) {
        scene.next();
        if (!presenter.show(scene.work, paced))
            return r;
        frames++;
    }
    if (!presenter.finish())
        return r;
    const double wall = static_cast<double>(monotonic_ns() - t0);
    r.fps = static_cast<double>(frames) * 1e9 / wall;
    r.client_cpu = static_cast<double>(process_cpu_ns(getpid()) - client0) / wall;
    r.show_cpu = static_cast<double>(presenter.show_cpu_ns() - show0) / wall;
    r.server_cpu = static_cast<double>(process_cpu_ns(server) - server0) / wall;
    const double picture = static_cast<double>(frames) * work_w * work_h;
    r.window_part = static_cast<double>(presenter.window_pixels() - window0) / picture;
    r.buffer_part = static_cast<double>(presenter.buffer_pixels() - buffer0) / picture;
    r.missed = presenter.missed_vblanks() - missed0;
    r.ok = true;
    return r;
}

struct Case {
    const char* label;
    const char* screen;  // the Xvfb screen, WxH
    int w, h;            // the window
    bool window;         // the demo's window (k = 2) rather than a full screen
};

const Case cases[] = {{"window 640x480", "1024x768", screen_w, screen_h, true},
                      {"screen 1280x720", "1280x720", 1280, 720, false},
                      {"screen 1920x1080", "1920x1080", 1920, 1080, false},
                      {"screen 2560x1440", "2560x1440", 2560, 1440, false},
                      {"screen 3840x2160", "3840x2160", 3840, 2160, false}};

struct Options {
    double seconds = 5;
    int rounds = 3;
    const char* screen = nullptr;  // only the case of this screen, WxH
};

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// "median (min-max)" of `v`, scaled by `scale`.
std::string spread(const std::vector<double>& v, double scale, int decimals)
{
    char buf[80];
    std::snprintf(buf, sizeof buf, "%.*f (%.*f-%.*f)", decimals, scale * median(v), decimals,
                  scale * *std::min_element(v.begin(), v.end()), decimals, scale * *std::max_element(v.begin(), v.end()));
    return buf;
}

// What a way's rounds gave at one size.
struct Figures {
    std::vector<double> fps, client, show, server, sum, ms, unlocked;
};

// One size: its server and window, every way's rounds (the order turned by
// one each round), the exactness checks of the first round and the medians.
// False if anything failed or any pixel differed.
bool run_case(const Case& c, const Options& o)
{
    XServer server(c.screen);
    Display* dpy = server.ok() ? XOpenDisplay(server.name().c_str()) : nullptr;
    int opcode = 0;
    uint32_t colours[256];
    if (!dpy || !has_extensions(dpy, &opcode) || !screen_colours(dpy, colours)) {
        std::fprintf(stderr, "bench_scaling: no usable Xvfb at %s\n", c.screen);
        return false;
    }
    const Placement place = c.window ? window_placement() : place_picture(c.w, c.h);
    const Window win = open_window(dpy, c.w, c.h);
    XPresentSelectInput(dpy, win, PresentCompleteNotifyMask | PresentIdleNotifyMask);
    Scene scene;
    std::vector<Presenter*> presenters;
    bool ok = scene.ok();
    for (Way way : ways) {
        presenters.push_back(new Presenter(dpy, win, opcode, place, colours, way));
        ok = ok && presenters.back()->ok();
    }
    std::printf("\n%s, k = %d, picture at (%d, %d): %d rounds of %.1f s paced + %.1f s unlocked per way\n", c.label,
                place.k, place.x, place.y, o.rounds, o.seconds, o.seconds);
    std::printf("%5s %-14s %9s %7s %8s %8s %8s %8s %9s %8s %8s %12s\n", "round", "way", "paced fps", "missed",
                "client", "(show)", "server", "sum", "ms/frame", "window", "buffer", "unlocked fps");
    Figures fig[way_count];
    int failed = 0;  // runs the server stopped answering in
    long wrong = 0;  // pixels that differed
    for (int round = 0; ok && round < o.rounds; round++) {
        for (int i = 0; i < way_count; i++) {
            const int w = (i + round) % way_count;
            Presenter& p = *presenters[static_cast<size_t>(w)];
            const Run paced = measure(p, scene, server.pid(), o.seconds, true);
            long paced_wrong = 0;
            if (paced.ok && round == 0)
                paced_wrong = count_mismatches(dpy, win, c.w, c.h, scene.work, place, colours);
            const Run unlocked = measure(p, scene, server.pid(), o.seconds, false);
            long unlocked_wrong = 0;
            if (unlocked.ok && round == 0)
                unlocked_wrong = count_mismatches(dpy, win, c.w, c.h, scene.work, place, colours);
            wrong += paced_wrong + unlocked_wrong;
            if (!paced.ok || !unlocked.ok) {
                std::printf("%5d %-14s failed\n", round + 1, way_name(p.way()));
                failed++;
                continue;
            }
            std::printf("%5d %-14s %9.2f %7lld %7.1f%% %7.1f%% %7.1f%% %7.1f%% %9.2f %7.0f%% %7.0f%% %12.1f\n",
                        round + 1, way_name(p.way()), paced.fps, paced.missed, 100 * paced.client_cpu, 100 * paced.show_cpu,
                        100 * paced.server_cpu, 100 * (paced.client_cpu + paced.server_cpu), paced.ms_a_frame(),
                        100 * paced.window_part, 100 * paced.buffer_part, unlocked.fps);
            if (round == 0)
                std::printf("      exact: %ld of %d pixels differ paced, %ld unlocked\n", paced_wrong, c.w * c.h,
                            unlocked_wrong);
            std::fflush(stdout);
            Figures& f = fig[w];
            f.fps.push_back(paced.fps);
            f.client.push_back(paced.client_cpu);
            f.show.push_back(paced.show_cpu);
            f.server.push_back(paced.server_cpu);
            f.sum.push_back(paced.client_cpu + paced.server_cpu);
            f.ms.push_back(paced.ms_a_frame());
            f.unlocked.push_back(unlocked.fps);
        }
    }
    const bool every_way_measured = std::none_of(fig, fig + way_count, [](const Figures& f) { return f.fps.empty(); });
    if (ok && every_way_measured) {
        std::printf("medians (min-max), paced CPU in %% of one core:\n");
        std::printf("%-14s %-20s %-17s %-17s %-17s %-17s %-17s %-20s\n", "way", "paced fps", "client %",
                    "(show) %", "server %", "client+server %", "ms/frame", "unlocked fps");
        int best = 0;
        for (int w = 0; w < way_count; w++) {
            const Figures& f = fig[w];
            std::printf("%-14s %-20s %-17s %-17s %-17s %-17s %-17s %-20s\n", way_name(ways[w]),
                        spread(f.fps, 1, 2).c_str(), spread(f.client, 100, 1).c_str(), spread(f.show, 100, 1).c_str(),
                        spread(f.server, 100, 1).c_str(), spread(f.sum, 100, 1).c_str(), spread(f.ms, 1, 2).c_str(),
                        spread(f.unlocked, 1, 1).c_str());
            if (median(f.ms) < median(fig[best].ms))
                best = w;
        }
        std::printf("least client+server CPU a frame, paced, at %s: %s\n", c.label, way_name(ways[best]));
    }
    for (Presenter* p : presenters)
        delete p;
    XCloseDisplay(dpy);
    return ok && failed == 0 && wrong == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            o.seconds = 0.3;
            o.rounds = 1;
        } else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            o.seconds = std::atof(argv[++i]);
        } else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            o.rounds = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--screen") == 0 && i + 1 < argc) {
            o.screen = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--quick] [--seconds S] [--rounds N] [--screen WxH]\n", argv[0]);
            return 2;
        }
    }
    if (install_allegro(SYSTEM_NONE, &errno, std::atexit) != 0) {
        std::fprintf(stderr, "bench_scaling: %s\n", allegro_error);
        return 1;
    }
    set_color_depth(8);
    std::printf("the demo's frames shown enlarged under Xvfb, seven ways. Paced: missed: vertical blanks that\n"
                "showed no new frame; CPU as %% of one core of this process (client, composing the frames\n"
                "included; show: of it, converting, enlarging and the requests) and of Xvfb (server);\n"
                "ms/frame: client + server CPU a frame shown; window, buffer: share of the picture redrawn a\n"
                "frame onto the window and into the buffer written\n");
    bool ok = true, ran = false;
    for (const Case& c : cases)
        if (!o.screen || std::strcmp(o.screen, c.screen) == 0) {
            ok = run_case(c, o) && ok;
            ran = true;
        }
    if (!ran) {
        std::fprintf(stderr, "bench_scaling: no case has a screen of %s\n", o.screen);
        return 2;
    }
    std::fflush(stdout);
    return ok ? 0 : 1;
}
