#pragma once
// The tarnic-update umbrella: manifests, build files, the updater and the restart.
#include "tarnic-update/build_file.hpp"
#include "tarnic-update/manifest.hpp"
#include "tarnic-update/restart.hpp"
#include "tarnic-update/updater.hpp"
