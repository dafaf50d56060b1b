#pragma once
// What the engine tells the outside while it works: a degraded mirror, an averted overwrite.
#include <cstdint>
#include <string>
#include <variant>

namespace corvanta::events {

struct VerifyRetried {
    std::uint64_t lba = 0;
    bool operator==(const VerifyRetried&) const = default;
};
struct BlockRelocated {
    std::uint64_t from = 0;
    std::uint64_t to = 0;
    bool operator==(const BlockRelocated&) const = default;
};
struct MirrorDegraded {
    bool operator==(const MirrorDegraded&) const = default;
};
struct ReapWindow {
    std::uint64_t scanned = 0;
    std::uint64_t live = 0;
    std::uint64_t moved = 0;
    bool operator==(const ReapWindow&) const = default;
};
struct LiveLapAverted {
    std::uint64_t lba = 0;  // a tract position
    bool operator==(const LiveLapAverted&) const = default;
};

// The reaper that runs after a committed batch could not go on (at this plow); it runs again
// after a later batch.
struct ReapDeferred {
    std::uint64_t plow = 0;
    bool operator==(const ReapDeferred&) const = default;
};

using StorageEvent = std::variant<VerifyRetried, BlockRelocated, MirrorDegraded, ReapWindow,
                                  LiveLapAverted, ReapDeferred>;

// The variant name and its fields, e.g. "ReapWindow { scanned: 12, live: 3, moved: 1 }".
std::string debug(const StorageEvent& event);

// Receives events inside write paths: must neither fail nor block for long.
class EventSink {
  public:
    virtual ~EventSink() = default;
    virtual void emit(StorageEvent event) = 0;
};

class NullSink final : public EventSink {
  public:
    void emit(StorageEvent) override {}
};

}  // namespace corvanta::events
