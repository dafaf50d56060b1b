// The "route" section: way columns, the way plane and the stack, junction and direction lists.
#include "tarnic-tiles/route.hpp"

#include <algorithm>

#include "tarnic-tiles/cell.hpp"
#include "tarnic-tiles/detail/columns.hpp"
#include "tarnic-tiles/lib.hpp"

namespace tarnic_tiles::route {
namespace {

using detail::column;
using detail::column_value;

// A u8 column; a missing field or another kind is an empty column, not an error.
std::vector<std::uint8_t> bytes_column(const FieldMap& fields, std::string_view name) {
    // Returns a copy of the column, so the result does not depend on the field map staying alive.
    const auto* c = column<std::uint8_t>(first_value(fields, name));
    return c ? *c : std::vector<std::uint8_t>{};
}

// The same rule for u32 columns, which hold the triangle lists "stack", "dir" and "join".
std::vector<std::uint32_t> triangles_column(const FieldMap& fields, std::string_view name) {
    const auto* c = column<std::uint32_t>(first_value(fields, name));
    return c ? *c : std::vector<std::uint32_t>{};
}

// Reads through raw_u16 rather than a typed column, so narrower columns are taken too: the tests
// store "stackway" as u8 {2, 1} and get ways 2 and 1. A missing field, or one raw_u16 refuses,
// gives an empty list.
std::vector<std::uint16_t> numbers_column(const FieldMap& fields, std::string_view name) {
    const auto* v = first_value(fields, name);
    auto numbers = v ? raw_u16(*v) : std::nullopt;
    return numbers ? std::move(*numbers) : std::vector<std::uint16_t>{};
}

// "osm" fixes the way count n, and every other way column must have exactly n entries. A missing
// u8 column reads as empty, so it passes only when n is 0.
std::optional<std::vector<Way>> read_ways(const FieldMap& fields) {
    const auto* osm = column<std::uint64_t>(first_value(fields, "osm"));
    if (osm == nullptr) return std::nullopt;
    const std::size_t n = osm->size();
    const auto class_ = bytes_column(fields, "class");
    const auto uses = bytes_column(fields, "uses");
    const auto speed = bytes_column(fields, "speed");
    const auto oneway = bytes_column(fields, "oneway");
    const auto layer = bytes_column(fields, "layer");
    // With no "name" field, n empty names stand in so the length check passes. A present text
    // gives one entry per line, and an empty text is one entry.
    auto names =
        detail::text_entries(first_value(fields, "name")).value_or(std::vector<std::string>(n));
    // For example, osm {11, 12} with class {1} fails because 1 != 2.
    for (std::size_t size :
         {class_.size(), uses.size(), speed.size(), oneway.size(), layer.size(), names.size()})
        if (size != n) return std::nullopt;
    std::vector<Way> ways(n);
    for (std::size_t i = 0; i < n; ++i) {
        ways[i] = Way{(*osm)[i],
                      class_[i],
                      uses[i],
                      speed[i],
                      static_cast<std::int8_t>(static_cast<std::uint8_t>(oneway[i] - 1)),
                      static_cast<std::int8_t>(static_cast<std::uint8_t>(layer[i] ^ 0x80)),
                      std::move(names[i])};
    }
    return ways;
}

// Bisects on the triangle member for the first entry whose triangle is not below the one asked, or
// end. The list must be sorted by triangle, and callers must still check that the entry's triangle
// matches.
template <class T>
auto from_triangle(const std::vector<T>& list, std::uint32_t triangle) {
    return std::ranges::lower_bound(list, triangle, {}, &T::triangle);
}

}  // namespace

// A / 256 of a full turn (0.00390625 is 1/256, and the second factor is 2 pi in float). 64 gives
// 1.5707964, and 255 gives 6.2586417, so the result stays below 2 pi.
float angle_radians(std::uint8_t angle) {
    return static_cast<float>(angle) * 0.00390625f * 6.2831855f;
}

// An empty map is refused outright, before any column is looked at.
std::optional<RouteCell> RouteCell::decode(const FieldMap& fields) {
    if (fields.empty()) return std::nullopt;
    auto ways = read_ways(fields);
    if (!ways) return std::nullopt;
    RouteCell cell;
    cell.ways = std::move(*ways);
    // A missing plane, one of the wrong length or a u32 column gives an empty plane here, not a
    // failure; the tests show both of the last two cases.
    cell.way_plane = detail::index_plane(first_value(fields, "way"));

    const auto stack = triangles_column(fields, "stack");
    const auto stack_ways = numbers_column(fields, "stackway");
    // Columns of different lengths are cut to the shorter one rather than refused: 3 triangles
    // with 2 way numbers give 2 entries.
    cell.stack.resize(std::min(stack.size(), stack_ways.size()));
    for (std::size_t i = 0; i < cell.stack.size(); ++i)
        cell.stack[i] = {stack[i], stack_ways[i]};

    const auto dir = triangles_column(fields, "dir");
    const auto dir_ways = numbers_column(fields, "dirway");
    const auto angles = bytes_column(fields, "dirangle");
    // The same cut over three columns: 2 triangles, 2 ways and 1 angle give the single heading {1,
    // 1, 7}.
    cell.headings.resize(std::min({dir.size(), dir_ways.size(), angles.size()}));
    for (std::size_t i = 0; i < cell.headings.size(); ++i)
        cell.headings[i] = {dir[i], dir_ways[i], angles[i]};

    // Copied as stored; is_join bisects this list, so it must be sorted.
    cell.joins = triangles_column(fields, "join");

    // The router indexes the way list by these numbers: one that names no way (or, in the
    // stack, way 0, which names none) would send it past the list.
    const std::size_t n = cell.ways.size();
    // With two ways, a plane entry of 2 passes and 3 fails.
    if (!detail::indexes_within(cell.way_plane, n)) return std::nullopt;
    if (!std::ranges::all_of(cell.stack,
                             [&](const Stacked& s) { return s.way >= 1 && s.way <= n; }))
        return std::nullopt;
    // Unlike the stack, a heading may carry way 0; only numbers above n are refused.
    if (!std::ranges::all_of(cell.headings, [&](const Heading& h) { return h.way <= n; }))
        return std::nullopt;
    return cell;
}

// Fields are added in a fixed order: the plane, the seven way columns, then stack, join and
// direction lists. The tests check that order.
std::optional<wqz::file_format::WqzSection> RouteCell::section() const {
    if (ways.empty()) return std::nullopt;
    auto s = wqz::file_format::WqzSection::create("route");
    // A cell read without a usable plane has none to write; the reader takes a missing "way"
    // as that same empty plane.
    if (way_plane.size() == PLANE_SAMPLES)
        s.add_field("way", detail::index_plane_value(way_plane, ways.size()));
    std::vector<std::uint64_t> osm;
    std::vector<std::uint8_t> class_, uses, speed, oneway, layer;
    detail::TextColumn names;
    for (const auto& w : ways) {
        osm.push_back(w.osm);
        class_.push_back(w.class_);
        uses.push_back(w.uses);
        speed.push_back(w.speed);
        // Inverse of decode's offset: -1 becomes 255 as u8, and adding one wraps it to 0, so -1, 0
        // and 1 give 0, 1 and 2.
        oneway.push_back(static_cast<std::uint8_t>(static_cast<std::uint8_t>(w.oneway) + 1));
        layer.push_back(static_cast<std::uint8_t>(static_cast<std::uint8_t>(w.layer) ^ 0x80));
        // Names are joined into one text. The tests show each \n or \r inside a name turned into a
        // space, so "Old\nMill\r\nLane" reads back as "Old Mill  Lane".
        names.add(w.name);
    }
    s.add_field("osm", column_value(std::move(osm)));
    s.add_field("class", column_value(std::move(class_)));
    s.add_field("uses", column_value(std::move(uses)));
    s.add_field("speed", column_value(std::move(speed)));
    s.add_field("oneway", column_value(std::move(oneway)));
    s.add_field("layer", column_value(std::move(layer)));
    s.add_field("name", names.value());
    // Empty lists are left out, and decode reads a missing list as empty, so they round-trip.
    if (!stack.empty()) {
        std::vector<std::uint32_t> triangles;
        std::vector<std::uint16_t> numbers;
        for (const auto& e : stack) {
            triangles.push_back(e.triangle);
            numbers.push_back(e.way);
        }
        s.add_field("stack", column_value(std::move(triangles)));
        s.add_field("stackway", column_value(std::move(numbers)));
    }
    if (!joins.empty()) s.add_field("join", column_value(joins));
    if (!headings.empty()) {
        std::vector<std::uint32_t> triangles;
        std::vector<std::uint16_t> numbers;
        std::vector<std::uint8_t> angles;
        for (const auto& h : headings) {
            triangles.push_back(h.triangle);
            numbers.push_back(h.way);
            angles.push_back(h.angle);
        }
        s.add_field("dir", column_value(std::move(triangles)));
        s.add_field("dirway", column_value(std::move(numbers)));
        s.add_field("dirangle", column_value(std::move(angles)));
    }
    return s;
}

// Gives the plane's way and the run of stack entries for the triangle, as a span into `stack` that
// is valid only while that vector is unchanged. For triangle 513 of the test cell: plane way 2,
// then stacked 3 and 1.
WaysAt RouteCell::ways_at(std::uint32_t triangle) const {
    // A triangle past the plane, including any triangle when the plane is empty, has no plane way.
    const std::uint16_t plane_way = triangle < way_plane.size() ? way_plane[triangle] : 0;
    const auto first = from_triangle(stack, triangle);
    auto last = first;
    // Entries for one triangle sit together in the sorted list, so a forward scan from the
    // bisection finds them all.
    while (last != stack.end() && last->triangle == triangle)
        ++last;
    return {plane_way, std::span<const Stacked>(first, last)};
}

// An empty list gives false for every triangle.
bool RouteCell::is_join(std::uint32_t triangle) const {
    return std::ranges::binary_search(joins, triangle);
}

// Scans that triangle's headings for the way; the first match wins, and a way with no heading
// there gives nullopt.
std::optional<float> RouteCell::direction(std::uint32_t triangle, std::uint16_t way) const {
    for (auto it = from_triangle(headings, triangle);
         it != headings.end() && it->triangle == triangle; ++it) {
        if (it->way == way) return angle_radians(it->angle);
    }
    return std::nullopt;
}

}  // namespace tarnic_tiles::route
