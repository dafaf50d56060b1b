/*
 * Builds each of the 256 tone tables on first request and caches it: build evaluates one curve at
 * the centre of each byte's bin, and table keeps one call_once slot per tone byte.
 */
#include "tarnic-tiles/tone.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace tarnic_tiles::tone {
namespace {

float gain(std::uint8_t tone) {
    return static_cast<float>(std::max(tone & 15, 1));
}

Table build(std::uint8_t tone) {
    Table t{};
    const float g = gain(tone);
    for (int i = 0; i < 256; ++i) {
        // The bin centre is (i + 0.5) / 256, so byte 255 gives 0.998046875, and its square is
        // 0.996098.
        const float b = (static_cast<float>(i) + 0.5f) * 0.00390625f;
        switch (tone >> 4) {
            case 1: {
                const float y = std::min(b * b, 1.0f);
                const float v = std::sin(std::asin(y) / 3.0f);
                t[static_cast<std::size_t>(i)] = (v + v) * g;
                break;
            }
            case 2: {
                float y = std::min(b * b, 1.0f);
                y = std::min(y, 0.999999f);
                // 0.5 * log1p(2y / (1 - y)) equals atanh(y), and capping y below 1 keeps the
                // divisor above 0.
                t[static_cast<std::size_t>(i)] = std::log1p((y + y) / (1.0f - y)) * 0.5f * g;
                break;
            }
            // Every other curve is b squared, with no gain applied.
            default:
                t[static_cast<std::size_t>(i)] = b * b;
                break;
        }
    }
    return t;
}

struct Slot {
    std::once_flag once;
    Table table{};
};

}  // namespace

const Table& table(std::uint8_t tone) {
    static std::array<Slot, 256> slots;
    Slot& slot = slots[tone];
    std::call_once(slot.once, [&] { slot.table = build(tone); });
    return slot.table;
}

}  // namespace tarnic_tiles::tone
