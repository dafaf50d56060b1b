#pragma once
// Update manifests: the signed wqz files on the update endpoint that list the builds of a channel
// ("release" or "dev"), one section per build.
#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnic_update {

using Key = std::array<std::uint8_t, 32>;   // an Ed25519 public key
using Hash = std::array<std::uint8_t, 32>;  // a BLAKE3 hash

// This program's build number.
inline constexpr std::uint64_t THIS_BUILD = 192;
// A manifest body is cut here; a cut one then fails its signature check.
inline constexpr std::size_t MAX_MANIFEST_BYTES = std::size_t{4} << 20;

// One build a manifest offers.
struct Row {
    std::string platform;
    std::string arch;
    std::string name;
    std::string url;
    std::uint64_t build = 0;
    Hash hash{};
    std::uint64_t size = 0;

    Row clone() const { return *this; }
    bool operator==(const Row&) const = default;
};

// Where manifests come from and whose signature they must carry.
struct Source {
    std::string base;  // an address whose path ends in "/tarnic", without a slash at the end
    Key author{};
    std::chrono::milliseconds connect_timeout{10'000};
    std::chrono::milliseconds read_timeout{30'000};

    // The endpoint and key this program was built with; TARNIC_UPDATE_URL in the environment
    // replaces the endpoint.
    static Source built_in();
};

// The author key of this build, from its build settings.
Key author_key();
// The 32 bytes of 64 hexadecimal digits, or nothing.
std::optional<Key> key_from_hex(std::string_view hex);

// "{base}/manifest-{release|dev}.wqz?v={now in nanoseconds}".
std::string manifest_url(std::string_view base, bool dev, std::uint64_t now_ns);
// The channel's word in addresses and messages: "dev" or "release".
std::string_view channel_word(bool dev);

// The rows of the channel's sections of a manifest signed by `author`, in file order.
[[nodiscard]] std::expected<std::vector<Row>, std::string> parse(
    std::span<const std::uint8_t> bytes, bool dev, const Key& author);
// Downloads the channel's manifest and parses it.
[[nodiscard]] std::expected<std::vector<Row>, std::string> fetch(const Source& source, bool dev);
// The first row for this computer ("Linux", "x86_64"), none when the manifest has none.
[[nodiscard]] std::expected<std::optional<Row>, std::string> check(const Source& source, bool dev);
// A manifest of `rows` for the channel, signed with the author's secret key (seed and public
// key): the publisher's side.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> write_manifest(
    std::span<const Row> rows, bool dev, const std::array<std::uint8_t, 64>& secret);
// The same over rows already parsed.
std::optional<Row> row_for_this_computer(std::span<const Row> rows);

}  // namespace tarnic_update
