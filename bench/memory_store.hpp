// The encrypted flat store over an in-memory vault pair, for the store benchmarks.
#pragma once

#include <cstdlib>
#include <memory>

#include "corvanta/testing/devices.hpp"
#include "corvanta/vault.hpp"
#include "sabo/flat_storage.hpp"

namespace bench {

inline std::unique_ptr<sabo::FlatStorage> memory_store() {
    using corvanta::testing::MemDev;
    auto v = corvanta::Vault::open(
        corvanta::Mirror(std::make_unique<MemDev>(4352), std::make_unique<MemDev>(4352)), 8, 0,
        false);
    if (!v) std::abort();
    auto store = sabo::FlatStorage::start("tarnic", lumo::DeviceKey{1},
                                          std::make_unique<sabo::OwnedVault>(std::move(*v)), true);
    if (!store) std::abort();
    return std::move(*store);
}

}  // namespace bench
