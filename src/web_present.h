// The demo's picture on a web page: each frame drawn on the page's canvas,
// the work buffer enlarged by the largest whole number that fits the canvas
// in the screen's own pixels, centred, black around it (layout.h). The page
// (web/page.js) keeps the canvas's backing store at its size in device
// pixels; this side converts the levels to canvas colours and says where the
// picture goes.
#ifndef GLOWFLOCK_WEB_PRESENT_H
#define GLOWFLOCK_WEB_PRESENT_H

#include <allegro.h>

// Converts the library's palette (the ramp, once loaded) to the canvas's
// colours, once for the whole run.
void start_page_present();

// Places the picture for a canvas of that size in device pixels, which the
// page gives at start and whenever it sets the canvas's size.
void place_page_picture(int canvas_w, int canvas_h);

// Draws `work` on the canvas as frame number `frame`, placed for the
// canvas's size last given.
void present_page(const BITMAP* work, long frame);

#endif
