/*
 * Identifies which frame of the demo a screen picture shows by replaying the scene alongside it.
 * One matcher holds the replay's current frame in scene_.work, the frame before it in prev_ and
 * the current number in n_. find() masks the picture, turns away those no frame could produce,
 * then steps the replay until each pixel agrees with one of the two frames. The replay only moves
 * forward, so pictures must be handed over in the order they were taken. set_view() and
 * set_colors() describe how a frame reaches the screen and have to fit the picture before it is
 * searched.
 */
#include "frames.h"

#include <algorithm>
#include <string>
#include <utility>

namespace {

// What masked() puts where the pictures are not looked at: no pixel that
// grab() reads has its top byte set.
constexpr uint32_t hidden_pixel = 0xFE000000u;

}  // namespace

uint32_t screen_color(int level)
{
    if (level < 0 || level >= ramp_size)
        return 0xFF000000u;  // never on screen: no pixel of the demo uses these entries
    return ramp_screen_rgb(level);
}

FrameMatcher::FrameMatcher() : prev_(make_bitmap(work_w, work_h))
{
    // Entries from ramp_size up get the impossible colour of screen_color(), and set_colors()
    // leaves them alone.
    for (int level = 0; level < blend_levels; level++)
        colors_[level] = screen_color(level);
    // Makes work agree with prev_, which make_bitmap() fills with level 0, so the replay starts
    // from two equal blank frames.
    clear_bitmap(scene_.work);
    set_view(window_placement(), screen_w, screen_h);
}

void FrameMatcher::set_colors(const uint32_t* by_level)
{
    for (int level = 0; level < ramp_size; level++)
        colors_[level] = by_level[level];
}

// Maps each screen column and row to its source in the work bitmap, with -1 for the border around
// the picture. The placement must lie inside w by h, because its positions index the maps
// directly. With place.x 10, src_x 0 and k 2, columns 10 and 11 read source 0, and 12 and 13 read
// source 1.
void FrameMatcher::set_view(const Placement& place, int w, int h)
{
    w_ = w;
    h_ = h;
    col_src_.assign(static_cast<size_t>(w), -1);
    row_src_.assign(static_cast<size_t>(h), -1);
    for (int x = 0; x < place.w(); x++) {
        const int screen_x = place.x + x;
        col_src_[static_cast<size_t>(screen_x)] = place.src_x + x / place.k;
    }
    for (int y = 0; y < place.h(); y++) {
        const int screen_y = place.y + y;
        row_src_[static_cast<size_t>(screen_y)] = place.src_y + y / place.k;
    }
    // One screen pixel stands for each k by k block, enough to rule out most wrong frames cheaply.
    sample_cols_.clear();
    sample_rows_.clear();
    for (int x = 0; x < place.w(); x += place.k)
        sample_cols_.push_back(place.x + x);
    for (int y = 0; y < place.h(); y += place.k)
        sample_rows_.push_back(place.y + y);
}

// Quick rejection before mismatches(): true proves that neither frame explains some pixel, while
// false still needs the full comparison. The caller must have checked the picture's size.
bool FrameMatcher::differs_at_samples(const std::vector<uint32_t>& shot, const BITMAP* a, const BITMAP* b) const
{
    for (int y : sample_rows_) {
        const uint32_t* row = &shot[static_cast<size_t>(y) * static_cast<size_t>(w_)];
        const unsigned char* ra = a->line[row_src_[static_cast<size_t>(y)]];
        const unsigned char* rb = b->line[row_src_[static_cast<size_t>(y)]];
        for (int x : sample_cols_) {
            const int sx = col_src_[static_cast<size_t>(x)];
            if (row[x] != colors_[rb[sx]] && row[x] != colors_[ra[sx]] && row[x] != hidden_pixel)
                return true;
        }
    }
    return false;
}

FrameMatcher::~FrameMatcher() = default;

// Counts pixels that fit neither a nor b, and border pixels that are not black. Passing the same
// bitmap twice demands one whole frame. The count is tested against `enough` only between rows, so
// it can end above it; a picture of the wrong size counts as wholly different.
long FrameMatcher::mismatches(const std::vector<uint32_t>& shot, const BITMAP* a, const BITMAP* b,
                              long enough) const
{
    const long all = static_cast<long>(w_) * h_;
    if (shot.size() != static_cast<size_t>(all))
        return all;
    constexpr uint32_t black = 0x000000;
    long count = 0;
    for (int y = 0; y < h_ && count < enough; y++) {
        const uint32_t* row = &shot[static_cast<size_t>(y) * static_cast<size_t>(w_)];
        const int sy = row_src_[static_cast<size_t>(y)];
        if (sy < 0) {
            for (int x = 0; x < w_; x++)
                count += row[x] != black && row[x] != hidden_pixel;
            continue;
        }
        const unsigned char* ra = a->line[sy];
        const unsigned char* rb = b->line[sy];
        for (int x = 0; x < w_; x++) {
            const int sx = col_src_[static_cast<size_t>(x)];
            if (row[x] == hidden_pixel)
                continue;
            if (sx < 0)
                count += row[x] != black;
            else
                count += row[x] != colors_[rb[sx]] && row[x] != colors_[ra[sx]];
        }
    }
    return count;
}

long FrameMatcher::lit_around(const std::vector<uint32_t>& shot) const
{
    long count = 0;
    for (int y = 0; y < h_; y++)
        for (int x = 0; x < w_; x++) {
            const uint32_t pixel = shot[static_cast<size_t>(y) * static_cast<size_t>(w_) + static_cast<size_t>(x)];
            count += (row_src_[static_cast<size_t>(y)] < 0 || col_src_[static_cast<size_t>(x)] < 0) &&
                     pixel != 0x000000 && pixel != hidden_pixel;
        }
    return count;
}

void FrameMatcher::step()
{
    // Has to come before next(), which draws the new frame into work.
    blit(scene_.work, prev_.get(), 0, 0, 0, 0, work_w, work_h);
    scene_.next();
    n_++;
}

bool FrameMatcher::only_ramp_colours(const std::vector<uint32_t>& shot) const
{
    std::vector<uint32_t> ramp(colors_, colors_ + ramp_size);
    std::sort(ramp.begin(), ramp.end());
    // Remembers the last colour found, so runs of equal pixels skip the binary search.
    uint32_t known = ramp[0];
    for (uint32_t pixel : shot) {
        if (pixel == known || pixel == hidden_pixel)
            continue;
        if (!std::binary_search(ramp.begin(), ramp.end(), pixel))
            return false;
        known = pixel;
    }
    return true;
}

std::vector<uint32_t> FrameMatcher::masked(const std::vector<uint32_t>& shot) const
{
    std::vector<uint32_t> out = shot;
    if (out.size() != static_cast<size_t>(w_) * static_cast<size_t>(h_))
        return out;
    // Clips the hidden rectangle to the picture: x -5 with width 20 hides columns 0 to 14.
    for (int y = std::max(hidden_.y, 0); y < std::min(hidden_.y + hidden_.h, h_); y++)
        for (int x = std::max(hidden_.x, 0); x < std::min(hidden_.x + hidden_.w, w_); x++)
            out[static_cast<size_t>(y) * static_cast<size_t>(w_) + static_cast<size_t>(x)] = hidden_pixel;
    return out;
}

int FrameMatcher::find(const std::vector<uint32_t>& seen, std::chrono::steady_clock::time_point give_up)
{
    const std::vector<uint32_t> shot = masked(seen);
    using namespace std::chrono;
    // The size comes first, since the later checks index the picture by w_ and h_.
    if (shot.size() != static_cast<size_t>(w_) * static_cast<size_t>(h_)) {
        failure_ = "the picture could not be read whole (" + std::to_string(shot.size()) + " pixels)";
        return -1;
    }
    if (!only_ramp_colours(shot)) {
        failure_ = "the picture holds colours that no frame has";
        return -1;
    }
    // No frame matches then either: said at once, not after a long search.
    if (const long lit = lit_around(shot)) {
        failure_ = std::to_string(lit) + " pixels around the picture are not black";
        return -1;
    }
    const auto now = steady_clock::now();
    const double elapsed_s = duration<double>(now - last_match_).count();
    const int first = n_;
    // Bounds the search by the time since the last match. If max_frames_per_second were 100, 2 s
    // after a match at frame 50 the limit would be 50 + 200 + 1000 = 1250.
    const int limit = first + static_cast<int>(elapsed_s * max_frames_per_second) + 1000;

    // Kept to go back to the last match if the search fails.
    const float first_tick = scene_.tick;
    Bitmap first_prev = make_bitmap(work_w, work_h), first_cur = make_bitmap(work_w, work_h);
    blit(prev_.get(), first_prev.get(), 0, 0, 0, 0, work_w, work_h);
    blit(scene_.work, first_cur.get(), 0, 0, 0, 0, work_w, work_h);

    while (differs_at_samples(shot, prev_.get(), scene_.work) || mismatches(shot, prev_.get(), scene_.work, 1) > 0) {
        // Looked at only after a mismatch, so the current frame is compared even when give_up has
        // already passed.
        const bool out_of_time = steady_clock::now() >= give_up;
        if (n_ >= limit || out_of_time) {
            const long all = static_cast<long>(w_) * h_;
            const std::string searched =
                out_of_time ? " (where the wait's deadline ended the search; the demo can have shown up to " +
                                  std::to_string(limit) + " in " + std::to_string(elapsed_s) + " s)"
                            : " (the most the demo can have shown in " + std::to_string(elapsed_s) + " s)";
            failure_ = "the picture is none of frames " + std::to_string(first) + " to " + std::to_string(n_) +
                       searched + ": " + std::to_string(mismatches(shot, first_cur.get(), first_cur.get(), all)) +
                       " of its " +
                       std::to_string(all) + " pixels differ from frame " + std::to_string(first) + ", " +
                       std::to_string(mismatches(shot, scene_.work, scene_.work, all)) + " from frame " +
                       std::to_string(n_);
            // The message above needs the frame reached, so the replay is rewound only now.
            // Bitmaps, tick and number go back together, letting the next picture be searched from
            // the same frame.
            std::swap(prev_, first_prev);
            blit(first_cur.get(), scene_.work, 0, 0, 0, 0, work_w, work_h);
            scene_.tick = first_tick;
            n_ = first;
            return -1;
        }
        step();
    }
    // Uses the time from before the search, so frames the demo shows while the search runs count
    // towards the next limit.
    last_match_ = now;
    failure_.clear();
    return n_;
}

// Compares with the current frame alone and never steps, so it tells something only after find()
// has matched; find() itself also accepts a mix of two frames.
bool FrameMatcher::shows_whole_frame(const std::vector<uint32_t>& shot) const
{
    return mismatches(masked(shot), scene_.work, scene_.work, 1) == 0;
}
