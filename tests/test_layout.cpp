// The picture's layout: the whole-number scale and the centring on a monitor
// or in a window of any size, the choice of monitor, the k-times enlargement,
// and the conversion into the screen's pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "allegro_env.h"
#include "demo.h"
#include "layout.h"

namespace {

struct PlaceCase {
    int w, h;  // the monitor
    int k, x, y;
    int src_x, src_y, src_w, src_h;
};

std::string size_label(int w, int h)
{
    return std::to_string(w) + "x" + std::to_string(h);
}

TEST(PlacePicture, LargestWholeScaleCentredAndTheMiddleOfThePictureOnASmallMonitor)
{
    const PlaceCase cases[] = {
        {1920, 1080, 4, 320, 60, 0, 0, 320, 240},
        {1366, 768, 3, 203, 24, 0, 0, 320, 240},   // odd border: 203 left, 203 right
        {3840, 2160, 9, 480, 0, 0, 0, 320, 240},
        {1024, 768, 3, 32, 24, 0, 0, 320, 240},
        {640, 480, 2, 0, 0, 0, 0, 320, 240},       // the window's own size: no border
        {960, 1080, 3, 0, 180, 0, 0, 320, 240},    // half of a 1920x1080 screen
        {1280, 1024, 4, 0, 32, 0, 0, 320, 240},
        {2560, 1440, 6, 320, 0, 0, 0, 320, 240},
        {320, 240, 1, 0, 0, 0, 0, 320, 240},
        {639, 479, 1, 159, 119, 0, 0, 320, 240},   // one pixel short of 2x
        {641, 481, 2, 0, 0, 0, 0, 320, 240},       // odd one-pixel border: 0 left, 1 right
        {1920, 240, 1, 800, 0, 0, 0, 320, 240},    // the height decides
        {3100, 2400, 9, 110, 120, 0, 0, 320, 240}, // the width decides, 9.7 rounded down
        {500, 2400, 1, 90, 1080, 0, 0, 320, 240},
        {319, 239, 1, 0, 0, 0, 0, 319, 239},       // the middle, one pixel cut
        {200, 100, 1, 0, 0, 60, 70, 200, 100},
        {1, 1, 1, 0, 0, 159, 119, 1, 1},
    };
    for (const PlaceCase& c : cases) {
        SCOPED_TRACE(size_label(c.w, c.h));
        const Placement p = place_picture(c.w, c.h);
        EXPECT_EQ(p.k, c.k);
        EXPECT_EQ(p.x, c.x);
        EXPECT_EQ(p.y, c.y);
        EXPECT_EQ(p.src_x, c.src_x);
        EXPECT_EQ(p.src_y, c.src_y);
        EXPECT_EQ(p.src_w, c.src_w);
        EXPECT_EQ(p.src_h, c.src_h);
    }
}

// Over every size from 1x1 to beyond 4K in uneven steps: the picture fits,
// no larger whole scale would, the borders differ by at most one pixel.
TEST(PlacePicture, FitsAndIsCentredAtEverySize)
{
    for (int w = 1; w <= 4200; w += 37) {
        for (int h = 1; h <= 2400; h += 29) {
            SCOPED_TRACE(size_label(w, h));
            const Placement p = place_picture(w, h);
            ASSERT_GE(p.k, 1);
            ASSERT_LE(p.x + p.w(), w);
            ASSERT_LE(p.y + p.h(), h);
            ASSERT_GE(p.x, 0);
            ASSERT_GE(p.y, 0);
            if (w >= work_w && h >= work_h) {
                ASSERT_EQ(p.src_w, work_w) << "a part of the picture is cut off";
                ASSERT_EQ(p.src_h, work_h) << "a part of the picture is cut off";
            }
            ASSERT_TRUE(work_w * (p.k + 1) > w || work_h * (p.k + 1) > h) << "k " << p.k << " is not the largest";
            const int right = w - p.x - p.w(), bottom = h - p.y - p.h();
            ASSERT_TRUE(right == p.x || right == p.x + 1) << "left " << p.x << ", right " << right;
            ASSERT_TRUE(bottom == p.y || bottom == p.y + 1) << "top " << p.y << ", bottom " << bottom;
        }
    }
}

TEST(MonitorAt, TheMonitorUnderThePointTheNearestOtherwiseTheScreenWithoutMonitors)
{
    const Rect screen{0, 0, 1920, 1080};
    const std::vector<Rect> halves{{0, 0, 960, 1080}, {960, 0, 960, 1080}};
    const std::vector<Rect> uneven{{0, 0, 1920, 1080}, {1920, 312, 1366, 768}};
    const struct {
        const char* label;
        const std::vector<Rect>* monitors;
        int cx, cy;
        Rect want;
    } cases[] = {
        {"no monitors", nullptr, 500, 500, screen},
        {"left half", &halves, 320, 240, halves[0]},
        {"right half", &halves, 1500, 700, halves[1]},
        {"last pixel of the left", &halves, 959, 1079, halves[0]},
        {"first pixel of the right", &halves, 960, 0, halves[1]},
        {"left of the screen", &halves, -300, 500, halves[0]},
        {"below the right", &halves, 1000, 2000, halves[1]},
        {"second of uneven", &uneven, 2000, 700, uneven[1]},
        {"in the gap above the second", &uneven, 3000, 100, uneven[1]},
        {"first of uneven", &uneven, 1919, 100, uneven[0]},
    };
    const std::vector<Rect> none;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const Rect got = monitor_at(c.monitors ? *c.monitors : none, screen, c.cx, c.cy);
        EXPECT_EQ(got.x, c.want.x);
        EXPECT_EQ(got.y, c.want.y);
        EXPECT_EQ(got.w, c.want.w);
        EXPECT_EQ(got.h, c.want.h);
    }
}

// A work buffer of random levels, so that any pixel taken from the wrong
// place shows.
Bitmap random_work()
{
    Bitmap work = make_bitmap(work_w, work_h);
    std::mt19937 random(2026);
    for (int y = 0; y < work_h; y++)
        for (int x = 0; x < work_w; x++)
            work->line[y][x] = static_cast<unsigned char>(random() & 0xFF);
    return work;
}

// Every scale the demo meets: the window's 2x, and 1x to 12x on monitors.
struct EnlargeCase {
    const char* label;
    Placement p;
};

std::vector<EnlargeCase> enlarge_cases()
{
    return {
        {"the window", window_placement()},
        {"1920x1080", place_picture(1920, 1080)},
        {"1366x768", place_picture(1366, 768)},
        {"3840x2160", place_picture(3840, 2160)},
        {"320x240", place_picture(320, 240)},
        {"200x100", place_picture(200, 100)},
        {"1x1", place_picture(1, 1)},
        {"5x", place_picture(1600, 1200)},
        {"7x", place_picture(2240, 1680)},
        {"8x", place_picture(2560, 1920)},
        {"12x", place_picture(3840, 2880)},
    };
}

// At every scale, each pixel of the enlargement is the work pixel it stands
// for, the same as the library's stretch_blit gives, and nothing around the
// picture is written (the bitmap is larger and filled with a level the work
// buffer never has there).
TEST(Enlarge, EveryPixelIsItsWorkPixelAsTheLibrarysStretchAndNothingBeyond)
{
    constexpr int margin = 16;
    constexpr int untouched = 0xEE;
    const Bitmap work = random_work();
    for (const auto& c : enlarge_cases()) {
        SCOPED_TRACE(std::string(c.label) + ", k " + std::to_string(c.p.k));
        const Placement& p = c.p;
        Bitmap ours = make_bitmap(p.w() + margin, p.h() + margin, untouched);
        Bitmap library = make_bitmap(p.w(), p.h());
        enlarge_pixels(work.get(), p, ours.get());
        stretch_blit(work.get(), library.get(), p.src_x, p.src_y, p.src_w, p.src_h, 0, 0, p.w(), p.h());
        long wrong = 0, unlike_library = 0, written_beyond = 0;
        for (int y = 0; y < p.h() + margin; y++) {
            for (int x = 0; x < p.w() + margin; x++) {
                const int got = ours->line[y][x];
                if (x >= p.w() || y >= p.h()) {
                    written_beyond += got != untouched;
                    continue;
                }
                wrong += got != work->line[p.src_y + y / p.k][p.src_x + x / p.k];
                unlike_library += got != library->line[y][x];
            }
        }
        EXPECT_EQ(wrong, 0) << "pixels that are not their work pixel";
        EXPECT_EQ(unlike_library, 0) << "pixels unlike stretch_blit's";
        EXPECT_EQ(written_beyond, 0) << "pixels written outside the picture";
    }
}

// Into 32-bit screen pixels at every scale: each pixel of the picture is its
// work pixel's colour, at the picture's place on a monitor-sized image (plus
// a margin), and every pixel around it is left as it was.
TEST(Enlarge, In32BitsEveryPixelIsItsWorkPixelsColourInItsPlaceAndNothingBeyond)
{
    constexpr int margin = 3;
    constexpr uint32_t untouched = 0xDEADBEEF;
    const Bitmap work = random_work();
    uint32_t colours[256];
    for (uint32_t level = 0; level < 256; level++)
        colours[level] = 0x9E3779B9u * (level + 1);  // all different, none the untouched value
    for (const auto& c : enlarge_cases()) {
        SCOPED_TRACE(std::string(c.label) + ", k " + std::to_string(c.p.k));
        const Placement& p = c.p;
        const int w = 2 * p.x + p.w() + margin, h = 2 * p.y + p.h() + margin;
        const Bitmap image(create_bitmap_ex(32, w, h));
        ASSERT_TRUE(image);
        for (int y = 0; y < h; y++)
            std::fill_n(reinterpret_cast<uint32_t*>(image->line[y]), w, untouched);
        std::vector<uint32_t> wide(wide_row_pixels(p));
        enlarge_pixels32(work.get(), p, whole_part(p), colours, image->line, wide.data());
        long wrong = 0, written_beyond = 0;
        for (int y = 0; y < h; y++) {
            const auto* row = reinterpret_cast<const uint32_t*>(image->line[y]);
            for (int x = 0; x < w; x++) {
                const int px = x - p.x, py = y - p.y;
                if (px < 0 || py < 0 || px >= p.w() || py >= p.h())
                    written_beyond += row[x] != untouched;
                else
                    wrong += row[x] != colours[work->line[p.src_y + py / p.k][p.src_x + px / p.k]];
            }
        }
        EXPECT_EQ(wrong, 0) << "pixels that are not their work pixel's colour";
        EXPECT_EQ(written_beyond, 0) << "pixels written outside the picture";
    }
}

// The changed parts are, band by band of rows, the smallest rectangle around
// every pixel that differs from what is shown, counted from the part of the
// work buffer the monitor shows; pixels cut off on a small monitor do not
// count, and bands start at the top of what is shown.
TEST(ChangedParts, ARectangleAroundEveryChangedPixelOfEachBandOfWhatIsShown)
{
    const Placement whole = window_placement();
    const Placement small = place_picture(200, 100);  // shows work pixels (60..259, 70..169)
    static_assert(band_rows == 8, "the cases below are drawn for bands of 8 rows");
    const struct {
        const char* label;
        const Placement& p;
        std::vector<std::pair<int, int>> changed;  // work pixels (x, y)
        std::vector<Rect> want;
        bool every_pixel = false;  // besides `changed`, every pixel of the work buffer
    } cases[] = {
        {"nothing changed", whole, {}, {}},
        {"the first pixel", whole, {{0, 0}}, {{0, 0, 1, 1}}},
        {"the last pixel", whole, {{work_w - 1, work_h - 1}}, {{work_w - 1, work_h - 1, 1, 1}}},
        {"two far apart", whole, {{300, 10}, {5, 200}}, {{300, 10, 1, 1}, {5, 200, 1, 1}}},
        {"two in one band", whole, {{90, 1}, {40, 7}}, {{40, 1, 51, 7}}},
        {"either side of a band's edge", whole, {{40, 7}, {90, 8}}, {{40, 7, 1, 1}, {90, 8, 1, 1}}},
        {"three in one row", whole, {{40, 7}, {90, 7}, {41, 7}}, {{40, 7, 51, 1}}},
        {"every corner", whole, {{0, 0}, {work_w - 1, 0}, {0, work_h - 1}, {work_w - 1, work_h - 1}},
         {{0, 0, work_w, 1}, {0, work_h - 1, work_w, 1}}},
        {"every pixel", whole, {}, {}, true},
        {"small monitor, only outside", small, {{10, 10}, {300, 200}}, {}},
        {"small monitor, in and outside", small, {{10, 10}, {100, 120}, {259, 169}}, {{40, 50, 1, 1}, {199, 99, 1, 1}}},
    };
    const Bitmap shown = random_work();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Bitmap work = make_bitmap(work_w, work_h);
        blit(shown.get(), work.get(), 0, 0, 0, 0, work_w, work_h);
        std::vector<Rect> want = c.want;
        if (c.every_pixel) {
            for (int y = 0; y < work_h; y++)
                for (int x = 0; x < work_w; x++)
                    work->line[y][x] ^= 0x40;
            for (int y = 0; y < work_h; y += band_rows)
                want.push_back({0, y, work_w, band_rows});
        }
        for (const auto& [x, y] : c.changed)
            work->line[y][x] ^= 0x40;
        const Parts got = changed_parts(work.get(), shown.get(), c.p);
        ASSERT_EQ(got.count, static_cast<int>(want.size()));
        for (int i = 0; i < got.count; i++) {
            SCOPED_TRACE("part " + std::to_string(i));
            EXPECT_EQ(got.part[i].x, want[i].x);
            EXPECT_EQ(got.part[i].y, want[i].y);
            EXPECT_EQ(got.part[i].w, want[i].w);
            EXPECT_EQ(got.part[i].h, want[i].h);
        }
    }
    // Rows are compared several bytes at a time: a change in any column, and
    // two changes at any distance in a row, are found exactly.
    const Bitmap plain = random_work();
    for (int x0 = 0; x0 < work_w; x0++) {
        for (int x1 : {x0, std::min(work_w - 1, x0 + 7), std::min(work_w - 1, x0 + 9), work_w - 1}) {
            Bitmap work = make_bitmap(work_w, work_h);
            blit(plain.get(), work.get(), 0, 0, 0, 0, work_w, work_h);
            work->line[100][x0] ^= 1;
            if (x1 != x0)
                work->line[100][x1] ^= 1;
            const Parts got = changed_parts(work.get(), plain.get(), whole);
            ASSERT_EQ(got.count, 1) << "columns " << x0 << " and " << x1;
            EXPECT_EQ(got.part[0].x, x0) << "columns " << x0 << " and " << x1;
            EXPECT_EQ(got.part[0].w, x1 - x0 + 1) << "columns " << x0 << " and " << x1;
        }
    }
}

// Enlarging a part writes that part of the picture exactly and nothing else.
TEST(Enlarge, In32BitsAPartWritesThatPartAndNothingElse)
{
    constexpr uint32_t untouched = 0xDEADBEEF;
    const Bitmap work = random_work();
    uint32_t colours[256];
    for (uint32_t level = 0; level < 256; level++)
        colours[level] = 0x9E3779B9u * (level + 1);
    const Placement p = place_picture(1366, 768);  // 3x at (203, 24)
    const Rect part{17, 5, 33, 101};
    const Bitmap image(create_bitmap_ex(32, 1366, 768));
    ASSERT_TRUE(image);
    for (int y = 0; y < 768; y++)
        std::fill_n(reinterpret_cast<uint32_t*>(image->line[y]), 1366, untouched);
    std::vector<uint32_t> wide(wide_row_pixels(p));
    enlarge_pixels32(work.get(), p, part, colours, image->line, wide.data());
    long wrong = 0, written_outside = 0;
    for (int y = 0; y < 768; y++) {
        const auto* row = reinterpret_cast<const uint32_t*>(image->line[y]);
        for (int x = 0; x < 1366; x++) {
            const int wx = (x - p.x) / p.k, wy = (y - p.y) / p.k;
            const bool inside = x >= p.x && y >= p.y && wx >= part.x && wx < part.x + part.w && wy >= part.y &&
                                wy < part.y + part.h;
            if (inside)
                wrong += row[x] != colours[work->line[p.src_y + wy][p.src_x + wx]];
            else
                written_outside += row[x] != untouched;
        }
    }
    EXPECT_EQ(wrong, 0) << "pixels of the part that are not their work pixel's colour";
    EXPECT_EQ(written_outside, 0) << "pixels written outside the part";
}

// Widened, and then each row copied into the rows above it in the steps the X
// server takes (each step's copy reads the image as it was before that
// step, as a copy of a picture onto itself does): at every scale, for the
// whole picture and for a few scattered parts, every pixel of the parts is
// its work pixel's colour and nothing outside them is written. Each step's
// rectangles are one to a row band, top to bottom, as the server is told.
TEST(Enlarge, WidenedAndItsRowsCopiedUpIsTheEnlargementOfEachPart)
{
    constexpr int margin = 3;
    constexpr uint32_t untouched = 0xDEADBEEF;
    const Bitmap work = random_work();
    Bitmap before = make_bitmap(work_w, work_h);
    blit(work.get(), before.get(), 0, 0, 0, 0, work_w, work_h);
    const std::pair<int, int> changed[] = {{0, 0}, {319, 0}, {5, 9}, {200, 100}, {201, 107}, {150, 239}};
    for (const auto& [x, y] : changed)
        before->line[y][x] ^= 0x40;
    uint32_t colours[256];
    for (uint32_t level = 0; level < 256; level++)
        colours[level] = 0x9E3779B9u * (level + 1);
    for (const auto& c : enlarge_cases()) {
        Placement p = c.p;
        p.x = p.y = 0;  // the back picture holds the picture alone
        for (const bool whole : {true, false}) {
            SCOPED_TRACE(std::string(c.label) + ", k " + std::to_string(p.k) + (whole ? ", whole" : ", parts"));
            const Parts parts = whole ? Parts{1, {whole_part(p)}} : changed_parts(work.get(), before.get(), p);
            const int w = p.w() + margin, h = p.h() + margin;
            std::vector<uint32_t> pixels(static_cast<size_t>(w) * h, untouched);
            std::vector<unsigned char*> rows;
            rows.reserve(static_cast<size_t>(h));
            for (int y = 0; y < h; y++)
                rows.push_back(reinterpret_cast<unsigned char*>(&pixels[static_cast<size_t>(y) * w]));
            std::vector<uint32_t> wide(wide_row_pixels(p));
            for (int i = 0; i < parts.count; i++)
                widen_pixels32(work.get(), p, parts.part[i], colours, rows.data(), wide.data());
            for (int shift = 1; shift < p.k; shift *= 2) {
                Rect rects[max_row_copy_rects];
                const int n = row_copy_rects(parts, p.k, shift, rects);
                const std::vector<uint32_t> source = pixels;
                for (int i = 0; i < n; i++) {
                    const Rect& r = rects[i];
                    if (i > 0) {
                        ASSERT_GE(r.y, rects[i - 1].y + rects[i - 1].h) << "step " << shift << ", rectangle " << i;
                    }
                    ASSERT_GE(r.y, 0);
                    ASSERT_LE(r.y + r.h + shift, p.h());
                    for (int y = r.y; y < r.y + r.h; y++)
                        std::copy_n(&source[static_cast<size_t>(y + shift) * w + r.x], r.w,
                                    &pixels[static_cast<size_t>(y) * w + r.x]);
                }
            }
            std::vector<bool> in_part(static_cast<size_t>(work_w) * work_h);  // by work pixel from (src_x, src_y)
            for (int i = 0; i < parts.count; i++)
                for (int y = parts.part[i].y; y < parts.part[i].y + parts.part[i].h; y++)
                    for (int x = parts.part[i].x; x < parts.part[i].x + parts.part[i].w; x++)
                        in_part[static_cast<size_t>(y) * work_w + x] = true;
            long wrong = 0, written_outside = 0;
            for (int y = 0; y < h; y++) {
                for (int x = 0; x < w; x++) {
                    const int wx = x / p.k, wy = y / p.k;
                    const bool inside =
                        x < p.w() && y < p.h() && in_part[static_cast<size_t>(wy) * work_w + wx];
                    const uint32_t got = pixels[static_cast<size_t>(y) * w + x];
                    if (inside)
                        wrong += got != colours[work->line[p.src_y + wy][p.src_x + wx]];
                    else
                        written_outside += got != untouched;
                }
            }
            EXPECT_EQ(wrong, 0) << "pixels of the parts that are not their work pixel's colour";
            EXPECT_EQ(written_outside, 0) << "pixels written outside the parts";
        }
    }
}


// In a window of any size: placed on the window's own area, except where
// the window spans its whole monitor in a direction, where the picture is
// centred on the monitor's part of it. A window dragged partly off its
// monitor keeps its picture.
TEST(PlaceInWindow, OnTheWindowOrOnTheMonitorsPartWhereItSpansTheMonitor)
{
    const Rect monitor{0, 0, 1920, 1080};
    const struct {
        const char* label;
        Rect window;
        int k, x, y;
    } cases[] = {
        {"the 640x480 window", {100, 100, 640, 480}, 2, 0, 0},
        {"full screen", {0, 0, 1920, 1080}, 4, 320, 60},
        {"21 rows below the monitor", {0, 0, 1920, 1101}, 4, 320, 60},
        {"21 rows above the monitor", {0, -21, 1920, 1101}, 4, 320, 81},
        {"a tile of half the monitor", {960, 0, 960, 1080}, 3, 0, 180},
        {"dragged partly off the monitor", {-300, 100, 1000, 700}, 2, 180, 110},
        {"larger than the monitor both ways", {-40, -60, 2000, 1200}, 4, 360, 120},
        {"smaller than the work buffer", {10, 10, 300, 200}, 1, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const Placement p = place_in_window(c.window, monitor);
        EXPECT_EQ(p.k, c.k);
        EXPECT_EQ(p.x, c.x);
        EXPECT_EQ(p.y, c.y);
    }
}

// The screen's pixel of each palette entry is the one the library itself
// makes of that colour at the screen's depth (makecol of the 6-bit levels
// widened to 8 bits, with the channel places the library's X port takes
// from such a screen), for each channel layout.
TEST(ScreenPixels, EachEntryIsThePixelTheLibraryMakesOfItsColour)
{
    PALETTE pal;
    for (int i = 0; i < PAL_SIZE; i++)
        pal[i] = {static_cast<unsigned char>(i % 64), static_cast<unsigned char>((i * 7) % 64),
                  static_cast<unsigned char>((i * 13) % 64), 0};
    const auto wide = [](int level) { return (level << 2) | (level >> 4); };
    const struct {
        const char* label;
        unsigned long r, g, b;
        int* shifts[3];  // the library's places for that depth
        int depth;
        int places[3];
    } cases[] = {
        {"8-8-8", 0xFF0000, 0x00FF00, 0x0000FF, {&_rgb_r_shift_32, &_rgb_g_shift_32, &_rgb_b_shift_32}, 32, {16, 8, 0}},
        {"8-8-8, blue first", 0x0000FF, 0x00FF00, 0xFF0000, {&_rgb_r_shift_32, &_rgb_g_shift_32, &_rgb_b_shift_32}, 32,
         {0, 8, 16}},
        {"5-6-5", 0xF800, 0x07E0, 0x001F, {&_rgb_r_shift_16, &_rgb_g_shift_16, &_rgb_b_shift_16}, 16, {11, 5, 0}},
        {"5-5-5", 0x7C00, 0x03E0, 0x001F, {&_rgb_r_shift_15, &_rgb_g_shift_15, &_rgb_b_shift_15}, 15, {10, 5, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        int saved[3];
        for (int channel = 0; channel < 3; channel++) {
            saved[channel] = *c.shifts[channel];
            *c.shifts[channel] = c.places[channel];
        }
        uint32_t colours[PAL_SIZE];
        screen_pixels(pal, c.r, c.g, c.b, colours);
        int wrong = 0;
        for (int i = 0; i < PAL_SIZE; i++)
            wrong += colours[i] !=
                     static_cast<uint32_t>(makecol_depth(c.depth, wide(pal[i].r), wide(pal[i].g), wide(pal[i].b)));
        for (int channel = 0; channel < 3; channel++)
            *c.shifts[channel] = saved[channel];
        EXPECT_EQ(wrong, 0) << "entries unlike the library's pixel";
    }
}

// At 1x into pixels of 1, 2 and 4 bytes: each pixel of the part is its work
// pixel's value in the table, at the work pixel's own place; nothing else
// is written.
TEST(ConvertPixels, APartIsConvertedInPlaceAndNothingElseIsWritten)
{
    const Bitmap work = random_work();
    uint32_t colours[256];
    for (uint32_t level = 0; level < 256; level++)
        colours[level] = 0x9E3779B9u * (level + 1);
    const Placement p = place_picture(1920, 1080);
    const Rect part{17, 5, 101, 77};
    for (int bytes : {1, 2, 4}) {
        SCOPED_TRACE(std::to_string(bytes) + " bytes a pixel");
        const uint32_t mask = bytes == 4 ? 0xFFFFFFFFu : (1u << (8 * bytes)) - 1;
        std::vector<unsigned char> image(static_cast<size_t>(work_w) * work_h * bytes, 0xA5);
        unsigned char* rows[work_h];
        for (int y = 0; y < work_h; y++)
            rows[y] = image.data() + static_cast<size_t>(y) * work_w * bytes;
        convert_pixels(work.get(), p, part, colours, bytes, rows);
        long wrong = 0, written_beyond = 0;
        for (int y = 0; y < work_h; y++)
            for (int x = 0; x < work_w; x++) {
                uint32_t got = 0, untouched = 0;
                std::memcpy(&got, rows[y] + static_cast<ptrdiff_t>(x) * bytes, bytes);
                std::memset(&untouched, 0xA5, bytes);
                if (x >= part.x && x < part.x + part.w && y >= part.y && y < part.y + part.h)
                    wrong += got != (colours[work->line[y][x]] & mask);
                else
                    written_beyond += got != untouched;
            }
        EXPECT_EQ(wrong, 0) << "pixels that are not their work pixel's value";
        EXPECT_EQ(written_beyond, 0) << "pixels written outside the part";
    }
}

}  // namespace
