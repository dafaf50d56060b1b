#pragma once
// Geometry helpers of the host shell.

namespace vellum::geom {

// Zoom factor of a signed number of keyboard or wheel steps. Negative steps (and -0.0) use
// 1.03125^steps, the others 0.96875^-steps, so zooming out and back in do not cancel exactly.
double zoom_step_factor(double steps);

}  // namespace vellum::geom
