#pragma once
// The encrypted flat record store of a device vault: naming of the vault files, the store and
// its librarian thread.
#include "sabo/error.hpp"
#include "sabo/flat_storage.hpp"
#include "sabo/librarian.hpp"
#include "sabo/log_sink.hpp"
#include "sabo/paths.hpp"
#include "sabo/read_cache.hpp"
#include "sabo/repairs.hpp"
#include "sabo/sealing.hpp"
