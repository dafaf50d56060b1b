// Area files: a zstd-compressed wqz file with the sections "area", "shape" and "device".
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
// The coverage planes dominate an area file; the rest is a name and a few numbers.
constexpr std::size_t MAX_FILE_BYTES = MAX_CELLS * PLANE_SAMPLES + (std::size_t{1} << 20);

std::string quoted(std::string_view text) {
    std::string out;
    wqz::types::debug_text::append_quoted(out, text);
    return out;
}

std::optional<std::uint8_t> low_byte_of_unsigned(const WqzType& v) {
    if (v.kind == Kind::u) {
        if (auto s = v.size_value()) return static_cast<std::uint8_t>(*s & 0xFF);
    } else if (v.kind == Kind::u3) {
        if (auto* b = v.get_if<std::uint8_t>()) return *b;
    }
    return std::nullopt;
}

// Everything the walk over the file's fields gathers, before it becomes an Area.
struct Stored {
    std::string name;
    std::int64_t created = 0;
    std::uint8_t depth = MAX_DEPTH;
    std::vector<std::uint8_t> levels;
    std::vector<std::uint64_t> ids;
    std::vector<std::uint8_t> cov;
    std::optional<std::int64_t> fetched;
    std::optional<std::uint64_t> bytes;
};

// The values move out of the parsed field: the coverage planes are the bulk of the file and are
// never held twice.
void take_area_field(Stored& s, std::string_view field, WqzType& v) {
    if (field == "name") {
        if (auto* t = detail::text_value(&v)) s.name = *t;
    } else if (field == "created") {
        if (auto* c = detail::column<std::int64_t>(&v)) s.created = c->empty() ? 0 : c->front();
    } else if (field == "depth") {
        if (auto d = low_byte_of_unsigned(v)) s.depth = *d;
    }
}

// A later field of the right kind replaces an earlier one; one of another kind leaves it.
template <class E>
void take_into(std::vector<E>& out, WqzType& v) {
    if (auto taken = detail::take_column<E>(v)) out = std::move(*taken);
}

void take_shape_field(Stored& s, std::string_view field, WqzType& v) {
    if (field == "depth") {
        take_into(s.levels, v);
    } else if (field == "cell") {
        take_into(s.ids, v);
    } else if (field == "cov") {
        take_into(s.cov, v);
    }
}

void take_device_field(Stored& s, std::string_view field, const WqzType& v) {
    if (field == "fetched") {
        if (auto* c = detail::column<std::int64_t>(&v))
            s.fetched = c->empty() ? std::nullopt : std::optional(c->front());
    } else if (field == "bytes") {
        if (auto* c = detail::column<std::uint64_t>(&v))
            s.bytes = c->empty() ? std::nullopt : std::optional(c->front());
    }
}

[[nodiscard]] std::expected<std::vector<ShapeCell>, DecodeError> shape_cells(Stored& s) {
    const std::size_t n = std::min(s.levels.size(), s.ids.size());
    auto refuse = [](std::string text) {
        return std::unexpected(DecodeError{DecodeError::Kind::Shape, std::move(text)});
    };
    if (n > MAX_CELLS)
        return refuse(platform::format("area shape: {} cells, at most {}", n, MAX_CELLS));
    if (s.cov.size() / PLANE_SAMPLES < n)
        return refuse(
            platform::format("area shape: {} coverage bytes for {} cells", s.cov.size(), n));
    std::vector<ShapeCell> cells;
    cells.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t level = s.levels[i];
        const std::uint64_t raw = s.ids[i];
        // Every later step places the cell on the grid; a key outside it is refused here.
        if (level > MAX_LEVEL)
            return refuse(platform::format("area shape: cell {} has level {}", i, level));
        if ((raw >> 60) >= tarnic_coord::DIAMOND_COUNT)
            return refuse(platform::format("area shape: cell {} lies in diamond {}", i, raw >> 60));
        ShapeCell cell{{raw >> (60 - 2 * level), level}, CovCell{}};
        std::memcpy(cell.cov.bytes.data(), s.cov.data() + i * PLANE_SAMPLES, PLANE_SAMPLES);
        cells.push_back(std::move(cell));
    }
    return cells;
}

[[nodiscard]] std::expected<std::vector<wqz::file_format::WqzSection>, DecodeError> read_sections(
    std::span<const std::uint8_t> file) {
    using wqz::file_format::WqzHeader;
    auto plain = platform::zstd::decompress(file, MAX_FILE_BYTES);
    if (!plain) return std::unexpected(DecodeError{DecodeError::Kind::Unpack, plain.error()});
    auto header = WqzHeader::decode(*plain);
    if (!header)
        return std::unexpected(
            DecodeError{DecodeError::Kind::Header, "area header: " + quoted(header.error())});
    auto sections = header->header.sections(*plain, header->header_end);
    if (!sections)
        return std::unexpected(
            DecodeError{DecodeError::Kind::Sections, "area sections: " + quoted(sections.error())});
    return std::move(*sections);
}

// Keys and planes that the reader would refuse, or could not fit into one file.
std::optional<std::string> unwritable(const Area& a) {
    if (a.cells.size() > MAX_CELLS)
        return platform::format("{} cells, at most {}", a.cells.size(), MAX_CELLS);
    for (const auto& c : a.cells) {
        if (c.key.level > MAX_LEVEL ||
            (c.key.id >> (2 * c.key.level)) >= tarnic_coord::DIAMOND_COUNT)
            return platform::format("no cell of the grid: level {} id {:#x}", c.key.level,
                                    c.key.id);
        if (c.cov.bytes.size() != PLANE_SAMPLES)
            return platform::format("coverage plane of {} bytes", c.cov.bytes.size());
    }
    return std::nullopt;
}

template <class E>
WqzType one_element(E value) {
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
    for (const auto& c : a.cells) {
        levels.push_back(c.key.level);
        ids.push_back(c.key.raw());
        cov.insert(cov.end(), c.cov.bytes.begin(), c.cov.bytes.end());
    }
    auto b = wqz::wqz_builder::WqzBuilder::create();
    b.add_section("area", {{"name", WqzType::x(a.name)},
                           {"created", one_element(a.created)},
                           {"depth", WqzType::size(Kind::u, a.depth)}});
    b.add_section("shape", {{"depth", detail::column_value(std::move(levels))},
                            {"cell", detail::column_value(std::move(ids))},
                            {"cov", WqzType::tensor(tensor::Tensor<std::uint8_t>::make(
                                        {n, PLANE_SAMPLES}, std::move(cov)))}});
    if (!share && a.download) {
        b.add_section("device", {{"fetched", one_element(a.download->fetched)},
                                 {"bytes", one_element(a.download->bytes)}});
    }
    return b;
}

}  // namespace

std::expected<Area, DecodeError> Area::decode(std::span<const std::uint8_t> file) {
    auto sections = read_sections(file);
    if (!sections) return std::unexpected(std::move(sections.error()));
    Stored s;
    for (auto& section : *sections) {
        for (auto& field : section.fields) {
            if (field.values.empty()) continue;
            WqzType& v = field.values.front();
            if (section.name == "area") take_area_field(s, field.name, v);
            if (section.name == "shape") take_shape_field(s, field.name, v);
            if (section.name == "device") take_device_field(s, field.name, v);
        }
    }
    sections->clear();
    auto cells = shape_cells(s);
    if (!cells) return std::unexpected(std::move(cells.error()));
    Area a;
    a.name = std::move(s.name);
    a.created = s.created;
    a.depth = std::clamp(s.depth, MIN_DEPTH, MAX_DEPTH);
    a.cells = std::move(*cells);
    if (s.fetched && s.bytes) a.download = Download{*s.fetched, *s.bytes};
    return a;
}

std::expected<wqz::Bytes, std::string> Area::encode(bool share) const {
    if (auto why = unwritable(*this)) return std::unexpected("area encode: " + *why);
    auto file = area_builder(*this, share).build();
    if (!file) return std::unexpected("area encode: " + quoted(file.error()));
    return platform::zstd::compress(*file, ZSTD_LEVEL);
}

}  // namespace tarnic_tiles::area
