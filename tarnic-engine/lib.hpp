#pragma once
// The map engine: the map view, camera, colour encoding, relief lighting, themes, layer switches,
// the frame renderer and the cell residency.
#include "tarnic-engine/camera.hpp"
#include "tarnic-engine/colour.hpp"
#include "tarnic-engine/map_core.hpp"
#include "tarnic-engine/raster/frame.hpp"
#include "tarnic-engine/raster/layer_mask.hpp"
#include "tarnic-engine/residency/cell_store.hpp"
#include "tarnic-engine/residency/dir_store.hpp"
#include "tarnic-engine/residency/entry.hpp"
#include "tarnic-engine/residency/http_store.hpp"
#include "tarnic-engine/residency/loader.hpp"
#include "tarnic-engine/residency/memory_cache.hpp"
#include "tarnic-engine/residency/residency.hpp"
#include "tarnic-engine/residency/tiered_store.hpp"
#include "tarnic-engine/sh.hpp"
#include "tarnic-engine/theme.hpp"
