#include "scaling.h"

#include <initializer_list>

#include "sizes.h"

namespace {

// The largest scale at which the demo writes the picture where it can (1920x1080's 4x).
constexpr int largest_demo_k = 4;
// Up to this scale every row is written; from the next one row of each k.
constexpr int largest_whole_rows_k = 3;
constexpr int64_t fixed_one = 65536;

}  // namespace

bool demo_writes_picture(Scaling s)
{
    return s == Scaling::demo_enlarges || s == Scaling::demo_widens_rows;
}

bool copies_rows(Scaling s)
{
    return s == Scaling::demo_widens_rows || s == Scaling::server_scales_rows;
}

Scaling choose_scaling(int k, bool demo_can_enlarge, bool server_exact)
{
    const bool rows = k > largest_whole_rows_k;
    if (demo_can_enlarge && (k <= largest_demo_k || !server_exact))
        return rows ? Scaling::demo_widens_rows : Scaling::demo_enlarges;
    return rows ? Scaling::server_scales_rows : Scaling::server_scales;
}

// pixman transforms the point (x + 1/2) in 64 bits and rounds to 16.16;
// its nearest filter then takes one step less and cuts to a whole.
int sampled_column(const ScaleTransform& t, int x)
{
    const int64_t centre = x * fixed_one + fixed_one / 2;
    const int64_t transformed = (t.scale * centre + t.offset * fixed_one + fixed_one / 2) >> 16;
    return static_cast<int>((transformed - 1) >> 16);
}

// Picture column k*j + i samples at scale*(k*j + i) + c + offset - 1 (c, the
// centre's half step rounded), in 16.16; it must fall in [j, j + 1). Each
// block drifts by d = scale*k - 1 against the last, so over the blocks 0..n-1
// the first column's sample is at least c + offset - 1 + min(0, d*(n-1))
// above j, and the last's at most that plus scale*(k-1) + |d|*(n-1): the
// offset is put in the middle of the room that leaves, if there is any.
bool exact_scale_transform(int k, ScaleTransform* t)
{
    const int64_t blocks = work_w > work_h ? work_w : work_h;
    for (int64_t scale : {fixed_one / k, (fixed_one + k - 1) / k}) {
        const int64_t c = (scale * fixed_one / 2 + fixed_one / 2) >> 16;
        const int64_t drift = scale * k - fixed_one;
        const int64_t low_drift = drift < 0 ? drift * (blocks - 1) : 0;
        const int64_t high_drift = drift > 0 ? drift * (blocks - 1) : 0;
        const int64_t lowest = -(c - 1) - low_drift;
        const int64_t highest = fixed_one - 1 - scale * (k - 1) - (c - 1) - high_drift;
        if (lowest <= highest) {
            t->scale = static_cast<int32_t>(scale);
            t->offset = static_cast<int32_t>((lowest + highest) / 2);
            return true;
        }
    }
    return false;
}
