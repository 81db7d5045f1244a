// Tells which frame a picture of the running demo shows, by composing the
// same frames with the program's own code and comparing pixel for pixel.
#ifndef GLOWFLOCK_TESTS_FRAMES_H
#define GLOWFLOCK_TESTS_FRAMES_H

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "CNimbel.h"
#include "allegro_env.h"
#include "demo.h"
#include "layout.h"

// 0xRRGGBB of a colour level as the window shows it; levels outside the ramp
// get a value no screen pixel can have.
uint32_t screen_color(int level);

// More frames a second than the demo shows on any machine we know (about 5,000
// unlocked here): bounds a search to what the elapsed time allows.
constexpr int max_frames_per_second = 15000;

class FrameMatcher {
public:
    FrameMatcher();
    ~FrameMatcher();
    FrameMatcher(const FrameMatcher&) = delete;
    FrameMatcher& operator=(const FrameMatcher&) = delete;

    // What the pictures show from now on: a w x h screen (a monitor) with the
    // work buffer placed on it as `place` says, black around it. At first
    // the 640x480 window at 2x.
    void set_view(const Placement& place, int w, int h);

    // What each colour level reads as in the pictures, where it is not the
    // ramp's 0xRRGGBB (a screen of other pixels): the pixel values of the
    // ramp's levels 0..ramp_top.
    void set_colors(const uint32_t* by_level);

    // Pixels of the pictures inside `r` (the view's own coordinates) are
    // not looked at: another window covers them, and what a picture shows
    // there is not the demo's. An empty rectangle looks at every pixel again.
    void hide(const Rect& r) { hidden_ = r; }

    // Composes frames onward from the last match until every pixel of the
    // `shot` (of the view's size) shows frame n or frame n - 1 as the view
    // places it (a picture taken during an update may hold both), and every
    // pixel around the picture is black; returns n. Frame 0 is the cleared
    // screen. The search ends at the last frame the demo can have reached since
    // the last match (or since this matcher was made), or at `give_up`,
    // whichever comes first; then it returns -1, stays at the last match, and
    // failure() says what did not match. A wait passes its deadline as
    // `give_up`: composing runs no faster than the demo, so a search for a
    // picture that matches no frame takes longer than the time it covers, and
    // without one each try of a wait would take longer than all before it.
    int find(const std::vector<uint32_t>& shot,
             std::chrono::steady_clock::time_point give_up = std::chrono::steady_clock::time_point::max());
    // Whether `shot` shows the last frame found, whole (none of the one before).
    bool shows_whole_frame(const std::vector<uint32_t>& shot) const;
    const std::string& failure() const { return failure_; }

private:
    // Pixels of `shot` that show neither `a` nor `b` as placed (or are not
    // black around the picture); stops counting at `enough`.
    long mismatches(const std::vector<uint32_t>& shot, const BITMAP* a, const BITMAP* b, long enough) const;
    // The same test on one screen pixel of each work pixel: a frame that
    // differs is mostly told there, k * k times sooner than by every pixel,
    // which keeps the search through frames short on a large screen.
    bool differs_at_samples(const std::vector<uint32_t>& shot, const BITMAP* a, const BITMAP* b) const;
    // The shot's pixels around the picture that are not black.
    long lit_around(const std::vector<uint32_t>& shot) const;
    void step();
    // `shot` with the hidden pixels set to `hidden_pixel`, which every
    // comparison takes as matching.
    std::vector<uint32_t> masked(const std::vector<uint32_t>& shot) const;
    // Whether every pixel of `shot` has the colour of a level of the ramp: a
    // picture with any other (a window not drawn yet) shows no frame, which
    // is then said at once, not after composing every frame the elapsed time
    // allows (a search that, on a busy machine, takes longer than the time
    // it covers, and so grows with each try).
    bool only_ramp_colours(const std::vector<uint32_t>& shot) const;

    uint32_t colors_[blend_levels];
    Rect hidden_;
    int w_ = screen_w, h_ = screen_h;
    // The work column of each screen column and the work row of each screen
    // row; -1 outside the picture.
    std::vector<int> col_src_, row_src_;
    // The first screen column and row of each work column and row shown.
    std::vector<int> sample_cols_, sample_rows_;
    Scene scene_;  // composes frame n_ into scene_.work
    Bitmap prev_;  // frame n_ - 1
    int n_ = 0;
    std::chrono::steady_clock::time_point last_match_ = std::chrono::steady_clock::now();
    std::string failure_;
};

#endif
