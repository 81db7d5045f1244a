#include "xserver.h"

#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "needs.h"

void sleep_ms(int ms)
{
    const timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

int shm_segments_of(pid_t pid, time_t since)
{
    std::ifstream table("/proc/sysvipc/shm");
    std::string line;
    std::getline(table, line);  // the column names
    int count = 0;
    while (std::getline(table, line)) {
        // key shmid perms size cpid lpid nattch uid gid cuid cgid atime dtime ctime
        long long field[14] = {};
        std::istringstream in(line);
        int read = 0;
        while (read < 14 && in >> field[read])
            read++;
        count += read == 14 && field[4] == pid && field[13] >= since;
    }
    return count;
}

pid_t fork_test_child()
{
    const pid_t parent = getpid();
    const pid_t pid = fork();
    // A parent that ended before the child asked to follow it is not seen
    // by that request; the child's parent is then another process.
    if (pid == 0 && (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent))
        _exit(127);
    return pid;
}

static long long now_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int shm_segments_left(pid_t pid, time_t since, int timeout_ms)
{
    const long long end = now_ms() + timeout_ms;
    int left;
    while ((left = shm_segments_of(pid, since)) > 0 && now_ms() < end)
        sleep_ms(20);
    return left;
}

static long long steady_us(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
}

// In a forked child: runs `argv` in its place, or ends the child with 127
// (the shell's "not found") if it cannot.
[[noreturn]] static void exec_command(std::vector<std::string>& argv)
{
    std::vector<char*> cargv;
    cargv.reserve(argv.size() + 1);
    for (std::string& a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);
    execvp(cargv[0], cargv.data());
    _exit(127);
}

// The first line a child writes on the pipe `fd`, without its newline; empty
// if the child closes the pipe (or ends) before writing one.
static std::string first_line(int fd)
{
    std::string line;
    char c;
    while (read(fd, &c, 1) == 1 && c != '\n')
        line += c;
    return line;
}

// Quiet X errors of our own connection (a window can vanish between calls).
static int ignore_x_error(Display*, XErrorEvent*)
{
    return 0;
}

XServer::XServer(const std::string& screen_size)
{
    const char* running = std::getenv("GLOWFLOCK_TEST_DISPLAY");
    if (running && *running) {
        name_ = running;
        XSetErrorHandler(ignore_x_error);
        dpy_ = XOpenDisplay(running);
        return;
    }
    start({"Xvfb", "-screen", "0", screen_size + "x24", "-nolisten", "tcp", "-noreset"});
}

XServer::XServer(const std::vector<std::string>& command)
{
    start(command);
}

// Starts `command` with -displayfd, through which the server names the free
// display number it took, then connects to it. A missing program skips the
// running test (see needs.h).
void XServer::start(const std::vector<std::string>& command)
{
    lacking_ = lacks_program(command.front());
    if (!lacking_.empty()) {
        say_lacking(lacking_);
        return;
    }
    int fds[2];
    if (pipe(fds) != 0)
        return;
    std::vector<std::string> argv = command;
    argv.insert(argv.begin() + 1, {"-displayfd", std::to_string(fds[1])});
    pid_ = fork_test_child();
    if (pid_ == 0) {
        close(fds[0]);
        const int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, STDIN_FILENO);
        dup2(devnull, STDOUT_FILENO);
        dup2(devnull, STDERR_FILENO);
        exec_command(argv);
    }
    close(fds[1]);
    const std::string number = first_line(fds[0]);
    close(fds[0]);
    if (number.empty())
        return;
    name_ = ":" + std::to_string(std::atoi(number.c_str()));
    XSetErrorHandler(ignore_x_error);
    dpy_ = XOpenDisplay(name_.c_str());
}

XServer::~XServer()
{
    stop(SIGTERM);
}

void XServer::kill_server()
{
    stop(SIGKILL);
}

void XServer::disconnect()
{
    if (dpy_)
        XCloseDisplay(dpy_);
    dpy_ = nullptr;
}

void XServer::stop(int sig)
{
    disconnect();
    if (pid_ > 0) {
        kill(pid_, sig);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
}

// The first viewable child of `parent` that is the demo's window (if `deeper`,
// also further down, inside a window manager's frame, which may hold it a few
// levels down, as openbox's does).
static Window find_demo_window(Display* dpy, Window parent, bool deeper)
{
    Window root, up, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (!XQueryTree(dpy, parent, &root, &up, &children, &count))
        return 0;
    for (unsigned i = 0; i < count && !found; i++) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(dpy, children[i], &a) || a.map_state != IsViewable)
            continue;
        XClassHint hint{};
        if (XGetClassHint(dpy, children[i], &hint)) {
            if (std::strcmp(hint.res_name, "glowflock") == 0)
                found = children[i];
            XFree(hint.res_name);
            XFree(hint.res_class);
        }
        if (!found && deeper)
            found = find_demo_window(dpy, children[i], true);
    }
    if (children)
        XFree(children);
    return found;
}

Window XServer::wait_for_window(int timeout_ms)
{
    const long long end = now_ms() + timeout_ms;
    while (now_ms() < end) {
        if (const Window found = find_demo_window(dpy_, DefaultRootWindow(dpy_), true))
            return found;
        sleep_ms(20);
    }
    return 0;
}

Window XServer::wait_for_named_window(const char* name, int w, int h, int timeout_ms)
{
    return wait_for_window_where(timeout_ms, [&](Window win, const XWindowAttributes& a) {
        return a.width == w && a.height == h && window_name(win) == name;
    });
}

std::string XServer::window_name(Window win)
{
    char* fetched = nullptr;
    std::string result;
    if (XFetchName(dpy_, win, &fetched) && fetched)
        result = fetched;
    if (fetched)
        XFree(fetched);
    return result;
}

Window XServer::wait_for_window_where(int timeout_ms,
                                      const std::function<bool(Window, const XWindowAttributes&)>& wanted)
{
    const long long end = now_ms() + timeout_ms;
    while (now_ms() < end) {
        Window root, parent, *children = nullptr;
        unsigned count = 0;
        Window found = 0;
        if (XQueryTree(dpy_, DefaultRootWindow(dpy_), &root, &parent, &children, &count)) {
            for (unsigned i = 0; i < count && !found; i++) {
                XWindowAttributes a;
                if (XGetWindowAttributes(dpy_, children[i], &a) && a.map_state == IsViewable &&
                    wanted(children[i], a))
                    found = children[i];
            }
            if (children)
                XFree(children);
        }
        if (found)
            return found;
        sleep_ms(20);
    }
    return 0;
}

void XServer::focus(Window win)
{
    focused_ = win;
    XWarpPointer(dpy_, None, win, 0, 0, 0, 0, 100, 100);
    XSetInputFocus(dpy_, win, RevertToPointerRoot, CurrentTime);
    XSync(dpy_, False);
}

void XServer::key(const char* keysym, bool down)
{
    const KeyCode code = XKeysymToKeycode(dpy_, XStringToKeysym(keysym));
    const char* send = std::getenv("GLOWFLOCK_TEST_SEND_KEYS");
    if (send && *send && focused_) {
        XEvent ev{};
        ev.xkey.type = down ? KeyPress : KeyRelease;
        ev.xkey.display = dpy_;
        ev.xkey.window = focused_;
        ev.xkey.root = DefaultRootWindow(dpy_);
        ev.xkey.time = CurrentTime;
        ev.xkey.keycode = code;
        ev.xkey.same_screen = True;
        XSendEvent(dpy_, focused_, True, down ? KeyPressMask : KeyReleaseMask, &ev);
    } else {
        XTestFakeKeyEvent(dpy_, code, down ? True : False, CurrentTime);
    }
    XSync(dpy_, False);
}

void XServer::tap(const char* keysym, int hold_ms)
{
    key(keysym, true);
    sleep_ms(hold_ms);
    key(keysym, false);
}

void XServer::send_close(Window win)
{
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = win;
    ev.xclient.message_type = XInternAtom(dpy_, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy_, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy_, win, False, NoEventMask, &ev);
    XSync(dpy_, False);
}

// The w x h area at (x, y) of `win`, as 0xRRGGBB row by row; empty if it
// cannot be read.
static std::vector<uint32_t> grab_area(Display* dpy, Window win, int x, int y, int w, int h)
{
    std::vector<uint32_t> pixels;
    XImage* img = XGetImage(dpy, win, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes, ZPixmap);
    if (!img)
        return pixels;
    pixels.reserve(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (int row = 0; row < h; row++)
        for (int col = 0; col < w; col++)
            pixels.push_back(static_cast<uint32_t>(XGetPixel(img, col, row) & 0xFFFFFF));
    XDestroyImage(img);
    return pixels;
}

std::vector<uint32_t> XServer::grab(Window win, int w, int h)
{
    return grab_area(dpy_, win, 0, 0, w, h);
}

std::vector<uint32_t> XServer::grab_screen(int x, int y, int w, int h)
{
    return grab_area(dpy_, DefaultRootWindow(dpy_), x, y, w, h);
}

// Whether the root window has property `name`.
static bool root_has(Display* dpy, const char* name)
{
    Atom type;
    int format;
    unsigned long count = 0, left;
    unsigned char* data = nullptr;
    const bool has = XGetWindowProperty(dpy, DefaultRootWindow(dpy), XInternAtom(dpy, name, False), 0, 1, False,
                                        AnyPropertyType, &type, &format, &count, &left, &data) == Success &&
                     count > 0;
    if (data)
        XFree(data);
    return has;
}

// Whether a client takes the requests of the root's children, as only a
// window manager does (the server tells the union of every client's events).
static bool requests_redirected(Display* dpy)
{
    XWindowAttributes a;
    return XGetWindowAttributes(dpy, DefaultRootWindow(dpy), &a) && (a.all_event_masks & SubstructureRedirectMask);
}

WindowManager::WindowManager(XServer& server)
{
    const std::vector<std::string> openbox = {"openbox", "--sm-disable"};
    start(server, openbox);
    wait_until_ready(server.dpy(), Ready::work_area);
}

WindowManager::WindowManager(XServer& server, const std::vector<std::string>& command, Ready ready,
                             const std::string& config_path, const std::string& config, Bus bus)
{
    char path[] = "/tmp/glowflock-wm-XXXXXX";
    if (!mkdtemp(path))
        return;
    home_ = path;
    if (!config_path.empty()) {
        const std::filesystem::path file = home_ + "/" + config_path;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << config;
    }
    if (bus == Bus::session && !start_session_bus())
        return;
    start(server, command);
    wait_until_ready(server.dpy(), ready);
}

void WindowManager::start(XServer& server, const std::vector<std::string>& command)
{
    lacking_ = lacks_program(command.front());
    if (!lacking_.empty()) {
        say_lacking(lacking_);
        return;
    }
    pid_ = fork_test_child();
    if (pid_ == 0) {
        // A group of its own, so that what it starts ends with it.
        setpgid(0, 0);
        if (!home_.empty())
            setenv("HOME", home_.c_str(), 1);
        if (!bus_address_.empty())
            setenv("DBUS_SESSION_BUS_ADDRESS", bus_address_.c_str(), 1);
        setenv("DISPLAY", server.name().c_str(), 1);
        const int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, STDIN_FILENO);
        dup2(devnull, STDOUT_FILENO);
        dup2(devnull, STDERR_FILENO);
        std::vector<std::string> argv = command;
        exec_command(argv);
    }
    if (pid_ > 0)
        setpgid(pid_, pid_);
}

// A session bus started here rather than by dbus-run-session, whose bus
// would outlive a test that is killed: the bus names its address on a pipe
// once it listens. False, with lacking() saying why, if it does not start.
bool WindowManager::start_session_bus()
{
    lacking_ = lacks_program("dbus-daemon");
    if (!lacking_.empty()) {
        say_lacking(lacking_);
        return false;
    }
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    bus_pid_ = fork_test_child();
    if (bus_pid_ == 0) {
        close(fds[0]);
        const int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, STDIN_FILENO);
        dup2(devnull, STDOUT_FILENO);
        dup2(devnull, STDERR_FILENO);
        std::vector<std::string> argv = {"dbus-daemon", "--session", "--nofork",
                                         "--print-address=" + std::to_string(fds[1])};
        exec_command(argv);
    }
    close(fds[1]);
    bus_address_ = first_line(fds[0]);
    close(fds[0]);
    if (bus_address_.empty())
        lacking_ = "the session bus (dbus-daemon) did not start";
    return !bus_address_.empty();
}

// Openbox names its check window on the root before it takes over the
// requests of other windows (a window mapped then may stay unmanaged and
// unmapped); the work area comes after that.
void WindowManager::wait_until_ready(Display* dpy, Ready ready)
{
    const long long end = now_ms() + 10000;
    while (pid_ > 0 && !ok_ && now_ms() < end) {
        switch (ready) {
        case Ready::work_area:
            ok_ = root_has(dpy, "_NET_WORKAREA");
            break;
        case Ready::check_window:
            ok_ = root_has(dpy, "_NET_SUPPORTING_WM_CHECK") && requests_redirected(dpy);
            break;
        case Ready::redirect:
            ok_ = requests_redirected(dpy);
            break;
        }
        if (!ok_)
            sleep_ms(20);
    }
}

WindowManager::~WindowManager()
{
    // Fluxbox can deadlock in its handler of SIGTERM now and then, so a
    // manager still there after a while is killed.
    if (pid_ > 0) {
        kill(-pid_, SIGTERM);
        const long long end = now_ms() + 2000;
        bool ended = waitpid(pid_, nullptr, WNOHANG) != 0;
        while (!ended && now_ms() < end) {
            sleep_ms(10);
            ended = waitpid(pid_, nullptr, WNOHANG) != 0;
        }
        if (!ended) {
            kill(-pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    if (bus_pid_ > 0) {
        kill(bus_pid_, SIGTERM);
        waitpid(bus_pid_, nullptr, 0);
    }
    if (!home_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(home_, ignored);
    }
}

namespace {

// A window manager the tests know how to start as a user's desktop would,
// with its packaged configuration and a home of its own.
struct KnownManager {
    const char* name;
    std::vector<std::string> command;
    WindowManager::Ready ready;
    WindowManager::Bus bus;
    const char* config_path;  // in its home, or empty for its packaged configuration
    const char* config;
};

const KnownManager known_managers[] = {
    {"fluxbox", {"fluxbox"}, WindowManager::Ready::check_window, WindowManager::Bus::none, "", ""},
    // i3's packaged configuration would start a wizard that takes the
    // keyboard. It floats the demo's window, which asks for one size when
    // mapped.
    {"i3", {"i3"}, WindowManager::Ready::check_window, WindowManager::Bus::none, ".config/i3/config",
     "font pango:monospace 8\n"},
    {"awesome", {"awesome"}, WindowManager::Ready::check_window, WindowManager::Bus::none, "", ""},
    {"xfwm4", {"xfwm4", "--compositor=off", "--sm-client-disable"}, WindowManager::Ready::check_window,
     WindowManager::Bus::session, "", ""},
    {"xfwm4-compositing", {"xfwm4", "--compositor=on", "--sm-client-disable"}, WindowManager::Ready::check_window,
     WindowManager::Bus::session, "", ""},
    {"metacity", {"metacity", "--no-composite", "--sm-disable"}, WindowManager::Ready::check_window,
     WindowManager::Bus::session, "", ""},
    {"mutter", {"mutter", "--x11", "--sm-disable"}, WindowManager::Ready::check_window, WindowManager::Bus::session,
     "", ""},
};

// The manager that `words` name: openbox, none (nullptr), one of the known
// managers, or the command of another.
std::unique_ptr<WindowManager> start_manager(XServer& server, const std::vector<std::string>& words)
{
    if (words.size() == 1 && words[0] == "openbox")
        return std::make_unique<WindowManager>(server);
    if (words.size() == 1 && words[0] == "none")
        return nullptr;
    for (const KnownManager& m : known_managers)
        if (words.size() == 1 && words[0] == m.name)
            return std::make_unique<WindowManager>(server, m.command, m.ready, m.config_path, m.config, m.bus);
    return std::make_unique<WindowManager>(server, words, WindowManager::Ready::check_window);
}

// GLOWFLOCK_TEST_WM's words, or openbox's name.
std::vector<std::string> chosen_words()
{
    const char* chosen = std::getenv("GLOWFLOCK_TEST_WM");
    std::vector<std::string> words;
    std::istringstream in(chosen && *chosen ? chosen : "openbox");
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

}  // namespace

const char* test_window_manager_name()
{
    static const std::string name = chosen_words().front();
    return name.c_str();
}

std::unique_ptr<WindowManager> start_test_window_manager(XServer& server)
{
    return start_manager(server, chosen_words());
}

std::unique_ptr<WindowManager> start_window_manager(XServer& server, const std::string& name)
{
    return start_manager(server, {name});
}

// Each report is asked for as the last arrives, so none is missed while the
// window refreshes; a report that does not come in time ends the watch.
std::vector<SeenVblank> watch_vblanks(Display* dpy, Window win, int ms)
{
    constexpr int report_timeout_ms = 100;
    std::vector<SeenVblank> seen;
    VblankClock clock(dpy, win);
    if (!clock.ok())
        return seen;
    const long long end = now_ms() + ms;
    Vblank v;
    while (now_ms() < end && clock.wait_next(report_timeout_ms, &v))
        seen.push_back({v, steady_us(std::chrono::steady_clock::now())});
    return seen;
}

double refresh_rate(const std::vector<SeenVblank>& seen)
{
    if (seen.size() < 2 || seen.back().vblank.ust <= seen.front().vblank.ust)
        return 0;
    const double blanks = static_cast<double>(seen.back().vblank.msc - seen.front().vblank.msc);
    return blanks * 1e6 / static_cast<double>(seen.back().vblank.ust - seen.front().vblank.ust);
}

const char* demo_binary()
{
    const char* chosen = std::getenv("GLOWFLOCK_BIN");
    return chosen && *chosen ? chosen : GLOWFLOCK_BIN;
}

static std::string temp_folder()
{
    char path[] = "/tmp/glowflock-home-XXXXXX";
    return mkdtemp(path) ? path : "/nonexistent";
}

Program::Program(const char* display, const std::vector<std::string>& args, const std::vector<std::string>& wrapper)
    : home_(temp_folder()), out_path_(home_ + "/stdout"), err_path_(home_ + "/stderr")
{
    std::vector<std::string> argv = wrapper;
    argv.push_back(demo_binary());
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = fork_test_child();
    if (pid_ == 0) {
        if (display)
            setenv("DISPLAY", display, 1);
        else
            unsetenv("DISPLAY");
        setenv("HOME", home_.c_str(), 1);
        setenv("ALLEGRO", home_.c_str(), 1);
        // A demo ended by SIGQUIT leaves no core file in the build folder.
        const rlimit no_core = {0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        const int in_fd = open("/dev/null", O_RDONLY);
        const int out_fd = open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err_fd = open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(in_fd, STDIN_FILENO);
        dup2(out_fd, STDOUT_FILENO);
        dup2(err_fd, STDERR_FILENO);
        exec_command(argv);
    }
}

Program::~Program()
{
    if (pid_ > 0) {
        kill(pid_, SIGCONT);
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    std::remove(out_path_.c_str());
    std::remove(err_path_.c_str());
    rmdir(home_.c_str());
}

void Program::signal(int sig) const
{
    if (pid_ > 0)
        kill(pid_, sig);
}

int Program::wait_exit(int timeout_ms)
{
    const long long end = now_ms() + timeout_ms;
    while (pid_ > 0) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return status;
        }
        if (now_ms() >= end)
            return -1;
        sleep_ms(10);
    }
    return -1;
}

static std::string slurp(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string Program::out() const
{
    return slurp(out_path_);
}

std::string Program::err() const
{
    return slurp(err_path_);
}
