// Cell names: the key's wqz encoding spelled in unpadded URL-safe Base64. Names arrive from
// directory listings and from other machines, so reading one trusts nothing in it.
#include <array>
#include <cstdint>
#include <string_view>

#include "platform/core/base64url.hpp"
#include "platform/core/format.hpp"
#include "tarnic-tiles/cell_key.hpp"
#include "wqz/decoding/parse.hpp"

namespace tarnic_tiles {
namespace {

constexpr std::string_view FILE_SUFFIX = ".wqz.zst";

}  // namespace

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
    auto bytes = platform::decode_base64url(text);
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
