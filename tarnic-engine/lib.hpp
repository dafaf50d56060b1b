#pragma once
// The map engine: the map view, camera, colour encoding, relief lighting, themes, layer switches,
// the frame renderer and the cell residency.
#include "tarnic-engine/camera.hpp"
#include "tarnic-engine/colour.hpp"
#include "tarnic-engine/layer_mask.hpp"
#include "tarnic-engine/map_core.hpp"
#include "tarnic-engine/raster/frame.hpp"
#include "tarnic-engine/residency.hpp"
#include "tarnic-engine/sh.hpp"
#include "tarnic-engine/theme.hpp"
