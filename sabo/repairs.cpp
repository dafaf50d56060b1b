/*
 * Keeps a bounded text log of open-time repairs beside the primary vault file. `note_repair` reads
 * the existing lines through `repair_lines`, appends one line and keeps the newest 100. It writes
 * the result to a `.new` file, which is then renamed over the log.
 */
#include "sabo/repairs.hpp"

#include <string_view>

#include "platform/core/format.hpp"

namespace sabo {
namespace {

constexpr std::size_t KEPT_LINES = 100;
constexpr std::size_t MAX_FILE_BYTES = 1 << 20;

}  // namespace

std::string RepairSummary::describe() const {
    // `pruned` fills both slots because each pruned pointer lost at least one record.
    return platform::format(
        "repaired at open: at least {} record(s) lost ({} damaged pointer(s) pruned), {} stale "
        "pointer(s) unlinked",
        pruned, pruned, unlinked);
}

std::filesystem::path repairs_path(const std::filesystem::path& primary) {
    // For "dir/vault.db" this gives "dir/vault.repairs".
    return primary.parent_path() / (primary.stem().string() + ".repairs");
}

std::vector<std::string> repair_lines(platform::files::FileSystem& fs,
                                      const std::filesystem::path& primary) {
    auto bytes = fs.read_file(repairs_path(primary), MAX_FILE_BYTES);
    std::vector<std::string> lines;
    if (!bytes) return lines;
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    std::size_t at = 0;
    while (at < text.size()) {
        // A last line without '\n' gets npos, which is clamped to the end; empty lines are
        // skipped.
        const std::size_t end = std::min(text.find('\n', at), text.size());
        if (end > at) lines.emplace_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

void note_repair(platform::files::FileSystem& fs, const std::filesystem::path& primary,
                 const RepairSummary& repair) {
    auto lines = repair_lines(fs, primary);
    lines.push_back(platform::format("{} {}", repair.time, repair.describe()));
    if (lines.size() > KEPT_LINES)
        lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(KEPT_LINES));
    std::string text;
    for (const auto& line : lines)
        text += line + '\n';
    const auto path = repairs_path(primary);
    auto temporary = path;
    temporary += ".new";
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    // A failed write leaves the old log untouched; a failed rename is ignored.
    if (fs.write_file(temporary, bytes)) (void)fs.rename(temporary, path);
}

}  // namespace sabo
