// The colour ramp and the background glow.
#include <gtest/gtest.h>

#include "allegro_env.h"
#include "demo.h"

namespace {

struct RampRow {
    int level, r, g, b;
};

// Pins exact components where the rules change, with rows on both sides of levels 64 and 96. Level
// 97, for example, gives red 2 * (97 - 96) = 2, green 97 - 64 = 33 and blue 63 * 97 / 128 = 47,
// the fraction dropped.
TEST(Ramp, ListedRowsHaveTheirComponents)
{
    const RampRow rows[] = {
        {0, 0, 0, 0},    {1, 0, 0, 0},     {2, 0, 0, 0},     {63, 0, 0, 31},
        {64, 0, 0, 31},  {65, 0, 1, 31},   {95, 0, 31, 46},  {96, 0, 32, 47},
        {97, 2, 33, 47}, {127, 62, 63, 62},
    };
    for (const RampRow& row : rows) {
        const RGB rgb = ramp_color(row.level);
        EXPECT_EQ(rgb.r, row.r) << "level " << row.level;
        EXPECT_EQ(rgb.g, row.g) << "level " << row.level;
        EXPECT_EQ(rgb.b, row.b) << "level " << row.level;
    }
}

// Each channel stays within its 6-bit range, never falls along the ramp, and
// first turns non-zero just past where its rule starts (0, 64 and 96).
TEST(Ramp, ChannelsRiseFromTheirThresholdsAndNeverFall)
{
    // -1 means not seen yet; the checks below set each one once, at the first non-zero level.
    int first_red = -1, first_green = -1, first_blue = -1;
    RGB prev = ramp_color(0);
    for (int level = 1; level < ramp_size; level++) {
        const RGB rgb = ramp_color(level);
        EXPECT_GE(rgb.r, prev.r) << level;
        EXPECT_GE(rgb.g, prev.g) << level;
        EXPECT_GE(rgb.b, prev.b) << level;
        EXPECT_LE(rgb.r, 63);
        EXPECT_LE(rgb.g, 63);
        EXPECT_LE(rgb.b, 63);
        if (first_red < 0 && rgb.r > 0) first_red = level;
        if (first_green < 0 && rgb.g > 0) first_green = level;
        if (first_blue < 0 && rgb.b > 0) first_blue = level;
        prev = rgb;
    }
    EXPECT_EQ(first_red, 97);    // 2 * (97 - 96)
    EXPECT_EQ(first_green, 65);  // 65 - 64
    EXPECT_EQ(first_blue, 3);    // 63 * 3 / 128 = 1
}

// Draws the background afresh for each test. The buffer starts at 255, far above the top level of
// 48, so a pixel left undrawn fails the scan of the whole buffer.
class Background : public ::testing::Test {
protected:
    void SetUp() override
    {
        bmp = make_bitmap(work_w, work_h, 255);
        // A fatal failure here leaves SetUp before the null bitmap is used, and the test body is
        // not run.
        ASSERT_TRUE(bmp);
        draw_background(bmp.get());
    }
    // Takes x first although the rows are indexed first; nothing checks the range, so callers stay
    // inside the work buffer.
    int at(int x, int y) const { return bmp->line[y][x]; }
    Bitmap bmp;
};

TEST_F(Background, ListedPixelsHaveTheirLevels)
{
    struct Case {
        const char* what;
        int x, y, level;
    };
    const Case cases[] = {
        {"centre", 60, 40, 48},
        {"one right of centre", 61, 40, 47},
        {"one below centre", 60, 41, 47},
        {"top-left corner", 0, 0, 40},
        {"buffer centre", 160, 120, 24},
        {"bottom-right corner", 319, 239, 0},
        {"value 0.16 truncates to 0", 243, 40, 0},
        {"straight above the centre", 60, 0, 45},
    };
    for (const Case& c : cases)
        EXPECT_EQ(at(c.x, c.y), c.level) << c.what;
}

TEST_F(Background, OnlyTheCentreReachesTheTopLevel)
{
    int at_top = 0;
    for (int y = 0; y < work_h; y++) {
        for (int x = 0; x < work_w; x++) {
            // Fatal, so a wrong background stops at its first bad pixel instead of reporting
            // thousands.
            ASSERT_LE(at(x, y), 48) << x << "," << y;
            at_top += at(x, y) == 48;
        }
    }
    EXPECT_EQ(at_top, 1);
}

}  // namespace
