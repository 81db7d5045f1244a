#include "layout.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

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

// In each direction where the window spans its whole monitor (or more), the
// picture is placed on the monitor's span; elsewhere on the window's own.
Placement place_in_window(const Rect& window, const Rect& monitor)
{
    Rect area{0, 0, window.w, window.h};
    if (window.x <= monitor.x && window.x + window.w >= monitor.x + monitor.w) {
        area.x = monitor.x - window.x;
        area.w = monitor.w;
    }
    if (window.y <= monitor.y && window.y + window.h >= monitor.y + monitor.h) {
        area.y = monitor.y - window.y;
        area.h = monitor.h;
    }
    Placement p = place_picture(area.w, area.h);
    p.x += area.x;
    p.y += area.y;
    return p;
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

// Copies a row of the enlarged picture into the screen image, where the X
// server reads it next, not this program: on x86 by stores that go around
// the cache (16 bytes at a time from the first aligned byte), so the cache
// neither reads the image in first nor is flushed by it. Elsewhere a plain copy.
static void store_row(unsigned char* dest, const unsigned char* src, size_t bytes)
{
#ifdef __SSE2__
    const size_t head = std::min(bytes, (16 - (reinterpret_cast<uintptr_t>(dest) & 15)) & 15);
    std::memcpy(dest, src, head);
    size_t i = head;
    for (; i + 16 <= bytes; i += 16)
        _mm_stream_si128(reinterpret_cast<__m128i*>(dest + i),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)));
    std::memcpy(dest + i, src + i, bytes - i);
#else
    std::memcpy(dest, src, bytes);
#endif
}

// Each work row of the part is widened into a row of screen pixels kept in
// the cache (each colour stored k times from its first pixel as pairs of
// pixels, so for an odd k the last pair runs into the next pixel, which
// overwrites it; the row has one pixel to spare for the last), then stored
// into the last `copies` of its k rows of the image.
static void widen_into_rows(const BITMAP* work, const Placement& p, const Rect& part, const uint32_t* colours,
                            unsigned char* const* rows, uint32_t* wide, int copies)
{
    const size_t k = static_cast<size_t>(p.k);
    const size_t cols = static_cast<size_t>(part.w);
    const auto* wide_bytes = reinterpret_cast<const unsigned char*>(wide);
    const size_t offset = static_cast<size_t>(p.x + p.k * part.x) * sizeof(uint32_t);
    for (int y = part.y; y < part.y + part.h; y++) {
        const unsigned char* src = work->line[p.src_y + y] + p.src_x + part.x;
        for (size_t x = 0; x < cols; x++) {
            const uint64_t pair = colours[src[x]] * 0x0000000100000001ull;
            uint32_t* out = wide + k * x;
            for (size_t j = 0; j < k; j += 2)
                std::memcpy(out + j, &pair, sizeof pair);
        }
        for (int copy = p.k - copies; copy < p.k; copy++)
            store_row(rows[p.y + p.k * y + copy] + offset, wide_bytes, k * cols * sizeof(uint32_t));
    }
#ifdef __SSE2__
    _mm_sfence();  // the stores around the cache are done before the image is handed over
#endif
}

void enlarge_pixels32(const BITMAP* work, const Placement& p, const Rect& part, const uint32_t* colours,
                      unsigned char* const* rows, uint32_t* wide)
{
    widen_into_rows(work, p, part, colours, rows, wide, p.k);
}

void widen_pixels32(const BITMAP* work, const Placement& p, const Rect& part, const uint32_t* colours,
                    unsigned char* const* rows, uint32_t* wide)
{
    widen_into_rows(work, p, part, colours, rows, wide, 1);
}

size_t wide_row_pixels(const Placement& p)
{
    return static_cast<size_t>(p.k) * static_cast<size_t>(p.src_w) + 1;
}

Rect whole_part(const Placement& p)
{
    return {0, 0, p.src_w, p.src_h};
}

int row_copy_rects(const Parts& parts, int k, int shift, Rect* rects)
{
    const int rows = std::min(shift, k - shift);
    int n = 0;
    for (int i = 0; i < parts.count && rows > 0; i++) {
        const Rect& part = parts.part[i];
        for (int y = part.y; y < part.y + part.h; y++)
            rects[n++] = {k * part.x, k * y + k - shift - rows, k * part.w, rows};
    }
    return n;
}

// The first byte from the left in which rows `a` and `b` of `n` bytes
// differ, n if none; compared 8 bytes at a time.
static int first_difference(const unsigned char* a, const unsigned char* b, int n)
{
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t wa, wb;
        std::memcpy(&wa, a + i, 8);
        std::memcpy(&wb, b + i, 8);
        if (wa != wb)
            break;
    }
    while (i < n && a[i] == b[i])
        i++;
    return i;
}

// The last byte in which they differ, from the right, given that they do
// differ at or after `first`.
static int last_difference(const unsigned char* a, const unsigned char* b, int n, int first)
{
    int i = n;
    for (; i - 8 >= first; i -= 8) {
        uint64_t wa, wb;
        std::memcpy(&wa, a + i - 8, 8);
        std::memcpy(&wb, b + i - 8, 8);
        if (wa != wb)
            break;
    }
    while (a[i - 1] == b[i - 1])
        i--;
    return i - 1;
}

// Each row is compared from both ends, so only the changed stretch between
// is left unread.
Parts changed_parts(const BITMAP* work, const BITMAP* shown, const Placement& p)
{
    Parts parts;
    for (int band = 0; band < p.src_h; band += band_rows) {
        int x0 = p.src_w, x1 = -1, y0 = -1, y1 = -1;
        for (int y = band; y < std::min(band + band_rows, p.src_h); y++) {
            const unsigned char* now = work->line[p.src_y + y] + p.src_x;
            const unsigned char* before = shown->line[p.src_y + y] + p.src_x;
            const int first = first_difference(now, before, p.src_w);
            if (first == p.src_w)
                continue;
            const int last = last_difference(now, before, p.src_w, first);
            x0 = std::min(x0, first);
            x1 = std::max(x1, last);
            if (y0 < 0)
                y0 = y;
            y1 = y;
        }
        if (x1 >= 0)
            parts.part[parts.count++] = {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
    }
    return parts;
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

void screen_pixels(const RGB* palette, unsigned long red_mask, unsigned long green_mask, unsigned long blue_mask,
                   uint32_t* colours)
{
    const unsigned long masks[3] = {red_mask, green_mask, blue_mask};
    int shifts[3] = {}, bits[3] = {};
    for (int c = 0; c < 3; c++) {
        for (unsigned long m = masks[c]; m && !(m & 1); m >>= 1)
            shifts[c]++;
        for (unsigned long m = masks[c] >> shifts[c]; m & 1; m >>= 1)
            bits[c]++;
    }
    // The 6-bit level widened to 8 bits as the library widens it, then cut
    // to the channel's width.
    const auto channel = [&](unsigned char level, int c) {
        const uint32_t wide = (level << 2) | (level >> 4);
        return (bits[c] >= 8 ? wide << (bits[c] - 8) : wide >> (8 - bits[c])) << shifts[c];
    };
    for (int i = 0; i < PAL_SIZE; i++)
        colours[i] = channel(palette[i].r, 0) | channel(palette[i].g, 1) | channel(palette[i].b, 2);
}

// One table lookup a pixel, row by row; the pixel's width is chosen once a row.
void convert_pixels(const BITMAP* work, const Placement& p, const Rect& part, const uint32_t* colours,
                    int bytes_per_pixel, unsigned char* const* rows)
{
    const int x0 = p.src_x + part.x;
    for (int y = p.src_y + part.y; y < p.src_y + part.y + part.h; y++) {
        const unsigned char* src = work->line[y] + x0;
        unsigned char* row = rows[y] + static_cast<size_t>(x0) * bytes_per_pixel;
        if (bytes_per_pixel == 4) {
            auto* out = reinterpret_cast<uint32_t*>(row);
            for (int x = 0; x < part.w; x++)
                out[x] = colours[src[x]];
        } else if (bytes_per_pixel == 2) {
            auto* out = reinterpret_cast<uint16_t*>(row);
            for (int x = 0; x < part.w; x++)
                out[x] = static_cast<uint16_t>(colours[src[x]]);
        } else {
            for (int x = 0; x < part.w; x++)
                row[x] = static_cast<unsigned char>(colours[src[x]]);
        }
    }
}
