#include "tools/tarnic-headless/args.hpp"

#include <chrono>
#include <thread>

namespace tarnic_headless {

void settle(tarnic_engine::MapCore& map, std::uint64_t w, std::uint64_t h, int rounds) {
    // Each frame asks for the cells it lacks; render again until nothing is loading.
    map.render(w, h);
    for (int round = 0; round < rounds && map.residency.loading(); ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (map.tick()) map.render(w, h);
    }
    map.render(w, h);
}

}  // namespace tarnic_headless
