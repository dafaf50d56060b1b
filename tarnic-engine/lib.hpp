#pragma once
// The map engine: colour encoding, relief lighting, themes, layer switches and the cell residency.
#include "tarnic-engine/camera.hpp"
#include "tarnic-engine/colour.hpp"
#include "tarnic-engine/layer_mask.hpp"
#include "tarnic-engine/residency.hpp"
#include "tarnic-engine/sh.hpp"
#include "tarnic-engine/theme.hpp"
