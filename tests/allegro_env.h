// Shared fixtures of the unit tests: Allegro started without a display, and
// memory bitmaps that release themselves.
#ifndef GLOWFLOCK_TESTS_ALLEGRO_ENV_H
#define GLOWFLOCK_TESTS_ALLEGRO_ENV_H

#include <allegro.h>

#include <memory>

struct BitmapDeleter {
    void operator()(BITMAP* bmp) const { destroy_bitmap(bmp); }
};
using Bitmap = std::unique_ptr<BITMAP, BitmapDeleter>;

// An 8-bit memory bitmap cleared to `level`.
Bitmap make_bitmap(int w, int h, int level = 0);

#endif
