/*
 * Keeps each area as one file in a folder and reports no failures. `put` writes to the target name
 * plus ".tmp" and then renames it over the target. A failed write therefore leaves the previous
 * file as it was, and a failed rename removes the temporary file. `load_all` reads each listed
 * file ending in ".wqz.zst", capped at `MAX_AREA_FILE` bytes, and skips files it cannot read.
 */
#include "platform/core/files.hpp"
#include "tarnic-engine/areas/areas.hpp"

namespace tarnic_engine::areas {
namespace {

// Far above any area file (MAX_CELLS coverage planes, compressed).
constexpr std::size_t MAX_AREA_FILE = std::size_t{256} << 20;

// The file of a name; none for a name that would leave the folder.
std::optional<std::filesystem::path> file_of(const std::filesystem::path& dir,
                                             const std::string& name) {
    // Rejects empty forms, leading dots, slashes and NUL bytes. Names reaching the store need not
    // have passed through `clean_name`, so the store checks them itself.
    const std::string form = file_form(name);
    if (form.empty() || form.starts_with('.') || form.find_first_of("/\\") != std::string::npos ||
        form.find('\0') != std::string::npos)
        return std::nullopt;
    return dir / (form + ".wqz.zst");
}

}  // namespace

void DirAreaStore::put(const std::string& name, std::span<const std::uint8_t> document) {
    const auto target = file_of(dir_, name);
    if (!target) return;
    auto& fs = platform::files::real_file_system();
    auto temp = *target;
    temp += ".tmp";
    if (!fs.write_file(temp, document)) return;
    if (!fs.rename(temp, *target)) (void)fs.remove(temp);
}

void DirAreaStore::remove(const std::string& name) {
    if (const auto target = file_of(dir_, name))
        (void)platform::files::real_file_system().remove(*target);
}

std::vector<Document> DirAreaStore::load_all() {
    auto& fs = platform::files::real_file_system();
    std::vector<Document> out;
    const auto names = fs.list(dir_);
    if (!names) return out;
    for (const std::string& name : *names) {
        // A leftover "name.wqz.zst.tmp" fails this test and is not loaded.
        if (!name.ends_with(".wqz.zst")) continue;
        if (auto bytes = fs.read_file(dir_ / name, MAX_AREA_FILE)) out.push_back(std::move(*bytes));
    }
    return out;
}

}  // namespace tarnic_engine::areas
