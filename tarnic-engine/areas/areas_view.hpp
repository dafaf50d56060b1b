#pragma once
// What the side panel shows of the saved areas: one row per area and whether a selection exists.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarnic_engine::areas {

// A running download's counters as read at one moment.
struct ProgressView {
    std::uint64_t done = 0, total = 0, bytes = 0;
    std::uint64_t failed = 0;  // cells that could not be fetched: the download is incomplete
    bool operator==(const ProgressView&) const = default;
};

struct AreaView {
    bool fetched = false;     // the area's data is on this device
    std::uint64_t bytes = 0;  // the stored size
    std::optional<ProgressView> progress;
    std::string name;
    std::pair<std::uint64_t, std::uint64_t> estimate{0, 0};  // cells, bytes
    std::uint8_t depth = 0;
    bool operator==(const AreaView&) const = default;
};

struct AreasView {
    std::vector<AreaView> rows;
    bool has_selection = false;
    bool operator==(const AreasView&) const = default;
};

}  // namespace tarnic_engine::areas
