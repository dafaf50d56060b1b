#pragma once
// What a repairing open removed, kept where people look: the store hands it to whoever opened
// it (the program logs it) and appends it to a small text file beside the primary vault file,
// which the inspector shows. The lost records themselves are never named.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/core/files.hpp"

namespace sabo {

struct RepairSummary {
    std::uint64_t time = 0;      // seconds since the UNIX epoch
    std::uint64_t pruned = 0;    // damaged pointers cut off: each lost at least one record
    std::uint64_t unlinked = 0;  // pointers to blocks deleted on purpose: nothing lost

    // "repaired at open: at least 2 record(s) lost (2 damaged pointer(s) pruned), 0 stale
    // pointer(s) unlinked"
    std::string describe() const;
    bool operator==(const RepairSummary&) const = default;
};

// The file beside the primary vault file that lists the repairs, one line each, newest last.
std::filesystem::path repairs_path(const std::filesystem::path& primary);
// Appends one line for `repair` (keeping the newest 100 lines); failures are dropped: the log
// must never keep the vault from opening.
void note_repair(platform::files::FileSystem& fs, const std::filesystem::path& primary,
                 const RepairSummary& repair);
// The lines of the repairs file; none when there is none.
std::vector<std::string> repair_lines(platform::files::FileSystem& fs,
                                      const std::filesystem::path& primary);

}  // namespace sabo
