// Writing area files: a zstd-compressed wqz file with the sections "area", "shape" and "device".
#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/codecs/zstd.hpp"
#include "platform/core/format.hpp"
#include "tarnic-tiles/area.hpp"
#include "tarnic-tiles/detail/columns.hpp"
#include "wqz/file_format.hpp"
#include "wqz/types/debug_text.hpp"
#include "wqz/wqz_builder.hpp"

namespace tarnic_tiles::area {
namespace {

using wqz::Kind;
using wqz::WqzType;
namespace tensor = wqz::types::tensor;

constexpr int ZSTD_LEVEL = 9;

using wqz::types::debug_text::quoted;

// Keys the reader would refuse, or more planes than a file may unpack to.
std::optional<std::string> unwritable(const Area& a) {
    // With 2^30 bytes less the megabyte kept for everything else, at 131072 bytes a plane, at most
    // 8184 cells pass.
    if (a.cells.size() > (MAX_UNPACKED_BYTES - (std::size_t{1} << 20)) / PLANE_SAMPLES)
        return platform::format("{} cells unpack past {} bytes", a.cells.size(),
                                MAX_UNPACKED_BYTES);
    for (const auto& c : a.cells) {
        // The id's bits above its 2*level path bits name the diamond, the same test the reader
        // applies to the raw key, so a key it would refuse is never written.
        if (c.key.level > MAX_LEVEL ||
            (c.key.id >> (2 * c.key.level)) >= tarnic_coord::DIAMOND_COUNT)
            return platform::format("no cell of the grid: level {} id {:#x}", c.key.level,
                                    c.key.id);
    }
    return std::nullopt;
}

template <class E>
WqzType one_element(E value) {
    // A one-element column, since the reader takes the front of such a column for "created",
    // "fetched" and "bytes".
    return detail::column_value(std::vector<E>{value});
}

wqz::wqz_builder::WqzBuilder area_builder(const Area& a, bool share) {
    const std::size_t n = a.cells.size();
    std::vector<std::uint8_t> levels;
    std::vector<std::uint64_t> ids;
    std::vector<std::uint8_t> cov;
    levels.reserve(n);
    ids.reserve(n);
    cov.reserve(n * PLANE_SAMPLES);
    // The three columns stay parallel by index, one entry per cell; a plane held as one byte is
    // expanded to all 131072 bytes here.
    for (const auto& c : a.cells) {
        levels.push_back(c.key.level);
        ids.push_back(c.key.raw());
        c.cov.append_to(cov);
    }
    auto b = wqz::wqz_builder::WqzBuilder::create();
    // The reader keeps only the low byte of depth and clamps it to 8..14.
    b.add_section("area", {{"name", WqzType::x(a.name)},
                           {"created", one_element(a.created)},
                           {"depth", WqzType::size(Kind::u, a.depth)}});
    // In this section "depth" holds each cell's level; the tensor has one 131072-byte row per
    // cell.
    b.add_section("shape", {{"depth", detail::column_value(std::move(levels))},
                            {"cell", detail::column_value(std::move(ids))},
                            {"cov", WqzType::tensor(tensor::Tensor<std::uint8_t>::make(
                                        {n, PLANE_SAMPLES}, std::move(cov)))}});
    if (!share && a.download) {
        // Both fields go together, since the reader builds a download record only when it finds
        // both.
        b.add_section("device", {{"fetched", one_element(a.download->fetched)},
                                 {"bytes", one_element(a.download->bytes)}});
    }
    return b;
}

}  // namespace

std::expected<wqz::Bytes, std::string> Area::encode(bool share) const {
    // Checked before building, so a refused area never copies its planes.
    if (auto why = unwritable(*this)) return std::unexpected("area encode: " + *why);
    auto file = area_builder(*this, share).build();
    if (!file) return std::unexpected("area encode: " + quoted(file.error()));
    return platform::zstd::compress(*file, ZSTD_LEVEL);
}

}  // namespace tarnic_tiles::area
