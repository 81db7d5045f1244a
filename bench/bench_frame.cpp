// Costs of the parts of one frame, on memory bitmaps: the motion step, the
// background copy, the draw pass of the 64 sprites and the whole composition,
// with a plain one-pixel-at-a-time blend as the baseline for the draw pass;
// then the doubling of the work buffer for the window, five ways side by side,
// and full screen's k-times enlargement beside the library's stretch_blit.
#include <benchmark/benchmark.h>

#include <cerrno>
#include <cstdint>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include <allegro.h>
#include <allegro/internal/aintern.h>

#include "CNimbel.h"
#include "demo.h"
#include "layout.h"

namespace {

// Allegro without a display, at the demo's depth, before any bitmap is made.
struct AllegroStarted {
    AllegroStarted()
    {
        install_allegro(SYSTEM_NONE, &errno, std::atexit);
        set_color_depth(8);
    }
};

// The demo's scene at a fixed moment of the animation: the flock placed at a
// typical clock value, and a window-sized bitmap for the doubling.
struct Fixture : AllegroStarted, Scene {
    Fixture()
    {
        tick = 10.0f;
        move_flock(flock, tick);
        for (const CNimbel* s : flock)
            blended_pixels += static_cast<long>(s->bmp->w - 2 * s->a_matt) * (s->bmp->h - 2 * s->a_matt);
    }
    BITMAP* doubled = create_bitmap(screen_w, screen_h);
    long blended_pixels = 0;
};

Fixture& scene()
{
    static Fixture s;
    return s;
}

// The straightforward blend, one pixel at a time through line[y][x]: the
// yardstick the draw pass is measured against.
void reference_draw(const CNimbel& s, BITMAP* dest)
{
    const int ix = static_cast<int>(s.x), iy = static_cast<int>(s.y);
    for (int v = s.a_matt; v < s.bmp->h - s.a_matt; v++)
        for (int u = s.a_matt; u < s.bmp->w - s.a_matt; u++)
            dest->line[iy + v][ix + u] = nimbel_blender[dest->line[iy + v][ix + u]][s.bmp->line[v][u]];
}

// Times only `blend`, each run starting from a fresh copy of the background so
// that the table is read as the demo reads it, not with a saturated buffer.
template <typename Blend>
void time_blends(benchmark::State& state, Blend blend)
{
    Fixture& sc = scene();
    for (auto _ : state) {
        blit(sc.background, sc.work, 0, 0, 0, 0, work_w, work_h);
        const auto start = std::chrono::steady_clock::now();
        blend(sc);
        benchmark::ClobberMemory();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["pixels"] = static_cast<double>(sc.blended_pixels);
}

void BM_DrawPass(benchmark::State& state)
{
    time_blends(state, [](Fixture& sc) {
        for (CNimbel* s : sc.flock)
            s->draw(sc.work);
    });
}

void BM_ReferenceBlend(benchmark::State& state)
{
    time_blends(state, [](Fixture& sc) {
        for (const CNimbel* s : sc.flock)
            reference_draw(*s, sc.work);
    });
}

// What the draw pass costs without its lookups: the same walk over the same
// rows, with the lookup replaced by a plain (wrapping) add the compiler can do
// many pixels at a time. The difference to the draw pass is the lookups' share.
void BM_WalkWithoutLookups(benchmark::State& state)
{
    time_blends(state, [](Fixture& sc) {
        for (const CNimbel* s : sc.flock) {
            const int ix = static_cast<int>(s->x), iy = static_cast<int>(s->y);
            const int width = s->bmp->w - 2 * s->a_matt;
            for (int v = s->a_matt; v < s->bmp->h - s->a_matt; v++) {
                const unsigned char* src = s->bmp->line[v] + s->a_matt;
                unsigned char* dst = sc.work->line[iy + v] + ix + s->a_matt;
                for (int u = 0; u < width; u++)
                    dst[u] = static_cast<unsigned char>(dst[u] + src[u]);
            }
        }
    });
}

// The lookups alone: a frame's 120,632 table indices, recorded once, looked up
// in one flat pass with nothing else to do. No draw pass that does one lookup
// per pixel can be faster than this.
void BM_LookupsOnly(benchmark::State& state)
{
    Fixture& sc = scene();
    std::vector<uint16_t> index;
    blit(sc.background, sc.work, 0, 0, 0, 0, work_w, work_h);
    for (const CNimbel* s : sc.flock) {
        const int ix = static_cast<int>(s->x), iy = static_cast<int>(s->y);
        for (int v = s->a_matt; v < s->bmp->h - s->a_matt; v++) {
            for (int u = s->a_matt; u < s->bmp->w - s->a_matt; u++) {
                unsigned char& d = sc.work->line[iy + v][ix + u];
                index.push_back(static_cast<uint16_t>(d << 8 | s->bmp->line[v][u]));
                d = nimbel_blender[d][s->bmp->line[v][u]];
            }
        }
    }
    std::vector<unsigned char> out(index.size());
    const auto* table = reinterpret_cast<const unsigned char*>(&nimbel_blender);
    for (auto _ : state) {
        for (size_t n = 0; n < index.size(); n++)
            out[n] = table[index[n]];  // cppcheck-suppress unreadVariable ; read by ClobberMemory
        benchmark::ClobberMemory();
    }
}

void BM_Motion(benchmark::State& state)
{
    Fixture& sc = scene();
    float tick = sc.tick;
    for (auto _ : state) {
        tick = advance_clock(tick);
        move_flock(sc.flock, tick);
        benchmark::DoNotOptimize(sc.flock[flock_size - 1]->y);
    }
    move_flock(sc.flock, sc.tick);
}

void BM_BackgroundCopy(benchmark::State& state)
{
    Fixture& sc = scene();
    for (auto _ : state) {
        blit(sc.background, sc.work, 0, 0, 0, 0, work_w, work_h);
        benchmark::ClobberMemory();
    }
}

// The demo's frame sequence, one frame after another from the fixed moment;
// the flock is put back there afterwards for the other benchmarks.
void BM_Compose(benchmark::State& state)
{
    Fixture& sc = scene();
    const float start = sc.tick;
    for (auto _ : state) {
        sc.next();
        benchmark::ClobberMemory();
    }
    sc.tick = start;
    move_flock(sc.flock, sc.tick);
}

// Doubling the work buffer into a window-sized memory bitmap, four ways: the
// library's stretch_blit, the demo's row loop (double_pixels), and two other
// row loops kept here for comparison. All give the same bytes (see the tests).
void BM_DoubleStretchBlit(benchmark::State& state)
{
    Fixture& sc = scene();
    for (auto _ : state) {
        stretch_blit(sc.background, sc.doubled, 0, 0, work_w, work_h, 0, 0, screen_w, screen_h);
        benchmark::ClobberMemory();
    }
}

void BM_DoublePixels(benchmark::State& state)
{
    Fixture& sc = scene();
    for (auto _ : state) {
        double_pixels(sc.background, sc.doubled);
        benchmark::ClobberMemory();
    }
}

// Doubling that widens each work row into the first of its two window rows
// with `widen_row`, then copies that row whole into the second.
template <typename WidenRow>
void time_row_doubling(benchmark::State& state, WidenRow widen_row)
{
    Fixture& sc = scene();
    for (auto _ : state) {
        for (int y = 0; y < screen_h; y += 2) {
            widen_row(sc.background->line[y / 2], sc.doubled->line[y]);
            std::memcpy(sc.doubled->line[y + 1], sc.doubled->line[y], screen_w);
        }
        benchmark::ClobberMemory();
    }
}

// Each level written twice as a byte.
void BM_DoubleBytesThenCopyRow(benchmark::State& state)
{
    time_row_doubling(state, [](const unsigned char* src, unsigned char* top) {
        for (size_t x = 0; x < work_w; x++) {
            top[2 * x] = src[x];
            top[2 * x + 1] = src[x];
        }
    });
}

// Four levels spread into eight bytes in a 64-bit register (shifts and masks),
// then one 8-byte store.
void BM_DoubleSwar(benchmark::State& state)
{
    time_row_doubling(state, [](const unsigned char* src, unsigned char* top) {
        for (size_t x = 0; x < work_w; x += 4) {
            uint64_t v = static_cast<uint64_t>(src[x]) | static_cast<uint64_t>(src[x + 1]) << 16 |
                         static_cast<uint64_t>(src[x + 2]) << 32 | static_cast<uint64_t>(src[x + 3]) << 48;
            v |= v << 8;
            std::memcpy(top + 2 * x, &v, 8);
        }
    });
}

// Full screen's enlargement on a monitor of `w` x `h`, into a bitmap of the
// picture's size: the library's stretch_blit or the demo's enlarge_pixels.
template <bool library>
void time_enlargement(benchmark::State& state, int w, int h)
{
    Fixture& sc = scene();
    const Placement p = place_picture(w, h);
    BITMAP* enlarged = create_bitmap(p.w(), p.h());
    for (auto _ : state) {
        if (library)
            stretch_blit(sc.background, enlarged, p.src_x, p.src_y, p.src_w, p.src_h, 0, 0, p.w(), p.h());
        else
            enlarge_pixels(sc.background, p, enlarged);
        benchmark::ClobberMemory();
    }
    state.counters["k"] = p.k;
    destroy_bitmap(enlarged);
}

void BM_Enlarge4StretchBlit(benchmark::State& state)
{
    time_enlargement<true>(state, 1920, 1080);
}

void BM_Enlarge4Pixels(benchmark::State& state)
{
    time_enlargement<false>(state, 1920, 1080);
}

void BM_Enlarge9StretchBlit(benchmark::State& state)
{
    time_enlargement<true>(state, 3840, 2160);
}

void BM_Enlarge9Pixels(benchmark::State& state)
{
    time_enlargement<false>(state, 3840, 2160);
}

// Full screen into 32-bit screen pixels, as on a usual X screen, on a monitor
// of `w` x `h`: enlarged in 8 bits then converted pixel by pixel by the
// library's own converter (what its X screen does with a blit); converted
// once per work pixel, then enlarged by the library's stretch_blit in 32
// bits; or converted once and enlarged by enlarge_pixels32.
enum class Way { convert_enlarged, stretch_converted, ours };

template <Way way>
void time_enlargement32(benchmark::State& state, int w, int h)
{
    Fixture& sc = scene();
    const Placement p = place_picture(w, h);
    BITMAP* enlarged = create_bitmap(p.w(), p.h());
    BITMAP* image = create_bitmap_ex(32, w, h);
    PALETTE pal;
    get_palette(pal);
    uint32_t colours[PAL_SIZE];
    for (int i = 0; i < PAL_SIZE; i++)
        colours[i] = static_cast<uint32_t>(makecol32(pal[i].r * 4, pal[i].g * 4, pal[i].b * 4));
    COLORCONV_BLITTER_FUNC* convert = _get_colorconv_blitter(8, 32);
    _set_colorconv_palette(pal, 0, PAL_SIZE - 1);
    GRAPHICS_RECT from{p.w(), p.h(), static_cast<int>(enlarged->line[1] - enlarged->line[0]), enlarged->line[0]};
    GRAPHICS_RECT to{p.w(), p.h(), static_cast<int>(image->line[1] - image->line[0]),
                     image->line[p.y] + sizeof(uint32_t) * p.x};
    BITMAP* work32 = create_bitmap_ex(32, work_w, work_h);
    std::vector<uint32_t> wide(wide_row_pixels(p));
    for (auto _ : state) {
        if (way == Way::convert_enlarged) {
            enlarge_pixels(sc.background, p, enlarged);
            convert(&from, &to);
        } else if (way == Way::stretch_converted) {
            for (int y = 0; y < work_h; y++)
                for (int x = 0; x < work_w; x++)
                    reinterpret_cast<uint32_t*>(work32->line[y])[x] = colours[sc.background->line[y][x]];
            stretch_blit(work32, image, p.src_x, p.src_y, p.src_w, p.src_h, p.x, p.y, p.w(), p.h());
        } else
            enlarge_pixels32(sc.background, p, whole_part(p), colours, image->line, wide.data());
        benchmark::ClobberMemory();
    }
    state.counters["k"] = p.k;
    destroy_bitmap(work32);
    _release_colorconv_blitter(convert);
    destroy_bitmap(image);
    destroy_bitmap(enlarged);
}

// The window's 2x through the full-screen loop, beside double_pixels.
void BM_Enlarge2Pixels(benchmark::State& state)
{
    Fixture& sc = scene();
    const Placement p = window_placement();
    for (auto _ : state) {
        enlarge_pixels(sc.background, p, sc.doubled);
        benchmark::ClobberMemory();
    }
}

// The rows, in the order of a frame, named as docs/performance.md names them.
// Those that time the blending itself are also reported per blended pixel.
struct Row {
    const char* name;
    void (*run)(benchmark::State&);
    bool manual_time;
    bool per_pixel;
};
const Row rows[] = {
    {"motion step", BM_Motion, false, false},
    {"background copy", BM_BackgroundCopy, false, false},
    {"draw pass", BM_DrawPass, true, true},
    {"reference blend", BM_ReferenceBlend, true, true},
    {"whole composition", BM_Compose, false, false},
    {"lookups alone", BM_LookupsOnly, false, true},
    {"walk without lookups", BM_WalkWithoutLookups, true, true},
    {"doubling: stretch_blit", BM_DoubleStretchBlit, false, false},
    {"doubling: double_pixels", BM_DoublePixels, false, false},
    {"doubling: bytes, row copied", BM_DoubleBytesThenCopyRow, false, false},
    {"doubling: 64-bit spread", BM_DoubleSwar, false, false},
    {"doubling: enlarge_pixels", BM_Enlarge2Pixels, false, false},
    {"1920x1080, 4x: stretch_blit", BM_Enlarge4StretchBlit, false, false},
    {"1920x1080, 4x: enlarge_pixels", BM_Enlarge4Pixels, false, false},
    {"3840x2160, 9x: stretch_blit", BM_Enlarge9StretchBlit, false, false},
    {"3840x2160, 9x: enlarge_pixels", BM_Enlarge9Pixels, false, false},
    {"1920x1080, 4x: 8 bits, converted",
     [](benchmark::State& s) { time_enlargement32<Way::convert_enlarged>(s, 1920, 1080); }, false, false},
    {"1920x1080, 4x: stretch_blit 32",
     [](benchmark::State& s) { time_enlargement32<Way::stretch_converted>(s, 1920, 1080); }, false, false},
    {"1920x1080, 4x: enlarge_pixels32", [](benchmark::State& s) { time_enlargement32<Way::ours>(s, 1920, 1080); },
     false, false},
    {"3840x2160, 9x: 8 bits, converted",
     [](benchmark::State& s) { time_enlargement32<Way::convert_enlarged>(s, 3840, 2160); }, false, false},
    {"3840x2160, 9x: stretch_blit 32",
     [](benchmark::State& s) { time_enlargement32<Way::stretch_converted>(s, 3840, 2160); }, false, false},
    {"3840x2160, 9x: enlarge_pixels32", [](benchmark::State& s) { time_enlargement32<Way::ours>(s, 3840, 2160); },
     false, false},
};

// Prints the usual table (in colour only on a terminal), then the cost of a
// blended pixel in the rows that blend, and the draw pass against the reference.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median")
                ns_[run.run_name.function_name] = run.GetAdjustedRealTime();  // reported in ns
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const double pixels = static_cast<double>(scene().blended_pixels);
        std::printf("blended pixels a frame: %.0f\n", pixels);
        for (const Row& row : rows) {
            const auto found = ns_.find(row.name);
            if (row.per_pixel && found != ns_.end())
                std::printf("  %-22s %.3f ns per blended pixel\n", row.name, found->second / pixels);
        }
        const auto draw = ns_.find("draw pass"), ref = ns_.find("reference blend");
        if (draw != ns_.end() && ref != ns_.end())
            std::printf("draw pass / reference blend: %.3f\n", draw->second / ref->second);
        for (const char* size : {"1920x1080, 4x", "3840x2160, 9x"}) {
            const auto ours = ns_.find(std::string(size) + ": enlarge_pixels");
            const auto library = ns_.find(std::string(size) + ": stretch_blit");
            if (ours != ns_.end() && library != ns_.end())
                std::printf("%s: enlarge_pixels / stretch_blit: %.3f\n", size, ours->second / library->second);
            const auto ours32 = ns_.find(std::string(size) + ": enlarge_pixels32");
            for (const char* other : {": 8 bits, converted", ": stretch_blit 32"}) {
                const auto found = ns_.find(std::string(size) + other);
                if (ours32 != ns_.end() && found != ns_.end())
                    std::printf("%s: enlarge_pixels32 /%s: %.3f\n", size, other + 1, ours32->second / found->second);
            }
        }
    }

private:
    std::map<std::string, double> ns_;
};

}  // namespace

int main(int argc, char** argv)
{
    for (const Row& row : rows) {
        auto* b = benchmark::RegisterBenchmark(row.name, row.run);
        if (row.manual_time)
            b->UseManualTime();
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
