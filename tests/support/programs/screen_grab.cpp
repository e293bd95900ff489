// Saves the whole screen of the display in DISPLAY as a picture file, of the kind its name ends
// with: screen_grab <file.png>. Tests that look at the screen many times take a BMP, which costs
// no compression. The screen is read straight from the X server: a toolkit's start-up would cost
// more than the picture, and a loaded machine multiplies it.
#include <QImage>
#include <QString>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: screen_grab <file.png>\n");
        return 2;
    }
    int screenNumber = 0;
    const std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(
        xcb_connect(nullptr, &screenNumber), &xcb_disconnect);
    if (xcb_connection_has_error(connection.get()))
        return 1;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection.get()));
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
        xcb_screen_next(&screens);
    const xcb_screen_t *screen = screens.rem > 0 ? screens.data : nullptr;
    // The test displays are 24 bits deep, kept in 32-bit pixels as the picture below reads them.
    if (!screen || screen->root_depth != 24)
        return 1;
    const int width = screen->width_in_pixels;
    const int height = screen->height_in_pixels;
    const std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> image(
        xcb_get_image_reply(connection.get(),
                            xcb_get_image(connection.get(), XCB_IMAGE_FORMAT_Z_PIXMAP,
                                          screen->root, 0, 0, uint16_t(width), uint16_t(height),
                                          ~0u),
                            nullptr),
        &std::free);
    if (!image || xcb_get_image_data_length(image.get()) < width * height * 4)
        return 1;
    const QImage picture(xcb_get_image_data(image.get()), width, height, width * 4,
                         QImage::Format_RGB32);
    return picture.save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
