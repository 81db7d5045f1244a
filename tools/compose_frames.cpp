// Composes the demo's frames with no display, as its frame loop does, on
// whatever it is built for: natively, and in WebAssembly under node
// (build-web/glowflock_node.js). The same source on both sides, so the two
// builds can be set side by side for speed and compared byte for byte.
//
//   compose_frames bench COUNT         composes frames 1..COUNT, prints the frames per second
//   compose_frames frame N FILE        writes frame N's 320x240 levels, row by row, to FILE
//   compose_frames digests COUNT       prints one FNV-1a digest per frame 1..COUNT, one a line
#include <allegro.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "demo.h"

namespace {

int usage()
{
    std::fputs("usage: compose_frames bench COUNT | frame N FILE | digests COUNT\n", stderr);
    return 2;
}

// A count of frames from the command line: a whole number from 1 up.
bool read_count(const char* text, long* count)
{
    char* end = nullptr;
    *count = std::strtol(text, &end, 10);
    return *end == '\0' && *count >= 1;
}

// The 64-bit FNV-1a digest of the work buffer's pixels, row by row.
uint64_t digest(const BITMAP* work)
{
    uint64_t h = 0xcbf29ce484222325ull;
    for (int y = 0; y < work_h; y++)
        for (int x = 0; x < work_w; x++)
            h = (h ^ work->line[y][x]) * 0x100000001b3ull;
    return h;
}

int bench(Scene& scene, long count)
{
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < count; i++)
        scene.next();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("composed %ld frames in %.3f s: %.0f frames/s\n", count, seconds, static_cast<double>(count) / seconds);
    return 0;
}

int write_frame(Scene& scene, long n, const char* path)
{
    for (long i = 0; i < n; i++)
        scene.next();
    FILE* out = std::fopen(path, "wb");
    if (!out) {
        std::fprintf(stderr, "glowflock: cannot write %s: %s\n", path, std::strerror(errno));
        return 1;
    }
    bool written = true;
    for (int y = 0; y < work_h; y++)
        written = written && std::fwrite(scene.work->line[y], 1, work_w, out) == work_w;
    if (std::fclose(out) != 0 || !written) {
        std::fprintf(stderr, "glowflock: cannot write %s\n", path);
        return 1;
    }
    return 0;
}

int print_digests(Scene& scene, long count)
{
    for (long i = 0; i < count; i++) {
        scene.next();
        std::printf("%016llx\n", static_cast<unsigned long long>(digest(scene.work)));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    long count = 0;
    if (argc < 3 || !read_count(argv[2], &count))
        return usage();
    if (install_allegro(SYSTEM_NONE, &errno, std::atexit) != 0) {
        std::fprintf(stderr, "glowflock: cannot start the library: %s\n", allegro_error);
        return 1;
    }
    set_color_depth(8);
    Scene scene;
    if (!scene.ok()) {
        std::fputs("glowflock: cannot create the work bitmaps\n", stderr);
        return 1;
    }

    if (std::strcmp(argv[1], "bench") == 0 && argc == 3)
        return bench(scene, count);
    if (std::strcmp(argv[1], "frame") == 0 && argc == 4)
        return write_frame(scene, count, argv[3]);
    if (std::strcmp(argv[1], "digests") == 0 && argc == 3)
        return print_digests(scene, count);
    return usage();
}
END_OF_MAIN()
