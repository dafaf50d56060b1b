/*
 * Tests for VaultCells and the cell index codec, run against a real device vault opened in a
 * temporary folder. The cache tests drive put, get and tag through VaultCells and then inspect the
 * raw records through CellVault. They check when the index record appears, how the running byte
 * total follows replaced and stray cells, and that a second VaultCells on the same store rebuilds
 * its entries from the index the first one wrote on close. The codec tests build index files by
 * hand to check which column forms decode_cell_index accepts.
 */
#include "tarnic-store/cells.hpp"

#include <gtest/gtest.h>

#include "platform/core/testing/temp_dir.hpp"
#include "sabo/paths.hpp"
#include "tarnic-store/keys.hpp"
#include "tarnic-store/store.hpp"
#include "wqz/wqz_builder.hpp"

namespace tarnic_store {
namespace {

using wqz::WqzType;
using wqz::types::tensor::Tensor;
using wqz::types::tensor::Vector;

// Each instance points the vault lookup at its own temporary folder before opening, so tests never
// share records. record and put read and write raw device records by a record key's characters,
// going around VaultCells.
struct CellVault {
    platform::testing::TempDir dir;
    std::shared_ptr<sabo::FlatStorage> store;
    CellVault() {
        sabo::set_vault_dirs_override(dir / "config", dir / "data");
        const sabo::XdgEnv env{(dir / "config").string(), (dir / "data").string(),
                               dir.path().string()};
        store = open_in(env, platform::files::real_file_system()).value();
    }
    std::optional<wqz::Bytes> record(const std::string& key) const {
        const std::span bytes(reinterpret_cast<const std::uint8_t*>(key.data()), key.size());
        return store->read_device(bytes).value();
    }
    void put(const std::string& key, std::span<const std::uint8_t> value) const {
        const std::span bytes(reinterpret_cast<const std::uint8_t*>(key.data()), key.size());
        ASSERT_TRUE(store->write_device(bytes, value));
    }
};

// Every test cell sits at level 12, and key_at(i) names the same record as cell_key(i, 12), which
// the stray-cell step relies on.
CellKey key_at(std::uint64_t i) {
    return {i, 12};
}

TEST(VaultCells, AnEmptyCacheHasNothing) {
    CellVault v;
    VaultCells cells(v.store);
    EXPECT_EQ(cells.get(key_at(1)).value(), std::nullopt);
    EXPECT_EQ(cells.tag(key_at(1)), std::nullopt);
    EXPECT_EQ(cells.cached_bytes(), 0u);
    EXPECT_EQ(cells.entry_count(), 0u) << "a miss records nothing";
    EXPECT_TRUE(cells.take_changed().empty());
}

TEST(VaultCells, TheIndexIsWrittenAtEverySixtyFourthNewCellAndReadAtTheNextStart) {
    CellVault v;
    {
        VaultCells cells(v.store);
        const std::vector<std::uint8_t> bytes(100, 7);
        for (int round = 0; round < 3; ++round)  // the same cell again is not new
            ASSERT_TRUE(cells.put(key_at(0), bytes));
        for (std::uint64_t i = 1; i < 63; ++i)
            ASSERT_TRUE(cells.put(key_at(i), bytes));
        // Cell 0 counted once and cells 1 to 62 make 63 new keys, one short of FLUSH_EVERY. The
        // three puts of cell 0 replaced the same 100 bytes rather than adding, so the total is 63
        // × 100 = 6300.
        EXPECT_EQ(v.record(cells_index_key()), std::nullopt) << "63 new cells";
        EXPECT_EQ(cells.cached_bytes(), 6300u);
        // The 64th new key sets off the index write, and the record lists all 64 cells.
        ASSERT_TRUE(cells.put(key_at(63), std::vector<std::uint8_t>(50, 1)));
        const auto index = v.record(cells_index_key());
        ASSERT_TRUE(index);
        EXPECT_EQ(decode_cell_index(*index).size(), 64u);
        // Cell 63 brought the total to 6350; replacing cell 0 then takes its 100 bytes out and
        // puts 10 in, giving 6260.
        ASSERT_TRUE(cells.put(key_at(0), std::vector<std::uint8_t>(10, 1)));
        EXPECT_EQ(cells.cached_bytes(), 6350u - 100 + 10) << "a size replaced";
        // A hit on a cell the index lacks is recorded.
        const std::vector<std::uint8_t> stray(30, 2);
        // This record is written around VaultCells, so only the hit in get adds it: a 65th entry
        // and its 30 bytes, 6260 + 30 = 6290.
        v.put(cell_key(500, 12), stray);
        EXPECT_EQ(cells.get(key_at(500)).value(), stray);
        EXPECT_EQ(cells.entry_count(), 65u);
        EXPECT_EQ(cells.cached_bytes(), 6290u);
    }
    // A new VaultCells on the same store takes both the entry count and the byte total from the
    // index the destructor wrote; the cell's data itself still comes from the vault.
    VaultCells again(v.store);
    EXPECT_EQ(again.entry_count(), 65u) << "the close wrote the index once more";
    EXPECT_EQ(again.cached_bytes(), 6290u);
    EXPECT_EQ(again.get(key_at(5)).value(), std::vector<std::uint8_t>(100, 7));
}

TEST(VaultCells, AClosedCacheKeepsTheCellsSinceItsLastIndexWrite) {
    CellVault v;
    const std::vector<std::uint8_t> bytes(40, 3);
    {
        VaultCells cells(v.store);
        for (std::uint64_t i = 0; i < 5; ++i)
            ASSERT_TRUE(cells.put(key_at(i), bytes));
        EXPECT_EQ(v.record(cells_index_key()), std::nullopt) << "not due before the close";
    }
    {
        // Five cells of 40 bytes, listed only by the destructor's final write, come back as 200
        // bytes.
        VaultCells again(v.store);
        EXPECT_EQ(again.entry_count(), 5u);
        EXPECT_EQ(again.cached_bytes(), 200u);
    }
    // A run that changed nothing leaves the index as it was.
    const auto before = v.record(cells_index_key());
    ASSERT_TRUE(before);
    { VaultCells idle(v.store); }
    EXPECT_EQ(v.record(cells_index_key()), before);
}

TEST(VaultCells, TagsAreKeptAsTextOnly) {
    CellVault v;
    VaultCells cells(v.store);
    cells.set_tag(key_at(3), "\"abc-1\"");
    EXPECT_EQ(cells.tag(key_at(3)), "\"abc-1\"");
    EXPECT_EQ(cells.tag(key_at(4)), std::nullopt);
    // Bytes written straight to the tag record that are not valid UTF-8 make tag return nothing
    // rather than the raw bytes.
    const std::uint8_t broken[] = {0xff, 0xfe, 'a'};
    v.put(tag_key(3, 12), broken);
    EXPECT_EQ(cells.tag(key_at(3)), std::nullopt);
}

// Builds a wqz file whose "cells" section holds the given named columns, the form
// decode_cell_index reads. Columns can be given any length or element type here.
wqz::Bytes index_file(std::vector<std::pair<std::string, WqzType>> fields) {
    auto builder = wqz::wqz_builder::WqzBuilder::create();
    builder.add_section("cells", std::move(fields));
    return builder.build().value();
}

TEST(CellIndex, ReadsWhatItCanOfEveryForm) {
    CellEntries entries;
    // Twelve entries at levels 0 to 11, with cells i << 40, seen times from -5 up to 6 so negative
    // values round-trip, and sizes from 0 to 11000.
    for (std::uint8_t i = 0; i < 12; ++i)
        entries[{i, std::uint64_t{i} << 40}] = {-5 + i, 1000u * i};
    EXPECT_EQ(decode_cell_index(encode_cell_index(entries).value()), entries);

    const auto d12 = std::vector<std::uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    std::vector<std::uint64_t> c12;
    std::vector<std::int64_t> s12;
    std::vector<std::uint32_t> b12;
    for (std::uint8_t i = 0; i < 12; ++i) {
        c12.push_back(std::uint64_t{i} << 40);
        s12.push_back(-5 + i);
        b12.push_back(1000u * i);
    }
    // Only ten cells against twelve in every other column: ten entries come back and the row at
    // level 11 is absent.
    const std::vector<std::uint64_t> c10(c12.begin(), c12.begin() + 10);
    const auto ten = decode_cell_index(
        index_file({{"depth", WqzType::tensor(Tensor<std::uint8_t>::make({12}, d12))},
                    {"cell", WqzType::tensor(Tensor<std::uint64_t>::make({10}, c10))},
                    {"seen", WqzType::tensor(Tensor<std::int64_t>::make({12}, s12))},
                    {"bytes", WqzType::tensor(Tensor<std::uint32_t>::make({12}, b12))}}));
    EXPECT_EQ(ten.size(), 10u);
    EXPECT_FALSE(ten.contains({11, c12[11]}));
    // Plain vectors instead of tensors decode to the same entries.
    const auto vectors =
        decode_cell_index(index_file({{"depth", WqzType::vector(Vector<std::uint8_t>{d12})},
                                      {"cell", WqzType::vector(Vector<std::uint64_t>{c12})},
                                      {"seen", WqzType::vector(Vector<std::int64_t>{s12})},
                                      {"bytes", WqzType::vector(Vector<std::uint32_t>{b12})}}));
    EXPECT_EQ(vectors, entries);
    // A cell column of signed 64-bit numbers has the wrong element type, and the whole index is
    // refused, not just that column.
    const auto wrong_kind =
        decode_cell_index(index_file({{"depth", WqzType::vector(Vector<std::uint8_t>{d12})},
                                      {"cell", WqzType::vector(Vector<std::int64_t>{s12})},
                                      {"seen", WqzType::vector(Vector<std::int64_t>{s12})},
                                      {"bytes", WqzType::vector(Vector<std::uint32_t>{b12})}}));
    EXPECT_TRUE(wrong_kind.empty());
}

TEST(CellIndex, ADamagedIndexStartsAnEmptyCacheThatWorks) {
    CellVault v;
    // Four bytes that are no index sit in the index record. The constructor starts empty, and the
    // cache still stores and returns cells, totalling 4 bytes.
    const std::uint8_t junk[] = {'n', 'o', 'p', 'e'};
    v.put(cells_index_key(), junk);
    VaultCells cells(v.store);
    EXPECT_EQ(cells.entry_count(), 0u);
    ASSERT_TRUE(cells.put(key_at(9), junk));
    EXPECT_EQ(cells.get(key_at(9)).value(),
              std::vector<std::uint8_t>(std::begin(junk), std::end(junk)));
    EXPECT_EQ(cells.cached_bytes(), 4u);
}

}  // namespace
}  // namespace tarnic_store
