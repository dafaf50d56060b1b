/*
 * Keeps, for each stored cell, when it was last read or written and its size in bytes, in a map
 * guarded by a mutex, with a running total of those sizes. The map is saved under one index key as
 * a "cells" section of four parallel columns. The constructor reads and decodes that index and
 * sums the sizes. get and put reach the cell's own record in the store and then call touch, which
 * updates the entry and the total. touch flushes after FLUSH_EVERY newly added entries, and the
 * destructor flushes only when something changed since the last flush.
 */
#include "tarnic-store/cells.hpp"

#include <chrono>

#include "platform/core/unicode.hpp"
#include "tarnic-store/keys.hpp"
#include "wqz/types/tavrel_time.hpp"
#include "wqz/wqz_builder.hpp"

namespace tarnic_store {
namespace {

using wqz::Kind;
using wqz::WqzType;
using wqz::types::tensor::Tensor;

// Views the key's characters as bytes without copying, so the span is valid only while the string
// lives unchanged.
std::span<const std::uint8_t> key_bytes(const std::string& key) {
    return {reinterpret_cast<const std::uint8_t*>(key.data()), key.size()};
}

// The wall clock as a tavrel count; a clock before 1970 counts as 1970.
std::int64_t seen_now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    // Negative nanoseconds are clamped to 0; 1'500'000'000 ns then splits into 1 second and
    // 500'000'000 nanoseconds.
    const auto ns = std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
    return wqz::types::tavrel_time::from_unix_ns(ns / 1'000'000'000,
                                                 static_cast<std::uint32_t>(ns % 1'000'000'000));
}

// A column may be stored as a tensor or as a vector of E; either way its data is copied out, and
// any other kind, or a matching kind of another element type, gives nullopt.
template <class E>
std::optional<std::vector<E>> column(const WqzType& value, Kind tensor_kind, Kind vector_kind) {
    if (value.kind == tensor_kind)
        if (const auto* t = value.tensor_if<E>()) return t->data;
    if (value.kind == vector_kind)
        if (const auto* v = value.vector_if<E>()) return v->data;
    return std::nullopt;
}

// Only each field's first value is read, unknown names are skipped, and a field of the wrong kind
// leaves its column empty.
void read_cells_section(const wqz::file_format::WqzSection& section, CellEntries& out) {
    std::vector<std::uint8_t> depth;
    std::vector<std::uint64_t> cell;
    std::vector<std::int64_t> seen;
    std::vector<std::uint32_t> bytes;
    for (const auto& field : section.fields) {
        if (field.values.empty()) continue;
        const WqzType& v = field.values.front();
        if (field.name == "depth") {
            if (auto c = column<std::uint8_t>(v, Kind::t_u3, Kind::v_u3)) depth = std::move(*c);
        } else if (field.name == "cell") {
            if (auto c = column<std::uint64_t>(v, Kind::t_u6, Kind::v_u6)) cell = std::move(*c);
        } else if (field.name == "seen") {
            if (auto c = column<std::int64_t>(v, Kind::t_i6, Kind::v_i6)) seen = std::move(*c);
        } else if (field.name == "bytes") {
            if (auto c = column<std::uint32_t>(v, Kind::t_u5, Kind::v_u5)) bytes = std::move(*c);
        }
    }
    // Rows past the shortest column are dropped: columns of 5, 5, 4 and 5 give 4 entries, and a
    // missing column gives none. A repeated key keeps the later row.
    const std::size_t rows = std::min({depth.size(), cell.size(), seen.size(), bytes.size()});
    for (std::size_t i = 0; i < rows; ++i)
        out.insert_or_assign({depth[i], cell[i]}, CellSeen{seen[i], bytes[i]});
}

std::uint64_t sum_of(const CellEntries& entries) {
    std::uint64_t sum = 0;
    for (const auto& [key, entry] : entries)
        sum += entry.bytes;
    return sum;
}

}  // namespace

std::optional<wqz::Bytes> encode_cell_index(const CellEntries& entries) {
    std::vector<std::uint8_t> depth;
    std::vector<std::uint64_t> cell;
    std::vector<std::int64_t> seen;
    std::vector<std::uint32_t> bytes;
    depth.reserve(entries.size());
    cell.reserve(entries.size());
    seen.reserve(entries.size());
    bytes.reserve(entries.size());
    // Every column is filled in the same map order, so index i in each belongs to one entry; an
    // empty map gives columns of length 0.
    for (const auto& [key, entry] : entries) {
        depth.push_back(key.level);
        cell.push_back(key.cell);
        seen.push_back(entry.seen);
        bytes.push_back(entry.bytes);
    }
    const std::uint64_t n = entries.size();
    auto builder = wqz::wqz_builder::WqzBuilder::create();
    builder.add_section(
        "cells", {{"depth", WqzType::tensor(Tensor<std::uint8_t>::make({n}, std::move(depth)))},
                  {"cell", WqzType::tensor(Tensor<std::uint64_t>::make({n}, std::move(cell)))},
                  {"seen", WqzType::tensor(Tensor<std::int64_t>::make({n}, std::move(seen)))},
                  {"bytes", WqzType::tensor(Tensor<std::uint32_t>::make({n}, std::move(bytes)))}});
    auto file = builder.build();
    // A failed build gives nullopt, and flush then writes nothing.
    if (!file) return std::nullopt;
    return std::move(*file);
}

CellEntries decode_cell_index(std::span<const std::uint8_t> bytes) {
    CellEntries entries;
    auto decoded = wqz::file_format::WqzHeader::decode(bytes);
    // An unreadable header or section list yields an empty map rather than an error.
    if (!decoded) return entries;
    auto sections = decoded->header.sections(bytes, decoded->header_end);
    if (!sections) return entries;
    // Several "cells" sections merge into one map, later rows winning on equal keys.
    for (const auto& section : *sections)
        if (section.name == "cells") read_cells_section(section, entries);
    return entries;
}

VaultCells::VaultCells(std::shared_ptr<sabo::FlatStorage> store) : store_(std::move(store)) {
    auto record = store_->read_device(key_bytes(cells_index_key()));
    // A failed read or an absent record starts with no entries.
    if (record && *record) entries_ = decode_cell_index(**record);
    total_ = sum_of(entries_);
}

CellRead VaultCells::get(const CellKey& key) {
    auto record = store_->read_device(key_bytes(cell_key(key.id, key.level)));
    // A store error becomes its debug text; an absent record is returned without touching the
    // index.
    if (!record) return std::unexpected(record.error().debug());
    if (*record) touch(key.id, key.level, (*record)->size());
    return std::move(*record);
}

std::expected<void, std::string> VaultCells::put(const CellKey& key,
                                                 std::span<const std::uint8_t> bytes) {
    auto written = store_->write_device(key_bytes(cell_key(key.id, key.level)), bytes);
    if (!written) return std::unexpected(written.error().debug());
    // Runs only after the write succeeded, so a failed write leaves the index as it was.
    touch(key.id, key.level, bytes.size());
    return {};
}

std::optional<std::string> VaultCells::tag(const CellKey& key) {
    auto record = store_->read_device(key_bytes(tag_key(key.id, key.level)));
    if (!record || !*record) return std::nullopt;
    std::string text((*record)->begin(), (*record)->end());
    // A tag that is not valid UTF-8 counts as none.
    if (!platform::unicode::valid_utf8(text)) return std::nullopt;
    return text;
}

void VaultCells::set_tag(const CellKey& key, std::string_view tag) {
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(tag.data()), tag.size());
    // A tag that is not kept only costs a full fetch at the next check.
    (void)store_->write_device(key_bytes(tag_key(key.id, key.level)), bytes);
}

std::size_t VaultCells::entry_count() {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

void VaultCells::touch(std::uint64_t id, std::uint8_t level, std::size_t size) {
    const CellSeen entry{seen_now(), static_cast<std::uint32_t>(size)};
    bool due = false;
    {
        std::lock_guard lock(mutex_);
        // The map key holds the level and left_aligned_cell of the id, not the raw id.
        auto [at, added] = entries_.try_emplace({level, left_aligned_cell(id, level)}, entry);
        unsaved_ = true;
        if (added) {
            total_ += entry.bytes;
            // Only new entries count toward the next flush; refreshed ones only mark the map
            // unsaved.
            due = ++added_since_flush_ >= FLUSH_EVERY;
        } else {
            // Adding the new size before taking away the old keeps the total from dipping below
            // zero in between: 1000 with 300 replaced by 500 gives 1200.
            total_ += entry.bytes;
            total_ -= at->second.bytes;
            at->second = entry;
        }
    }
    // Called after the lock is released because flush takes the same mutex.
    if (due) flush();
}

VaultCells::~VaultCells() {
    flush_if_changed();
}

void VaultCells::flush_if_changed() {
    bool unsaved = false;
    {
        std::lock_guard lock(mutex_);
        unsaved = unsaved_;
    }
    if (unsaved) flush();
}

void VaultCells::flush() {
    std::optional<wqz::Bytes> file;
    {
        std::lock_guard lock(mutex_);
        added_since_flush_ = 0;
        unsaved_ = false;
        // The map is encoded under the lock and written outside it, so a touch during the write
        // sets unsaved_ again for the next flush.
        file = encode_cell_index(entries_);
    }
    // A lost write costs at most the seen times of the cells since the last one.
    if (file) (void)store_->write_device(key_bytes(cells_index_key()), *file);
}

}  // namespace tarnic_store
