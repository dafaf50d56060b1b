#pragma once
// The A* search behind route::find, over (triangle, way) states.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "tarnic-engine/route/route.hpp"

namespace tarnic_engine::route::detail {

struct Path {
    std::vector<T> at;                // the path's triangles, the start first
    std::vector<std::uint64_t> ways;  // the way id of each
    double total = 0;                 // seconds, both approaches included
};

struct Searched {
    std::optional<Path> path;  // none when no end candidate can be reached
    std::size_t states = 0;
};

// The quickest path from one of `starts` to one of `ends` for the mode, toward the destination
// triangle `dest`; an error once cancelled or past the state limit.
[[nodiscard]] std::expected<Searched, std::string> search(Cells& cells, std::uint8_t mode,
                                                          const T& dest,
                                                          const std::vector<Candidate>& starts,
                                                          const std::vector<Candidate>& ends,
                                                          const FindOptions& options);

}  // namespace tarnic_engine::route::detail
