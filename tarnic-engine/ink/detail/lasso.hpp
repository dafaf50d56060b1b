#pragma once
// The lasso polygon's fill by rows (even-odd rule), shared by the selection and its preview.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tarnic_engine::ink::detail {

using Point = std::array<double, 2>;

// Where the closed polygon's edges cross the row at height sy, ascending; taken in pairs they
// are the spans inside the polygon (a last unpaired crossing is ignored).
void crossings(std::span<const Point> points, double sy, std::vector<double>& out);

// The first and last pixel rows (0..h - 1) the points' heights reach; none for h = 0, when
// every height is NaN, or when the points lie wholly outside the rows.
struct Rows {
    std::uint64_t first = 0, last = 0;
};
std::optional<Rows> rows_of(std::span<const Point> points, std::uint64_t h);

// round(v) (halves away from zero) clamped into [lo, hi].
std::uint64_t clamp_round(double v, std::uint64_t lo, std::uint64_t hi);

}  // namespace tarnic_engine::ink::detail
