/*
 * Renders each storage event as debug text by visiting the variant with one overload per
 * alternative. An alternative added to StorageEvent without an overload here makes the std::visit
 * call fail to compile.
 */
#include "corvanta/events.hpp"

#include "platform/core/format.hpp"

namespace corvanta::events {
namespace {

struct DebugText {
    std::string operator()(const VerifyRetried& e) const {
        // The doubled braces are format escapes for literal braces, giving "VerifyRetried { lba: 7
        // }".
        return platform::format("VerifyRetried {{ lba: {} }}", e.lba);
    }
    std::string operator()(const BlockRelocated& e) const {
        return platform::format("BlockRelocated {{ from: {}, to: {} }}", e.from, e.to);
    }
    // It has no fields, so only the bare name is printed.
    std::string operator()(const MirrorDegraded&) const { return "MirrorDegraded"; }
    std::string operator()(const ReapWindow& e) const {
        return platform::format("ReapWindow {{ scanned: {}, live: {}, moved: {} }}", e.scanned,
                                e.live, e.moved);
    }
    std::string operator()(const LiveLapAverted& e) const {
        return platform::format("LiveLapAverted {{ lba: {} }}", e.lba);
    }
    std::string operator()(const ReapDeferred& e) const {
        return platform::format("ReapDeferred {{ plow: {} }}", e.plow);
    }
};

}  // namespace

std::string debug(const StorageEvent& event) {
    return std::visit(DebugText{}, event);
}

}  // namespace corvanta::events
