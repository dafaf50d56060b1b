#pragma once
// Device vault naming: the key-derivation contexts and the vault's one-way name.
#include "lumo/naming.hpp"
