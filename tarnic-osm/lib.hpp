#pragma once
// The map features that cells name: kinds, names and labels.
#include "tarnic-osm/names.hpp"
