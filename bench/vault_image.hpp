// The vault benchmarks build their vault in memory, where it takes seconds instead of minutes of
// durable commits, then write that one image to both files of the store.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "corvanta/block.hpp"
#include "corvanta/testing/devices.hpp"
#include "sabo/paths.hpp"

namespace bench {

inline void write_vault_image(corvanta::testing::MemDev& image, const sabo::VaultPaths& paths) {
    for (const auto* path : {&paths.primary, &paths.mirror}) {
        std::filesystem::create_directories(path->parent_path());
        std::ofstream file(*path, std::ios::binary | std::ios::trunc);
        for (std::uint64_t i = 0; i < image.blocks(); ++i)
            file.write(reinterpret_cast<const char*>(image.at(i).data()), corvanta::BLOCK_SIZE);
        if (!file) std::abort();
    }
}

}  // namespace bench
