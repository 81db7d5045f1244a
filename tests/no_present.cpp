// Preloaded into the demo (LD_PRELOAD), this stands in for libXpresent's
// query and says the X server has no Present extension, which no X server here
// can be made to say; the demo must then pace itself by the library's vsync.
#include <X11/Xlib.h>

extern "C" Bool XPresentQueryExtension(Display*, int*, int*, int*)
{
    return False;
}
