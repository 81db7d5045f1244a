// Who enlarges the work buffer into the picture on X11, and the X server's
// scaling made exact: on memory alone, so tests check every scale without a
// display. The present (x11_present.h) asks choose_scaling once a placement,
// and bench_scaling forces each way to measure it.
#ifndef GLOWFLOCK_SCALING_H
#define GLOWFLOCK_SCALING_H

#include <cstdint>

// The ways of putting the work buffer, enlarged k times, into the back pixmap
// the present shows.
enum class Scaling {
    demo_enlarges,       // the demo writes every row of the picture into memory it shares with the server
    demo_widens_rows,    // the demo widens one row of each k; the server copies it into the others
    server_scales,       // the demo converts the work buffer at 1x; the server scales it (RENDER)
    server_scales_rows,  // the same, the server scaling into one row of each k and copying it into the others
};

// Whether the demo writes the picture itself (into a shared back pixmap).
bool demo_writes_picture(Scaling s);
// Whether one row of each k is written and the server copies it into the others.
bool copies_rows(Scaling s);

// The way at scale k, by the figures of docs/performance.md (Xvfb, no GPU,
// the client's and the server's CPU a frame together). Where the demo can
// write shared pixmaps of 32-bit pixels (`demo_can_enlarge`): up to 3x it
// enlarges, which costs the two together the least; at 4x it widens one row
// of each k and the server copies it, which keeps its own CPU at its
// window's and the two together about the least; beyond, its own work would
// grow with the monitor (9x costs it 1.3 times its window), so the server
// scales one row of each k and copies it (a tenth less than scaling every row
// at 9x, a fifth less at 6x). Elsewhere the server scales, every row up to 3x
// (the copies cost more than they save there) and one row of each k beyond.
// Where the server's scaling cannot be exact at k (`server_exact` false, see
// exact_scale_transform), the demo widens the rows if it can.
Scaling choose_scaling(int k, bool demo_can_enlarge, bool server_exact);

// A transform of RENDER's in 16.16 fixed point, scale and offset the same in
// both directions: picture pixel (x, y) samples the work-sized source at
// (scale * (x + 0.5) + offset, the same for y), which the nearest filter
// takes whole.
struct ScaleTransform {
    int32_t scale = 0;
    int32_t offset = 0;
};

// A transform under which the nearest filter puts every pixel of a picture
// enlarged k times (320k x 240k) in its own work pixel, as pixman computes
// it: false if none has a 16.16 scale close enough. 1/k is not exact in 16.16
// for most k; rounded down, as a plain conversion does, the samples drift
// left by up to 320 * (65536 mod k) / 65536 of a work pixel across the
// picture and at k = 18 leave their block near the right edge. So the scale
// is rounded down or up, whichever drifts less, and the offset centres the
// drift in the room each block leaves (every k from 1 to 22 is exact so).
bool exact_scale_transform(int k, ScaleTransform* t);

// The source column (or row) RENDER's nearest filter reads for picture
// column `x` under `t`, as pixman computes it: the point's centre
// transformed and rounded to 16.16, less the smallest step, cut to a whole.
int sampled_column(const ScaleTransform& t, int x);

#endif
