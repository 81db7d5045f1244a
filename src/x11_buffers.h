// The present's two frame buffers on X11 and the memory they share with the
// X server: what each holds and whether the server still reads it.
#ifndef GLOWFLOCK_X11_BUFFERS_H
#define GLOWFLOCK_X11_BUFFERS_H

#include <allegro.h>
#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrender.h>

#include <cstdint>
#include <vector>

#include "layout.h"
#include "scaling.h"

// The screen's pixels as the present writes them.
struct PixelFormat {
    Visual* visual = nullptr;
    int depth = 0;
    int bytes_per_pixel = 0;  // 2 or 4
    XRenderPictFormat* render = nullptr;
};

// An image the server reads: in memory shared with it (MIT-SHM) where that
// could be had, otherwise ours, sent in requests.
struct ServerImage {
    XImage* image = nullptr;
    XShmSegmentInfo shm{};  // shmaddr null where not shared
    std::vector<unsigned char*> rows;
};

// One frame buffer: the work buffer converted at 1x into `source` (where
// the server scales), the picture in the back pixmap, and the work buffer as
// the back pixmap holds it.
struct FrameBuffer {
    ServerImage source_image;
    Pixmap source = 0;
    Picture source_render = 0;  // RENDER's handle of `source`, scaling by k
    ServerImage back_image;     // the back pixmap's pixels, where the demo writes them
    Pixmap back = 0;            // the picture as it goes on the window
    Picture back_render = 0;    // RENDER's handle of `back`, where the server scales into it
    BITMAP* holds = nullptr;
    bool valid = false;   // holds a whole frame
    bool busy = false;    // presented, and the server has not said it is done with it
    uint32_t serial = 0;  // of its last present, whose idle report frees it
};

// The two buffers the frames go into in turn, and their shared memory.
// Shared memory is given up for good only when the server refuses to
// attach it (a remote server); a failure of our own (no memory, no segment
// left) falls back to requests for that image alone, and the next one tries
// again.
class FrameBuffers {
public:
    FrameBuffers(Display* dpy, Window win, const PixelFormat& format);
    ~FrameBuffers();
    FrameBuffers(const FrameBuffers&) = delete;
    FrameBuffers& operator=(const FrameBuffers&) = delete;

    // Whether the demo can write a picture the server shows from our memory:
    // 32-bit pixels, and the server shares pixmaps.
    bool demo_can_enlarge() const { return format_.bytes_per_pixel == 4 && shared_pixmaps_; }
    // Whether the work-sized images are pixmaps the server reads from our memory (nothing to send).
    bool source_shared(const FrameBuffer& b) const { return shared_pixmaps_ && b.source_image.shm.shmaddr; }

    // Makes both buffers for `p` scaled the way `*scaling` says; where the
    // demo cannot write the picture after all (no shared memory for it),
    // `*scaling` becomes the server's. The caller has waited for both to be
    // idle. False if their images cannot be made (no memory).
    bool make(const Placement& p, Scaling* scaling);
    // Every buffer is to be written whole again (the palette changed).
    void invalidate();
    const PixelFormat& format() const { return format_; }

    // The buffer the next frame goes into, and the one whose frame was
    // presented last (null before the first at a placement).
    FrameBuffer& next() { return buffers_[next_]; }
    const FrameBuffer* presented() const { return last_ < 0 ? nullptr : &buffers_[last_]; }
    // The next buffer's frame was presented: the other one takes the next.
    void take_turns();
    FrameBuffer& operator[](int i) { return buffers_[i]; }
    // The server is done with `pixmap` as presented with `serial`.
    void released(Pixmap pixmap, uint32_t serial);

private:
    bool make_shared(ServerImage* s, int w, int h);
    bool make_image(ServerImage* s, int w, int h);
    void free_image(ServerImage* s);
    bool make_source(FrameBuffer* b);
    void free_back(FrameBuffer* b);
    void free_buffer(FrameBuffer* b);

    Display* dpy_;
    Window win_;
    PixelFormat format_;
    bool shared_ = false;          // the server takes our memory (until it refuses it)
    bool shared_pixmaps_ = false;  // ... also as pixmaps
    FrameBuffer buffers_[2];
    int next_ = 0, last_ = -1;
};

#endif
