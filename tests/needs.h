// What the tests need of the machine beyond what this build makes: programs
// on PATH (an X server, a window manager, valgrind, Wine, qemu-user) and
// files that other builds make (the Windows exe, the ARM packages). A test
// that lacks one is skipped at once, saying what it needs, so that a plain
// ctest runs what the machine can; where GLOWFLOCK_TEST_REQUIRE_ALL is set
// (make and CI, which install everything) it fails instead.
#ifndef GLOWFLOCK_TESTS_NEEDS_H
#define GLOWFLOCK_TESTS_NEEDS_H

#include <string>

// Empty if `program` is on PATH, with whatever else the tests run it with
// (the X.Org server its dummy driver); else a line naming what is missing
// and the Debian package that brings it.
std::string lacks_program(const std::string& program);

// Empty if `path` exists; else a line naming it and `made_by`, what makes it.
std::string lacks_file(const std::string& path, const std::string& made_by);

// Whether a missing program or file fails a test rather than skipping it.
bool everything_required();

// Says on stdout that the running test is skipped for `lack`, in the words
// GoogleTest uses for a skipped test, which CTest reads as a skip; for
// helpers that cannot end the test themselves. Where everything is
// required it says that the test fails for it instead.
void say_lacking(const std::string& lack);

#endif
