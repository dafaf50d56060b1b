/*
 * Turns saved-area names into file names and keeps area and ink files in one folder each. Every
 * write goes through write_replacing, whose temporary file ends in ".tmp", and every load goes
 * through read_folder, which skips such files. A name becomes a file name in three steps: blanks
 * become '-', names that could escape or hide are escaped with a leading '.', and long stems are
 * capped. The stores drop every error, so callers never see a failure.
 */
#include "tarnic-app/dir_stores.hpp"

#include <unistd.h>
#include <atomic>
#include <functional>
#include <system_error>

#include "platform/core/format.hpp"
#include "platform/crypto/blake3.hpp"

namespace tarnic_app {
namespace {

constexpr std::string_view SUFFIX = ".wqz.zst";
constexpr std::string_view TEMP_SUFFIX = ".tmp";

bool unsafe_byte(unsigned char c) {
    return c == '/' || c == '\\' || c < 0x20 || c == 0x7F;
}

bool needs_escape(std::string_view name) {
    // An empty name or a leading '.' would give a hidden file or a folder name such as "..", so
    // such names are escaped too.
    if (name.empty() || name.front() == '.') return true;
    for (const char c : name)
        if (unsafe_byte(static_cast<unsigned char>(c))) return true;
    return false;
}

std::string escaped(std::string_view name) {
    std::string out = ".";
    for (const char c : name) {
        const auto b = static_cast<unsigned char>(c);
        // The check on out.size() only catches a '.' that is the name's first byte: ".x" becomes
        // ".%2Ex", while "a.x" keeps its dot.
        if (unsafe_byte(b) || b == '%' || (b == '.' && out.size() == 1))
            out += platform::format("%{:02X}", static_cast<unsigned>(b));
        else
            out += b == ' ' ? '-' : c;
    }
    return out;
}

// Cut at a character boundary, then the hash of the whole name.
std::string capped(std::string stem, std::string_view name) {
    // 200 - 8 - 1 - 16 = 175 bytes of stem, then '~', 16 hex digits and the suffix: a capped name
    // is exactly 200 bytes.
    const std::size_t keep = MAX_FILE_NAME - SUFFIX.size() - 1 - 16;
    if (stem.size() + SUFFIX.size() <= MAX_FILE_NAME) return stem;
    std::size_t cut = keep;
    // Steps back past UTF-8 continuation bytes (10xxxxxx), so the cut never splits a multi-byte
    // character.
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80)
        --cut;
    stem.resize(cut);
    const auto h =
        platform::blake3::hash({reinterpret_cast<const std::uint8_t*>(name.data()), name.size()});
    // The whole name is hashed, not the cut stem, so two long names with the same start still get
    // different files.
    return stem + "~" + platform::blake3::to_hex(std::span(h).first(8));
}

}  // namespace

std::string area_file_name(std::string_view name) {
    std::string stem;
    if (needs_escape(name)) {
        stem = escaped(name);
    } else {
        stem.assign(name);
        for (char& c : stem)
            if (c == ' ') c = '-';
    }
    return capped(std::move(stem), name) + std::string(SUFFIX);
}

platform::files::Result<void> write_replacing(platform::files::FileSystem& fs,
                                              const std::filesystem::path& path,
                                              std::span<const std::uint8_t> bytes) {
    // Two writers of one file (two ink saves of a cell) each need a temporary of their own.
    static std::atomic<std::uint64_t> serial{0};
    std::filesystem::path temp = path;
    // For example "cell.wqz.zst.4321-7.tmp". The pid and the counter keep writers from different
    // processes and threads apart, and the ".tmp" ending hides the file from read_folder.
    temp += platform::format(".{}-{}{}", static_cast<long>(::getpid()), serial.fetch_add(1),
                             TEMP_SUFFIX);
    if (auto w = fs.write_file(temp, bytes); !w) {
        (void)fs.remove(temp);
        return w;
    }
    if (auto r = fs.rename(temp, path); !r) {
        (void)fs.remove(temp);
        return r;
    }
    return {};
}

std::vector<std::pair<std::string, Bytes>> read_folder(
    platform::files::FileSystem& fs, const std::filesystem::path& dir,
    const std::function<bool(std::string_view)>& wanted) {
    std::vector<std::pair<std::string, Bytes>> out;
    auto names = fs.list(dir);
    // A missing or unreadable folder gives an empty list, not an error.
    if (!names) return out;
    for (const std::string& name : *names) {
        if (name.ends_with(TEMP_SUFFIX) || (wanted && !wanted(name))) continue;
        const std::filesystem::path path = dir / name;
        std::error_code ec;
        // A link could lead anywhere and a pipe would never end: plain files only.
        if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec))) continue;
        if (auto bytes = fs.read_file(path, MAX_STORED_FILE))
            out.emplace_back(name, std::move(*bytes));
    }
    return out;
}

void DirAreas::put(const std::string& name, std::span<const std::uint8_t> bytes) {
    (void)write_replacing(*fs, dir / area_file_name(name), bytes);
}

void DirAreas::remove(const std::string& name) {
    (void)fs->remove(dir / area_file_name(name));
}

std::vector<Bytes> DirAreas::load_all() {
    std::vector<Bytes> out;
    for (auto& [name, bytes] : read_folder(*fs, dir))
        out.push_back(std::move(bytes));
    return out;
}

void DirUser::put(const tarnic_tiles::CellKey& key, std::span<const std::uint8_t> bytes) {
    (void)write_replacing(*fs, dir / key.path(), bytes);
}

void DirUser::remove(const tarnic_tiles::CellKey& key) {
    (void)fs->remove(dir / key.path());
}

std::vector<std::pair<tarnic_tiles::CellKey, Bytes>> DirUser::load_all() {
    std::vector<std::pair<tarnic_tiles::CellKey, Bytes>> out;
    const auto is_cell = [](std::string_view name) {
        return tarnic_tiles::CellKey::from_name(name).has_value();
    };
    for (auto& [name, bytes] : read_folder(*fs, dir, is_cell))
        out.emplace_back(*tarnic_tiles::CellKey::from_name(name), std::move(bytes));
    return out;
}

}  // namespace tarnic_app
