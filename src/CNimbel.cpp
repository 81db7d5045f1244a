#include "CNimbel.h"

#include <cmath>
#include <cstdint>
#include <cstring>

unsigned char nimbel_blender[blend_levels][blend_levels];

// Builds the radial gradient: a pixel at distance r from the centre holds
// (upper - lower) * k^2 with k = 1 - 2r/diameter, so the glow fades smoothly to
// nothing at the rim. The margin a_matt is 7% of the diameter.
CNimbel::CNimbel(int diameter, int from_col, int to_col)
    : bmp(create_bitmap(diameter, diameter)),
      upper(to_col),
      lower(from_col),
      a_matt(static_cast<int>(diameter * 0.07))
{
    if (!bmp)
        return;

    const int dist = upper - lower;
    const int centre = diameter / 2;
    for (int py = 0; py < diameter; py++) {
        unsigned char* row = bmp->line[py];
        for (int px = 0; px < diameter; px++) {
            const int dx = px - centre;
            const int dy = py - centre;
            const double r = std::sqrt(static_cast<double>(dx * dx + dy * dy));
            float k = static_cast<float>(1.0 - 2.0 * r / diameter);
            if (k < 0)
                k = 0;
            const double c = static_cast<double>(dist) * k * k;
            row[px] = c > 0 ? static_cast<unsigned char>(c) : 0;
        }
    }
}

CNimbel::~CNimbel()
{
    if (bmp)
        destroy_bitmap(bmp);
}

// Fills the table with levels added and clamped at this sprite's upper level.
void CNimbel::setupBlender()
{
    for (int a = 0; a < blend_levels; a++) {
        for (int b = 0; b < blend_levels; b++) {
            const int sum = a + b;
            nimbel_blender[a][b] = static_cast<unsigned char>(sum < upper ? sum : upper);
        }
    }
}

// The table entry for an index made of destination level * 256 + sprite level.
// The whole table is read as the 64 KiB of bytes it is, which the language
// allows for any object, rather than past the end of its first row.
static inline unsigned char lookup(uint16_t index)
{
    return reinterpret_cast<const unsigned char*>(&nimbel_blender)[index];
}

// Blends row by row through the bitmaps' row pointers: every destination pixel
// in the window becomes nimbel_blender[destination][sprite]. Each stretch of a
// row first gathers its table indices (destination level * 256 + sprite level,
// which the compiler does many at a time), then does one lookup per pixel.
void CNimbel::draw(BITMAP* dest_bmp)
{
    ix = static_cast<int>(x);
    iy = static_cast<int>(y);
    if (!bmp)
        return;

    constexpr int stretch = 64;
    uint16_t index[stretch];
    const int width = bmp->w - 2 * a_matt;
    for (int v = a_matt; v < bmp->h - a_matt; v++) {
        const unsigned char* src = bmp->line[v] + a_matt;
        unsigned char* dst = dest_bmp->line[iy + v] + ix + a_matt;
        for (int start = 0; start < width; start += stretch) {
            const int n = width - start < stretch ? width - start : stretch;
            for (int u = 0; u < n; u++)
                index[u] = static_cast<uint16_t>(dst[start + u] << 8 | src[start + u]);
            int u = 0;
            for (; u + 8 <= n; u += 8) {
                unsigned char out[8];
                for (int k = 0; k < 8; k++)
                    out[k] = lookup(index[u + k]);
                std::memcpy(dst + start + u, out, sizeof out);
            }
            for (; u < n; u++)
                dst[start + u] = lookup(index[u]);
        }
    }
}
