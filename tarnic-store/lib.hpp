#pragma once
// The tarnic-store umbrella: the application's records in the device vault (record keys, the
// device key and the saved view).
#include "tarnic-store/keys.hpp"
#include "tarnic-store/store.hpp"
#include "tarnic-store/themes.hpp"
