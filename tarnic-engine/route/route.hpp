#pragma once
// Routes on foot, by bicycle and by car over the ways baked into level-14 cells: an A* search
// over (triangle, way) states with a travel-time model per mode, named steps with turn words, and
// time and climb from elevations for the bicycle and foot.
//
// Positions are triangles of the level-22 texel lattice of one diamond (a level-14 cell's
// texels); a search never leaves the diamond of its ends.
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tarnic-engine/residency/cell_store.hpp"
#include "tarnic-tiles/route.hpp"

namespace tarnic_engine::route {

using tarnic_tiles::route::RouteCell;
using tarnic_tiles::route::Way;

inline constexpr std::uint8_t CAR = 0, BIKE = 1, FOOT = 2;
// The travel mode byte of a map without one.
inline constexpr std::uint8_t NO_TRAVEL = 255;

struct Mode {
    std::string_view name;  // "Car", "Bike", "Foot"
    double top;             // m/s: the heuristic's speed
    double approach;        // m/s off the ways, to and from the ends
    std::uint8_t use_bit;   // the `uses` bit that opens a way to the mode
    double transfer;        // seconds to change ways at a junction
};
// Modes 0 to 2; a larger byte is a programming error (platform::fatal).
const Mode& mode_of(std::uint8_t mode);

bool allowed(const Way& way, std::uint8_t mode);
// Metres per second on the way.
double way_speed(const Way& way, std::uint8_t mode);

inline constexpr std::uint32_t LATTICE_MAX = (1u << 22) - 1;
// Metres of one texel edge at level 22.
inline constexpr double TEXEL_METRES = 1.6818046569824219;

// A triangle of the level-22 lattice.
struct T {
    std::uint32_t x = 0, y = 0;
    std::uint8_t diamond = 0, t = 0;

    static T from_lat_lon(double lat, double lon);
    // The level-14 cell id holding the triangle, and its index in that cell's planes.
    std::uint64_t cell_id() const;
    std::uint32_t triangle() const;
    double cx() const { return x + (t != 0 ? 2.0 / 3.0 : 1.0 / 3.0); }
    double cy() const { return y + (t != 0 ? 2.0 / 3.0 : 1.0 / 3.0); }
    tarnic_coord::LatLon lat_lon() const;

    bool operator==(const T&) const = default;
};

// Metres between two centroids of the lattice (inline: the search takes it for every step).
inline double lattice_distance(double dx, double dy) {
    const double q = dx * dx + dy * dy + dx * dy;
    return std::sqrt(0.0 < q ? q : 0.0) * TEXEL_METRES;
}
double lattice_distance(const T& a, const T& b);

namespace detail {
struct WaysIndex;
}

// The route cells one search reads, each fetched and decoded once; cells that are missing, fail
// to read or do not decode count as cells without ways.
class Cells {
  public:
    explicit Cells(std::shared_ptr<residency::CellStore> store) : store_(std::move(store)) {}
    const RouteCell* get(std::uint64_t cell_id);
    // The search's index of the cell's ways, made when the cell was decoded; none with the cell.
    const detail::WaysIndex* index(std::uint64_t cell_id);
    struct Decoded {
        std::shared_ptr<const RouteCell> cell;
        std::shared_ptr<const detail::WaysIndex> index;
    };
    // The way numbers at the triangle and the cell they count in; an empty range and no cell
    // when the triangle's cell has no ways.
    struct At {
        const RouteCell* cell = nullptr;
        tarnic_tiles::route::WaysAt ways{0, {}};
    };
    At ways(const T& p);
    std::size_t size() const { return cells_.size(); }
    const std::shared_ptr<residency::CellStore>& store() const { return store_; }

  private:
    std::shared_ptr<residency::CellStore> store_;
    const Decoded& entry(std::uint64_t cell_id);

    std::unordered_map<std::uint64_t, Decoded> cells_;
};

struct Candidate {
    T at;
    std::uint64_t way = 0;
    double distance = 0;  // metres from the position's centroid
};
// The usable ways nearest to a position: square shells of texels around it until one more shell
// could not hold a nearer way (at most 200 shells out).
std::vector<Candidate> snap(Cells& cells, const T& p, std::uint8_t mode);

struct Step {
    std::string name;  // empty for a way without one
    std::string word;  // "Start", "Continue onto", "Turn right onto", "Turn left onto"
    double at = 0;     // metres from the start
};

struct Route {
    std::vector<tarnic_coord::LatLon> points;  // start, every path triangle, destination
    std::vector<Step> steps;
    double distance = 0;  // metres
    double time = 0;      // seconds
    double climb = 0;     // metres of ascent
    std::uint8_t mode = CAR;
};

// The states a search may create before it gives up.
inline constexpr std::size_t STATE_LIMIT = 6'000'000;

struct FindOptions {
    // Read at every step of the search: once set, the search ends with an error.
    const std::atomic<bool>* cancel = nullptr;
    std::size_t state_limit = STATE_LIMIT;
};

// The quickest route from one point to another for the mode, or why there is none.
[[nodiscard]] std::expected<Route, std::string> find(std::shared_ptr<residency::CellStore> store,
                                                     std::uint8_t mode, double from_lat,
                                                     double from_lon, double to_lat, double to_lon,
                                                     const FindOptions& options = {});

// The path indices whose elevations time a bicycle or foot route: every sixth, then the last.
std::vector<std::size_t> climb_samples(std::size_t path_length);
// The word for a turn of `angle` degrees (left positive).
std::string_view turn_word(double angle);
// The message lines of a route: the summary, then steps 2 to 5.
std::vector<std::string> route_lines(const Route& r);

}  // namespace tarnic_engine::route
