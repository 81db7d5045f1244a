# Writes the page as one file: web/shell.html with the demo's program (the
# JavaScript emscripten wrote, its WebAssembly inlined) and web/page.js put in
# place of its two markers, so the page needs nothing beside itself.
# Usage: cmake -DSHELL=... -DPROGRAM=... -DPAGE=... -DOUT=... -P web/inline.cmake
file(READ ${SHELL} html)
foreach(part PROGRAM PAGE)
  file(READ ${${part}} text)
  string(FIND "${text}" "</script" closing)
  if(NOT closing EQUAL -1)
    message(FATAL_ERROR "${${part}} holds </script, which would end its script element early")
  endif()
  string(TOLOWER ${part} marker)
  string(FIND "${html}" "/* ${marker} */" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${SHELL} has no /* ${marker} */ marker")
  endif()
  string(REPLACE "/* ${marker} */" "${text}" html "${html}")
endforeach()
file(WRITE ${OUT} "${html}")
