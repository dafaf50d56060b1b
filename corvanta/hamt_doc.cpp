#include "corvanta/hamt_doc.hpp"

#include <algorithm>
#include <bit>
#include <string>
#include <string_view>

#include "corvanta/detail/fields.hpp"
#include "platform/core/check.hpp"
#include "platform/core/format.hpp"
#include "platform/core/try.hpp"
#include "wqz/decoding/parse.hpp"

namespace corvanta::hamt {
namespace {

using wqz::Kind;
using wqz::WqzType;

constexpr std::string_view NODE_SCHEMA = "corvanta.hamt";
constexpr std::string_view LONE_SCHEMA = "corvanta.lone";
constexpr std::string_view EXTENT_SCHEMA = "corvanta.extent";
constexpr std::string_view FURROW_SCHEMA = "corvanta.furrow";
constexpr std::string_view DIRECT_SCHEMA = "corvanta.direct";

// Document bodies end well before the block does; these margins keep every encoder in its block.
constexpr std::size_t VALUE_END = 3968;
constexpr std::size_t RUNS_END = 4000;
constexpr std::size_t RUN_BYTES = 32;

WqzType u(std::uint64_t v) {
    return WqzType::size(Kind::u, v);
}
WqzType hp(std::span<const std::uint8_t, 32> bytes) {
    return WqzType::bytes(Kind::hp, Bytes(bytes.begin(), bytes.end()));
}
WqzType raw(std::span<const std::uint8_t> bytes) {
    return WqzType(Kind::v, wqz::types::wqz_type::Wrapped{'r', Bytes(bytes.begin(), bytes.end())});
}

using error::corrupt;

// What a document's fields said, before the schema decides what they must be.
struct Seen {
    std::optional<Key> key, route;
    std::optional<std::uint64_t> depth, map, size, index;
    std::optional<Bytes> value;
    std::vector<Seal> ch;
    std::vector<std::uint64_t> at, s, c, f;
};

// An hp value of 32 bytes into `out`; another kind is skipped, another length is an error.
[[nodiscard]] Result<void> take_hash(std::optional<Key>* one, std::vector<Seal>* many,
                                     const WqzType& value, const char* bad_length) {
    const Bytes* bytes = detail::hp_bytes(value);
    if (!bytes) return {};
    if (bytes->size() != 32) return std::unexpected(corrupt(bad_length));
    Key k;
    std::ranges::copy(*bytes, k.begin());
    if (one) *one = k;
    if (many) many->push_back(k);
    return {};
}

[[nodiscard]] Result<Seen> gather(const std::vector<detail::Field>& fields) {
    Seen seen;
    for (const auto& [name, value] : fields) {
        Result<void> r;
        const auto n = detail::as_u64(value);
        if (name == "key")
            r = take_hash(&seen.key, nullptr, value, "key len");
        else if (name == "route")
            r = take_hash(&seen.route, nullptr, value, "route len");
        else if (name == "ch")
            r = take_hash(nullptr, &seen.ch, value, "ch len");
        else if (name == "v") {
            if (value.kind == Kind::v) {
                if (const auto* w = value.get_if<wqz::types::wqz_type::Wrapped>())
                    seen.value = w->data;
            }
        } else if (!n)
            continue;
        else if (name == "depth")
            seen.depth = n;
        else if (name == "map")
            seen.map = n;
        else if (name == "size")
            seen.size = n;
        else if (name == "i")
            seen.index = n;
        else if (name == "at")
            seen.at.push_back(*n);
        else if (name == "s")
            seen.s.push_back(*n);
        else if (name == "c")
            seen.c.push_back(*n);
        else if (name == "f")
            seen.f.push_back(*n);
        if (!r) return std::unexpected(r.error());
    }
    return seen;
}

[[nodiscard]] Result<TractDoc> build_node(Seen& seen) {
    if (!seen.map) return std::unexpected(corrupt("node: missing map"));
    const auto bits = static_cast<std::uint32_t>(*seen.map & 0xFFFFFFFFu);
    const auto present = static_cast<std::size_t>(std::popcount(bits));
    if (present != seen.ch.size() || present != seen.at.size())
        return std::unexpected(corrupt("node: presence/children mismatch"));
    if (!seen.depth) return std::unexpected(corrupt("node: missing depth"));
    if (!seen.route) return std::unexpected(corrupt("node: missing route"));
    Node node;
    node.route = *seen.route;
    node.depth = static_cast<std::uint8_t>(*seen.depth & 0xFF);
    std::size_t k = 0;
    for (std::size_t slot = 0; slot < FANOUT; ++slot) {
        if ((bits >> slot) & 1u) {
            node.children[slot] = Sealed{seen.at[k], seen.ch[k]};
            ++k;
        }
    }
    return node;
}

[[nodiscard]] Result<TractDoc> build(std::string_view schema, Seen& seen) {
    if (schema == LONE_SCHEMA) {
        if (!seen.key) return std::unexpected(corrupt("lone: missing key"));
        if (!seen.value) return std::unexpected(corrupt("lone: missing value"));
        return Lone{*seen.key, std::move(*seen.value)};
    }
    if (schema == EXTENT_SCHEMA) {
        if (seen.s.size() != seen.c.size())
            return std::unexpected(corrupt("extent: run start/count mismatch"));
        if (!seen.key) return std::unexpected(corrupt("extent: missing key"));
        if (!seen.size) return std::unexpected(corrupt("extent: missing size"));
        Extent e{*seen.key, *seen.size, {}};
        for (std::size_t k = 0; k < seen.s.size(); ++k)
            e.runs.push_back({seen.s[k], seen.c[k]});
        return e;
    }
    if (schema == DIRECT_SCHEMA) {
        if (!seen.key) return std::unexpected(corrupt("direct: missing key"));
        if (!seen.size) return std::unexpected(corrupt("direct: missing size"));
        return Direct{*seen.key, *seen.size, std::move(seen.f)};
    }
    if (schema == FURROW_SCHEMA) {
        if (!seen.key) return std::unexpected(corrupt("furrow: missing key"));
        if (!seen.index) return std::unexpected(corrupt("furrow: missing index"));
        if (!seen.value) return std::unexpected(corrupt("furrow: missing payload"));
        return Furrow{*seen.key, *seen.index, std::move(*seen.value)};
    }
    if (schema == NODE_SCHEMA) return build_node(seen);
    return std::unexpected(corrupt(platform::format("unknown tract schema: {}", schema)));
}

[[nodiscard]] Result<void> read_block(Mirror& mirror, std::uint64_t base, std::uint64_t size,
                                      std::uint64_t position, Block& out,
                                      const std::function<bool(block::BlockIn)>& sound) {
    if (position >= size) return std::unexpected(Error::out_of_bounds(position));
    return mirror.read_sound(base + position, out, sound);
}

bool is_furrow_of(block::BlockIn b, const Key& key, std::uint64_t index) {
    if (!block::block_is_sealed(b)) return false;
    auto doc = decode_doc(b);
    const auto* furrow = doc ? std::get_if<Furrow>(&*doc) : nullptr;
    return furrow && furrow->key == key && furrow->index == index;
}

}  // namespace

std::size_t lone_capacity() {
    return VALUE_END - block::body_start();
}
std::size_t furrow_capacity() {
    return VALUE_END - block::body_start();
}
std::size_t max_runs() {
    return (RUNS_END - block::body_start()) / RUN_BYTES;
}
std::uint64_t furrow_count(std::uint64_t length) {
    const std::uint64_t cap = furrow_capacity();
    return length / cap + (length % cap != 0 ? 1 : 0);
}

Block encode_node(const Node& node) {
    std::uint64_t map = 0;
    for (std::size_t slot = 0; slot < FANOUT; ++slot)
        if (node.children[slot]) map |= std::uint64_t{1} << slot;
    auto d = block::begin_block(NODE_SCHEMA);
    block::put_field(d, "depth", u(node.depth));
    block::put_field(d, "route", hp(node.route));
    block::put_field(d, "map", u(map));
    for (const auto& child : node.children) {
        if (!child) continue;
        const auto* sealed = std::get_if<Sealed>(&*child);
        if (!sealed) platform::fatal("index node encoded before its children were flushed");
        block::put_field(d, "ch", hp(sealed->hash));
        block::put_field(d, "at", u(sealed->at));
    }
    return block::seal(d);
}

Block encode_lone(const Key& key, std::span<const std::uint8_t> value) {
    if (value.size() > lone_capacity()) platform::fatal("lone value larger than its block");
    auto d = block::begin_block(LONE_SCHEMA);
    block::put_field(d, "key", hp(key));
    block::put_field(d, "v", raw(value));
    return block::seal(d);
}

Result<Block> encode_extent(const Key& key, std::uint64_t size, std::span<const Run> runs) {
    if (runs.size() > max_runs())
        return std::unexpected(corrupt(platform::format(
            "extent leaf overflow: {} runs > {} \u2014 value pathologically fragmented",
            runs.size(), max_runs())));
    auto d = block::begin_block(EXTENT_SCHEMA);
    block::put_field(d, "key", hp(key));
    block::put_field(d, "size", u(size));
    for (const auto& run : runs) {
        block::put_field(d, "s", u(run.start));
        block::put_field(d, "c", u(run.count));
    }
    return block::seal(d);
}

Block encode_furrow(const Key& key, std::uint64_t index, std::span<const std::uint8_t> bytes) {
    if (bytes.size() > furrow_capacity()) platform::fatal("furrow larger than its block");
    auto d = block::begin_block(FURROW_SCHEMA);
    block::put_field(d, "key", hp(key));
    block::put_field(d, "i", u(index));
    block::put_field(d, "v", raw(bytes));
    return block::seal(d);
}

std::vector<Run> compress_runs(std::span<const std::uint64_t> positions) {
    std::vector<Run> runs;
    for (const auto p : positions) {
        if (!runs.empty() && runs.back().start + runs.back().count == p) {
            ++runs.back().count;
        } else {
            runs.push_back({p, 1});
        }
    }
    return runs;
}

Result<std::vector<std::uint64_t>> expand_runs(std::span<const Run> runs, std::uint64_t length) {
    // Counted before anything is listed: a hostile extent may claim runs of any length.
    std::uint64_t total = 0;
    for (const auto& run : runs) {
        if (__builtin_add_overflow(total, run.count, &total)) {
            total = UINT64_MAX;
            break;
        }
    }
    const std::uint64_t expected = furrow_count(length);
    if (total != expected)
        return std::unexpected(
            corrupt(platform::format("extent run total {} != furrow count {}", total, expected)));
    std::vector<std::uint64_t> positions;
    positions.reserve(total);
    for (const auto& run : runs)
        for (std::uint64_t k = 0; k < run.count; ++k)
            positions.push_back(run.start + k);
    return positions;
}

Result<TractDoc> decode_doc(block::BlockIn block) {
    std::size_t pos = 4;
    auto seal = wqz::decoding::parse::parse(block, pos);
    if (!seal) return std::unexpected(corrupt(seal.error().debug()));
    ++pos;  // the '>'
    auto schema = wqz::decoding::parse::parse(block, pos);
    if (!schema) return std::unexpected(corrupt(schema.error().debug()));
    const std::string* schema_id = schema->text_if();
    if (schema->kind != Kind::d || !schema_id) return std::unexpected(corrupt("missing schema"));
    auto fields = detail::read_fields(block, pos);
    if (!fields) return std::unexpected(corrupt(fields.error().debug()));
    auto seen = TRY(gather(*fields));
    return build(*schema_id, seen);
}

Result<std::optional<TractDoc>> read_doc(Mirror& mirror, std::uint64_t base, std::uint64_t size,
                                         std::uint64_t position, const Seal& expected) {
    Block b{};
    auto matches = [&](block::BlockIn got) { return block::sealed_hp(got) == expected; };
    TRY(read_block(mirror, base, size, position, b, matches));
    if (block::is_blank(b)) return std::nullopt;
    const auto seal = block::sealed_hp(b);
    if (!seal)
        return std::unexpected(
            corrupt(platform::format("unsealed block at tract lba {}", position)));
    if (*seal != expected) return std::unexpected(Error::seal_failed());
    auto doc = TRY(decode_doc(b));
    return doc;
}

Result<void> read_furrow(Mirror& mirror, std::uint64_t base, std::uint64_t size,
                         std::uint64_t position, const Key& key, std::uint64_t index, Block& out) {
    return read_block(mirror, base, size, position, out,
                      [&](block::BlockIn got) { return is_furrow_of(got, key, index); });
}

Result<Bytes> read_furrows(Mirror& mirror, std::uint64_t base, std::uint64_t size, const Key& key,
                           std::uint64_t length, std::span<const std::uint64_t> positions) {
    Bytes out;
    // Never more than the blocks can hold, whatever length the caller was told.
    out.reserve(std::min<std::uint64_t>(length, positions.size() * BLOCK_SIZE));
    Block b{};
    for (std::size_t i = 0; i < positions.size(); ++i) {
        TRY(read_furrow(mirror, base, size, positions[i], key, i, b));
        if (!block::block_is_sealed(b))
            return std::unexpected(corrupt(platform::format("furrow {} unsealed", i)));
        auto doc = TRY(decode_doc(b));
        const auto* furrow = std::get_if<Furrow>(&doc);
        if (!furrow) return std::unexpected(corrupt(platform::format("furrow {} wrong schema", i)));
        if (furrow->key != key || furrow->index != i)
            return std::unexpected(
                corrupt(platform::format("furrow {} mismatched owner/index", i)));
        out.insert(out.end(), furrow->bytes.begin(), furrow->bytes.end());
    }
    if (out.size() != length) return std::unexpected(corrupt("assembled size mismatch"));
    return out;
}

}  // namespace corvanta::hamt
