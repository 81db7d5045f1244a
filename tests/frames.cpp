#include "frames.h"

#include <utility>

uint32_t screen_color(int level)
{
    if (level < 0 || level >= ramp_size)
        return 0xFF000000u;  // never on screen: no pixel of the demo uses these entries
    const RGB c = ramp_color(level);
    const auto widen = [](unsigned v) { return (v << 2) | (v >> 4); };
    return (widen(c.r) << 16) | (widen(c.g) << 8) | widen(c.b);
}

FrameMatcher::FrameMatcher()
    : background_(make_bitmap(work_w, work_h)), prev_(make_bitmap(work_w, work_h)), cur_(make_bitmap(work_w, work_h))
{
    for (int level = 0; level < blend_levels; level++)
        colors_[level] = screen_color(level);
    create_flock(flock_);
    draw_background(background_.get());
}

FrameMatcher::~FrameMatcher()
{
    delete_flock(flock_);
}

bool FrameMatcher::shows(const std::vector<uint32_t>& shot) const
{
    if (shot.size() != static_cast<size_t>(screen_w) * screen_h)
        return false;
    for (int y = 0; y < screen_h; y++) {
        const unsigned char* a = prev_->line[y / 2];
        const unsigned char* b = cur_->line[y / 2];
        const uint32_t* row = &shot[static_cast<size_t>(y) * screen_w];
        for (int x = 0; x < screen_w; x++) {
            if (row[x] != colors_[b[x / 2]] && row[x] != colors_[a[x / 2]])
                return false;
        }
    }
    return true;
}

int FrameMatcher::find(const std::vector<uint32_t>& shot, int limit)
{
    while (!shows(shot)) {
        if (n_ >= limit)
            return -1;
        std::swap(prev_, cur_);
        tick_ = advance_clock(tick_);
        compose_frame(cur_.get(), background_.get(), flock_, tick_);
        n_++;
    }
    return n_;
}
