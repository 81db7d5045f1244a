// Who enlarges the picture at each scale, and the X server's scaling made
// exact: every column and row of a picture enlarged k times is sampled, as
// pixman samples it, from its own work pixel.
#include <gtest/gtest.h>

#include <string>

#include "sizes.h"
#include "scaling.h"

namespace {

// Every picture column of 320k (rows need no more: 240k is fewer) is
// sampled from its own work column.
bool samples_its_own_block(const ScaleTransform& t, int k, std::string* first_wrong)
{
    for (int x = 0; x < work_w * k; x++)
        if (sampled_column(t, x) != x / k) {
            *first_wrong = "column " + std::to_string(x) + " samples " + std::to_string(sampled_column(t, x)) +
                           ", not " + std::to_string(x / k);
            return false;
        }
    return true;
}

// From the window's 2x to 8K's 18x and beyond, up to 22x.
TEST(Scaling, TheServersTransformIsExactAtEveryScaleOfAMonitor)
{
    for (int k = 1; k <= 22; k++) {
        SCOPED_TRACE("k = " + std::to_string(k));
        ScaleTransform t;
        ASSERT_TRUE(exact_scale_transform(k, &t));
        std::string wrong;
        EXPECT_TRUE(samples_its_own_block(t, k, &wrong)) << wrong;
    }
}

// 1/k rounded down, as a plain conversion to 16.16 gives it: exact at 12x,
// but at 18x the samples drift out of their blocks near the right edge,
// which is why the transform is chosen.
TEST(Scaling, OneOverKRoundedDownLeavesItsBlockAt18x)
{
    const struct {
        int k;
        bool exact;
    } cases[] = {{2, true}, {4, true}, {9, true}, {12, true}, {18, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE("k = " + std::to_string(c.k));
        ScaleTransform plain;
        plain.scale = 65536 / c.k;
        std::string wrong;
        EXPECT_EQ(samples_its_own_block(plain, c.k, &wrong), c.exact) << wrong;
    }
}

// The way at each scale, where the demo can write shared pixmaps of 32-bit
// pixels and where it cannot, and where the server's scaling is not exact.
TEST(Scaling, EachScaleHasItsWay)
{
    const struct {
        int k;
        bool demo_can_enlarge, server_exact;
        Scaling way;
    } cases[] = {
        {2, true, true, Scaling::demo_enlarges},        {3, true, true, Scaling::demo_enlarges},
        {4, true, true, Scaling::demo_widens_rows},     {6, true, true, Scaling::server_scales_rows},
        {9, true, true, Scaling::server_scales_rows},   {18, true, true, Scaling::server_scales_rows},
        {24, true, false, Scaling::demo_widens_rows},   {2, false, true, Scaling::server_scales},
        {3, false, true, Scaling::server_scales},       {4, false, true, Scaling::server_scales_rows},
        {24, false, false, Scaling::server_scales_rows},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("k = " + std::to_string(c.k) + (c.demo_can_enlarge ? ", shared pixmaps" : ", none") +
                     (c.server_exact ? "" : ", server inexact"));
        EXPECT_EQ(choose_scaling(c.k, c.demo_can_enlarge, c.server_exact), c.way);
    }
}

}  // namespace
