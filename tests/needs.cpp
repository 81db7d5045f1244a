/*
 * Answers each question about the machine with a string, empty when nothing is lacking and
 * otherwise a line ready to print. A program is looked for on PATH first and its companion file
 * only after that, so one call names one lack at most. The environment is read afresh on each call
 * and nothing is cached.
 */
#include "needs.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace {

// A program the tests run, the Debian package that brings it, and a file it
// needs that another package brings (or nullptr).
struct Tool {
    const char* program;
    const char* package;
    // Null together with also_package: a file given without its package would put a null pointer
    // into a std::string.
    const char* also_file;
    const char* also_package;
};

// Only adds package hints and companion files; a program not listed here is still looked for on
// PATH.
const Tool tools[] = {
    {"Xvfb", "xvfb", nullptr, nullptr},
    {"Xorg", "xserver-xorg-core", "/usr/lib/xorg/modules/drivers/dummy_drv.so", "xserver-xorg-video-dummy"},
    {"openbox", "openbox", nullptr, nullptr},
    {"mutter", "mutter", nullptr, nullptr},
    {"dbus-daemon", "dbus", nullptr, nullptr},
    {"valgrind", "valgrind", nullptr, nullptr},
    {"wine", "wine", nullptr, nullptr},
    {"x86_64-w64-mingw32-objdump", "binutils-mingw-w64-x86-64", nullptr, nullptr},
    {"qemu-aarch64-static", "qemu-user-static", nullptr, nullptr},
    {"qemu-arm-static", "qemu-user-static", nullptr, nullptr},
};

bool on_path(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    // getline refills dir on each pass, so appending the program to it in place is harmless. Empty
    // entries are skipped, not taken as the current directory.
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && access(dir.append("/").append(program).c_str(), X_OK) == 0)
            return true;
    return false;
}

}  // namespace

std::string lacks_program(const std::string& program)
{
    const Tool* tool = nullptr;
    for (const Tool& t : tools)
        if (program == t.program)
            tool = &t;
    if (!on_path(program))
        return "needs " + program + ", which is not on PATH" +
               (tool ? std::string(" (Debian package ") + tool->package + ")" : "");
    // Xorg on PATH without dummy_drv.so ends here, naming the driver's package, not Xorg's.
    if (tool && tool->also_file)
        return lacks_file(tool->also_file, std::string("Debian package ") + tool->also_package);
    return "";
}

std::string lacks_file(const std::string& path, const std::string& made_by)
{
    return access(path.c_str(), F_OK) == 0 ? "" : "needs " + path + ", which is missing (" + made_by + ")";
}

bool everything_required()
{
    const char* value = std::getenv("GLOWFLOCK_TEST_REQUIRE_ALL");
    // Unset, empty and exactly "0" mean no; any other value, even "no" or "00", means yes.
    return value && *value && std::strcmp(value, "0") != 0;
}

void say_lacking(const std::string& lack)
{
    if (everything_required())
        std::printf("%s; GLOWFLOCK_TEST_REQUIRE_ALL is set, so the test fails\n", lack.c_str());
    else
        std::printf("[  SKIPPED ] %s\n", lack.c_str());
    std::fflush(stdout);
}
