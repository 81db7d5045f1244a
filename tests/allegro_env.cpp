#include "allegro_env.h"

#include <cerrno>
#include <cstdlib>

#include <gtest/gtest.h>

namespace {

// Allegro with no system driver: memory bitmaps work, nothing needs a display.
class AllegroEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_EQ(install_allegro(SYSTEM_NONE, &errno, std::atexit), 0) << allegro_error;
        set_color_depth(8);
    }
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new AllegroEnvironment);

}  // namespace

Bitmap make_bitmap(int w, int h, int level)
{
    Bitmap bmp(create_bitmap(w, h));
    if (bmp)
        clear_to_color(bmp.get(), level);
    return bmp;
}
