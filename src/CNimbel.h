// A glow sprite: a square 8-bit bitmap of colour levels that fall off from the
// centre, blended into a destination by saturating addition through one
// process-wide lookup table.
#ifndef GLOWFLOCK_CNIMBEL_H
#define GLOWFLOCK_CNIMBEL_H

#include <allegro.h>

// Levels of the blend table's two operands: every 8-bit colour level.
constexpr int blend_levels = 256;

// The saturating-addition table shared by every sprite: entry [a][b] is
// min(a + b, U), U being the upper level of the sprite that filled it last.
extern unsigned char nimbel_blender[blend_levels][blend_levels];

// One soft round spot. The owner sets x and y before every draw; bmp is null
// when the bitmap could not be created, and such a sprite draws nothing.
class CNimbel {
public:
    CNimbel(int diameter, int from_col, int to_col);
    ~CNimbel();

    CNimbel(const CNimbel&) = delete;
    CNimbel& operator=(const CNimbel&) = delete;

    // Fills nimbel_blender so that every blend saturates at this sprite's upper level.
    void setupBlender();
    // Adds this sprite's levels into dest_bmp at (x, y), leaving out a_matt
    // pixels on every side; dest_bmp must hold that window, as nothing is clipped.
    void draw(BITMAP* dest_bmp);

    BITMAP* bmp;
    int upper;
    int lower;
    double x = 0, y = 0;
    int ix = 0, iy = 0;
    int a_matt;
};

#endif
