// Saved areas: names, import, the selection, depth and sharing.
#include "tarnic-engine/areas/areas.hpp"

#include <gtest/gtest.h>

#include <map>

namespace tarnic_engine::areas {
namespace {

using tarnic_tiles::area::ShapeCell;

// Documents by name, with each put and delete in order.
struct MemoryAreas : AreaStore {
    // A `std::map`, so `load_all` returns documents in name order, not insertion order.
    std::map<std::string, Document> docs;
    // Tests count and compare these entries to check which calls write to the store.
    std::vector<std::string> log;

    void put(const std::string& name, std::span<const std::uint8_t> d) override {
        docs[name].assign(d.begin(), d.end());
        log.push_back("put " + name);
    }
    void remove(const std::string& name) override {
        docs.erase(name);
        log.push_back("delete " + name);
    }
    std::vector<Document> load_all() override {
        std::vector<Document> out;
        for (const auto& [name, d] : docs)
            out.push_back(d);
        return out;
    }
};

// Every cell lookup returns no cell, so nothing is fetched.
struct NoAreaCells : residency::CellStore {
    residency::CellRead get(const CellKey&) override { return std::nullopt; }
};

// The single cell of every test area.
constexpr CellKey L8{0x2A5C3, 8};

// Coverage is either all 255 bytes or left at its default. The import cases rely on the uncovered
// area having no centre, so fresh names fall back to "area".
Area shape_area(std::string name, std::int64_t created, bool covered = true) {
    Area a;
    a.name = std::move(name);
    a.created = created;
    a.depth = 10;
    tarnic_tiles::CovCell cov;
    if (covered) cov.bytes.assign(cov.bytes.size(), 255);
    a.cells.push_back({L8, cov});
    return a;
}

// Assumes encoding succeeds, which holds for the one-cell test areas.
Document doc_of(const Area& a) {
    return *a.encode(false);
}

struct Fixture {
    Areas areas{std::make_shared<NoAreaCells>()};
    std::shared_ptr<MemoryAreas> store = std::make_shared<MemoryAreas>();
    // The store is attached before any test step, so each save lands in `store->docs` and `log`.
    Fixture() { areas.set_store(store); }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : areas.entries)
            out.push_back(e.area.name);
        return out;
    }
};

// Documents load in key order a, b, c, d, but the creation stamps 10, 20, 30 decide the final
// order. "../early" is cleaned to "early", and d's three bytes fail to decode and are dropped.
TEST(Areas, LoadingKeepsCreationOrderAndCleansNames) {
    auto store = std::make_shared<MemoryAreas>();
    store->docs["b"] = doc_of(shape_area("late", 30));
    store->docs["a"] = doc_of(shape_area("../early", 10));
    store->docs["c"] = doc_of(shape_area("middle", 20));
    store->docs["d"] = {1, 2, 3};
    Areas areas(std::make_shared<NoAreaCells>());
    areas.set_store(store);
    ASSERT_EQ(areas.entries.size(), 3u);
    EXPECT_EQ(areas.entries[0].area.name, "early");
    EXPECT_EQ(areas.entries[1].area.name, "middle");
    EXPECT_EQ(areas.entries[2].area.name, "late");
    EXPECT_EQ(areas.entries[0].estimate, areas.entries[0].area.estimate_to(10));
    EXPECT_TRUE(store->log.empty()) << "loading writes nothing";
}

// With no selection nothing is saved or logged. Three saves of the same selection share one
// centre, so they get base, base 2 and base 3. Depth 20 clamps to 14 and 3 clamps to 8.
TEST(Areas, SavingTheSelectionNamesEachNewArea) {
    Fixture f;
    ink::UserLayer layer;
    EXPECT_FALSE(f.areas.save_selection(layer, 10).first);
    EXPECT_TRUE(f.areas.entries.empty());
    EXPECT_TRUE(f.store->log.empty());

    tarnic_tiles::CovCell cov;
    cov.bytes.assign(cov.bytes.size(), 255);
    layer.cells[L8].sel = cov;
    layer.sources.insert(L8);
    for (std::size_t i = 0; i < 3; ++i) {
        const auto [saved, index] = f.areas.save_selection(layer, i == 0 ? 20 : 3);
        ASSERT_TRUE(saved);
        EXPECT_EQ(index, i);
    }
    const std::string base = f.names()[0];
    EXPECT_NE(base, "area");
    // The base is the first two words of the spelling, so it holds exactly one blank.
    EXPECT_EQ(std::ranges::count(base, ' '), 1) << base;
    EXPECT_EQ(f.names(), (std::vector<std::string>{base, base + " 2", base + " 3"}));
    EXPECT_EQ(f.areas.entries[0].area.depth, 14);
    EXPECT_EQ(f.areas.entries[1].area.depth, 8);
    EXPECT_EQ(f.store->log.size(), 3u);
    EXPECT_GT(f.areas.entries[0].area.created, 0);
}

// The cases run in order against the growing list. "" gets "area 2" because "a b" has already
// taken "area".
TEST(Areas, ImportsAreCleanedAndNeverClash) {
    struct ImportCase {
        std::string name;
        std::string expected;
    };
    Fixture f;
    // This occupies the file form "a-b" for the cases that follow.
    ASSERT_TRUE(f.areas.import(doc_of(shape_area("a-b", 1, false))).first);
    const ImportCase cases[] = {
        {"a b", "area"},                // the same file as "a-b"
        {"", "area 2"},                 // no name, and no centre to spell one
        {"a-b", "area 3"},              // an existing name
        {"../x", "x"},                  // cannot leave the folder
        {"..\\y/z", "yz"},              //
        {".hidden\x01\x7f", "hidden"},  //
        {std::string(70, 'n'), std::string(64, 'n')},
        {"área " + std::string(70, 'e'), "área " + std::string(59, 'e')},
    };
    for (const ImportCase& c : cases) {
        auto a = shape_area(c.name, 5, false);
        a.depth = 30;
        a.download = tarnic_tiles::area::Download{77, 88};
        const auto [added, index] = f.areas.import(doc_of(a));
        ASSERT_TRUE(added) << c.name;
        const Area& got = f.areas.entries[index].area;
        EXPECT_EQ(got.name, c.expected);
        EXPECT_EQ(got.depth, 14) << "depths are clamped";
        EXPECT_FALSE(got.download) << "a shared file says nothing of this device";
        EXPECT_TRUE(f.store->docs.contains(c.expected));
    }
    // A document that fails to decode adds no entry and logs no write.
    const auto before = f.store->log.size();
    EXPECT_FALSE(f.areas.import(Document{9, 9, 9}).first);
    EXPECT_EQ(f.areas.entries.size(), 1 + std::size(cases));
    EXPECT_EQ(f.store->log.size(), before);
}

TEST(Areas, DepthSharingAndDeleting) {
    Fixture f;
    auto a = shape_area("home", 1);
    a.download = tarnic_tiles::area::Download{5, 6};
    // The entry is pushed directly, bypassing `save`, so the log starts empty.
    f.areas.entries.push_back({a, a.estimate_to(10), nullptr});
    f.areas.set_depth(0, 20);
    EXPECT_EQ(f.areas.entries[0].area.depth, 14);
    EXPECT_EQ(f.areas.entries[0].estimate, a.estimate_to(14));
    f.areas.set_depth(0, 3);
    EXPECT_EQ(f.areas.entries[0].area.depth, 8);
    // Both of these calls are no-ops. Depth 8 is already set and index 7 is out of range, which
    // leaves exactly two puts.
    f.areas.set_depth(0, 8);
    f.areas.set_depth(7, 9);
    EXPECT_EQ(f.store->log, (std::vector<std::string>{"put home", "put home"}));
    EXPECT_TRUE(Area::decode(f.store->docs["home"])->download) << "saved with this device's record";

    // The shared copy keeps the name but carries no download record, and an out-of-range index
    // gives nothing.
    const auto shared = f.areas.share_bytes(0);
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->first, "home");
    EXPECT_FALSE(Area::decode(shared->second)->download);
    EXPECT_FALSE(f.areas.share_bytes(1));

    // An area the file format cannot hold is not written over its stored copy.
    f.areas.entries[0].area.cells.push_back({{0, 31}, tarnic_tiles::area::Coverage::filled(1)});
    f.areas.save(0);
    // Encoding fails, so `save` returns before `put` and the log stays at two.
    EXPECT_EQ(f.store->log.size(), 2u);

    f.areas.remove(0);
    EXPECT_TRUE(f.areas.entries.empty());
    EXPECT_EQ(f.store->log.back(), "delete home");
    const auto view = f.areas.view(true);
    EXPECT_TRUE(view.has_selection);
    EXPECT_TRUE(view.rows.empty());
}

}  // namespace
}  // namespace tarnic_engine::areas
