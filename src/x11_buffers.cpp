#include "x11_buffers.h"

#include <X11/Xutil.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdlib>

#include "window.h"

namespace {

// This machine's byte order, as Xlib names it.
int host_byte_order()
{
    const uint16_t one = 1;
    return *reinterpret_cast<const unsigned char*>(&one) ? LSBFirst : MSBFirst;
}

// A transform that scales by k, exactly where RENDER can (scaling.h).
XTransform scale_by(int k)
{
    ScaleTransform s;
    if (!exact_scale_transform(k, &s))
        s.scale = 65536 / k;
    XTransform t{};
    t.matrix[0][0] = t.matrix[1][1] = s.scale;
    t.matrix[0][2] = t.matrix[1][2] = s.offset;
    t.matrix[2][2] = XDoubleToFixed(1.0);
    return t;
}

}  // namespace

FrameBuffers::FrameBuffers(Display* dpy, Window win, const PixelFormat& format)
    : dpy_(dpy), win_(win), format_(format)
{
    int major = 0, minor = 0;
    Bool pixmaps = False;
    // Asked first whether it is there at all: the version's query would
    // print Xlib's complaint where it is not.
    shared_ = XShmQueryExtension(dpy_) && XShmQueryVersion(dpy_, &major, &minor, &pixmaps);
    shared_pixmaps_ = shared_ && pixmaps && XShmPixmapFormat(dpy_) == ZPixmap;
}

FrameBuffers::~FrameBuffers()
{
    for (FrameBuffer& b : buffers_)
        free_buffer(&b);
}

// A w x h image in a segment shared with the server, marked for removal at
// once, so that it goes with the last process to let go of it however the
// demo ends. False if it cannot be had: for good where the server refuses
// to attach it (it cannot reach our memory), this once where the segment
// cannot be made here.
bool FrameBuffers::make_shared(ServerImage* s, int w, int h)
{
    if (!shared_)
        return false;
    XShmSegmentInfo& shm = s->shm;
    XImage* image = XShmCreateImage(dpy_, format_.visual, format_.depth, ZPixmap, nullptr, &shm, w, h);
    if (!image)
        return false;
    shm.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image->bytes_per_line) * h, IPC_CREAT | 0600);
    void* at = shm.shmid >= 0 ? shmat(shm.shmid, nullptr, 0) : nullptr;
    // shmat says it failed with an address of all ones.
    shm.shmaddr = at && ~reinterpret_cast<uintptr_t>(at) ? static_cast<char*>(at) : nullptr;
    shm.readOnly = False;
    bool attached = false;
    if (shm.shmaddr) {
        trap_x_errors(dpy_);
        XShmAttach(dpy_, &shm);
        attached = untrap_x_errors(dpy_) == 0;
        if (!attached)
            shared_ = shared_pixmaps_ = false;
    }
    if (shm.shmid >= 0)
        shmctl(shm.shmid, IPC_RMID, nullptr);
    if (!attached) {
        if (shm.shmaddr)
            shmdt(shm.shmaddr);
        XDestroyImage(image);
        shm = {};
        return false;
    }
    image->data = shm.shmaddr;
    s->image = image;
    return true;
}

// A w x h image, shared where it can be, else in our own memory, marked
// with our byte order so that Xlib converts it for a server of the other.
bool FrameBuffers::make_image(ServerImage* s, int w, int h)
{
    if (!make_shared(s, w, h)) {
        s->image = XCreateImage(dpy_, format_.visual, format_.depth, ZPixmap, 0, nullptr, w, h,
                                8 * format_.bytes_per_pixel, 0);
        if (!s->image)
            return false;
        s->image->byte_order = host_byte_order();
        s->image->data = static_cast<char*>(std::calloc(static_cast<size_t>(s->image->bytes_per_line), h));
        if (!s->image->data)
            return false;
    }
    s->rows.clear();
    for (int y = 0; y < h; y++)
        s->rows.push_back(reinterpret_cast<unsigned char*>(s->image->data) +
                          static_cast<size_t>(y) * s->image->bytes_per_line);
    return true;
}

void FrameBuffers::free_image(ServerImage* s)
{
    if (!s->image)
        return;
    if (s->shm.shmaddr) {
        XShmDetach(dpy_, &s->shm);
        XSync(dpy_, False);
        shmdt(s->shm.shmaddr);
    } else {
        std::free(s->image->data);
    }
    s->image->data = nullptr;
    XDestroyImage(s->image);
    *s = ServerImage{};
}

// The work-sized image, attached as a pixmap of its own where the server
// shares pixmaps, so writing it is all it takes; otherwise sent in requests.
bool FrameBuffers::make_source(FrameBuffer* b)
{
    if (!make_image(&b->source_image, work_w, work_h))
        return false;
    if (source_shared(*b))
        b->source = XShmCreatePixmap(dpy_, win_, b->source_image.image->data, &b->source_image.shm, work_w, work_h,
                                     format_.depth);
    else
        b->source = XCreatePixmap(dpy_, win_, work_w, work_h, format_.depth);
    b->source_render = XRenderCreatePicture(dpy_, b->source, format_.render, 0, nullptr);
    XRenderSetPictureFilter(dpy_, b->source_render, FilterNearest, nullptr, 0);
    b->holds = create_bitmap(work_w, work_h);
    return b->holds != nullptr;
}

void FrameBuffers::free_back(FrameBuffer* b)
{
    if (b->back_render)
        XRenderFreePicture(dpy_, b->back_render);
    if (b->back)
        XFreePixmap(dpy_, b->back);
    free_image(&b->back_image);
    b->back_render = 0;
    b->back = 0;
}

void FrameBuffers::free_buffer(FrameBuffer* b)
{
    free_back(b);
    if (b->source_render)
        XRenderFreePicture(dpy_, b->source_render);
    if (b->source)
        XFreePixmap(dpy_, b->source);
    free_image(&b->source_image);
    if (b->holds)
        destroy_bitmap(b->holds);
    *b = FrameBuffer{};
}

bool FrameBuffers::make(const Placement& p, Scaling* scaling)
{
    last_ = -1;
    for (FrameBuffer& b : buffers_) {
        if (!b.source && !make_source(&b))
            return false;
        free_back(&b);
        b.busy = false;
        b.valid = false;
        if (demo_writes_picture(*scaling) && demo_can_enlarge() && make_shared(&b.back_image, p.w(), p.h())) {
            b.back = XShmCreatePixmap(dpy_, win_, b.back_image.image->data, &b.back_image.shm, p.w(), p.h(),
                                      format_.depth);
            for (int y = 0; y < p.h(); y++)
                b.back_image.rows.push_back(reinterpret_cast<unsigned char*>(b.back_image.image->data) +
                                            static_cast<size_t>(y) * b.back_image.image->bytes_per_line);
        } else {
            b.back = XCreatePixmap(dpy_, win_, p.w(), p.h(), format_.depth);
            b.back_render = XRenderCreatePicture(dpy_, b.back, format_.render, 0, nullptr);
        }
        XTransform t = scale_by(p.k);
        XRenderSetPictureTransform(dpy_, b.source_render, &t);
    }
    // Where either back pixmap could not be shared, the server scales into both.
    if (demo_writes_picture(*scaling) && !(buffers_[0].back_image.image && buffers_[1].back_image.image)) {
        *scaling = copies_rows(*scaling) ? Scaling::server_scales_rows : Scaling::server_scales;
        return make(p, scaling);
    }
    return true;
}

void FrameBuffers::take_turns()
{
    last_ = next_;
    next_ = 1 - next_;
}

void FrameBuffers::invalidate()
{
    for (FrameBuffer& b : buffers_)
        b.valid = false;
}

void FrameBuffers::released(Pixmap pixmap, uint32_t serial)
{
    for (FrameBuffer& b : buffers_)
        if (b.back == pixmap && b.serial == serial)
            b.busy = false;
}
