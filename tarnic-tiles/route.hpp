#pragma once
// The route part of a cell: the ways (roads, tracks, paths) that cross it and, per triangle,
// which ways pass, where junctions are and in which direction a way runs. The router asks about
// single triangles in its inner loop, so every look-up is a plane index or a bisection and none
// allocates. A decoded route cell is never changed and may be read from any thread.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tarnic-tiles/field_map.hpp"
#include "wqz/file_format.hpp"

namespace tarnic_tiles::route {

struct Way {
    std::uint64_t osm = 0;    // the same in every cell the way crosses
    std::uint8_t class_ = 0;  // stored as "class"
    std::uint8_t uses = 0;    // bit flags of who may use the way
    std::uint8_t speed = 0;   // km/h; 0 when not given
    std::int8_t oneway = 0;
    std::int8_t layer = 0;
    std::string name;

    bool operator==(const Way&) const = default;
};

// A further way through a triangle, beyond the one in the way plane.
struct Stacked {
    std::uint32_t triangle = 0;
    std::uint16_t way = 0;
    bool operator==(const Stacked&) const = default;
};

// The direction of a way through a triangle: angle / 256 of a full turn from the texel grid's
// x axis toward its y axis.
struct Heading {
    std::uint32_t triangle = 0;
    std::uint16_t way = 0;
    std::uint8_t angle = 0;
    bool operator==(const Heading&) const = default;
};

// The way numbers through one triangle: the way plane's entry first, when there is one, then
// the stacked ways in stored order. A view into the cell; it allocates nothing.
class WaysAt {
  public:
    class iterator {
      public:
        using value_type = std::uint16_t;
        using difference_type = std::ptrdiff_t;

        iterator() = default;
        iterator(std::uint16_t first, const Stacked* next) : first_(first), next_(next) {}
        std::uint16_t operator*() const { return first_ != 0 ? first_ : next_->way; }
        iterator& operator++() {
            if (first_ != 0) {
                first_ = 0;
            } else {
                ++next_;
            }
            return *this;
        }
        iterator operator++(int) {
            auto old = *this;
            ++*this;
            return old;
        }
        bool operator==(const iterator&) const = default;

      private:
        std::uint16_t first_ = 0;  // the plane's way, until it has been visited
        const Stacked* next_ = nullptr;
    };

    WaysAt(std::uint16_t plane_way, std::span<const Stacked> stacked)
        : plane_way_(plane_way), stacked_(stacked) {}
    iterator begin() const { return {plane_way_, stacked_.data()}; }
    iterator end() const { return {0, stacked_.data() + stacked_.size()}; }
    std::size_t size() const { return (plane_way_ != 0 ? 1 : 0) + stacked_.size(); }
    bool empty() const { return size() == 0; }

  private:
    std::uint16_t plane_way_ = 0;
    std::span<const Stacked> stacked_;
};

// Way numbers count from 1 into `ways`; 0 means none. Every way number of a decoded cell names
// a way of its list. Triangles are memory-order plane indices; the three lists are sorted by
// triangle (reading trusts the file for that: unsorted lists give arbitrary answers, never
// out-of-range reads).
struct RouteCell {
    std::vector<Way> ways;
    std::vector<std::uint16_t> way_plane;  // 131072 entries, or empty
    std::vector<Stacked> stack;
    std::vector<Heading> headings;
    std::vector<std::uint32_t> joins;  // junction triangles

    // nullopt when "osm" is missing or not a u64 column, the way columns disagree in length, or
    // a way number names no way of the list.
    static std::optional<RouteCell> decode(const FieldMap& fields);
    // The section "route"; nullopt for a cell without ways.
    std::optional<wqz::file_format::WqzSection> section() const;

    WaysAt ways_at(std::uint32_t triangle) const;
    bool is_join(std::uint32_t triangle) const;
    // The way's direction through the triangle in radians, [0, 2 pi).
    std::optional<float> direction(std::uint32_t triangle, std::uint16_t way) const;

    bool operator==(const RouteCell&) const = default;
};

// An angle byte in radians: a / 256 of a full turn, in single precision as the router uses it.
float angle_radians(std::uint8_t angle);

}  // namespace tarnic_tiles::route

static_assert(std::forward_iterator<tarnic_tiles::route::WaysAt::iterator>);
