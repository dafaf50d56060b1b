/*
 * Two X11 helpers for the window layer, neither keeping state between calls. argb_visual_id opens
 * a short-lived xcb connection and looks on the default screen for a depth-32 TrueColor visual,
 * the kind a transparent window needs. theme_cursor loads a named cursor image from the Xcursor
 * theme and turns it into an SDL color cursor.
 */
#include <X11/Xcursor/Xcursor.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <string>

#include "platform/window/detail/native.hpp"

namespace platform::window::detail {

std::optional<std::uint32_t> argb_visual_id() {
    int screen_number = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screen_number);
    std::optional<std::uint32_t> found;
    if (!xcb_connection_has_error(c)) {
        auto screens = xcb_setup_roots_iterator(xcb_get_setup(c));
        // Steps to the screen named by DISPLAY; if fewer screens exist, rem reaches 0 and nothing
        // is found.
        for (int i = 0; i < screen_number && screens.rem; ++i)
            xcb_screen_next(&screens);
        if (screens.rem) {
            for (auto depths = xcb_screen_allowed_depths_iterator(screens.data);
                 depths.rem && !found; xcb_depth_next(&depths)) {
                // Only depth 32 gives a visual room for an alpha channel.
                if (depths.data->depth != 32) continue;
                for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem;
                     xcb_visualtype_next(&visuals)) {
                    if (visuals.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR) {
                        found = visuals.data->visual_id;
                        break;
                    }
                }
            }
        }
    }
    // Runs in every case, including for a connection that came back in error.
    xcb_disconnect(c);
    return found;
}

SDL_Cursor* theme_cursor(const char* name) {
    const char* theme = std::getenv("XCURSOR_THEME");
    int size = 24;
    if (const char* s = std::getenv("XCURSOR_SIZE")) {
        // "48" gives 48, while "0", "300" or text that is not a number keeps 24.
        const int wanted = std::atoi(s);
        if (wanted > 0 && wanted <= 256) size = wanted;
    }
    // With XCURSOR_THEME unset the theme named "default" is used.
    XcursorImage* image = XcursorLibraryLoadImage(name, theme ? theme : "default", size);
    if (!image) return nullptr;
    // Xcursor's pixels are premultiplied ARGB words, as SDL passes them on to the system.
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(
        image->pixels, static_cast<int>(image->width), static_cast<int>(image->height), 32,
        static_cast<int>(image->width * 4), SDL_PIXELFORMAT_ARGB8888);
    SDL_Cursor* cursor = nullptr;
    if (surface) {
        cursor = SDL_CreateColorCursor(surface, static_cast<int>(image->xhot),
                                       static_cast<int>(image->yhot));
        // The surface only points into image->pixels, so it is freed before the image it borrows
        // from.
        SDL_FreeSurface(surface);
    }
    XcursorImageDestroy(image);
    return cursor;
}

}  // namespace platform::window::detail
