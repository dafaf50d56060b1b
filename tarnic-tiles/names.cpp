// The "name" section: kind, rank, text and ref columns and the line and area planes.
#include "tarnic-tiles/names.hpp"

#include "tarnic-tiles/detail/columns.hpp"
#include "tarnic-tiles/lib.hpp"

namespace tarnic_tiles::names {
namespace {

using detail::column;

// Ranks are 32-bit; byte and 16-bit tensors are widened. A one-dimensional 16-bit column comes
// back in the vector form, which is not taken: files of that form were never readable.
std::optional<std::vector<std::uint32_t>> ranks(const wqz::WqzType* v) {
    // The 32-bit form is accepted as either a tensor or a vector. column already returns nullptr
    // for a null value, so the null check can follow it.
    if (const auto* wide = column<std::uint32_t>(v)) return *wide;
    if (v == nullptr) return std::nullopt;
    if (v->kind == wqz::Kind::t_u3) {
        if (const auto* t = v->tensor_if<std::uint8_t>())
            return std::vector<std::uint32_t>(t->data.begin(), t->data.end());
    }
    if (v->kind == wqz::Kind::t_u4) {
        if (const auto* t = v->tensor_if<std::uint16_t>())
            return std::vector<std::uint32_t>(t->data.begin(), t->data.end());
    }
    return std::nullopt;
}

const Named* entry(const std::vector<Named>& names, const std::vector<std::uint16_t>& plane,
                   std::size_t triangle) {
    // Plane numbers count from 1, so number n is names[n - 1]. A 0, a triangle past the plane, or
    // any triangle of an empty plane gives nullptr.
    if (triangle >= plane.size() || plane[triangle] == 0) return nullptr;
    return &names[plane[triangle] - 1u];
}

}  // namespace

std::optional<NameCell> NameCell::decode(const FieldMap& fields) {
    // An empty map stands for an absent section.
    if (fields.empty()) return std::nullopt;
    const auto* kinds = column<std::uint8_t>(first_value(fields, "kind"));
    if (kinds == nullptr) return std::nullopt;
    const std::size_t n = kinds->size();
    const auto rank = ranks(first_value(fields, "rank"));
    if (!rank) return std::nullopt;
    // A missing text or ref column becomes an empty list, which passes the count check only when
    // there are no names.
    auto texts =
        detail::text_entries(first_value(fields, "text")).value_or(std::vector<std::string>{});
    auto refs =
        detail::text_entries(first_value(fields, "ref")).value_or(std::vector<std::string>{});
    if (rank->size() != n || texts.size() != n || refs.size() != n) return std::nullopt;
    NameCell cell;
    cell.names.resize(n);
    for (std::size_t i = 0; i < n; ++i)
        cell.names[i] = Named{std::move(texts[i]), std::move(refs[i]), (*rank)[i], (*kinds)[i]};
    // A missing or malformed plane becomes empty. An empty plane passes indexes_within, and every
    // lookup on it gives nullptr.
    cell.line = detail::index_plane(first_value(fields, "line"));
    cell.area = detail::index_plane(first_value(fields, "area"));
    // This bound lets entry index names without further checks.
    if (!detail::indexes_within(cell.line, n) || !detail::indexes_within(cell.area, n))
        return std::nullopt;
    return cell;
}

std::optional<wqz::file_format::WqzSection> NameCell::section() const {
    // No section is written for an empty list. The columns are parallel, with one element per
    // name. A plane is written only at full size, so a plane of any other length is dropped and
    // reads back empty.
    if (names.empty()) return std::nullopt;
    std::vector<std::uint8_t> kinds;
    std::vector<std::uint32_t> ranks;
    detail::TextColumn texts;
    detail::TextColumn refs;
    for (const auto& n : names) {
        kinds.push_back(n.kind);
        ranks.push_back(n.rank);
        texts.add(n.text);
        refs.add(n.ref);
    }
    auto s = wqz::file_format::WqzSection::create("name");
    s.add_field("kind", detail::column_value(std::move(kinds)));
    s.add_field("rank", detail::column_value(std::move(ranks)));
    s.add_field("text", texts.value());
    s.add_field("ref", refs.value());
    if (line.size() == PLANE_SAMPLES)
        s.add_field("line", detail::index_plane_value(line, names.size()));
    if (area.size() == PLANE_SAMPLES)
        s.add_field("area", detail::index_plane_value(area, names.size()));
    return s;
}

const Named* NameCell::area_at(std::size_t triangle) const {
    return entry(names, area, triangle);
}

const Named* NameCell::line_at(std::size_t triangle) const {
    return entry(names, line, triangle);
}

}  // namespace tarnic_tiles::names
