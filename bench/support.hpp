// Helpers that several benchmark programs share: where their files go and the record keys the
// stores are written with.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/core/format.hpp"
#include "wqz/base.hpp"

namespace bench {

// A folder for a benchmark's files on a real disk: under $TARNIC_BENCH_DIR when set (to measure
// another disk), else the system's temporary folder.
inline std::filesystem::path bench_dir(std::string_view name) {
    const char* dir = std::getenv("TARNIC_BENCH_DIR");
    return std::filesystem::path(dir && *dir ? dir
                                             : std::filesystem::temp_directory_path().string()) /
           name;
}

// The names of the records the store benchmarks write, as text and as a record key.
inline std::string record_name(std::uint64_t i) {
    return platform::format("record/{}", i);
}

inline wqz::Bytes record_key(std::uint64_t i) {
    const std::string name = record_name(i);
    return {name.begin(), name.end()};
}

}  // namespace bench
