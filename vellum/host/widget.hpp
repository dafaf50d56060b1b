#pragma once
// Hit ids of widgets: 16-bit values handed out in order, 0 meaning no widget.
#include <cstdint>

#include "vellum/paint/canvas.hpp"

namespace vellum::host::widget {

// Increases the counter and returns its new value, so the first id is 1. Ends the calling thread
// when all 65535 ids are taken.
HitId next_id(std::uint16_t& counter);

}  // namespace vellum::host::widget
