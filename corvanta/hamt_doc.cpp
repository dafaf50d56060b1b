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
#include "wqz/ewe.hpp"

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

// Values are stored as they are: wrapped with the raw algorithm's letter.
constexpr std::uint8_t RAW = 'r';

using error::corrupt;

// What a document's fields said, before the schema decides what they must be. Values point into
// the block (or into the fields read from it) until `build` copies what it keeps.
struct Seen {
    std::optional<Key> key, route;
    std::optional<std::uint64_t> depth, map, size, index;
    std::optional<std::span<const std::uint8_t>> value;
    std::vector<Seal> ch;
    std::vector<std::uint64_t> at, s, c, f;
};

// A field's value as far as the index's documents care: an hp hash, an unsigned number of any
// width, a wrapped byte string, or anything else (which no field takes).
struct FieldValue {
    enum class Is : std::uint8_t { Other, Hash, Number, Wrapped };
    Is is = Is::Other;
    std::span<const std::uint8_t> bytes;  // the hash or the wrapped bytes
    std::uint64_t number = 0;
};

FieldValue field_value(const WqzType& value) {
    if (const Bytes* bytes = detail::hp_bytes(value)) return {FieldValue::Is::Hash, *bytes, 0};
    if (const auto n = detail::as_u64(value)) return {FieldValue::Is::Number, {}, *n};
    if (value.kind == Kind::v) {
        if (const auto* w = value.get_if<wqz::types::wqz_type::Wrapped>())
            return {FieldValue::Is::Wrapped, w->data, 0};
    }
    return {};
}

// A hash of 32 bytes; another kind is skipped, another length is an error.
[[nodiscard]] Result<std::optional<Key>> hash_of(const FieldValue& value, const char* bad_length) {
    if (value.is != FieldValue::Is::Hash) return std::nullopt;
    if (value.bytes.size() != 32) return std::unexpected(corrupt(bad_length));
    Key k;
    std::ranges::copy(value.bytes, k.begin());
    return k;
}

// One field into `seen`: the one place that says which name takes which kind of value, for both
// readers below.
[[nodiscard]] Result<void> note(Seen& seen, std::string_view name, const FieldValue& value) {
    if (name == "key" || name == "route" || name == "ch") {
        const char* bad = name == "key" ? "key len" : name == "route" ? "route len" : "ch len";
        const auto hash = TRY(hash_of(value, bad));
        if (!hash) return {};
        if (name == "key")
            seen.key = hash;
        else if (name == "route")
            seen.route = hash;
        else
            seen.ch.push_back(*hash);
        return {};
    }
    if (name == "v") {
        if (value.is == FieldValue::Is::Wrapped) seen.value = value.bytes;
        return {};
    }
    if (value.is != FieldValue::Is::Number) return {};
    const std::uint64_t n = value.number;
    if (name == "depth")
        seen.depth = n;
    else if (name == "map")
        seen.map = n;
    else if (name == "size")
        seen.size = n;
    else if (name == "i")
        seen.index = n;
    else if (name == "at")
        seen.at.push_back(n);
    else if (name == "s")
        seen.s.push_back(n);
    else if (name == "c")
        seen.c.push_back(n);
    else if (name == "f")
        seen.f.push_back(n);
    return {};
}

[[nodiscard]] Result<Seen> gather(const std::vector<detail::Field>& fields) {
    Seen seen;
    for (const auto& [name, value] : fields)
        TRY(note(seen, name, field_value(value)));
    return seen;
}

// ---- the lean reader ----
//
// The open reads every index block, and the generic value parser builds a value (a string for
// each name, a byte string for each hash) for every field. The documents this program writes
// use a handful of forms: names as d values with a one-byte length, numbers as u3 to u6, hashes
// as hp with 32 bytes, values wrapped with a narrowest-form bit count. The lean reader takes
// those straight from the block's bytes; at the first byte in any other form it gives up and the
// generic reader decides the whole block, so the answer is always the generic reader's.

// A d text whose bytes are all ASCII, as parse_dtype accepts it.
std::optional<std::string_view> lean_text(block::BlockIn b, std::size_t& pos) {
    if (pos >= b.size() || b[pos] != 'd') return std::nullopt;
    std::size_t p = pos + 1;
    const auto n = wqz::ewe::read_uint(b, p);
    if (!n || *n > b.size() - p) return std::nullopt;
    const auto* text = b.data() + p;
    if (std::any_of(text, text + *n, [](std::uint8_t c) { return c >= 0x80; })) return std::nullopt;
    pos = p + static_cast<std::size_t>(*n);
    return std::string_view(reinterpret_cast<const char*>(text), static_cast<std::size_t>(*n));
}

// A value in one of the forms this program writes, or nothing.
std::optional<FieldValue> lean_value(block::BlockIn b, std::size_t& pos) {
    const std::size_t left = b.size() - std::min(pos, b.size());
    if (left < 2) return std::nullopt;
    const std::uint8_t* p = b.data() + pos;
    switch (p[0]) {
        case 'h':  // "hp", count-1 = 31 as "3" 1F, then the 32 bytes
            if (left < 36 || p[1] != 'p' || p[2] != '3' || p[3] != 0x1F) return std::nullopt;
            pos += 36;
            return FieldValue{FieldValue::Is::Hash, {p + 4, 32}, 0};
        case 'u': {  // a fixed width: u3 to u6 take any number of their width
            if (p[1] < '3' || p[1] > '6') return std::nullopt;
            const std::size_t width = std::size_t{1} << (p[1] - '3');
            if (left - 2 < width) return std::nullopt;
            std::uint64_t n = 0;
            for (std::size_t k = 0; k < width; ++k)
                n = (n << 8) | p[2 + k];
            pos += 2 + width;
            return FieldValue{FieldValue::Is::Number, {}, n};
        }
        case 'v': {  // an algorithm letter, a bit count, the bytes
            std::size_t at = pos + 2;
            const auto bits = wqz::ewe::read_uint(b, at);
            if (!bits) return std::nullopt;
            const std::uint64_t n = *bits / 8 + (*bits % 8 != 0 ? 1 : 0);
            if (n > b.size() - at) return std::nullopt;
            pos = at + static_cast<std::size_t>(n);
            return FieldValue{FieldValue::Is::Wrapped, b.subspan(at, static_cast<std::size_t>(n)),
                              0};
        }
        default:
            return std::nullopt;
    }
}

struct LeanDoc {
    std::string_view schema;
    Seen seen;
};

// The seal as "hp" 3 1F and 32 bytes, the byte after it (not read: the seal check judges it),
// the schema, then fields while a 'd' starts one, as the generic reader goes.
std::optional<LeanDoc> lean_read(block::BlockIn b) {
    constexpr std::size_t SCHEMA_AT = 41;
    if (b[4] != 'h' || b[5] != 'p' || b[6] != '3' || b[7] != 0x1F) return std::nullopt;
    std::size_t pos = SCHEMA_AT;
    LeanDoc doc;
    const auto schema = lean_text(b, pos);
    if (!schema) return std::nullopt;
    doc.schema = *schema;
    if (doc.schema == NODE_SCHEMA) {
        doc.seen.ch.reserve(FANOUT);
        doc.seen.at.reserve(FANOUT);
    }
    while (pos < b.size() && b[pos] == 'd') {
        const auto name = lean_text(b, pos);
        if (!name) return std::nullopt;
        const auto value = lean_value(b, pos);
        if (!value) return std::nullopt;
        // Every hash the lean reader takes has 32 bytes, so noting a field never fails here.
        if (!note(doc.seen, *name, *value)) return std::nullopt;
    }
    return doc;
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
        return Lone{*seen.key, Bytes(seen.value->begin(), seen.value->end())};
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
        return Furrow{*seen.key, *seen.index, Bytes(seen.value->begin(), seen.value->end())};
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

namespace {

// What comes before a child's seal ("ch") and before its position ("at") in a node, the same for
// every child: made once by the field writers, then copied, since a commit writes the two fields
// of every child of every node it flushes (a sixth of a small record's commit went to writing
// them field by field).
struct ChildHeads {
    std::array<std::uint8_t, 16> ch{};
    std::size_t ch_size = 0;
    std::array<std::uint8_t, 16> at{};
    std::size_t at_size = 0;
    // The most bytes one child takes.
    std::size_t most() const { return ch_size + 32 + at_size + wqz::ewe::MAX_UINT_BYTES; }
};

const ChildHeads& child_heads() {
    static const ChildHeads heads = [] {
        ChildHeads h;
        block::Draft d;
        block::put_hash(d, "ch", Seal{});
        h.ch_size = d.cursor - 32;
        if (h.ch_size > h.ch.size()) platform::fatal("index node: child field head too long");
        std::copy_n(d.block.begin(), h.ch_size, h.ch.begin());
        const std::size_t at = d.cursor;
        block::put_size(d, "at", 0);
        std::array<std::uint8_t, wqz::ewe::MAX_UINT_BYTES> zero{};
        h.at_size = d.cursor - at - wqz::ewe::write_uint(zero, 0);
        if (h.at_size > h.at.size()) platform::fatal("index node: child field head too long");
        std::copy_n(d.block.begin() + static_cast<std::ptrdiff_t>(at), h.at_size, h.at.begin());
        return h;
    }();
    return heads;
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
    Block b = node_draft(node);
    block::seal_block(b, block::body_start());
    return b;
}

Block node_draft(const Node& node) {
    block::Draft d;
    node_draft(node, d);
    return d.block;
}

void node_draft(const Node& node, block::Draft& d) {
    std::uint64_t map = 0;
    for (std::size_t slot = 0; slot < FANOUT; ++slot)
        if (node.children[slot]) map |= std::uint64_t{1} << slot;
    block::begin_block(d, NODE_SCHEMA);
    block::put_size(d, "depth", node.depth);
    block::put_hash(d, "route", node.route);
    block::put_size(d, "map", map);
    const ChildHeads& heads = child_heads();
    for (const auto& child : node.children) {
        if (!child) continue;
        const auto* sealed = std::get_if<Sealed>(&*child);
        if (!sealed) platform::fatal("index node encoded before its children were flushed");
        if (block::BLOCK_SIZE - d.cursor < heads.most()) {
            // Never for a node of FANOUT children; the writers end the program on an overrun.
            block::put_hash(d, "ch", sealed->hash);
            block::put_size(d, "at", sealed->at);
            continue;
        }
        auto* at = d.block.data() + d.cursor;
        at = std::copy_n(heads.ch.data(), heads.ch_size, at);
        at = std::ranges::copy(sealed->hash, at).out;
        at = std::copy_n(heads.at.data(), heads.at_size, at);
        at += wqz::ewe::write_uint(
            std::span<std::uint8_t, wqz::ewe::MAX_UINT_BYTES>(at, wqz::ewe::MAX_UINT_BYTES),
            sealed->at);
        d.cursor = static_cast<std::size_t>(at - d.block.data());
    }
}

Block encode_lone(const Key& key, std::span<const std::uint8_t> value) {
    Block b = lone_draft(key, value);
    block::seal_block(b, block::body_start());
    return b;
}

Block lone_draft(const Key& key, std::span<const std::uint8_t> value) {
    block::Draft d;
    lone_draft(key, value, d);
    return d.block;
}

void lone_draft(const Key& key, std::span<const std::uint8_t> value, block::Draft& d) {
    if (value.size() > lone_capacity()) platform::fatal("lone value larger than its block");
    block::begin_block(d, LONE_SCHEMA);
    block::put_hash(d, "key", key);
    block::put_wrapped(d, "v", RAW, value);
}

Result<Block> encode_extent(const Key& key, std::uint64_t size, std::span<const Run> runs) {
    Block b = TRY(extent_draft(key, size, runs));
    block::seal_block(b, block::body_start());
    return b;
}

Result<Block> extent_draft(const Key& key, std::uint64_t size, std::span<const Run> runs) {
    if (runs.size() > max_runs())
        return std::unexpected(corrupt(platform::format(
            "extent leaf overflow: {} runs > {} \u2014 value pathologically fragmented",
            runs.size(), max_runs())));
    auto d = block::begin_block(EXTENT_SCHEMA);
    block::put_hash(d, "key", key);
    block::put_size(d, "size", size);
    for (const auto& run : runs) {
        block::put_size(d, "s", run.start);
        block::put_size(d, "c", run.count);
    }
    return d.block;
}

namespace {

Block furrow_draft(const Key& key, std::uint64_t index, std::span<const std::uint8_t> bytes) {
    if (bytes.size() > furrow_capacity()) platform::fatal("furrow larger than its block");
    auto d = block::begin_block(FURROW_SCHEMA);
    block::put_hash(d, "key", key);
    block::put_size(d, "i", index);
    block::put_wrapped(d, "v", RAW, bytes);
    return d.block;
}

}  // namespace

Block encode_furrow(const Key& key, std::uint64_t index, std::span<const std::uint8_t> bytes) {
    Block b = furrow_draft(key, index, bytes);
    block::seal_block(b, block::body_start());
    return b;
}

std::vector<Block> encode_furrows(const Key& key, std::span<const std::uint8_t> value) {
    std::vector<Block> furrows;
    encode_furrows_into(key, value, furrows);
    return furrows;
}

void encode_furrows_into(const Key& key, std::span<const std::uint8_t> value,
                         std::vector<Block>& out) {
    const std::size_t cap = furrow_capacity();
    out.clear();
    out.reserve(static_cast<std::size_t>(furrow_count(value.size())));
    for (std::size_t i = 0; i * cap < value.size(); ++i)
        out.push_back(
            furrow_draft(key, i, value.subspan(i * cap, std::min(cap, value.size() - i * cap))));
    block::seal_blocks(out);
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
    if (auto lean = lean_read(block)) return build(lean->schema, lean->seen);
    return decode_doc_generic(block);
}

Result<TractDoc> decode_doc_generic(block::BlockIn block) {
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
    // A block the check accepted is the one read: it is not hashed a second time.
    bool matched = false;
    auto matches = [&](block::BlockIn got) {
        matched = block::sealed_hp(got) == expected;
        return matched;
    };
    TRY(read_block(mirror, base, size, position, b, matches));
    if (matched) {
        auto doc = TRY(decode_doc(b));
        return doc;
    }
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

namespace {

// Furrows read side by side in one request (1 MiB).
constexpr std::size_t FURROW_RUN_BLOCKS = 256;

// The end of the run of `positions` from `from`: neighbours inside the tract, at most
// FURROW_RUN_BLOCKS of them.
std::size_t furrow_run_end(std::span<const std::uint64_t> positions, std::size_t from,
                           std::uint64_t size) {
    std::size_t to = from + 1;
    if (positions[from] >= size) return to;
    while (to < positions.size() && to - from < FURROW_RUN_BLOCKS &&
           positions[to] == positions[to - 1] + 1 && positions[to] < size)
        ++to;
    return to;
}

// Furrows `first_index` onwards of `key`'s value at the neighbouring `positions`, into `out`
// (as many blocks): one request for them all, then `read_furrow` for any that the primary does
// not give as that furrow, and for all of them when the request fails.
[[nodiscard]] Result<void> read_furrow_run(Mirror& mirror, std::uint64_t base, std::uint64_t size,
                                           const Key& key, std::uint64_t first_index,
                                           std::span<const std::uint64_t> positions,
                                           std::span<Block> out) {
    bool read = false;
    if (positions.size() > 1 && positions.back() < size) {
        const std::span<std::uint8_t> bytes(out.front().data(), out.size() * BLOCK_SIZE);
        read = mirror.read_run(base + positions.front(), bytes).has_value();
    }
    for (std::size_t k = 0; k < positions.size(); ++k) {
        if (read && is_furrow_of(out[k], key, first_index + k)) continue;
        TRY(read_furrow(mirror, base, size, positions[k], key, first_index + k, out[k]));
    }
    return {};
}

}  // namespace

Result<void> for_each_furrow(Mirror& mirror, std::uint64_t base, std::uint64_t size, const Key& key,
                             std::span<const std::uint64_t> positions,
                             platform::FunctionRef<Result<void>(std::size_t, const Block&)> each) {
    std::vector<Block> run;
    for (std::size_t from = 0; from < positions.size();) {
        const std::size_t to = furrow_run_end(positions, from, size);
        run.resize(to - from);
        TRY(read_furrow_run(mirror, base, size, key, from, positions.subspan(from, to - from),
                            run));
        for (std::size_t i = from; i < to; ++i)
            TRY(each(i, run[i - from]));
        from = to;
    }
    return {};
}

Result<Furrow> checked_furrow(block::BlockIn block, const Key& key, std::uint64_t index) {
    if (!block::block_is_sealed(block))
        return std::unexpected(corrupt(platform::format("furrow {} unsealed", index)));
    auto doc = TRY(decode_doc(block));
    auto* furrow = std::get_if<Furrow>(&doc);
    if (!furrow) return std::unexpected(corrupt(platform::format("furrow {} wrong schema", index)));
    if (furrow->key != key || furrow->index != index)
        return std::unexpected(
            corrupt(platform::format("furrow {} mismatched owner/index", index)));
    return std::move(*furrow);
}

Result<Bytes> read_furrows(Mirror& mirror, std::uint64_t base, std::uint64_t size, const Key& key,
                           std::uint64_t length, std::span<const std::uint64_t> positions) {
    Bytes out;
    // Never more than the blocks can hold, whatever length the caller was told.
    out.reserve(std::min<std::uint64_t>(length, positions.size() * BLOCK_SIZE));
    TRY(for_each_furrow(mirror, base, size, key, positions,
                        [&](std::size_t i, const Block& b) -> Result<void> {
                            const auto furrow = TRY(checked_furrow(b, key, i));
                            out.insert(out.end(), furrow.bytes.begin(), furrow.bytes.end());
                            return {};
                        }));
    if (out.size() != length) return std::unexpected(corrupt("assembled size mismatch"));
    return out;
}

}  // namespace corvanta::hamt
