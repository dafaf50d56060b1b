/*
 * Paints widget tints into the screen buffer straight from the frame, one overlay word per hit id.
 * apply_overlay finds each id's pixels through the hit map within the part of the frame that lands
 * on the screen, and tint turns each one into an opaque screen word. The memory bytes carry which
 * ids were tinted from one call to the next, so an id whose word drops to 0 is written once more
 * in its plain colour and then dropped.
 */
#include "vellum/paint/overlay.hpp"

#include <algorithm>
#include <cstddef>

#include "platform/core/check.hpp"
#include "platform/core/format.hpp"

namespace vellum::paint {
namespace {

std::uint32_t tint(std::uint32_t p, std::uint32_t o) {
    // Bit 24 alone selects brightening, and the word's other bytes are then unused; each stored
    // byte is inverted to its plain value first, e.g. 0x80 becomes 0x7F before the lookup.
    if ((o >> 24) & 1) {
        const auto lut = [&](std::uint32_t shift) {
            return std::uint32_t{SQRT_BRIGHTEN_LUT[255 - ((p >> shift) & 0xFF)]} << shift;
        };
        return 0xFF000000u | lut(16) | lut(8) | lut(0);
    }
    std::uint32_t out = 0xFF000000u;
    for (std::uint32_t shift = 0; shift < 24; shift += 8) {
        const std::uint32_t plain = 255 - ((p >> shift) & 0xFF);
        const std::uint32_t sub = (o >> shift) & 0xFF;
        // Saturates: a larger tint byte than the pixel's would borrow from the next channel.
        out |= (plain > sub ? plain - sub : 0) << shift;
    }
    return out;
}

}  // namespace

void apply_overlay(const OverlaySource& source, const OverlayScreen& target,
                   std::span<const std::uint32_t> overlays,
                   std::span<const std::optional<Rect>> areas, std::span<std::uint8_t> memory) {
    if (memory.size() != overlays.size()) {
        platform::fatal(platform::format("overlay memory of {} bytes for {} overlay words",
                                         memory.size(), overlays.size()));
    }
    const auto zero = [](auto v) { return v == 0; };
    // Nothing tinted now and nothing tinted last call leaves nothing to paint or restore.
    if (std::ranges::all_of(overlays, zero) && std::ranges::all_of(memory, zero)) return;
    const std::int64_t fw = source.frame_width;
    const std::int64_t fh = source.frame_height;
    const std::int64_t sw = target.screen_width;
    const auto pixels = static_cast<std::size_t>(fw * fh);
    if (fw == 0 || fh == 0 || sw == 0 || source.frame.size() < pixels ||
        source.hits.size() < pixels) {
        return;
    }
    // Only whole rows count toward the screen height. c0..c1 and r0..r1 are the frame columns and
    // rows that land on the screen, e.g. ox = -1, sw = 5, fw = 4 gives columns 1..4.
    const std::int64_t sh = static_cast<std::int64_t>(target.screen.size()) / sw;
    const std::int64_t ox = target.ox;
    const std::int64_t oy = target.oy;
    const std::int64_t c0 = std::max<std::int64_t>(-ox, 0);
    const std::int64_t c1 = std::min(sw - ox, fw);
    const std::int64_t r0 = std::max<std::int64_t>(-oy, 0);
    const std::int64_t r1 = std::min(sh - oy, fh);
    // With no frame pixel on screen nothing can be restored later either, so all memory is
    // cleared.
    if (c0 >= c1 || r0 >= r1) {
        std::ranges::fill(memory, std::uint8_t{0});
        return;
    }
    for (std::size_t j = 0; j < overlays.size(); ++j) {
        const std::uint32_t o = overlays[j];
        // A 0 word still runs when its id was tinted last call: tint with 0 subtracts nothing and
        // writes the plain colour.
        if (o == 0 && memory[j] != 1) continue;
        std::int64_t x0 = c0, x1 = c1, y0 = r0, y1 = r1;
        if (j < areas.size() && areas[j]) {
            const Rect& a = *areas[j];
            // Clamping keeps the area inside the visible part; an area wholly outside it collapses
            // to an empty range.
            x0 = std::clamp<std::int64_t>(a.x0, c0, c1);
            x1 = std::clamp<std::int64_t>(a.x1, c0, c1);
            y0 = std::clamp<std::int64_t>(a.y0, r0, r1);
            y1 = std::clamp<std::int64_t>(a.y1, r0, r1);
        }
        for (std::int64_t row = y0; row < y1; ++row) {
            for (std::int64_t col = x0; col < x1; ++col) {
                const auto i = static_cast<std::size_t>(row * fw + col);
                if (source.hits[i] != j) continue;
                const auto s = static_cast<std::size_t>((oy + row) * sw + ox + col);
                target.screen[s] = tint(source.frame[i], o);
            }
        }
    }
    for (std::size_t j = 0; j < overlays.size(); ++j)
        memory[j] = overlays[j] != 0 ? 1 : 0;
}

}  // namespace vellum::paint
