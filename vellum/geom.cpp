/*
 * Computes a zoom factor from signed steps; signbit sends -0.0 down the negative-steps branch.
 */
#include "vellum/geom.hpp"

#include <cmath>

namespace vellum::geom {

double zoom_step_factor(double steps) {
    if (std::signbit(steps)) return std::pow(1.03125, steps);
    return std::pow(0.96875, -steps);
}

}  // namespace vellum::geom
