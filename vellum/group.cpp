/*
 * Resizes a group's compositor and masks to a new placement. It also copies or blends a source
 * picture into part of a destination pixel buffer. blit_region narrows the source rectangle to the
 * destination bounds and an optional clip, and aborts if either buffer is too small. It then hands
 * each visible row to par_rows, which writes that row's span.
 */
#include "vellum/group.hpp"

#include <algorithm>
#include <cmath>

#include "platform/core/check.hpp"
#include "platform/core/format.hpp"
#include "platform/core/numeric.hpp"
#include "vellum/paint/flatten.hpp"
#include "vellum/par.hpp"
#include "vellum/pixel.hpp"

namespace vellum::group {

using platform::numeric::saturating_cast;

void Group::resize(float new_x, float new_y, float new_width, float new_height) {
    x = new_x;
    y = new_y;
    width = new_width;
    height = new_height;
    // Each side is clamped to uint32 before multiplying, so a negative or NaN size gives zero
    // pixels; 3.7 × 2.2 gives 3 × 2 = 6.
    const std::size_t count = std::size_t{saturating_cast<std::uint32_t>(new_width)} *
                              saturating_cast<std::uint32_t>(new_height);
    compositor.resize(count);
    for (auto& mask : masks) {
        // Only masks that exist are refilled with zeros at the new pixel count; absent masks stay
        // absent.
        if (mask) mask->assign(count, 0);
    }
}

void blit_region(std::span<const std::uint32_t> src, float x, float y, float width, float height,
                 std::uint8_t mode, std::span<std::uint32_t> dst, std::uint32_t dst_width,
                 std::uint32_t dst_height, std::optional<paint::Rect> clip) {
    if (src.empty()) return;
    // Size is clamped to uint32 and origin to int32, then widened to int64, so sums such as ox +
    // sw and the row products below cannot overflow.
    const std::int64_t sw = saturating_cast<std::uint32_t>(width);
    const std::int64_t sh = saturating_cast<std::uint32_t>(height);
    if (sh == 0) return;
    const std::int64_t ox = saturating_cast<std::int32_t>(x);
    const std::int64_t oy = saturating_cast<std::int32_t>(y);
    const paint::Rect c = clip.value_or(paint::Rect{0, 0, dst_width, dst_height});
    // Visible columns are the source span [ox, ox + sw) cut to [0, dst_width), then to the clip.
    // With ox = -5, sw = 20 and dst_width = 10, this gives [0, 10), read from source column 5.
    std::int64_t start = std::max<std::int64_t>(ox, 0);
    std::int64_t end = std::min<std::int64_t>(dst_width, ox + sw);
    if (start >= end) return;
    start = std::max<std::int64_t>(start, c.x0);
    end = std::min<std::int64_t>(c.x1, end);
    if (start >= end) return;
    // Rows are cut the same way, against the source rows, the clip and the destination height at
    // once.
    const std::int64_t row_first = std::max<std::int64_t>({oy, c.y0, 0});
    const std::int64_t row_end = std::min<std::int64_t>({oy + sh, c.y1, dst_height});
    if (row_first >= row_end) return;
    if (dst.size() < std::size_t{dst_width} * dst_height) {
        platform::fatal(platform::format("blit destination of {}×{} holds only {} pixels",
                                         dst_width, dst_height, dst.size()));
    }
    // One past the last source pixel the final row reads. Checking it before par_rows aborts
    // before any pixel is written, instead of failing part way.
    const std::int64_t last_src_end = (row_end - 1 - oy) * sw + (end - ox);
    if (last_src_end > static_cast<std::int64_t>(src.size())) {
        platform::fatal(platform::format("blit source row {} reaches past {} pixels",
                                         row_end - 1 - oy, src.size()));
    }
    const auto col = static_cast<std::size_t>(start);
    const auto len = static_cast<std::size_t>(end - start);
    const auto src_col = static_cast<std::size_t>(start - ox);
    par::par_rows(
        dst, dst_width, static_cast<std::size_t>(row_first), static_cast<std::size_t>(row_end),
        [&](std::size_t index, std::span<std::uint32_t> row) {
            // index counts from row_first, so r is the source row. With oy = -3 and row_first = 0,
            // the first row written reads source row 3.
            const std::size_t r = static_cast<std::size_t>(row_first - oy) + index;
            const auto from = src.subspan(r * static_cast<std::size_t>(sw) + src_col, len);
            const auto into = row.subspan(col, len);
            // Mode 0 hands the whole run to premult_run. Any other mode blends pixel by pixel with
            // Blend::under.
            if (mode == 0) {
                paint::detail::premult_run(into, from);
                return;
            }
            for (std::size_t i = 0; i < len; ++i) {
                into[i] = pixel::Blend<std::uint32_t>::under(into[i], from[i], mode);
            }
        });
}

}  // namespace vellum::group
