/*
 * Parses an egg list: a count byte, then for each egg a scheme byte, a four-byte little-endian
 * signature length and that many signature bytes. Any shape error returns a short text instead of
 * a partial list, and a zero count, a repeated scheme or bytes left after the last egg are
 * rejected as well.
 */
#include "wqz/eggs.hpp"

#include <algorithm>

namespace wqz::eggs {

std::expected<std::vector<Egg>, std::string> eggs_from_bytes(
    std::span<const std::uint8_t> payload) {
    if (payload.empty()) return std::unexpected("egg list: empty");
    const std::size_t count = payload[0];
    if (count == 0) return std::unexpected("egg list: no eggs");
    std::vector<Egg> eggs;
    eggs.reserve(count);
    std::size_t pos = 1;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t remaining = payload.size() - pos;
        if (remaining < 5) return std::unexpected("egg list: truncated egg");
        const std::uint8_t scheme = payload[pos];
        // The one little-endian number of the format.
        const std::uint64_t n =
            std::uint64_t{payload[pos + 1]} | std::uint64_t{payload[pos + 2]} << 8 |
            std::uint64_t{payload[pos + 3]} << 16 | std::uint64_t{payload[pos + 4]} << 24;
        // Comparing against remaining - 5 avoids adding n to pos, where n can be as large as 2^32
        // - 1.
        if (remaining - 5 < n) return std::unexpected("egg list: truncated signature");
        if (std::ranges::any_of(eggs, [&](const Egg& e) { return e.scheme == scheme; })) {
            return std::unexpected("egg list: duplicate scheme");
        }
        pos += 5;
        const auto signature = payload.subspan(pos, static_cast<std::size_t>(n));
        eggs.push_back({scheme, Bytes(signature.begin(), signature.end())});
        pos += n;
    }
    if (pos != payload.size()) return std::unexpected("egg list: trailing bytes");
    return eggs;
}

}  // namespace wqz::eggs
