#pragma once
// The program's window as the window tests see it on an X server of their own (1280 x 800).
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/image/png.hpp"
#include "platform/testing/display.hpp"

namespace tarnic_app::testing {

// The window spans the screen (but for the rows a work area may keep) once the shell has placed
// it; before, a picture's pixels are not where the tests look for them.
inline bool spans_screen(const platform::fixtures::XwdImage& i) {
    return i.width == 1280 && i.height >= 600;
}

// The program's window once it spans the screen and `shows` holds for it (looked at again and
// again for 30 s); none when it never does.
inline std::optional<platform::fixtures::XwdImage> window_when(
    const std::string& display,
    const std::function<bool(const platform::fixtures::XwdImage&)>& shows) {
    const auto placed = [&](const platform::fixtures::XwdImage& i) {
        return spans_screen(i) && shows(i);
    };
    auto image = platform::fixtures::xwd_when(display, "Tarnic", placed);
    return image && placed(*image) ? image : std::nullopt;
}

// Keeps a picture of the screen beside the test binary, for a person to look at.
inline void keep_png(const platform::fixtures::XwdImage& image, const std::string& name) {
    std::vector<std::uint32_t> rgb(image.pixels.size());
    for (std::size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = image.pixels[i] & 0xFFFFFF;
    const std::string path = std::string(TARNIC_BINARY_DIR) + "/" + name;
    EXPECT_TRUE(platform::image::write_png(path, image.width, image.height, rgb,
                                           platform::image::Layout::Xrgb));
}

}  // namespace tarnic_app::testing
