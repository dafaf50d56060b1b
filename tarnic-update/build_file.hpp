#pragma once
// Build files: downloading an offered build, checking it against the author key and installing it
// over the running program. A build file is the program followed by a 64-byte Ed25519 signature,
// by the author key, over the BLAKE3 hash of all bytes before it; a manifest names the BLAKE3 hash
// of the whole file.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "tarnic-update/manifest.hpp"

namespace tarnic_update {

// The most a download may fetch when the manifest states no size.
inline constexpr std::uint64_t MAX_BUILD_BYTES = std::uint64_t{1} << 30;

struct DownloadOptions {
    std::chrono::milliseconds connect_timeout{10'000};
    std::chrono::milliseconds read_timeout{600'000};
    std::chrono::milliseconds total_timeout{6 * 3'600'000};
};

// Called with (bytes so far, bytes expected) after every piece.
using ProgressFn = std::function<void(std::uint64_t, std::uint64_t)>;

// "tarnic-update.apk" when the URL ends in ".apk", else "tarnic-update.bin".
std::string download_name(const Row& row);

// Fetches the row's build to `target`: streamed to the temporary name beside it while hashed,
// never past the manifest's size (MAX_BUILD_BYTES when it states none), and renamed over `target`
// only when the hash matches. A file already at `target` with the right hash is kept.
[[nodiscard]] std::expected<void, std::string> download(const Row& row,
                                                        const std::filesystem::path& target,
                                                        const ProgressFn& progress,
                                                        const DownloadOptions& options = {});

// Whether the bytes carry a valid signature by `author` at their end.
[[nodiscard]] std::expected<void, std::string> verify_build(std::span<const std::uint8_t> bytes,
                                                            const Key& author);
// The same for a file.
[[nodiscard]] std::expected<void, std::string> verify_file(const std::filesystem::path& path,
                                                           const Key& author);

// The running program's file.
[[nodiscard]] std::expected<std::filesystem::path, std::string> running_program();

// Installs the build at `downloaded` over `program`: the bytes are read once, checked, written
// beside the program, synced, made executable and renamed over it, so what runs is what was
// checked, whatever file system the download lies on. Returns `program`.
[[nodiscard]] std::expected<std::filesystem::path, std::string> install_over(
    const std::filesystem::path& downloaded, const std::filesystem::path& program,
    const Key& author);
// The same over the running program.
[[nodiscard]] std::expected<std::filesystem::path, std::string> install_desktop(
    const std::filesystem::path& downloaded, const Key& author);

// Makes a build file of a program: its bytes and the signature of their hash.
std::vector<std::uint8_t> sign_build(std::span<const std::uint8_t> program,
                                     const std::array<std::uint8_t, 64>& secret_key);

}  // namespace tarnic_update
