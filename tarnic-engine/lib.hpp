#pragma once
// The map engine: colour encoding, relief lighting, themes and layer switches.
#include "tarnic-engine/camera.hpp"
#include "tarnic-engine/colour.hpp"
#include "tarnic-engine/layer_mask.hpp"
#include "tarnic-engine/sh.hpp"
#include "tarnic-engine/theme.hpp"
