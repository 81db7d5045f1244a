# Compiles to WebAssembly with Debian's emscripten, for both the library
# (web/build-allegro) and the page (web/build): emscripten's own platform file,
# found where the Debian package puts it. Test programs that CMake runs while
# configuring run under node, whose built-in fetch (node 18 and later) would
# make emscripten's loader fetch its wasm file by path and fail.
set(CMAKE_CROSSCOMPILING_EMULATOR node --no-experimental-fetch CACHE STRING "Runs a WebAssembly test program")
include(/usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake)
