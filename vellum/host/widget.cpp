/*
 * Hands out hit ids by preincrementing a caller-held counter, so ids run 1 to 65535 and never wrap
 * back to 0.
 */
#include "vellum/host/widget.hpp"

#include "platform/core/check.hpp"

namespace vellum::host::widget {

HitId next_id(std::uint16_t& counter) {
    if (counter == 0xFFFF) {
        platform::fatal(
            "HitId allocator overflowed u16 — more than 65 535 widgets registered, which is "
            "almost certainly a leak in the allocation pattern, not a real need");
    }
    return ++counter;
}

}  // namespace vellum::host::widget
