#include "layout.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "demo.h"

Placement window_placement()
{
    Placement p;
    p.k = work_scale;
    p.src_w = work_w;
    p.src_h = work_h;
    return p;
}

Placement place_picture(int w, int h)
{
    Placement p;
    p.k = std::max(1, std::min(w / work_w, h / work_h));
    // Only on a monitor smaller than the work buffer is part of it cut off,
    // as much on either side.
    p.src_w = std::min(work_w, w / p.k);
    p.src_h = std::min(work_h, h / p.k);
    p.src_x = (work_w - p.src_w) / 2;
    p.src_y = (work_h - p.src_h) / 2;
    p.x = (w - p.w()) / 2;
    p.y = (h - p.h()) / 2;
    return p;
}

// Squared distance from (cx, cy) to the nearest pixel of `r`; 0 inside it.
static long long distance_squared(const Rect& r, int cx, int cy)
{
    const long long dx = cx < r.x ? r.x - cx : (cx >= r.x + r.w ? cx - (r.x + r.w - 1) : 0);
    const long long dy = cy < r.y ? r.y - cy : (cy >= r.y + r.h ? cy - (r.y + r.h - 1) : 0);
    return dx * dx + dy * dy;
}

Rect monitor_at(const std::vector<Rect>& monitors, const Rect& whole_screen, int cx, int cy)
{
    if (monitors.empty())
        return whole_screen;
    const Rect* best = &monitors.front();
    for (const Rect& m : monitors)
        if (distance_squared(m, cx, cy) < distance_squared(*best, cx, cy))
            best = &m;
    return *best;
}

// Each level is spread over 8 bytes and stored 8 bytes at a time from its
// first pixel, so a store may run into the next pixel's bytes, which that
// pixel's own stores then overwrite. The last few pixels, whose stores would
// run past the picture's row, are written byte by byte. Then the widened row
// is copied whole into the other k - 1 rows of its block.
void enlarge_pixels(const BITMAP* work, const Placement& p, BITMAP* dest)
{
    const size_t k = static_cast<size_t>(p.k);
    const size_t cols = static_cast<size_t>(p.src_w);
    const size_t row_bytes = k * cols;
    const size_t stored = (k + 7) / 8 * 8;  // bytes the stores of one pixel write
    const size_t stored_cols = row_bytes >= stored ? std::min(cols, (row_bytes - stored) / k + 1) : 0;
    for (int y = 0; y < p.src_h; y++) {
        const unsigned char* src = work->line[p.src_y + y] + p.src_x;
        const int first_row = p.k * y;
        unsigned char* top = dest->line[first_row];
        for (size_t x = 0; x < stored_cols; x++) {
            const uint64_t spread = src[x] * 0x0101010101010101ull;
            unsigned char* out = top + k * x;
            for (size_t j = 0; j < k; j += sizeof spread)
                std::memcpy(out + j, &spread, sizeof spread);
        }
        for (size_t i = k * stored_cols; i < row_bytes; i++)
            top[i] = src[i / k];
        for (int copy = 1; copy < p.k; copy++)
            std::memcpy(dest->line[first_row + copy], top, row_bytes);
    }
}

void present_picture(const BITMAP* work, BITMAP* enlarged, const Placement& p, void (*wait_retrace)())
{
    // The window's 2x has a faster loop of its own.
    if (p.k == work_scale && p.src_w == work_w && p.src_h == work_h)
        double_pixels(work, enlarged);
    else
        enlarge_pixels(work, p, enlarged);
    if (wait_retrace)
        wait_retrace();
    blit(enlarged, screen, 0, 0, p.x, p.y, p.w(), p.h());
}
