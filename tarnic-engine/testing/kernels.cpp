/*
 * Lists and selects the renderer's shading kernels for tests, comparing each against best_kernel()
 * and switching with use_kernel for the lifetime of a KernelChoice.
 */
#include "tarnic-engine/testing/kernels.hpp"

namespace tarnic_engine::testing {

using raster::detail::Kernel;

std::vector<Kernel> kernels_here() {
    std::vector<Kernel> out;
    // Tried in this order, so the result lists the best kernel first.
    for (const Kernel k : {Kernel::evex, Kernel::wide, Kernel::baseline}) {
        if (runs_kernel(k)) out.push_back(k);
    }
    return out;
}

std::string_view kernel_name(Kernel k) {
    switch (k) {
        case Kernel::baseline:
            return "baseline kernel";
        case Kernel::wide:
            return "AVX2 kernel";
        case Kernel::evex:
            return "AVX-512 kernel";
    }
    return "unknown kernel";
}

bool runs_kernel(Kernel k) {
    // A kernel runs when it is no higher in the enumeration's order than the best this processor
    // supports.
    return k <= raster::detail::best_kernel();
}

KernelChoice::KernelChoice(Kernel k) {
    raster::detail::use_kernel(k);
}

KernelChoice::~KernelChoice() {
    // This restores best_kernel(), not whatever kernel was in use before the constructor.
    raster::detail::use_kernel(raster::detail::best_kernel());
}

}  // namespace tarnic_engine::testing
