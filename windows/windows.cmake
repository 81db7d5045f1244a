# The Windows side of CMakeLists.txt, configured by windows/build through the
# toolchain file windows/mingw-w64.cmake: the static Allegro that
# windows/build-allegro made, and how a Windows program of ours is linked.

set(GLOWFLOCK_ALLEGRO_DIR ${CMAKE_CURRENT_SOURCE_DIR}/build-windows/allegro/install
    CACHE PATH "Where windows/build-allegro installed the static Allegro")

# The library and the Windows libraries it calls (its own CMake's list for the
# Windows port); ALLEGRO_STATICLINK makes its headers declare no DLL imports.
add_library(allegro_static STATIC IMPORTED)
set_target_properties(allegro_static PROPERTIES
  IMPORTED_LOCATION ${GLOWFLOCK_ALLEGRO_DIR}/lib/liballeg.a
  INTERFACE_INCLUDE_DIRECTORIES ${GLOWFLOCK_ALLEGRO_DIR}/include
  INTERFACE_COMPILE_DEFINITIONS ALLEGRO_STATICLINK
  INTERFACE_LINK_LIBRARIES "kernel32;user32;gdi32;comdlg32;ole32;dinput;ddraw;dxguid;winmm;dsound")

# The version information of the exe's resources, from the project's version.
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/windows/glowflock_version.h.in
  ${CMAKE_CURRENT_BINARY_DIR}/glowflock_version.h @ONLY)

# Makes `target` a GUI program (no console window) carrying our icon, version
# and manifest, linked statically (the C and C++ runtimes included) and
# stripped, so that it needs nothing but Windows' own DLLs; with no link time
# stamped in, the same sources give the same exe.
function(windows_program target)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/windows/glowflock.rc)
  # The files the resources take in whole: an edit of one remakes them.
  set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/windows/glowflock.rc PROPERTIES OBJECT_DEPENDS
    "${CMAKE_CURRENT_SOURCE_DIR}/windows/glowflock.ico;${CMAKE_CURRENT_SOURCE_DIR}/windows/glowflock.exe.manifest")
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR})
  set_target_properties(${target} PROPERTIES WIN32_EXECUTABLE ON)
  target_link_options(${target} PRIVATE -static -s -Wl,--no-insert-timestamp)
endfunction()
