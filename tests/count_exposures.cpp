// Preloaded into the demo (LD_PRELOAD), this counts the copies between
// drawables the demo asks for and the exposure events it reads (a copy whose
// GC asks for graphics exposures brings one each), and at exit writes
// "copies N exposures M" into the file GLOWFLOCK_COUNTS_TO names.
#include <X11/Xlib.h>
#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

// The library's thread reads events of its own connection beside the demo's.
std::atomic<long> copies{0}, exposures{0};

template <typename F>
F real(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

__attribute__((destructor)) void write_counts()
{
    const char* path = std::getenv("GLOWFLOCK_COUNTS_TO");
    if (FILE* f = path ? std::fopen(path, "w") : nullptr) {
        std::fprintf(f, "copies %ld exposures %ld\n", copies.load(), exposures.load());
        std::fclose(f);
    }
}

}  // namespace

extern "C" int XCopyArea(Display* dpy, Drawable from, Drawable to, GC gc, int x, int y, unsigned w, unsigned h,
                         int to_x, int to_y)
{
    static const auto copy =
        real<int (*)(Display*, Drawable, Drawable, GC, int, int, unsigned, unsigned, int, int)>("XCopyArea");
    copies++;
    return copy(dpy, from, to, gc, x, y, w, h, to_x, to_y);
}

extern "C" int XNextEvent(Display* dpy, XEvent* ev)
{
    static const auto next = real<int (*)(Display*, XEvent*)>("XNextEvent");
    const int status = next(dpy, ev);
    exposures += ev->type == NoExpose || ev->type == GraphicsExpose;
    return status;
}
