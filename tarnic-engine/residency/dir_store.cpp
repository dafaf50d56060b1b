/*
 * Reads one cell file from the store's directory through the injected file system. It sorts each
 * read into the bytes, an absent cell or an error text.
 */
#include "tarnic-engine/residency/dir_store.hpp"

#include <system_error>

#include "platform/core/format.hpp"
#include "tarnic-tiles/cell.hpp"

namespace tarnic_engine::residency {

CellRead DirStore::get(const CellKey& key) {
    using Kind = platform::files::FileError::Kind;
    const auto file = dir_ / key.path();
    auto bytes = files_.read_file(file, tarnic_tiles::MAX_CELL_BYTES);
    if (bytes) return std::move(*bytes);
    // Only NotFound means an absent cell; every other failure kind becomes an error, so a failing
    // disk never passes for a missing cell.
    if (bytes.error().kind == Kind::NotFound) return std::nullopt;
    if (bytes.error().kind == Kind::TooLarge) {
        // With an error code, file_size reports failure by returning its all-ones value instead of
        // throwing.
        std::error_code ec;
        return std::unexpected(platform::format("{}: {} bytes, more than a cell file can hold",
                                                file.string(),
                                                std::filesystem::file_size(file, ec)));
    }
    return std::unexpected(std::move(bytes.error().text));
}

}  // namespace tarnic_engine::residency
