#include "web_present.h"

#include <emscripten/em_js.h>
#include <emscripten/emscripten.h>

#include <cstdint>

#include "layout.h"

namespace {

// Every colour opaque: the alpha byte is the fourth in memory, the top byte
// of a little-endian word (as WebAssembly's always are).
constexpr uint32_t opaque = 0xFF000000u;

// The canvas colour of each palette entry, as the 32-bit word whose bytes in
// memory are red, green, blue and alpha, the canvas's own pixel order.
uint32_t canvas_colours[PAL_SIZE];

// The work buffer in canvas colours, row after row, which the page copies
// onto the canvas; and its row pointers for convert_pixels.
uint32_t canvas_pixels[work_w * work_h];
unsigned char* canvas_rows[work_h];

// Where the picture goes on the canvas, for the size the page last gave
// (none yet: an empty picture).
Placement placement;

}  // namespace

// The page's side of a present (web/page.js): copies the converted pixels
// onto the canvas, enlarged k times from (src_x, src_y, src_w, src_h) of the
// work buffer to (x, y), and notes the frame as shown.
EM_JS(void, draw_on_canvas,
      (const uint32_t* pixels, int k, int x, int y, int src_x, int src_y, int src_w, int src_h, double frame), {
          Module.drawPicture(HEAPU8, pixels, k, x, y, src_x, src_y, src_w, src_h, frame);
      });

void start_page_present()
{
    PALETTE palette;
    get_palette(palette);
    screen_pixels(palette, 0x0000FF, 0x00FF00, 0xFF0000, canvas_colours);
    for (uint32_t& c : canvas_colours)
        c |= opaque;
    for (int y = 0; y < work_h; y++)
        canvas_rows[y] = reinterpret_cast<unsigned char*>(canvas_pixels + y * work_w);
}

void place_page_picture(int canvas_w, int canvas_h)
{
    placement = place_picture(canvas_w, canvas_h);
}

// Only the part of the work buffer that is shown is converted.
void present_page(const BITMAP* work, long frame)
{
    const Placement& p = placement;
    convert_pixels(work, p, whole_part(p), canvas_colours, sizeof canvas_pixels[0], canvas_rows);
    draw_on_canvas(canvas_pixels, p.k, p.x, p.y, p.src_x, p.src_y, p.src_w, p.src_h, static_cast<double>(frame));
}
