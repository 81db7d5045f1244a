// Tells which frame of the demo each picture of the page shows, by composing
// the demo's own frame sequence on memory bitmaps and comparing pixel for
// pixel. The browser tests write their screenshots of the canvas (its device
// pixels) as PPM files and read one line per picture:
//   match_frames FRAMES SHOT.ppm...   "SHOT frame N matches M off P torn T k K"
//   match_frames --frame N            frame N's 320x240 levels, raw, on stdout
// N is the frame the picture shows best (1..FRAMES), M how many frames it
// shows exactly (1 when all is well), P its pixels that differ from frame N
// (the black around the picture included), T 1 if it is a mix of two
// consecutive frames, and K the whole-number scale the picture has at the
// shot's size (the largest that fits, centred, as on a monitor).
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CNimbel.h"
#include "demo.h"
#include "layout.h"

namespace {

constexpr uint32_t black = 0x000000;

// A picture of the canvas: w x h pixels, 0xRRGGBB each.
struct Shot {
    std::string path;
    int w = 0, h = 0;
    std::vector<uint32_t> pixels;
    Placement place;
    // The colour of the first screen pixel of each work pixel shown, row by
    // row over place.src_w x place.src_h: what the frames are told apart by.
    std::vector<uint32_t> blocks;
    int best_frame = 0;
    long best_diff = LONG_MAX;
    int exact = 0;
};

// Reads a binary PPM (P6, 8-bit channels); false if it is not one.
bool read_ppm(const char* path, Shot& shot)
{
    FILE* f = std::fopen(path, "rb");
    if (!f)
        return false;
    int maxval = 0;
    const bool header = std::fscanf(f, "P6 %d %d %d", &shot.w, &shot.h, &maxval) == 3 && std::fgetc(f) != EOF &&
                        maxval == 255 && shot.w > 0 && shot.h > 0;
    std::vector<unsigned char> rgb(header ? static_cast<size_t>(shot.w) * static_cast<size_t>(shot.h) * 3 : 0);
    const bool whole = header && std::fread(rgb.data(), 1, rgb.size(), f) == rgb.size();
    std::fclose(f);
    if (!whole)
        return false;
    shot.path = path;
    shot.pixels.resize(rgb.size() / 3);
    for (size_t i = 0; i < shot.pixels.size(); i++)
        shot.pixels[i] = static_cast<uint32_t>(rgb[3 * i] << 16 | rgb[3 * i + 1] << 8 | rgb[3 * i + 2]);
    return true;
}

// Places the picture on the shot as on a monitor of its size, and samples
// one screen pixel of each work pixel.
void sample_blocks(Shot& shot)
{
    const Placement& p = shot.place = place_picture(shot.w, shot.h);
    shot.blocks.resize(static_cast<size_t>(p.src_w) * static_cast<size_t>(p.src_h));
    for (int y = 0; y < p.src_h; y++)
        for (int x = 0; x < p.src_w; x++)
            shot.blocks[static_cast<size_t>(y) * static_cast<size_t>(p.src_w) + static_cast<size_t>(x)] =
                shot.pixels[static_cast<size_t>(p.y + y * p.k) * static_cast<size_t>(shot.w) +
                            static_cast<size_t>(p.x + x * p.k)];
}

// Work pixels whose sample differs from `frame` as the screen shows it;
// stops counting once past `enough`.
long block_diff(const Shot& shot, const BITMAP* frame, const uint32_t* colours, long enough)
{
    const Placement& p = shot.place;
    long count = 0;
    for (int y = 0; y < p.src_h && count <= enough; y++) {
        const unsigned char* row = frame->line[p.src_y + y] + p.src_x;
        const uint32_t* sampled = &shot.blocks[static_cast<size_t>(y) * static_cast<size_t>(p.src_w)];
        for (int x = 0; x < p.src_w; x++)
            count += sampled[x] != colours[row[x]];
    }
    return count;
}

// Screen pixels of the shot that show neither `a` nor `b` as placed, or are
// not black around the picture.
long pixels_off(const Shot& shot, const BITMAP* a, const BITMAP* b, const uint32_t* colours)
{
    const Placement& p = shot.place;
    long count = 0;
    for (int y = 0; y < shot.h; y++) {
        const uint32_t* row = &shot.pixels[static_cast<size_t>(y) * static_cast<size_t>(shot.w)];
        const bool picture_row = y >= p.y && y < p.y + p.h();
        for (int x = 0; x < shot.w; x++) {
            if (!picture_row || x < p.x || x >= p.x + p.w()) {
                count += row[x] != black;
                continue;
            }
            const int sx = p.src_x + (x - p.x) / p.k, sy = p.src_y + (y - p.y) / p.k;
            count += row[x] != colours[a->line[sy][sx]] && row[x] != colours[b->line[sy][sx]];
        }
    }
    return count;
}

// The demo's frames one after another, from frame 0 (the cleared buffer);
// asked for an earlier frame, it starts over.
class Sequence {
public:
    Sequence() : scene_(new Scene) { start(); }
    bool ok() const { return scene_->ok(); }
    // Frame n (n >= 0), composed in the scene's work buffer.
    const BITMAP* frame(int n)
    {
        if (n < at_) {
            scene_.reset(new Scene);
            start();
        }
        for (; at_ < n; at_++)
            scene_->next();
        return scene_->work;
    }

private:
    void start()
    {
        if (scene_->work)
            clear_bitmap(scene_->work);
        at_ = 0;
    }

    std::unique_ptr<Scene> scene_;
    int at_ = 0;
};

int write_frame(int n)
{
    Sequence sequence;
    if (!sequence.ok() || n < 1) {
        std::fprintf(stderr, "glowflock: match_frames: cannot compose frame %d\n", n);
        return 1;
    }
    const BITMAP* frame = sequence.frame(n);
    for (int y = 0; y < work_h; y++)
        std::fwrite(frame->line[y], 1, work_w, stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

int match_shots(int frames, std::vector<Shot>& shots)
{
    uint32_t colours[PAL_SIZE];
    for (int level = 0; level < PAL_SIZE; level++)
        colours[level] = level < ramp_size ? ramp_screen_rgb(level) : 0xFF000000u;  // no screen pixel's value
    Scene scene;
    if (!scene.ok()) {
        std::fprintf(stderr, "glowflock: match_frames: cannot make the scene's bitmaps\n");
        return 1;
    }
    // Frames 1..FRAMES composed once, each compared with every shot.
    for (int n = 1; n <= frames; n++) {
        scene.next();
        for (Shot& shot : shots) {
            const long diff = block_diff(shot, scene.work, colours, shot.best_diff);
            shot.exact += diff == 0;
            if (diff < shot.best_diff) {
                shot.best_diff = diff;
                shot.best_frame = n;
            }
        }
    }
    // The pixel counts, against each shot's best frame, and whether the
    // pixels off show the frame before or after it (a torn picture).
    Sequence before, best, after;
    for (const Shot& shot : shots) {
        const BITMAP* shown = best.frame(shot.best_frame);
        const long off = pixels_off(shot, shown, shown, colours);
        const bool torn = off > 0 && (pixels_off(shot, shown, before.frame(shot.best_frame - 1), colours) == 0 ||
                                      pixels_off(shot, shown, after.frame(shot.best_frame + 1), colours) == 0);
        std::printf("%s frame %d matches %d off %ld torn %d k %d\n", shot.path.c_str(), shot.best_frame, shot.exact,
                    off, torn ? 1 : 0, shot.place.k);
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}

int usage()
{
    std::fprintf(stderr,
                 "usage: match_frames FRAMES SHOT.ppm...\n"
                 "       match_frames --frame N\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return usage();
    if (install_allegro(SYSTEM_NONE, &errno, std::atexit) != 0) {
        std::fprintf(stderr, "glowflock: match_frames: cannot start Allegro\n");
        return 1;
    }
    set_color_depth(8);
    if (std::strcmp(argv[1], "--frame") == 0)
        return argc == 3 ? write_frame(std::atoi(argv[2])) : usage();
    const int frames = std::atoi(argv[1]);
    if (frames < 1)
        return usage();
    std::vector<Shot> shots(static_cast<size_t>(argc - 2));
    for (int i = 2; i < argc; i++) {
        Shot& shot = shots[static_cast<size_t>(i - 2)];
        if (!read_ppm(argv[i], shot)) {
            std::fprintf(stderr, "glowflock: match_frames: %s is not a binary PPM picture\n", argv[i]);
            return 1;
        }
        sample_blocks(shot);
    }
    return match_shots(frames, shots);
}
