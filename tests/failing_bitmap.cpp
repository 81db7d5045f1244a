// Preloaded into the demo (LD_PRELOAD), this stands in for the library's
// create_bitmap and fails it for the one size FAIL_BITMAP_SIZE names (as
// WxH), as an exhausted memory would; every other size is made as usual.
#include <allegro.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

extern "C" BITMAP* create_bitmap(int width, int height)
{
    using Create = BITMAP* (*)(int, int);
    static const Create real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "create_bitmap"));
    int fail_w = 0, fail_h = 0;
    const char* size = std::getenv("FAIL_BITMAP_SIZE");
    if (size && std::sscanf(size, "%dx%d", &fail_w, &fail_h) == 2 && width == fail_w && height == fail_h)
        return nullptr;
    return real(width, height);
}
