#pragma once
// The decoded cell parts a resident entry keeps, as the cell reader defines them.
#include <cstdint>
#include <vector>

#include "tarnic-tiles/lib.hpp"

namespace tarnic_engine::residency::detail {

struct ClassCell {
    std::vector<std::uint8_t> class_;
    std::vector<std::uint8_t> cov;
    std::vector<std::uint8_t> mag;
    std::vector<std::uint8_t> use;
};

struct ImgCell {
    std::vector<std::uint8_t> red, green, blue, nir;
    std::uint8_t tone = 33;
};

}  // namespace tarnic_engine::residency::detail
