// The flock: sprite sizes, motion paths, the animation clock and the
// composition of whole frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "CNimbel.h"
#include "allegro_env.h"
#include "demo.h"

namespace {

// Spoils the shared blend table, so that a test sees it filled only if the
// flock's creation filled it (an earlier test may have left it right).
struct SpoiledBlendTable {
    SpoiledBlendTable() { std::memset(nimbel_blender, 0xFF, sizeof nimbel_blender); }
};

// The demo's scene, built as its start-up builds it, over a spoiled table.
class Flock : public ::testing::Test {
protected:
    SpoiledBlendTable spoiled;
    Scene scene;
    CNimbel* const* flock = scene.flock;
    BITMAP* background = scene.background;
};

TEST_F(Flock, SpritesShrinkInPairsFrom64To33)
{
    const struct {
        int index, diameter;
    } cases[] = {{0, 64}, {1, 64}, {2, 63}, {31, 49}, {62, 33}, {63, 33}};
    for (const auto& c : cases) {
        EXPECT_EQ(sprite_diameter(c.index), c.diameter) << "sprite " << c.index;
        EXPECT_EQ(flock[c.index]->bmp->w, c.diameter) << "sprite " << c.index;
    }
    for (int i = 0; i < flock_size; i++) {
        EXPECT_EQ(flock[i]->lower, 0);
        EXPECT_EQ(flock[i]->upper, ramp_top);
    }
}

TEST_F(Flock, BlendTableIsFilledFromTheFirstSprite)
{
    EXPECT_EQ(nimbel_blender[100][27], ramp_top);
    EXPECT_EQ(nimbel_blender[100][26], 126);
    EXPECT_EQ(nimbel_blender[255][255], ramp_top);
}

TEST_F(Flock, FirstFrameCorners)
{
    const float tick = advance_clock(0);
    EXPECT_EQ(tick, 0.02f);
    move_flock(flock, tick);
    EXPECT_LT(flock[0]->x, 224);
    EXPECT_GT(flock[0]->x, 223.9);
    EXPECT_EQ(static_cast<int>(flock[0]->x), 223);
    EXPECT_GT(flock[0]->y, 88);
    EXPECT_LT(flock[0]->y, 89);
    EXPECT_EQ(static_cast<int>(flock[63]->x), 204);
    EXPECT_EQ(static_cast<int>(flock[63]->y), 96);
}

// The frame sequence advances the clock before it composes, so the first
// frame the window shows is composed at 0.02, not at 0.
TEST_F(Flock, FirstFrameIsComposedOneClockStepIn)
{
    Bitmap at_step = make_bitmap(work_w, work_h), at_zero = make_bitmap(work_w, work_h);
    compose_frame(at_step.get(), background, flock, tick_step);
    compose_frame(at_zero.get(), background, flock, 0.0f);
    scene.next();
    EXPECT_EQ(scene.tick, tick_step);
    long differing_from_step = 0, differing_from_zero = 0;
    for (int y = 0; y < work_h; y++) {
        for (int x = 0; x < work_w; x++) {
            differing_from_step += scene.work->line[y][x] != at_step->line[y][x];
            differing_from_zero += scene.work->line[y][x] != at_zero->line[y][x];
        }
    }
    EXPECT_EQ(differing_from_step, 0);
    EXPECT_GT(differing_from_zero, 0);
}

// draw does not clip: the paths alone must keep every touched pixel inside the
// buffer. Walk the clock frame by frame through a whole period (18 pi) and check
// that all sprites stay in columns 36..283 and rows 28..211.
TEST_F(Flock, PathsStayInsideTheBufferForAWholePeriod)
{
    int left = work_w, right = -1, top = work_h, bottom = -1;
    float tick = 0;
    int frames = 0;
    while (tick <= 18 * M_PI + 0.1) {
        tick = advance_clock(tick);
        frames++;
        move_flock(flock, tick);
        for (const CNimbel* s : scene.flock) {
            const int ix = static_cast<int>(s->x), iy = static_cast<int>(s->y);
            left = std::min(left, ix + s->a_matt);
            right = std::max(right, ix + s->bmp->w - s->a_matt - 1);
            top = std::min(top, iy + s->a_matt);
            bottom = std::max(bottom, iy + s->bmp->h - s->a_matt - 1);
        }
    }
    EXPECT_GT(frames, 2820);
    EXPECT_GE(left, 36);
    EXPECT_LE(right, 283);
    EXPECT_GE(top, 28);
    EXPECT_LE(bottom, 211);
}

TEST_F(Flock, PositionsDependOnlyOnTheClock)
{
    move_flock(flock, 7.5f);
    const double x5 = flock[5]->x, y5 = flock[5]->y;
    move_flock(flock, 123.0f);
    move_flock(flock, 7.5f);
    EXPECT_EQ(flock[5]->x, x5);
    EXPECT_EQ(flock[5]->y, y5);
}

// A double written with every bit of it, as a failure should show it.
std::string bits(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%a", value);
    return text;
}

// Positions to the last bit, as amd64 computes them, so the same on arm64 and
// armhf (make check-arm runs this there). A compiler that fuses a product into
// the sum after it (arm64's multiply-add, which -ffp-contract=off forbids)
// changes the last bit of some of these, and in time a sprite's pixel. The
// frames come before 95, the first where the C library's sin and cos round
// differently in its builds with and without FMA (arm64 and newer amd64
// against armhf and older amd64).
TEST_F(Flock, PositionsAreTheSameToTheLastBitOnEveryProcessor)
{
    const struct {
        int frame, sprite;
        double x, y;
    } cases[] = {
        {1, 0, 0x1.bffa89f0f1cadp+7, 0x1.62d8224e98923p+6},
        {1, 21, 0x1.1c8e649de06a4p+7, 0x1.040ce1db020fbp+7},
        {30, 0, 0x1.ad51909995b66p+7, 0x1.b0cd1e7634357p+6},
        {30, 42, 0x1.54c46c7f7998bp+7, 0x1.afd0abe43c2c7p+6},
        {60, 21, 0x1.dbeb43fce68e7p+6, 0x1.343404f3c552ep+7},
        {60, 63, 0x1.57a80672a3302p+7, 0x1.cbad2a29d30d5p+6},
        {90, 42, 0x1.854978b64f4ap+6, 0x1.a6ec0899990c6p+6},
        {90, 63, 0x1.302d3ae2483eap+7, 0x1.b28de456c5b0bp+6},
    };
    for (const auto& c : cases) {
        float tick = 0;
        for (int frame = 0; frame < c.frame; frame++)
            tick = advance_clock(tick);
        move_flock(flock, tick);
        EXPECT_EQ(bits(flock[c.sprite]->x), bits(c.x)) << "frame " << c.frame << ", sprite " << c.sprite;
        EXPECT_EQ(bits(flock[c.sprite]->y), bits(c.y)) << "frame " << c.frame << ", sprite " << c.sprite;
    }
}

// The frame sequence's clock accumulates one single-precision rounding per
// frame: after 1000 frames it is slightly above 20, not 20 (a clock kept in
// double, or taken as frames times the step, would be exact), and from 2^19
// on a step rounds to nothing, so the frames stand still.
TEST_F(Flock, TheFramesClockDriftsAndStandsStillFromTwoToThe19th)
{
    for (int n = 0; n < 1000; n++)
        scene.next();
    EXPECT_GT(scene.tick, 20.0f);
    EXPECT_LT(scene.tick, 20.001f);

    const float big = 524288.0f;
    scene.tick = big;
    scene.next();
    Bitmap first = make_bitmap(work_w, work_h);
    blit(scene.work, first.get(), 0, 0, 0, 0, work_w, work_h);
    scene.next();
    EXPECT_EQ(scene.tick, big);
    for (int y = 0; y < work_h; y++)
        ASSERT_EQ(std::memcmp(first->line[y], scene.work->line[y], work_w), 0) << "row " << y;
}

// A composed frame is, at every pixel, the glow plus the levels of every
// sprite drawn there (inside its margin), clipped at the top of the ramp,
// whatever the order; and the flock does merge into saturated pools.
TEST_F(Flock, FrameIsTheGlowPlusEverySpriteSaturated)
{
    const float tick = 40.0f;
    Bitmap frame = make_bitmap(work_w, work_h);
    compose_frame(frame.get(), background, flock, tick);

    std::vector<int> sums(static_cast<size_t>(work_w) * work_h);
    const auto sum_at = [&sums](int x, int y) -> int& { return sums[static_cast<size_t>(y) * work_w + x]; };
    for (int y = 0; y < work_h; y++)
        for (int x = 0; x < work_w; x++)
            sum_at(x, y) = background->line[y][x];
    for (const CNimbel* s : scene.flock) {
        const int ix = static_cast<int>(s->x), iy = static_cast<int>(s->y);
        for (int v = s->a_matt; v < s->bmp->h - s->a_matt; v++)
            for (int u = s->a_matt; u < s->bmp->w - s->a_matt; u++)
                sum_at(ix + u, iy + v) += s->bmp->line[v][u];
    }
    int saturated = 0;
    for (int y = 0; y < work_h; y++) {
        for (int x = 0; x < work_w; x++) {
            ASSERT_EQ(frame->line[y][x], std::min(sum_at(x, y), ramp_top)) << x << "," << y;
            saturated += sum_at(x, y) > ramp_top;
        }
    }
    EXPECT_GT(saturated, 0) << "overlapping sprites merge into saturated pools";
}

// Composing a frame overwrites the whole buffer: nothing of an earlier frame
// or of stale contents survives.
TEST_F(Flock, FrameDoesNotDependOnWhatTheBufferHeld)
{
    Bitmap clean = make_bitmap(work_w, work_h, 0);
    Bitmap dirty = make_bitmap(work_w, work_h, 99);
    compose_frame(dirty.get(), background, flock, 3.0f);
    compose_frame(clean.get(), background, flock, 9.0f);
    compose_frame(dirty.get(), background, flock, 9.0f);
    for (int y = 0; y < work_h; y++)
        for (int x = 0; x < work_w; x++)
            ASSERT_EQ(clean->line[y][x], dirty->line[y][x]) << x << "," << y;
}

}  // namespace
