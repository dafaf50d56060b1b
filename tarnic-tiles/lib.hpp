#pragma once
// The tarnic-tiles umbrella: map cells (keys, names, texel geometry) and the planes they carry.
#include "tarnic-tiles/cell_key.hpp"
#include "tarnic-tiles/planes.hpp"
#include "tarnic-tiles/tri_order.hpp"
