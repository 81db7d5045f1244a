/*
 * Builds each frame in 8-bit colour levels and turns them into window pixels through a palette
 * ramp. A frame starts from the stored background glow, and each sprite's levels are then added at
 * the position the animation clock gives it. The clock is the only state carried from frame to
 * frame, so a given clock value always yields the same positions. The flock must exist before a
 * frame is composed, because creating it also fills the shared blend table.
 */
#include "demo.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "CNimbel.h"

RGB ramp_color(int level)
{
    RGB rgb;
    // Blue climbs over the whole ramp, green joins at 64 and red at 96 with double slope, so all
    // three end together: level 127 gives (62, 63, 62), within the 6-bit range.
    rgb.r = static_cast<unsigned char>(level >= 96 ? 2 * (level - 96) : 0);
    rgb.g = static_cast<unsigned char>(level >= 64 ? level - 64 : 0);
    rgb.b = static_cast<unsigned char>(63 * level / 128);
    rgb.filler = 0;
    return rgb;
}

uint32_t ramp_screen_rgb(int level)
{
    const RGB c = ramp_color(level);
    const auto widen = [](uint32_t v) { return (v << 2) | (v >> 4); };
    return widen(c.r) << 16 | widen(c.g) << 8 | widen(c.b);
}

void load_ramp()
{
    for (int i = 0; i < ramp_size; i++) {
        RGB rgb = ramp_color(i);
        set_color(i, &rgb);
    }
}

void draw_background(BITMAP* bmp)
{
    for (int x = 0; x < work_w; x++) {
        for (int y = 0; y < work_h; y++) {
            const float power = static_cast<float>((60 - x) * (60 - x) + (40 - y) * (40 - y));
            const float value = 48.0f - power / 700.0f;
            // The cast truncates, so 48 appears only at the exact centre and 47 starts one pixel
            // away. Past a squared distance of 32900 the level is 0, and the test keeps negative
            // values from being stored as high palette indices.
            putpixel(bmp, x, y, value > 0 ? static_cast<int>(value) : 0);
        }
    }
}

void reload_ramp()
{
    PALETTE palette;
    for (int i = 0; i < ramp_size; i++)
        palette[i] = ramp_color(i);
    set_palette_range(palette, 0, ramp_top, FALSE);
}

float advance_clock(float tick)
{
    return tick + tick_step;
}

int sprite_diameter(int i)
{
    const int size = 64 - i / 2;
    return size < 5 ? 5 : (size > 64 ? 64 : size);
}

bool create_flock(CNimbel* flock[flock_size])
{
    bool complete = true;
    for (int i = 0; i < flock_size; i++) {
        flock[i] = new CNimbel(sprite_diameter(i), 0, ramp_top);
        // The sprite is created before this test, so a failure does not stop the loop and every
        // slot holds a pointer that delete_flock can take.
        complete = complete && flock[i]->bmp;
    }
    flock[0]->setupBlender();
    return complete;
}

void delete_flock(CNimbel* flock[flock_size])
{
    for (int i = 0; i < flock_size; i++) {
        delete flock[i];
        flock[i] = nullptr;
    }
}

// Each sprite's square circles the buffer's centre on two summed sinusoids per
// axis (amplitudes 48 and 32); the index sets the phases, so the flock spreads
// along the paths. Angles are taken in double from the widened clock.
void move_flock(CNimbel* const flock[flock_size], float tick)
{
    const double t = tick;
    for (int i = 0; i < flock_size; i++) {
        CNimbel* s = flock[i];
        if (!s->bmp)
            continue;
        const int base_x = work_w / 2 - s->bmp->w / 2;  // centres the square when both terms are 0
        const int base_y = work_h / 2 - s->bmp->h / 2;
        // The offsets stay within 96 pixels across and 64 down; sprite 0 at clock 0 sits at base_x
        // + 96, base_y.
        s->x = base_x + 48 * std::cos(3 * i + t) + 48 * std::cos(t / 3 - 7 * i);
        s->y = base_y + 32 * std::sin(t / 9 - 5 * i) + 32 * std::sin(3 * i + t);
    }
}

void compose_frame(BITMAP* dest, BITMAP* background, CNimbel* const flock[flock_size], float tick, int sprites)
{
    move_flock(flock, tick);
    // Wipes the previous frame; without it the additive blends would pile up until they saturate.
    blit(background, dest, 0, 0, 0, 0, work_w, work_h);
    for (int i = 0; i < sprites; i++)
        flock[i]->draw(dest);
}

float next_frame(BITMAP* dest, BITMAP* background, CNimbel* const flock[flock_size], float tick)
{
    tick = advance_clock(tick);
    compose_frame(dest, background, flock, tick);
    return tick;
}

Scene::Scene() : work(create_bitmap(work_w, work_h)), background(create_bitmap(work_w, work_h))
{
    // The result is not kept, since ok() checks each sprite's bitmap itself.
    create_flock(flock);
    if (background)
        draw_background(background);
}

Scene::~Scene()
{
    delete_flock(flock);
    if (background)
        destroy_bitmap(background);
    if (work)
        destroy_bitmap(work);
}

bool Scene::ok() const
{
    if (!work || !background)
        return false;
    for (const CNimbel* s : flock)
        if (!s->bmp)
            return false;
    return true;
}

// Every level is written as one 16-bit pair (level * 0x0101, the same bytes in
// either byte order) into both window rows of its work row; the compiler does
// many pairs at a time.
void double_pixels(const BITMAP* work, BITMAP* doubled)
{
    for (int y = 0; y < screen_h; y += work_scale) {
        const unsigned char* src = work->line[y / work_scale];
        unsigned char* top = doubled->line[y];
        unsigned char* bottom = doubled->line[y + 1];
        for (size_t x = 0; x < work_w; x++) {
            const uint16_t pair = static_cast<uint16_t>(src[x] * 0x0101);
            std::memcpy(top + 2 * x, &pair, sizeof pair);
            std::memcpy(bottom + 2 * x, &pair, sizeof pair);
        }
    }
}

void present_frame(const BITMAP* work, BITMAP* doubled, void (*wait_retrace)())
{
    double_pixels(work, doubled);
    // Waiting comes after the doubling, so only the blit remains to be done once the retrace
    // arrives.
    if (wait_retrace)
        wait_retrace();
    blit(doubled, screen, 0, 0, 0, 0, screen_w, screen_h);
}
