/*
 * Fetches, checks and installs signed program builds. download streams a manifest row's URL into a
 * ".part" file beside the target, enforcing a byte cap and hashing with BLAKE3 along the way, and
 * renames it over the target only when the hash matches the row. verify_build checks the Ed25519
 * signature that sign_build appends over the BLAKE3 digest of the program bytes. install_over
 * reads the download once, verifies those bytes and renames them over the running program that
 * running_program finds.
 */
#include "tarnic-update/build_file.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <system_error>

#include "platform/core/files.hpp"
#include "platform/core/format.hpp"
#include "platform/crypto/blake3.hpp"
#include "platform/crypto/crypto.hpp"
#include "platform/net/http.hpp"

namespace tarnic_update {
namespace {

namespace fs = std::filesystem;
constexpr std::size_t SIGNATURE_BYTES = 64;

// The Content-Length of a reply as a number (an optional leading "+" allowed), or nothing.
std::optional<std::uint64_t> content_length(const platform::net::Response& reply) {
    auto text = reply.header("Content-Length");
    if (!text) return std::nullopt;
    std::string_view s = *text;
    // Only one leading "+" is dropped.
    if (s.starts_with('+')) s.remove_prefix(1);
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    // from_chars rejects a "-" sign, trailing text such as "12 " and values over 64 bits; the
    // empty check also catches a lone "+".
    if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
    return n;
}

// One download's streaming state: the temporary file, its hash so far and the first failure.
struct Receiving {
    // These are held by reference, so the row and the progress callback must outlive the download.
    const Row& row;
    std::uint64_t cap;
    const ProgressFn& progress;
    std::unique_ptr<platform::files::File> file;
    platform::blake3::Hasher hasher;
    std::uint64_t received = 0;
    std::uint64_t expected = 0;
    bool started = false;
    std::optional<std::string> failure;

    bool take(const platform::net::Response& reply, std::span<const std::uint8_t> piece) {
        // The status and the announced length are judged on the first piece only.
        if (!started) {
            started = true;
            if (reply.status != 200)
                return fail(platform::format("download: HTTP status {}", reply.status));
            // Without a Content-Length, the row's size stands in; expected only feeds the cap
            // check and progress.
            expected = content_length(reply).value_or(row.size);
            if (expected > cap)
                return fail(platform::format(
                    "download: the server announces {} bytes, more than the {} allowed", expected,
                    cap));
        }
        // received never exceeds cap, so cap - received cannot wrap; with cap 100 and 90 received,
        // a 20-byte piece fails.
        if (piece.size() > cap - received)
            return fail(platform::format("download: more than the {} bytes allowed", cap));
        // Pieces go at the running offset, so the file holds the body in arrival order.
        if (auto w = file->write_at(received, piece); !w) return fail("save: " + w.error().text);
        hasher.update(piece);
        received += piece.size();
        // The total is raised to received, so progress never reports more than the whole.
        if (progress) progress(received, std::max(expected, received));
        return true;
    }
    bool fail(std::string why) {
        failure = std::move(why);
        return false;
    }
};

std::string hex(std::span<const std::uint8_t> bytes) {
    return platform::blake3::to_hex(bytes);
}

}  // namespace

std::string download_name(const Row& row) {
    // Only a URL ending in ".apk" gets the apk name; every other URL gets the .bin one.
    const bool apk = row.url.size() >= 4 && row.url.ends_with(".apk");
    return apk ? "tarnic-update.apk" : "tarnic-update.bin";
}

std::expected<void, std::string> download(const Row& row, const fs::path& target,
                                          const ProgressFn& progress,
                                          const DownloadOptions& options) {
    auto& files = platform::files::real_file_system();
    // A row size of 0 means no size is known, and MAX_BUILD_BYTES then bounds the download.
    const std::uint64_t cap = row.size != 0 ? row.size : MAX_BUILD_BYTES;
    // A target that already holds bytes with the row's hash is kept without any network use and
    // reported as complete.
    if (auto have = files.read_file(target, static_cast<std::size_t>(cap));
        have && platform::blake3::hash(*have) == row.hash) {
        if (progress) progress(have->size(), have->size());
        return {};
    }
    fs::path temp = target;
    // For example, tarnic-update.bin becomes tarnic-update.part in the same directory, and any
    // leftover from an earlier attempt is removed first.
    temp.replace_extension("part");
    (void)files.remove(temp);
    auto opened = files.open(temp, platform::files::OpenMode::Create);
    if (!opened) return std::unexpected("save: " + opened.error().text);
    Receiving in{row, cap, progress, std::move(*opened), {}, 0, 0, false, std::nullopt};

    const platform::net::Client client({.connect_timeout = options.connect_timeout,
                                        .read_timeout = options.read_timeout,
                                        .total_timeout = options.total_timeout});
    auto reply = client.get_streamed(
        platform::format("{}?v={}", row.url, hex(row.hash)), {{"Cache-Control", "no-cache"}},
        [&](const platform::net::Response& r, std::span<const std::uint8_t> piece) {
            return in.take(r, piece);
        });
    auto failed = [&](std::string why) -> std::expected<void, std::string> {
        // The file is closed before it is removed.
        in.file.reset();
        (void)files.remove(temp);
        return std::unexpected(std::move(why));
    };
    // A failure recorded by take is reported ahead of any error the client returns.
    if (in.failure) return failed(*in.failure);
    if (!reply) return failed("download: " + reply.error().text);
    // The status is checked again here because take never runs when no body piece arrives.
    if (reply->status != 200)
        return failed(platform::format("download: HTTP status {}", reply->status));
    if (reply->body_cut) return failed("download: the connection ended before the whole build");
    // This hash was taken from the streamed pieces as they were written.
    if (in.hasher.finalize() != row.hash)
        return failed("the download does not match the signed manifest");
    // The data reaches the disk before the rename makes it visible under the target name.
    if (auto synced = in.file->sync(); !synced) return failed("save: " + synced.error().text);
    in.file.reset();
    if (auto moved = files.rename(temp, target); !moved)
        return failed("save: " + moved.error().text);
    return {};
}

std::expected<void, std::string> verify_build(std::span<const std::uint8_t> bytes,
                                              const Key& author) {
    if (bytes.size() < SIGNATURE_BYTES) return std::unexpected("too small to carry a signature");
    // A signed build is the program bytes followed by a 64-byte Ed25519 signature.
    const auto signature = bytes.last(SIGNATURE_BYTES);
    if (std::ranges::all_of(signature, [](std::uint8_t b) { return b == 0; }))
        return std::unexpected("not signed");
    if (!platform::crypto::ed25519_public_key_valid(author))
        return std::unexpected("author key: not a valid Ed25519 public key");
    // The signature covers the BLAKE3 digest of everything before it, the same digest that
    // sign_build signs.
    const auto digest = platform::blake3::hash(bytes.first(bytes.size() - SIGNATURE_BYTES));
    if (!platform::crypto::ed25519_verify(signature, digest, author))
        return std::unexpected("the signature does not match: the file is damaged or was changed");
    return {};
}

std::expected<void, std::string> verify_file(const fs::path& path, const Key& author) {
    auto bytes = platform::files::real_file_system().read_file(
        path, static_cast<std::size_t>(MAX_BUILD_BYTES + SIGNATURE_BYTES));
    if (!bytes)
        return std::unexpected(platform::format("read {}: {}", path.string(), bytes.error().text));
    return verify_build(*bytes, author);
}

std::expected<fs::path, std::string> running_program() {
    std::error_code ec;
    // On Linux this link names the running executable.
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected("where am I: " + ec.message());
    std::string text = exe.string();
    // The system marks a program file replaced on disk; the name is what counts.
    constexpr std::string_view DELETED = " (deleted)";
    // For example, "/opt/tarnic (deleted)" becomes "/opt/tarnic"; the loop strips the suffix
    // however often it repeats.
    while (text.ends_with(DELETED))
        text.resize(text.size() - DELETED.size());
    return fs::path(text);
}

std::expected<fs::path, std::string> install_over(const fs::path& downloaded,
                                                  const fs::path& program, const Key& author) {
    auto& files = platform::files::real_file_system();
    auto bytes =
        files.read_file(downloaded, static_cast<std::size_t>(MAX_BUILD_BYTES + SIGNATURE_BYTES));
    if (!bytes)
        return std::unexpected(
            platform::format("read {}: {}", downloaded.string(), bytes.error().text));
    if (auto ok = verify_build(*bytes, author); !ok) return std::unexpected(ok.error());
    // The checked bytes, not the file that held them, go beside the program: a rename across
    // file systems would fail, and the download could change after its check.
    const fs::path beside = program.parent_path() / ("." + program.filename().string() + ".new");
    // Every failure from here on removes the file beside the program before returning.
    if (auto written = files.write_file(beside, *bytes); !written) {
        (void)files.remove(beside);
        return std::unexpected("save: " + written.error().text);
    }
    std::error_code ec;
    // This replaces all permission bits with rwxr-xr-x.
    fs::permissions(beside, fs::perms(0755), fs::perm_options::replace, ec);
    if (ec) {
        (void)files.remove(beside);
        return std::unexpected("chmod: " + ec.message());
    }
    if (auto moved = files.rename(beside, program); !moved) {
        (void)files.remove(beside);
        return std::unexpected("swap in: " + moved.error().text);
    }
    (void)files.remove(downloaded);
    return program;
}

std::expected<fs::path, std::string> install_desktop(const fs::path& downloaded,
                                                     const Key& author) {
    auto program = running_program();
    if (!program) return std::unexpected(program.error());
    return install_over(downloaded, *program, author);
}

std::vector<std::uint8_t> sign_build(std::span<const std::uint8_t> program,
                                     const std::array<std::uint8_t, 64>& secret_key) {
    std::vector<std::uint8_t> out(program.begin(), program.end());
    const auto signature =
        platform::crypto::ed25519_sign(platform::blake3::hash(program), secret_key);
    // The output is exactly what verify_build accepts with the matching public key.
    out.insert(out.end(), signature.begin(), signature.end());
    return out;
}

}  // namespace tarnic_update
