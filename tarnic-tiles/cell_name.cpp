// Cell names: the key's wqz encoding spelled in unpadded URL-safe Base64. Names arrive from
// directory listings and from other machines, so reading one trusts nothing in it.
#include <array>
#include <cstdint>
#include <string_view>

#include "platform/core/format.hpp"
#include "tarnic-tiles/cell_key.hpp"
#include "wqz/decoding/parse.hpp"

namespace tarnic_tiles {
namespace {

constexpr std::string_view ALPHABET =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::string_view FILE_SUFFIX = ".wqz.zst";
constexpr std::int8_t NOT_BASE64 = -1;

constexpr std::array<std::int8_t, 256> DECODE = [] {
    std::array<std::int8_t, 256> table{};
    table.fill(NOT_BASE64);
    for (std::size_t i = 0; i < ALPHABET.size(); ++i) {
        table[static_cast<unsigned char>(ALPHABET[i])] = static_cast<std::int8_t>(i);
    }
    return table;
}();

// Groups of four characters; a last group of n < 4 characters gives n - 1 bytes (a lone
// character gives none) and its leftover low bits are dropped.
std::optional<wqz::Bytes> decode_base64url(std::string_view text) {
    wqz::Bytes out;
    out.reserve(text.size() / 4 * 3 + 2);
    for (std::size_t at = 0; at < text.size(); at += 4) {
        std::size_t n = std::min<std::size_t>(4, text.size() - at);
        std::uint32_t group = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            std::int8_t six = 0;
            if (i < n) {
                six = DECODE[static_cast<unsigned char>(text[at + i])];
                if (six == NOT_BASE64) return std::nullopt;
            }
            group = (group << 6) | static_cast<std::uint32_t>(six);
        }
        for (std::size_t i = 0; i + 1 < n; ++i) {
            out.push_back(static_cast<std::uint8_t>(group >> (16 - 8 * i)));
        }
    }
    return out;
}

}  // namespace

std::string base64url(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve((bytes.size() * 4 + 2) / 3);
    std::size_t at = 0;
    for (; at + 3 <= bytes.size(); at += 3) {
        std::uint32_t group =
            (std::uint32_t{bytes[at]} << 16) | (std::uint32_t{bytes[at + 1]} << 8) | bytes[at + 2];
        for (int shift = 18; shift >= 0; shift -= 6)
            out += ALPHABET[(group >> shift) & 63];
    }
    std::size_t rest = bytes.size() - at;
    if (rest > 0) {
        std::uint32_t group = std::uint32_t{bytes[at]} << 16;
        if (rest == 2) group |= std::uint32_t{bytes[at + 1]} << 8;
        for (std::size_t i = 0; i <= rest; ++i)
            out += ALPHABET[(group >> (18 - 6 * i)) & 63];
    }
    return out;
}

wqz::Bytes CellKey::wqz_bytes() const {
    wqz::Bytes out = wqz::WqzType::size(wqz::Kind::u, level).flatten();
    wqz::Bytes cell = wqz::WqzType::world_cell({raw()}).flatten();
    out.insert(out.end(), cell.begin(), cell.end());
    return out;
}

std::string CellKey::name() const {
    return base64url(wqz_bytes());
}

std::string CellKey::path() const {
    return platform::format("{}.wqz.zst", name());
}

std::optional<CellKey> CellKey::from_name(std::string_view text) {
    while (text.ends_with(FILE_SUFFIX))
        text.remove_suffix(FILE_SUFFIX.size());
    auto bytes = decode_base64url(text);
    if (!bytes) return std::nullopt;

    std::size_t pos = 0;
    auto first = wqz::decoding::parse::parse(*bytes, pos);
    if (!first) return std::nullopt;
    std::uint64_t level = 0;
    if (first->kind == wqz::Kind::u3) {
        auto* v = first->get_if<std::uint8_t>();
        if (!v) return std::nullopt;
        level = *v;
    } else if (first->kind == wqz::Kind::u) {
        auto v = first->size_value();
        if (!v) return std::nullopt;
        level = *v & 0xFF;
    } else {
        return std::nullopt;
    }

    auto second = wqz::decoding::parse::parse(*bytes, pos);
    if (!second || second->kind != wqz::Kind::wm) return std::nullopt;
    auto* cell = second->get_if<wqz::types::world_cell::WorldCell>();
    if (!cell) return std::nullopt;

    // A level above 30 would shift by a negative amount, and a diamond number of 10 or more has
    // no place on the grid; neither ever comes from name(), so such a name is not a cell.
    if (level > MAX_LEVEL) return std::nullopt;
    if ((cell->value >> 60) >= tarnic_coord::DIAMOND_COUNT) return std::nullopt;
    return CellKey{cell->value >> (60 - 2 * level), static_cast<std::uint8_t>(level)};
}

}  // namespace tarnic_tiles
