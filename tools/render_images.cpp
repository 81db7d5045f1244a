// Writes the project's pictures from the demo's own code, with no display:
// the icon (a few glow sprites blended into a bright pool, written through the
// colour ramp) as an RGBA image or as the XPM the window shows, frames of the
// running demo exactly as its frame loop composes them, and the pictures of
// docs/how-it-works.md, one per step of a frame. scripts/make-images turns
// these into the committed PNGs, the XPM header and the animation.
//
//   render_images icon SIZE FILE.pam       the icon, SIZE x SIZE, alpha from the level
//   render_images xpm SIZE FILE.h          the icon as a C++ XPM array for allegro_icon
//   render_images frames FIRST COUNT STEP DIR
//                                          frames FIRST, FIRST+STEP, ... as DIR/NNNN.ppm
//   render_images steps FRAME DIR          the pictures of how a frame is made, as DIR/*.ppm
#include <allegro.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CNimbel.h"
#include "demo.h"

namespace {

constexpr int icon_sprites = 5;

struct Rgba {
    unsigned char r, g, b, a;
};

// A level as the window shows it, opaque.
Rgba level_color(int level)
{
    const uint32_t rgb = ramp_screen_rgb(level);
    return {static_cast<unsigned char>(rgb >> 16), static_cast<unsigned char>(rgb >> 8),
            static_cast<unsigned char>(rgb), 255};
}

// Levels of the icon: five sprites on a small circle round the centre, their
// overlaps saturating into one bright pool, on black.
BITMAP* icon_levels(int size)
{
    BITMAP* bmp = create_bitmap(size, size);
    clear_bitmap(bmp);
    const int diameter = size * 9 / 16;
    const double radius = size * 0.2;
    CNimbel* sprites[icon_sprites];
    for (int i = 0; i < icon_sprites; i++) {
        sprites[i] = new CNimbel(diameter, 0, ramp_top);
        const double angle = 2 * M_PI * i / icon_sprites - M_PI / 2;
        sprites[i]->x = size / 2.0 - diameter / 2.0 + radius * std::cos(angle);
        sprites[i]->y = size / 2.0 - diameter / 2.0 + radius * std::sin(angle);
    }
    sprites[0]->setupBlender();
    for (CNimbel* s : sprites) {
        s->draw(bmp);
        delete s;
    }
    return bmp;
}

// Opacity of a level in the icon: the faint rim fades into the desktop.
unsigned char icon_alpha(int level)
{
    return static_cast<unsigned char>(level * 6 > 255 ? 255 : level * 6);
}

bool write_pam(const BITMAP* levels, const char* path)
{
    FILE* f = std::fopen(path, "wb");
    if (!f)
        return false;
    std::fprintf(f, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n", levels->w, levels->h);
    for (int y = 0; y < levels->h; y++) {
        for (int x = 0; x < levels->w; x++) {
            const int level = levels->line[y][x];
            Rgba c = level_color(level);
            c.a = icon_alpha(level);
            std::fwrite(&c, 1, 4, f);
        }
    }
    return std::fclose(f) == 0;
}

// The icon as an XPM array for the library's allegro_icon: one colour per
// level, two characters a pixel, level 0 transparent.
bool write_xpm(const BITMAP* levels, const char* path)
{
    FILE* f = std::fopen(path, "w");
    if (!f)
        return false;
    static const char digits[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+/";
    const auto code = [](int level) { return std::string{digits[level / 64], digits[level % 64]}; };
    std::fprintf(f,
                 "// The window's icon: the glow of the installed icons as an XPM, made by\n"
                 "// scripts/make-images from the demo's own sprites. Do not edit.\n"
                 "static const char* const glowflock_icon_xpm[] = {\n"
                 "    \"%d %d %d 2\",\n",
                 levels->w, levels->h, ramp_size);
    for (int level = 0; level < ramp_size; level++) {
        const Rgba c = level_color(level);
        if (level == 0)
            std::fprintf(f, "    \"%s c None\",\n", code(level).c_str());
        else
            std::fprintf(f, "    \"%s c #%02X%02X%02X\",\n", code(level).c_str(), c.r, c.g, c.b);
    }
    for (int y = 0; y < levels->h; y++) {
        std::string row;
        for (int x = 0; x < levels->w; x++)
            row += code(levels->line[y][x]);
        std::fprintf(f, "    \"%s\"%s\n", row.c_str(), y + 1 < levels->h ? "," : "");
    }
    std::fprintf(f, "};\n");
    return std::fclose(f) == 0;
}

// An RGB picture in memory, three bytes a pixel, row by row.
struct Picture {
    Picture(int width, int height) : w(width), h(height), rgb(3 * static_cast<size_t>(width) * height) {}
    void set(int x, int y, Rgba c)
    {
        unsigned char* p = &rgb[3 * (static_cast<size_t>(y) * w + x)];
        p[0] = c.r;
        p[1] = c.g;
        p[2] = c.b;
    }
    int w, h;
    std::vector<unsigned char> rgb;
};

bool write_picture(const Picture& pic, const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    std::fprintf(f, "P6\n%d %d\n255\n", pic.w, pic.h);
    std::fwrite(pic.rgb.data(), 1, pic.rgb.size(), f);
    return std::fclose(f) == 0;
}

// A bitmap of levels as the window shows them, each pixel a `scale` x `scale`
// block.
Picture levels_picture(const BITMAP* levels, int scale = 1)
{
    Picture pic(levels->w * scale, levels->h * scale);
    for (int y = 0; y < pic.h; y++)
        for (int x = 0; x < pic.w; x++)
            pic.set(x, y, level_color(levels->line[y / scale][x / scale]));
    return pic;
}

bool write_ppm(const BITMAP* levels, const std::string& path)
{
    return write_picture(levels_picture(levels), path);
}

// Frames of the demo as it composes them, from its first frame on.
bool write_frames(int first, int count, int step, const std::string& dir)
{
    Scene scene;
    bool ok = scene.ok();
    const int last = first + (count - 1) * step;
    for (int n = 1, written = 0; n <= last && ok; n++) {
        scene.next();
        if (n < first || (n - first) % step != 0)
            continue;
        char name[32];
        std::snprintf(name, sizeof name, "/%04d.ppm", written++);
        ok = write_ppm(scene.work, dir + name);
    }
    return ok;
}

// The ramp as a strip: every level, left to right, a few pixels wide.
Picture ramp_strip()
{
    constexpr int level_w = 4, strip_h = 24;
    Picture pic(ramp_size * level_w, strip_h);
    for (int y = 0; y < pic.h; y++)
        for (int x = 0; x < pic.w; x++)
            pic.set(x, y, level_color(x / level_w));
    return pic;
}

// One sprite's gradient enlarged, with the margin that draw leaves out tinted
// red, so the window it blends stands out.
Picture sprite_margin(const CNimbel& sprite, int scale)
{
    Picture pic = levels_picture(sprite.bmp, scale);
    const int inner_end = sprite.bmp->w - sprite.a_matt;
    for (int y = 0; y < pic.h; y++) {
        for (int x = 0; x < pic.w; x++) {
            const int u = x / scale, v = y / scale;
            if (u >= sprite.a_matt && u < inner_end && v >= sprite.a_matt && v < inner_end)
                continue;
            const Rgba c = level_color(sprite.bmp->line[v][u]);
            pic.set(x, y, {static_cast<unsigned char>(0x70 + c.r / 2), static_cast<unsigned char>(c.g / 2),
                           static_cast<unsigned char>(c.b / 2), 255});
        }
    }
    return pic;
}

// The blend table: entry [a][b] at row a, column b, as the window shows it.
Picture blend_table()
{
    Picture pic(blend_levels, blend_levels);
    for (int a = 0; a < blend_levels; a++)
        for (int b = 0; b < blend_levels; b++)
            pic.set(b, a, level_color(nimbel_blender[a][b]));
    return pic;
}

// The background glow with its levels 0..48 spread over the whole ramp, so its
// steps of one level show.
Picture background_stretched(const BITMAP* background)
{
    constexpr int glow_top = 48;
    Picture pic(background->w, background->h);
    for (int y = 0; y < pic.h; y++)
        for (int x = 0; x < pic.w; x++)
            pic.set(x, y, level_color(background->line[y][x] * ramp_top / glow_top));
    return pic;
}

// The pictures of docs/how-it-works.md: the ramp, the largest sprite and its
// margin, the blend table, the background, frame FRAME after the background
// and after 1, 16 and 64 sprites, and that frame presented 2x.
bool write_steps(int frame, const std::string& dir)
{
    Scene scene;
    BITMAP* doubled = create_bitmap(screen_w, screen_h);
    if (!scene.ok() || !doubled)
        return false;
    for (int n = 0; n < frame; n++)
        scene.next();

    bool ok = write_picture(ramp_strip(), dir + "/ramp.ppm");
    ok = ok && write_picture(sprite_margin(*scene.flock[0], 4), dir + "/sprite.ppm");
    ok = ok && write_picture(blend_table(), dir + "/blend-table.ppm");
    ok = ok && write_picture(background_stretched(scene.background), dir + "/background.ppm");
    for (int sprites : {0, 1, 16, flock_size}) {
        compose_frame(scene.work, scene.background, scene.flock, scene.tick, sprites);
        ok = ok && write_ppm(scene.work, dir + "/frame-" + std::to_string(sprites) + ".ppm");
    }
    double_pixels(scene.work, doubled);
    ok = ok && write_ppm(doubled, dir + "/present.ppm");
    destroy_bitmap(doubled);
    return ok;
}

int usage()
{
    std::fprintf(stderr,
                 "usage: render_images icon SIZE FILE.pam | xpm SIZE FILE.h | frames FIRST COUNT STEP DIR\n"
                 "       | steps FRAME DIR\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4)
        return usage();
    if (install_allegro(SYSTEM_NONE, &errno, std::atexit) != 0) {
        std::fprintf(stderr, "render_images: cannot start Allegro\n");
        return 1;
    }
    set_color_depth(8);
    const std::string what = argv[1];
    bool ok;
    if ((what == "icon" || what == "xpm") && argc == 4) {
        BITMAP* levels = icon_levels(std::atoi(argv[2]));
        ok = what == "icon" ? write_pam(levels, argv[3]) : write_xpm(levels, argv[3]);
        destroy_bitmap(levels);
    } else if (what == "frames" && argc == 6) {
        ok = write_frames(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), argv[5]);
    } else if (what == "steps" && argc == 4) {
        ok = write_steps(std::atoi(argv[2]), argv[3]);
    } else {
        return usage();
    }
    if (!ok)
        std::fprintf(stderr, "render_images: cannot write %s\n", argv[argc - 1]);
    return ok ? 0 : 1;
}
