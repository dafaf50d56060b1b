// The demo icon: a small lit globe with made-up continents, drawn from a rule so that no picture
// has to be stored.
#include <algorithm>
#include <cmath>

#include "platform/core/check.hpp"
#include "vellum/host/icon.hpp"

namespace vellum::host::icon {

wqz::types::tensor::Tensor<std::uint8_t> demo_icon_tensor() {
    constexpr std::uint32_t side = 64;
    std::vector<std::uint8_t> rgb;
    rgb.reserve(side * side * 3);
    const float light[3] = {-0.48f, -0.56f, 0.67f};
    for (std::uint32_t row = 0; row < side; ++row) {
        for (std::uint32_t col = 0; col < side; ++col) {
            const float x = (static_cast<float>(col) + 0.5f) / 32.0f - 1.0f;
            const float y = (static_cast<float>(row) + 0.5f) / 32.0f - 1.0f;
            const float r2 = x * x + y * y;
            float c[3] = {0.05f, 0.09f, 0.16f};  // night sky around the globe
            if (r2 < 1.0f) {
                const float z = std::sqrt(1.0f - r2);
                // Land where a few waves over the sphere add up high; turned a little so the
                // shapes do not line up with the pixel grid.
                const float land = std::sin(3.1f * x + 1.3f * z) + std::cos(2.3f * y - 0.7f * x) +
                                   0.6f * std::sin(5.0f * z + 4.0f * y);
                const bool is_land = land > 0.9f;
                const float lit = std::max(0.0f, x * light[0] + y * light[1] + z * light[2]);
                const float shade = 0.25f + 0.75f * lit;
                const float base[3] = {is_land ? 0.36f : 0.10f, is_land ? 0.58f : 0.36f,
                                       is_land ? 0.24f : 0.72f};
                for (int k = 0; k < 3; ++k)
                    c[k] = base[k] * shade + 0.25f * std::pow(lit, 12.0f);
            }
            for (float v : c) {
                rgb.push_back(static_cast<std::uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f));
            }
        }
    }
    return wqz::types::tensor::Tensor<std::uint8_t>::make({side, side, 3}, std::move(rgb));
}

const Icon& demo_icon() {
    static const Icon icon = [] {
        auto decoded = Icon::from_rgb_tensor(demo_icon_tensor());
        platform::check(decoded.has_value(), "the demo icon's rule gives a bad shape");
        return std::move(*decoded);
    }();
    return icon;
}

}  // namespace vellum::host::icon
