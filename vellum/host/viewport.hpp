#pragma once
// The visible window's size as the host shell hands it to the application, with the derived
// values every size in the chrome is computed from.
#include <algorithm>
#include <cstdint>

namespace vellum::host {

struct Viewport {
    std::uint32_t w = 1, h = 1;
    float span = 1;  // 2wh / (w + h)
    float w_plus_h = 2;
    float w2_plus_h2 = 2;  // w² + h²
    float scale = 1;
    float half_w = 0.5f, half_h = 0.5f;

    // Sizes below 1 count as 1.
    static Viewport make(std::uint32_t width, std::uint32_t height, float scale = 1) {
        Viewport v;
        v.w = std::max(width, 1u);
        v.h = std::max(height, 1u);
        const float fw = static_cast<float>(v.w), fh = static_cast<float>(v.h);
        v.span = 2 * fw * fh / (fw + fh);
        v.w_plus_h = fw + fh;
        v.w2_plus_h2 = fw * fw + fh * fh;
        v.scale = scale;
        v.half_w = fw / 2;
        v.half_h = fh / 2;
        return v;
    }
};

}  // namespace vellum::host
