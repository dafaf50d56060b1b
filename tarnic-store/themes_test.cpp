/*
 * Checks the theme record and the vault store built on it. Record tests encode a theme, replace or
 * drop one field through with_field, decode the result and compare it with a copy adjusted by the
 * expected default; a case with no expectation must be refused. Store tests open a real vault in a
 * temporary directory through Vault. They check that load_all writes built-ins once and refreshes
 * only older, unedited ones, that the index keeps its order, and that a damaged index still lists
 * every built-in.
 */
#include "tarnic-store/themes.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "platform/core/testing/temp_dir.hpp"
#include "sabo/paths.hpp"
#include "tarnic-store/store.hpp"
#include "wqz/wqz_builder.hpp"

namespace tarnic_store::themes {
namespace {

namespace th = tarnic_engine::theme;
using wqz::Kind;
using wqz::WqzType;
using wqz::file_format::WqzSection;
using wqz::types::tensor::Tensor;

// Splits a record into editable sections; the value() call stops the test when the sections cannot
// be read.
std::vector<WqzSection> sections_of(const wqz::Bytes& bytes) {
    auto decoded = wqz::file_format::WqzHeader::decode(bytes);
    EXPECT_TRUE(decoded);
    return decoded->header.sections(bytes, decoded->header_end).value();
}

// Rebuilds a record from sections in the given order; with no sections it yields an empty wqz
// file, which serves as a damaged index below.
wqz::Bytes build(std::vector<WqzSection> sections) {
    auto builder = wqz::wqz_builder::WqzBuilder::create();
    for (auto& s : sections)
        builder.add_section_direct(std::move(s));
    return builder.build().value();
}

// The record of `theme` with one field replaced (or removed when `value` is nothing).
wqz::Bytes with_field(const Theme& theme, const std::string& section, const std::string& field,
                      std::optional<WqzType> value) {
    // Every field of that name in every section of that name is removed, and the replacement is
    // then added at the end of that section.
    auto sections = sections_of(encode(theme).value());
    for (auto& s : sections) {
        if (s.name != section) continue;
        std::erase_if(s.fields, [&](const auto& f) { return f.name == field; });
        if (value) s.add_field(field, *value);
    }
    return build(std::move(sections));
}

// A one-dimensional byte tensor of b's length, the form bytes_of accepts for inks and tables.
WqzType bytes_t(std::vector<std::uint8_t> b) {
    const std::uint64_t n = b.size();
    return WqzType::tensor(Tensor<std::uint8_t>::make({n}, std::move(b)));
}

// The edited copy sets the revision to the 32-bit maximum, a nonzero last probe coefficient and a
// mixed layer pattern. It is then repeated unlit, so both a written and an absent probe field must
// round-trip.
TEST(ThemeRecord, EveryBuiltInAndAnEditedLitThemeRoundTrip) {
    auto themes = th::builtin();
    ASSERT_EQ(themes.size(), 20u);
    Theme edited = themes[3];
    edited.name = "Mine";
    edited.edited = true;
    edited.revision = 0xFFFF'FFFF;
    edited.light = tarnic_engine::sh::Sh9{};
    edited.light->c[26] = 0.5f;
    edited.layers = tarnic_engine::raster::LayerMask::from_bits(0x5A5A);
    themes.push_back(edited);
    edited.light.reset();
    themes.push_back(edited);
    for (const Theme& t : themes) {
        const auto bytes = encode(t);
        ASSERT_TRUE(bytes) << t.name;
        EXPECT_EQ(decode(*bytes), t) << t.name;
    }
}

TEST(ThemeRecord, FieldsAreReadWithTheirDefaultsAndLimits) {
    const Theme trail = th::trail();
    using tarnic_engine::raster::LayerMask;
    struct Case {
        const char* what;
        std::string section, field;
        std::optional<WqzType> value;
        std::function<void(Theme&)> expect;  // nothing: the record is refused
    };
    // Fourteen 3-byte entries make 42 bytes; table() gives entry 0 alpha 0 and the rest 217, the
    // ALPHAS value for size 14.
    std::vector<Rgba> land42(14);
    std::vector<std::uint8_t> land_bytes;
    for (std::uint8_t i = 0; i < 14; ++i) {
        land_bytes.insert(land_bytes.end(), {i, 1, 2});
        land42[i] = {i, 1, 2, std::uint8_t(i == 0 ? 0 : 217)};
    }
    const Case cases[] = {
        {"no layers", "theme", "layers", std::nullopt, nullptr},
        {"text layers", "theme", "layers", WqzType::x("all"),
         [](Theme& t) { t.layers = LayerMask::from_bits(0b0001'1110'0100'1111); }},
        {"layers 0", "theme", "layers", WqzType::size(Kind::u, 0),
         [](Theme& t) {
             // The expected masks show from_bits setting switch 14 opposite to the others: on for
             // 0 and off for 0x7FFF.
             t.layers = {};
             t.layers.on[14] = true;
         }},
        {"layers 0x7FFF", "theme", "layers", WqzType::u4(0x7FFF),
         [](Theme& t) {
             t.layers.on.fill(true);
             t.layers.on[14] = false;
         }},
        {"12 rgb bytes", "hypso", "rgb", bytes_t(std::vector<std::uint8_t>(12)), nullptr},
        {"4 metres", "hypso", "metres", WqzType::tensor(Tensor<float>::make({4}, {1, 2, 3, 4})),
         nullptr},
        {"no sky", "light", "sky", std::nullopt, nullptr},
        {"42-byte land", "tables", "land", bytes_t(land_bytes),
         [&](Theme& t) { std::copy(land42.begin(), land42.end(), t.colours.land.begin()); }},
        {"3-byte contour", "inks", "contour", bytes_t({9, 8, 7}),
         [](Theme& t) {
             // No contouralpha field is written, so the default 0.85 applies: round(0.85 × 255) =
             // 217.
             t.colours.contour = {9, 8, 7, 217};
         }},
        {"5-byte sea", "inks", "sea", bytes_t({9, 8, 7, 6, 5}), nullptr},
        {"probe of 26", "light", "probe",
         WqzType::tensor(Tensor<float>::make({26}, std::vector<float>(26, 1))),
         [](Theme& t) { t.light.reset(); }},
        {"probe of 27 doubles", "light", "probe",
         WqzType::tensor(Tensor<double>::make({27}, std::vector<double>(27, 0.25))),
         [](Theme& t) { t.light = tarnic_engine::sh::Sh9{}, t.light->c.fill(0.25f); }},
        {"plain-text name", "theme", "name", WqzType::a("Trail"), [](Theme&) {}},
        {"bad label table", "labels", "colours", bytes_t({1, 2}), [](Theme& t) { t.labels = {}; }},
        {"no look", "labels", "look", std::nullopt, [](Theme& t) { t.look = {}; }},
    };
    // Each case starts from a lit copy, so the probe field exists and the probe cases replace it
    // rather than add it.
    for (const Case& c : cases) {
        Theme lit = trail;
        lit.light = tarnic_engine::sh::Sh9{};
        const auto got = decode(with_field(lit, c.section, c.field, c.value));
        // A null expect marks a record that decode must refuse.
        if (!c.expect) {
            EXPECT_EQ(got, std::nullopt) << c.what;
            continue;
        }
        ASSERT_TRUE(got) << c.what;
        Theme want = lit;
        c.expect(want);
        EXPECT_EQ(*got, want) << c.what;
    }
}

TEST(ThemeRecord, EditedFlagAndLabelColoursFallBackByNameAndTerrain) {
    Theme t = th::trail();
    // With no edited field, the built-in name Trail decodes as unedited, while the lowercase trail
    // and Mine below decode as edited.
    EXPECT_FALSE(decode(with_field(t, "theme", "edited", std::nullopt))->edited);
    for (const char* name : {"trail", "Mine"}) {
        t.name = name;
        EXPECT_TRUE(decode(with_field(t, "theme", "edited", std::nullopt))->edited) << name;
    }
    // t is named Mine at this point; a missing ownership table falls back to DEFAULT_OWN.
    const auto plain = decode(with_field(t, "tables", "ownership", std::nullopt));
    EXPECT_EQ(plain->colours.own[1], (Rgba{70, 150, 70, 200}));
    EXPECT_EQ(plain->colours.own[12], (Rgba{170, 170, 170, 200}));
    struct {
        std::uint8_t grey;
        Rgba first, last;
    } const sets[] = {{0, {238, 238, 234, 255}, {10, 14, 20, 255}},
                      {255, {30, 30, 34, 255}, {255, 255, 255, 255}}};
    // Grey 0 gives brightness 0, below 110, and so the light label set; grey 255 gives 255 and the
    // dark set.
    for (const auto& s : sets) {
        t.stops[1].r = t.stops[1].g = t.stops[1].b = s.grey;
        const auto got = decode(with_field(t, "labels", "colours", std::nullopt));
        ASSERT_TRUE(got);
        EXPECT_EQ(got->labels.front(), s.first) << int(s.grey);
        EXPECT_EQ(got->labels.back(), s.last) << int(s.grey);
    }
}

TEST(ThemeRecord, OrderDoesNotMatterAndALaterSectionWins) {
    const Theme t = th::night();
    auto sections = sections_of(encode(t).value());
    // Reversing the sections and appending a second inks section shows that order is ignored,
    // except that the later sea value replaces the earlier one.
    std::reverse(sections.begin(), sections.end());
    auto extra = WqzSection::create("inks");
    extra.add_field("sea", rgb_t({1, 2, 3, 4}));
    sections.push_back(extra);
    const auto got = decode(build(sections));
    ASSERT_TRUE(got);
    Theme want = t;
    want.colours.sea = {1, 2, 3, 4};
    EXPECT_EQ(*got, want);
    // Three arbitrary bytes are no wqz file and are refused.
    EXPECT_EQ(decode(wqz::Bytes{1, 2, 3}), std::nullopt);
}

// Points the vault directories into a fresh temporary directory and opens the store there;
// record() and put() bypass the themes code to read and plant raw records.
struct Vault {
    platform::testing::TempDir dir;
    std::shared_ptr<sabo::FlatStorage> store;
    Vault() {
        sabo::set_vault_dirs_override(dir / "config", dir / "data");
        const sabo::XdgEnv env{(dir / "config").string(), (dir / "data").string(),
                               dir.path().string()};
        store = open_in(env, platform::files::real_file_system()).value();
    }
    std::optional<wqz::Bytes> record(const std::string& key) const {
        const std::span bytes(reinterpret_cast<const std::uint8_t*>(key.data()), key.size());
        return store->read_device(bytes).value();
    }
    void put(const std::string& key, const wqz::Bytes& value) const {
        const std::span bytes(reinterpret_cast<const std::uint8_t*>(key.data()), key.size());
        ASSERT_TRUE(store->write_device(bytes, value));
    }
};

std::vector<std::string> names_of(const std::vector<Theme>& themes) {
    std::vector<std::string> out;
    for (const auto& t : themes)
        out.push_back(t.name);
    return out;
}

TEST(ThemeStore, BuiltInsAreWrittenOnceAndRefreshedOnlyWhenOlderAndUnedited) {
    Vault v;
    const auto builtins = th::builtin();
    EXPECT_EQ(load_all(*v.store), builtins);
    const std::vector<std::string> builtin_list(th::builtin_names().begin(),
                                                th::builtin_names().end());
    EXPECT_EQ(names(*v.store), builtin_list);
    // Raw snapshots of the records let the test confirm that the second load_all writes nothing.
    const auto index = v.record(index_key());
    const auto topo = v.record(theme_key("Topo"));
    EXPECT_EQ(load_all(*v.store), builtins);
    EXPECT_EQ(v.record(index_key()), index) << "a second start writes nothing";
    EXPECT_EQ(v.record(theme_key("Topo")), topo);

    struct Case {
        std::uint32_t revision;
        bool edited;
        bool replaced;
    } const cases[] = {{th::BUILTIN_REVISION - 1, false, true},
                       {th::BUILTIN_REVISION - 1, true, false},
                       {th::BUILTIN_REVISION, false, false},
                       {th::BUILTIN_REVISION + 1, false, false}};
    // Only an older, unedited stored Topo is replaced by the built-in. save keeps Topo at index
    // position 1 because its name is already listed.
    for (const Case& c : cases) {
        Theme stored = th::topo();
        stored.revision = c.revision;
        stored.edited = c.edited;
        stored.colours.sea = {1, 2, 3, 4};
        save(*v.store, stored);
        const auto all = load_all(*v.store);
        EXPECT_EQ(names_of(all), builtin_list) << "the index keeps its place";
        EXPECT_EQ(all[1], c.replaced ? th::topo() : stored) << c.revision << c.edited;
    }
    // Bytes that do not decode make Topo due again.
    v.put(theme_key("Topo"), {0xde, 0xad});
    EXPECT_EQ(load_all(*v.store)[1], th::topo()) << "an unreadable record is written again";
}

TEST(ThemeStore, SaveAppendsNewNamesAndDeleteRemovesEveryEntry) {
    Vault v;
    (void)load_all(*v.store);
    Theme mine = th::ink();
    mine.name = "Mine";
    mine.edited = true;
    save(*v.store, mine);
    mine.colours.sea = {5, 6, 7, 8};
    // The second save changes the record but not the index, leaving 21 names with Mine last.
    save(*v.store, mine);
    auto list = names(*v.store);
    ASSERT_EQ(list.size(), 21u);
    EXPECT_EQ(list.back(), "Mine");
    EXPECT_EQ(load(*v.store, "Mine"), mine);

    // The duplicate Mine loads twice, and Gone, which has no record, is skipped. Nothing new is
    // added, so load_all leaves the index exactly as written.
    list.push_back("Mine");
    list.push_back("Gone");  // listed, with no record
    write_index(*v.store, list);
    auto all = load_all(*v.store);
    ASSERT_EQ(all.size(), 22u);
    EXPECT_EQ(all[20], mine);
    EXPECT_EQ(all[21], mine);
    EXPECT_EQ(names(*v.store).back(), "Gone") << "stays listed";

    // The first call removes both Mine entries; deleting the unlisted Nothing only rewrites the
    // index, leaving the 20 built-ins plus Gone.
    delete_theme(*v.store, "Mine");
    delete_theme(*v.store, "Nothing");
    list = names(*v.store);
    EXPECT_EQ(list.size(), 21u);
    EXPECT_EQ(std::count(list.begin(), list.end(), "Mine"), 0);
    EXPECT_EQ(load(*v.store, "Mine"), std::nullopt);

    // A deleted built-in comes back at the end at the next start.
    delete_theme(*v.store, "Trail");
    EXPECT_EQ(names_of(load_all(*v.store)).back(), "Trail");
}

TEST(ThemeStore, ALostIndexStillListsEveryBuiltIn) {
    Vault v;
    (void)load_all(*v.store);
    // A non-wqz index and an empty wqz file both read as no names. The built-in records are still
    // current, so they return through the relisting loop rather than as due themes.
    for (const wqz::Bytes& index : {wqz::Bytes{0xff, 0x01}, build({})}) {
        v.put(index_key(), index);
        EXPECT_EQ(names_of(load_all(*v.store)).size(), 20u);
        EXPECT_EQ(names(*v.store).size(), 20u);
    }
}

}  // namespace
}  // namespace tarnic_store::themes
