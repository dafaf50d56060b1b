#pragma once
// The cell residency: where map cells come from (directory, tile endpoint, tiered cache) and which
// of them are held in memory for the frames.
#include "tarnic-engine/residency/cell_store.hpp"
#include "tarnic-engine/residency/dir_store.hpp"
#include "tarnic-engine/residency/entry.hpp"
#include "tarnic-engine/residency/http_store.hpp"
#include "tarnic-engine/residency/loader.hpp"
#include "tarnic-engine/residency/memory_cache.hpp"
#include "tarnic-engine/residency/residency.hpp"
#include "tarnic-engine/residency/tiered_store.hpp"
