# The web side of CMakeLists.txt, configured by web/build through the
# toolchain file web/emscripten.cmake: the static Allegro that
# web/build-allegro made for WebAssembly, the page (one HTML file with its
# program inlined) and the node build of the composition.

set(GLOWFLOCK_ALLEGRO_DIR ${CMAKE_CURRENT_SOURCE_DIR}/build-web/allegro/install
    CACHE PATH "Where web/build-allegro installed the static Allegro")

# WebAssembly's 128-bit vector instructions (in every current browser and in
# node): the blend's table indices are gathered many at a time, as the
# native build's are, which brings the composition from about a third of the
# native speed to about two thirds.
add_compile_options(-msimd128)

add_library(allegro_web STATIC IMPORTED)
set_target_properties(allegro_web PROPERTIES
  IMPORTED_LOCATION ${GLOWFLOCK_ALLEGRO_DIR}/lib/liballeg.a
  INTERFACE_INCLUDE_DIRECTORIES ${GLOWFLOCK_ALLEGRO_DIR}/include
  INTERFACE_COMPILE_DEFINITIONS ALLEGRO_STATICLINK)

# The page's program and the page, once glowflock_core is defined: the
# program is one JavaScript file with its WebAssembly inlined (SINGLE_FILE),
# a factory the page calls once it knows the browser can run it
# (MODULARIZE); it reads no files and grows no memory. The page is
# web/shell.html with the program and web/page.js inlined.
function(web_page)
  set(web ${CMAKE_CURRENT_SOURCE_DIR}/web)
  add_executable(glowflock_program src/web_page.cpp src/web_present.cpp src/keys_web.cpp)
  target_link_libraries(glowflock_program PRIVATE glowflock_core)
  target_link_options(glowflock_program PRIVATE -sENVIRONMENT=web -sSINGLE_FILE -sMODULARIZE
    -sEXPORT_NAME=createGlowflock -sFILESYSTEM=0 -sINITIAL_MEMORY=8MB -sDYNAMIC_EXECUTION=0
    --pre-js ${web}/no-fetch.js)
  set_target_properties(glowflock_program PROPERTIES LINK_DEPENDS ${web}/no-fetch.js)

  set(page ${CMAKE_CURRENT_BINARY_DIR}/glowflock.html)
  add_custom_command(OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -DSHELL=${web}/shell.html -DPROGRAM=$<TARGET_FILE:glowflock_program>
      -DPAGE=${web}/page.js -DOUT=${page} -P ${web}/inline.cmake
    DEPENDS glowflock_program ${web}/shell.html ${web}/page.js ${web}/inline.cmake
    VERBATIM)
  add_custom_target(page ALL DEPENDS ${page})

  # The composition alone under node, for the benchmark and the byte-for-byte
  # check against the native build of the same tool: reads and writes the
  # machine's files (NODERAWFS).
  add_executable(glowflock_node tools/compose_frames.cpp)
  target_link_libraries(glowflock_node PRIVATE glowflock_core)
  target_link_options(glowflock_node PRIVATE -sENVIRONMENT=node -sSINGLE_FILE -sNODERAWFS)
endfunction()
