#pragma once
// The tarnic-store umbrella: the application's records in the device vault (record keys, the
// device key, the saved view, the cell cache and the themes).
#include "tarnic-store/cells.hpp"
#include "tarnic-store/keys.hpp"
#include "tarnic-store/store.hpp"
#include "tarnic-store/themes.hpp"
