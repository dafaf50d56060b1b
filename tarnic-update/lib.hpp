#pragma once
// The tarnic-update umbrella: manifests, build files and the updater.
#include "tarnic-update/build_file.hpp"
#include "tarnic-update/manifest.hpp"
#include "tarnic-update/updater.hpp"
