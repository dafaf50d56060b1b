/*
 * Reads and writes the signed update manifests. fetch() downloads a channel's manifest into a
 * capped buffer and hands it to parse(), which rejects anything not signed by the source's author
 * and turns each well-formed section of the channel into a Row through row_of() and the small
 * value readers above it. write_manifest() is the publishing counterpart and writes sections in
 * exactly the shape row_of() reads, and check() narrows fetch()'s rows to the first one for this
 * computer.
 */
#include "tarnic-update/manifest.hpp"

#include <cstdlib>

#include "platform/core/format.hpp"
#include "platform/net/http.hpp"
#include "wqz/file_format.hpp"
#include "wqz/verification.hpp"
#include "wqz/wqz_builder.hpp"

namespace tarnic_update {
namespace {

using wqz::WqzType;
using wqz::file_format::WqzSection;
using wqz::types::wqz_type::Kind;

// Only the first field with this name counts: if that field has no values the result is null even
// when a later field of the same name has one.
const WqzType* first_value(const WqzSection& section, std::string_view name) {
    for (const auto& field : section.fields) {
        if (field.name != name) continue;
        return field.values.empty() ? nullptr : &field.values.front();
    }
    return nullptr;
}

// Text comes from an x value or from the text of a NetAddr held in an nu value; every other kind
// gives nothing.
std::optional<std::string> text_of(const WqzType* v) {
    if (v == nullptr) return std::nullopt;
    if (v->kind == Kind::x) return *v->text_if();
    if (v->kind == Kind::nu) {
        if (auto* a = v->get_if<wqz::types::network::NetAddr>()) return a->text;
    }
    return std::nullopt;
}

// Unsigned integer kinds of any width are widened to 64 bits, a bool becomes 1 or 0, and text such
// as "193" gives nothing; a get_if that finds another type than the kind implies also gives
// nothing.
std::optional<std::uint64_t> number_of(const WqzType* v) {
    if (v == nullptr) return std::nullopt;
    switch (v->kind) {
        case Kind::u0:
            if (auto* b = v->get_if<bool>()) return *b ? 1 : 0;
            return std::nullopt;
        case Kind::u3:
            if (auto* n = v->get_if<std::uint8_t>()) return *n;
            return std::nullopt;
        case Kind::u4:
            if (auto* n = v->get_if<std::uint16_t>()) return *n;
            return std::nullopt;
        case Kind::u5:
            if (auto* n = v->get_if<std::uint32_t>()) return *n;
            return std::nullopt;
        case Kind::u6:
            if (auto* n = v->get_if<std::uint64_t>()) return *n;
            return std::nullopt;
        case Kind::u7:
            // A u7 holds a 128-bit value and is taken only when its upper 64 bits are zero: 193
            // passes, 2^64 gives nothing.
            if (auto* n = v->get_if<wqz::u128>(); n != nullptr && (*n >> 64) == 0)
                return static_cast<std::uint64_t>(*n);
            return std::nullopt;
        case Kind::u:
        case Kind::o:
        case Kind::n:
        case Kind::z:
            // These kinds are read through size_value().
            return v->size_value();
        default:
            return std::nullopt;
    }
}

std::optional<Hash> hash_of(const WqzType* v) {
    // Only an hb value of exactly 32 bytes is a hash; 31 or 33 bytes give nothing.
    if (v == nullptr || v->kind != Kind::hb) return std::nullopt;
    auto* bytes = v->get_if<wqz::Bytes>();
    if (bytes == nullptr || bytes->size() != 32) return std::nullopt;
    Hash h;
    std::copy(bytes->begin(), bytes->end(), h.begin());
    return h;
}

// The section's build, or nothing when a field it cannot go without is missing.
std::optional<Row> row_of(const WqzSection& s) {
    // hash, platform, arch, url and build are required; name and size are optional and default to
    // "" and 0.
    auto hash = hash_of(first_value(s, "hash"));
    auto platform = text_of(first_value(s, "platform"));
    auto arch = text_of(first_value(s, "arch"));
    auto url = text_of(first_value(s, "url"));
    auto build = number_of(first_value(s, "build"));
    if (!hash || !platform || !arch || !url || !build) return std::nullopt;
    Row row;
    row.platform = std::move(*platform);
    row.arch = std::move(*arch);
    row.name = text_of(first_value(s, "name")).value_or("");
    row.url = std::move(*url);
    row.build = *build;
    row.hash = *hash;
    row.size = number_of(first_value(s, "size")).value_or(0);
    return row;
}

}  // namespace

std::string_view channel_word(bool dev) {
    return dev ? "dev" : "release";
}

Key author_key() {
    // The author key compiled into this build, as 64 hex digits.
    auto key = key_from_hex(TARNIC_UPDATE_KEY);
    return key.value_or(Key{});
}

Source Source::built_in() {
    Source s;
    const char* url = std::getenv("TARNIC_UPDATE_URL");
    // An unset or empty TARNIC_UPDATE_URL leaves the endpoint compiled into the build.
    s.base = url != nullptr && *url != '\0' ? url : TARNIC_UPDATE_URL;
    s.author = author_key();
    return s;
}

std::optional<Key> key_from_hex(std::string_view hex) {
    // Exactly 64 digits, two per byte, high digit first, either case: "0aFF…" starts with bytes 10
    // and 255. Any other length or any non-hex character gives nothing.
    if (hex.size() != 64) return std::nullopt;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    Key key;
    for (std::size_t i = 0; i < key.size(); ++i) {
        const int hi = digit(hex[2 * i]);
        const int lo = digit(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        key[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return key;
}

std::string manifest_url(std::string_view base, bool dev, std::uint64_t now_ns) {
    // The nanosecond query gives each fetch its own address.
    return platform::format("{}/manifest-{}.wqz?v={}", base, channel_word(dev), now_ns);
}

std::expected<std::vector<Row>, std::string> parse(std::span<const std::uint8_t> bytes, bool dev,
                                                   const Key& author) {
    auto verified = wqz::verification::read_verified(bytes, author);
    if (!verified) return std::unexpected("manifest not signed by the author: " + verified.error());
    // A file that reads without error but carries no trusted signature is refused too, so only the
    // author's signature lets the rows through.
    if (!verified->trusted)
        return std::unexpected(std::string("manifest not signed by the author: unsigned file"));
    auto sections = verified->header.sections(bytes, verified->header_end);
    if (!sections) return std::unexpected("manifest sections: " + sections.error());
    const std::string_view wanted = dev ? "manifest.tarnic.development" : "manifest.tarnic.release";
    std::vector<Row> rows;
    for (const auto& section : *sections) {
        // Sections of the other channel or of any other name are ignored; a channel section
        // missing a required field is skipped silently rather than failing the whole manifest.
        if (section.name != wanted) continue;
        if (auto row = row_of(section)) rows.push_back(std::move(*row));
    }
    return rows;
}

std::expected<std::vector<Row>, std::string> fetch(const Source& source, bool dev) {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    // A clock before the epoch gives 0 rather than wrapping to a huge unsigned value.
    const auto now_ns = ns > 0 ? static_cast<std::uint64_t>(ns) : 0;
    // The whole request may take four read timeouts: 30 s gives 120 s. max_body is also set to the
    // manifest cap.
    const platform::net::Client client({.connect_timeout = source.connect_timeout,
                                        .read_timeout = source.read_timeout,
                                        .total_timeout = source.read_timeout * 4,
                                        .max_body = MAX_MANIFEST_BYTES});
    std::vector<std::uint8_t> body;
    auto reply = client.get_streamed(
        manifest_url(source.base, dev, now_ns), {{"Cache-Control", "no-cache"}},
        [&](const platform::net::Response&, std::span<const std::uint8_t> piece) {
            // Cut at the cap: what was cut fails the signature check below.
            const std::size_t room = MAX_MANIFEST_BYTES - body.size();
            body.insert(body.end(), piece.begin(),
                        piece.begin() + static_cast<std::ptrdiff_t>(std::min(room, piece.size())));
            return body.size() < MAX_MANIFEST_BYTES;
        });
    // Stopping from the callback shows up as a Stopped error; that case is not a failure here, and
    // the cut body goes on to parse(), which refuses it.
    const bool cut = !reply && reply.error().kind == platform::net::HttpError::Kind::Stopped;
    if (!reply && !cut)
        return std::unexpected(
            platform::format("{} manifest: {}", channel_word(dev), reply.error().text));
    // Status and early-end checks apply only to a reply that completed; a cut body has no reply to
    // check.
    if (reply && reply->status != 200)
        return std::unexpected(
            platform::format("{} manifest: HTTP status {}", channel_word(dev), reply->status));
    if (reply && reply->body_cut)
        return std::unexpected(std::string("manifest read: the connection ended early"));
    return parse(body, dev, source.author);
}

std::expected<std::vector<std::uint8_t>, std::string> write_manifest(
    std::span<const Row> rows, bool dev, const std::array<std::uint8_t, 64>& secret) {
    auto b = wqz::wqz_builder::WqzBuilder::create();
    // Same section names as parse() looks for, so each row written comes back under its channel.
    const std::string_view name = dev ? "manifest.tarnic.development" : "manifest.tarnic.release";
    for (const Row& row : rows) {
        // Every field is written, including an empty name and a zero size, which parse() reads
        // back as the same values, so a written row compares equal to the parsed one.
        b.add_section(name, {{"platform", WqzType::x(row.platform)},
                             {"arch", WqzType::x(row.arch)},
                             {"name", WqzType::x(row.name)},
                             {"url", WqzType::x(row.url)},
                             {"build", WqzType::u6(row.build)},
                             {"hash", WqzType::bytes(Kind::hb, {row.hash.begin(), row.hash.end()})},
                             {"size", WqzType::u6(row.size)}});
    }
    auto built = b.build();
    if (!built) return std::unexpected("manifest: " + built.error());
    return wqz::verification::sign_file(*built, secret);
}

std::optional<Row> row_for_this_computer(std::span<const Row> rows) {
    for (const auto& row : rows) {
        // Exact, case-sensitive match; "linux" does not count, and the first matching row wins
        // over later ones.
        if (row.platform == "Linux" && row.arch == "x86_64") return row;
    }
    return std::nullopt;
}

std::expected<std::optional<Row>, std::string> check(const Source& source, bool dev) {
    auto rows = fetch(source, dev);
    // A fetch error is passed on unchanged; a manifest without a row for this computer is a
    // success holding no row.
    if (!rows) return std::unexpected(std::move(rows.error()));
    return row_for_this_computer(*rows);
}

}  // namespace tarnic_update
