// Tells which frame a picture of the running demo shows, by composing the
// same frames with the program's own code and comparing pixel for pixel.
#ifndef GLOWFLOCK_TESTS_FRAMES_H
#define GLOWFLOCK_TESTS_FRAMES_H

#include <cstdint>
#include <vector>

#include "CNimbel.h"
#include "allegro_env.h"
#include "demo.h"

// 0xRRGGBB of a colour level as the window shows it: the library widens each
// 6-bit component c to 8 bits as (c << 2) | (c >> 4).
uint32_t screen_color(int level);

class FrameMatcher {
public:
    FrameMatcher();
    ~FrameMatcher();
    FrameMatcher(const FrameMatcher&) = delete;
    FrameMatcher& operator=(const FrameMatcher&) = delete;

    // Composes frames onward from the last match until every pixel of the
    // 640x480 `shot` shows frame n or frame n - 1 enlarged 2x (a picture taken
    // during an update may hold both); returns n, or -1 if none up to `limit`.
    // Frame 0 is the cleared screen.
    int find(const std::vector<uint32_t>& shot, int limit);

private:
    bool shows(const std::vector<uint32_t>& shot) const;

    uint32_t colors_[blend_levels];
    CNimbel* flock_[flock_size];
    Bitmap background_, prev_, cur_;
    float tick_ = 0;
    int n_ = 0;
};

#endif
