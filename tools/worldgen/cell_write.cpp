#include "tools/worldgen/cell_write.hpp"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/core/format.hpp"
#include "platform/codecs/zstd.hpp"

namespace worldgen {

std::expected<std::vector<std::uint8_t>, std::string> encode_cell(const WorldCell& cell,
                                                                  const EncodeSettings& settings) {
    (void)cell;
    (void)settings;
    return std::unexpected("the cell writer is not available yet");
}

std::expected<void, std::string> write_atomically(const std::string& path,
                                                  std::span<const std::uint8_t> bytes) {
    std::string tmp = platform::format("{}.tmp{}", path, static_cast<long>(getpid()));
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return std::unexpected(platform::format("cannot create {}", tmp));
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        out.flush();
        if (!out) {
            std::error_code ignored;
            std::filesystem::remove(tmp, ignored);
            return std::unexpected(platform::format("cannot write {}", tmp));
        }
    }
    std::error_code ec;
    std::filesystem::rename(tmp, path, ec);
    if (ec) {
        std::error_code ignored;
        std::filesystem::remove(tmp, ignored);
        return std::unexpected(platform::format("cannot rename {} to {}: {}", tmp, path, ec.message()));
    }
    return {};
}

}  // namespace worldgen
