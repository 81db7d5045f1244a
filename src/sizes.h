// The sizes: the work buffer every frame is composed in, and the
// 640x480 window that shows it 2x. The scene, the layout and the presenters
// all take them from here.
#ifndef GLOWFLOCK_SIZES_H
#define GLOWFLOCK_SIZES_H

constexpr int screen_w = 640;  // the window, in pixels
constexpr int screen_h = 480;
constexpr int work_w = 320;    // the work buffer, shown 2x
constexpr int work_h = 240;
constexpr int work_scale = screen_w / work_w;  // each work pixel is a 2x2 block on screen
static_assert(screen_w == work_scale * work_w && screen_h == work_scale * work_h);

#endif
