#pragma once
// The renderer's shading kernels for its tests: each one this processor runs, taken in turn.
#include <string_view>
#include <vector>

#include "tarnic-engine/raster/detail/texel.hpp"

namespace tarnic_engine::testing {

// The kernels this processor runs, the best first.
std::vector<raster::detail::Kernel> kernels_here();

// The kernel's name, for test messages.
std::string_view kernel_name(raster::detail::Kernel k);

// Whether this processor runs kernel k.
bool runs_kernel(raster::detail::Kernel k);

// Holds the shading to kernel k (or the best this processor runs below it) while it lives; the
// best one after.
class KernelChoice {
  public:
    explicit KernelChoice(raster::detail::Kernel k);
    ~KernelChoice();
    KernelChoice(const KernelChoice&) = delete;
    KernelChoice& operator=(const KernelChoice&) = delete;
};

}  // namespace tarnic_engine::testing
