// The glow sprite's gradient and margin, the saturating blend table, and
// blending a sprite into a bitmap.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "CNimbel.h"
#include "allegro_env.h"

namespace {

std::vector<int> row_of(const CNimbel& s, int y)
{
    return std::vector<int>(s.bmp->line[y], s.bmp->line[y] + s.bmp->w);
}

TEST(NimbelGradient, MiddleRowOfDiameter33)
{
    CNimbel s(33, 0, 127);
    ASSERT_TRUE(s.bmp);
    const std::vector<int> expected = {0,  1,  2,  5,  9,  14, 19, 26, 33, 42, 51, 61, 72, 85, 98, 112, 127,
                                       112, 98, 85, 72, 61, 51, 42, 33, 26, 19, 14, 9,  5,  2,  1,  0};
    EXPECT_EQ(row_of(s, 16), expected);
}

TEST(NimbelGradient, MiddleRowOfDiameter64)
{
    CNimbel s(64, 0, 127);
    ASSERT_TRUE(s.bmp);
    const std::vector<int> row = row_of(s, 32);
    const int expected[] = {0, 1, 7, 17, 31, 49, 71, 97, 127, 97, 71, 49, 31, 17, 7, 1};
    for (size_t n = 0; n < 16; n++)
        EXPECT_EQ(row[4 * n], expected[n]) << "column " << 4 * n;
    EXPECT_EQ(row[63], 0);
}

// Over every diameter the flock could use: levels stay in range, the centre
// holds the full range, the corners are dark, the gradient is symmetric, and an
// even diameter's first row and column lie on the rim and are dark.
TEST(NimbelGradient, ShapeHoldsForEveryDiameter)
{
    for (int d = 5; d <= 64; d++) {
        SCOPED_TRACE(d);
        CNimbel s(d, 0, 127);
        ASSERT_TRUE(s.bmp);
        ASSERT_EQ(s.bmp->w, d);
        ASSERT_EQ(s.bmp->h, d);
        const int c = d / 2;
        EXPECT_EQ(s.bmp->line[c][c], 127);
        EXPECT_EQ(s.bmp->line[0][0], 0);
        EXPECT_EQ(s.bmp->line[0][d - 1], 0);
        EXPECT_EQ(s.bmp->line[d - 1][0], 0);
        EXPECT_EQ(s.bmp->line[d - 1][d - 1], 0);
        for (int y = 0; y < d; y++) {
            for (int x = 0; x < d; x++) {
                ASSERT_LE(s.bmp->line[y][x], 127) << x << "," << y;
                ASSERT_EQ(s.bmp->line[y][x], s.bmp->line[x][y]) << x << "," << y;
                if (d % 2 == 0 && (x == 0 || y == 0)) {
                    ASSERT_EQ(s.bmp->line[y][x], 0) << x << "," << y;
                }
            }
        }
    }
}

TEST(NimbelGradient, RangeSetsTheCentreAndAReversedRangeIsDark)
{
    CNimbel partial(21, 40, 100);
    EXPECT_EQ(partial.bmp->line[10][10], 60);
    EXPECT_EQ(partial.lower, 40);
    EXPECT_EQ(partial.upper, 100);

    CNimbel reversed(21, 127, 0);
    for (int y = 0; y < 21; y++)
        for (int x = 0; x < 21; x++)
            ASSERT_EQ(reversed.bmp->line[y][x], 0) << x << "," << y;
}

// The margin steps up where the diameter times 0.07 reaches a whole number;
// the rows just below each step (14, 28, 42, 57, 71) catch a margin that is
// rounded rather than truncated.
TEST(NimbelMargin, IsSevenPercentOfTheDiameterTruncated)
{
    const struct {
        int diameter, margin;
    } cases[] = {{5, 0},  {14, 0}, {15, 1}, {28, 1}, {29, 2}, {33, 2}, {42, 2}, {43, 3},
                 {57, 3}, {58, 4}, {64, 4}, {71, 4}, {72, 5}};
    for (const auto& c : cases)
        EXPECT_EQ(CNimbel(c.diameter, 0, 127).a_matt, c.margin) << "diameter " << c.diameter;
}

TEST(BlendTable, SaturatesAtTheUpperLevelOfTheSpriteThatFilledIt)
{
    for (int upper : {0, 1, 127, 200, 255}) {
        SCOPED_TRACE(upper);
        CNimbel s(5, 0, upper);
        s.setupBlender();
        for (int a = 0; a < blend_levels; a++)
            for (int b = 0; b < blend_levels; b++)
                ASSERT_EQ(nimbel_blender[a][b], std::min(a + b, upper)) << a << "+" << b;
    }
}

TEST(BlendTable, EdgesAroundTheTopOfTheRamp)
{
    CNimbel(5, 0, 127).setupBlender();
    const struct {
        int a, b, sum;
    } cases[] = {{0, 0, 0},      {10, 20, 30},    {100, 26, 126}, {100, 27, 127},
                 {127, 0, 127},  {127, 127, 127}, {200, 0, 127},  {255, 255, 127}};
    for (const auto& c : cases)
        EXPECT_EQ(nimbel_blender[c.a][c.b], c.sum) << c.a << "+" << c.b;
}

class NimbelDraw : public ::testing::Test {
protected:
    void SetUp() override { CNimbel(5, 0, 127).setupBlender(); }
};

// A sprite drawn into a larger buffer changes exactly the window inside its
// margin, each pixel by the saturating sum; a canary level all around proves
// nothing outside is touched. The diameters cover windows narrower than eight
// pixels, the flock's sizes, and rows longer than one stretch of the draw loop;
// a position just below zero is truncated toward zero, not rounded down.
TEST_F(NimbelDraw, TouchesExactlyTheWindowInsideTheMargin)
{
    const struct {
        int diameter;
        double x, y;
        int left, top, right, bottom;  // the window drawn, inclusive
    } cases[] = {
        {64, 100.75, 50.2, 104, 54, 159, 109},
        {5, 7.5, 3.0, 7, 3, 11, 7},
        {33, 20.0, 30.99, 22, 32, 50, 60},
        {160, 60.3, 20.6, 71, 31, 208, 168},
        {15, -0.75, -0.25, 1, 1, 13, 13},
    };
    const int canary = 3;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.diameter);
        Bitmap dest = make_bitmap(256, 200, canary);
        CNimbel s(c.diameter, 0, 127);
        s.x = c.x;
        s.y = c.y;
        s.draw(dest.get());
        EXPECT_EQ(s.ix, static_cast<int>(c.x));
        EXPECT_EQ(s.iy, static_cast<int>(c.y));
        for (int y = 0; y < dest->h; y++) {
            for (int x = 0; x < dest->w; x++) {
                const bool inside = x >= c.left && x <= c.right && y >= c.top && y <= c.bottom;
                const int expected = inside ? std::min(canary + s.bmp->line[y - s.iy][x - s.ix], 127) : canary;
                ASSERT_EQ(dest->line[y][x], expected) << x << "," << y;
            }
        }
    }
}

// A dark sprite adds nothing: every destination level up to the top stays.
TEST_F(NimbelDraw, DarkSpriteLeavesLevelsUpToTheTopUnchanged)
{
    Bitmap dest = make_bitmap(16, 16);
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++)
            dest->line[y][x] = static_cast<unsigned char>((y * 16 + x) % 128);
    CNimbel dark(16, 50, 50);
    dark.x = 0;
    dark.y = 0;
    dark.draw(dest.get());
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++)
            ASSERT_EQ(dest->line[y][x], (y * 16 + x) % 128) << x << "," << y;
}

// Overlapping sprites add up and clip at the top of the ramp, and the result
// does not depend on the order in which they are drawn.
TEST_F(NimbelDraw, OverlapsSaturateWhateverTheOrder)
{
    const int diameters[] = {64, 47, 33, 33, 20};
    const double positions[][2] = {{10, 12}, {30.5, 20.9}, {40, 40}, {41.3, 39.7}, {60, 15}};
    std::vector<CNimbel*> sprites;
    for (int n = 0; n < 5; n++) {
        sprites.push_back(new CNimbel(diameters[n], 0, 127));
        sprites.back()->x = positions[n][0];
        sprites.back()->y = positions[n][1];
    }

    Bitmap forward = make_bitmap(128, 96, 20);
    Bitmap backward = make_bitmap(128, 96, 20);
    std::vector<int> sums(size_t{128} * 96, 20);
    const auto sum_at = [&sums](int x, int y) -> int& { return sums[static_cast<size_t>(y) * 128 + x]; };
    for (CNimbel* s : sprites) {
        s->draw(forward.get());
        for (int v = s->a_matt; v < s->bmp->h - s->a_matt; v++)
            for (int u = s->a_matt; u < s->bmp->w - s->a_matt; u++)
                sum_at(s->ix + u, s->iy + v) += s->bmp->line[v][u];
    }
    for (auto it = sprites.rbegin(); it != sprites.rend(); ++it)
        (*it)->draw(backward.get());

    int saturated = 0;
    for (int y = 0; y < 96; y++) {
        for (int x = 0; x < 128; x++) {
            ASSERT_EQ(forward->line[y][x], std::min(sum_at(x, y), 127)) << x << "," << y;
            ASSERT_EQ(backward->line[y][x], forward->line[y][x]) << x << "," << y;
            saturated += sum_at(x, y) > 127;
        }
    }
    EXPECT_GT(saturated, 0);
    for (CNimbel* s : sprites)
        delete s;
}

TEST_F(NimbelDraw, SpriteWithoutBitmapDrawsNothing)
{
    Bitmap dest = make_bitmap(32, 32, 7);
    CNimbel s(16, 0, 127);
    destroy_bitmap(s.bmp);
    s.bmp = nullptr;
    s.x = 4;
    s.y = 4;
    s.draw(dest.get());
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 32; x++)
            ASSERT_EQ(dest->line[y][x], 7);
}

}  // namespace
