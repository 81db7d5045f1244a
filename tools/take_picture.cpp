// Takes docs/glowflock.png from the real demo window in a private Xvfb
// server, always at the same frame, so that the same code gives the same file.
// The demo is frozen and looked at again and again as that frame approaches;
// the picture is written only when the window shows that frame whole (checked
// pixel for pixel against the composed frame). Then the demo is ended before
// its server, as Esc would end it.
//   take_picture FILE.ppm
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "frames.h"
#include "xserver.h"

namespace {

constexpr int target_frame = 210;     // three and a half seconds, paced by Xvfb's 60 Hz refresh
constexpr int paced_frame_ms = 1000 / 60;
constexpr int attempts = 5;

bool write_ppm(const std::vector<uint32_t>& shot, const char* path)
{
    FILE* f = std::fopen(path, "wb");
    if (!f)
        return false;
    std::fprintf(f, "P6\n%d %d\n255\n", screen_w, screen_h);
    for (const uint32_t c : shot) {
        const unsigned char rgb[3] = {static_cast<unsigned char>(c >> 16), static_cast<unsigned char>(c >> 8),
                                      static_cast<unsigned char>(c)};
        std::fwrite(rgb, 1, 3, f);
    }
    return std::fclose(f) == 0;
}

// One try: starts the demo and steps towards the target frame. Returns the
// picture, or nothing if the demo went past the target between two looks.
std::vector<uint32_t> try_once(XServer& server)
{
    FrameMatcher frames;
    Program demo(server.name().c_str());
    const Window win = server.wait_for_window(10000);
    if (!win)
        return {};
    std::vector<uint32_t> picture;
    for (;;) {
        demo.signal(SIGSTOP);
        sleep_ms(30);
        std::vector<uint32_t> shot = server.grab(win, screen_w, screen_h);
        const int n = frames.find(shot);
        if (n == target_frame && frames.shows_whole_frame(shot))
            picture = std::move(shot);
        if (n < 0 || n >= target_frame)
            break;
        demo.signal(SIGCONT);
        sleep_ms(std::max(2, (target_frame - n - 1) * paced_frame_ms));
    }
    demo.signal(SIGTERM);
    demo.signal(SIGCONT);
    demo.wait_exit(5000);
    return picture;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: take_picture FILE.ppm\n");
        return 2;
    }
    if (install_allegro(SYSTEM_NONE, &errno, std::atexit) != 0)
        return 1;
    set_color_depth(8);
    XServer server;
    if (!server.ok()) {
        std::fprintf(stderr, "take_picture: cannot start Xvfb\n");
        return 1;
    }
    for (int attempt = 1; attempt <= attempts; attempt++) {
        const std::vector<uint32_t> picture = try_once(server);
        if (!picture.empty())
            return write_ppm(picture, argv[1]) ? 0 : 1;
    }
    std::fprintf(stderr, "take_picture: the window never showed frame %d whole in %d tries\n", target_frame, attempts);
    return 1;
}
