// Doubling the work buffer for the window: the demo's own row loop against the
// library's stretch_blit.
#include <gtest/gtest.h>

#include <random>

#include "allegro_env.h"
#include "demo.h"

namespace {

// Random levels over the whole byte range, so that every row and every column
// differs from its neighbours and a pixel doubled into the wrong place shows.
TEST(Doubling, GivesTheSameBytesAsTheLibrarysStretch)
{
    Bitmap work = make_bitmap(work_w, work_h);
    std::mt19937 random(2026);
    for (int y = 0; y < work_h; y++)
        for (int x = 0; x < work_w; x++)
            work->line[y][x] = static_cast<unsigned char>(random() & 0xFF);

    Bitmap ours = make_bitmap(screen_w, screen_h, 7);
    Bitmap library = make_bitmap(screen_w, screen_h, 9);
    double_pixels(work.get(), ours.get());
    stretch_blit(work.get(), library.get(), 0, 0, work_w, work_h, 0, 0, screen_w, screen_h);

    for (int y = 0; y < screen_h; y++) {
        for (int x = 0; x < screen_w; x++) {
            ASSERT_EQ(ours->line[y][x], library->line[y][x]) << "at " << x << "," << y;
            ASSERT_EQ(ours->line[y][x], work->line[y / 2][x / 2]) << "at " << x << "," << y;
        }
    }
}

}  // namespace
