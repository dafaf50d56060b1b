/*
 * Converts a Theme to and from a wqz file of named sections and keeps themes in the device vault.
 * encode writes the sections theme, hypso, tables, inks, light and labels. decode flattens any
 * file into a (section, field) lookup; read_required then fills the fields a theme cannot lack,
 * and read_optional fills or defaults the rest. names, write_index, save and delete_theme maintain
 * a separate index record whose names field sets the listing order. load_all rewrites missing or
 * stale built-ins in parallel, updates the index once, and then loads every listed theme.
 */
#include "tarnic-store/themes.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <thread>
#include <utility>

#include "platform/core/thread.hpp"
#include "tarnic-store/keys.hpp"
#include "wqz/wqz_builder.hpp"

namespace tarnic_store::themes {
namespace {

using tarnic_engine::raster::LayerMask;
using wqz::Kind;
using wqz::WqzType;
using wqz::types::tensor::Tensor;
namespace th = tarnic_engine::theme;

using Field = std::pair<std::string, WqzType>;
using Lookup = std::map<std::pair<std::string, std::string>, WqzType>;

// Switches 0, 1, 2, 3, 6, 9, 10, 11, 12 and 14 on.
constexpr std::uint32_t DEFAULT_LAYER_BITS = 0b0001'1110'0100'1111;
// Used when the wilderness ink is absent; a 3-byte wilderness value also gets alpha 230.
constexpr Rgba DEFAULT_WILDERNESS{30, 96, 40, 230};
// Used for both contour inks when inks/contouralpha is absent or is not exactly two floats;
// alpha_of turns 0.85 into 217.
constexpr float DEFAULT_CONTOUR_ALPHA = 0.85f;
// Threshold on the weighted brightness of hypsometric stop 1: below it the light label set is
// chosen, otherwise the dark one.
constexpr float LIGHT_LABELS_BELOW = 110.0f;

// Entry 0 is fully transparent and entries 1 to 12 share alpha 200; used when tables/ownership is
// missing or unreadable.
constexpr std::array<Rgba, th::OWN_COUNT> DEFAULT_OWN{{{0, 0, 0, 0},
                                                       {70, 150, 70, 200},
                                                       {236, 204, 70, 200},
                                                       {150, 110, 200, 200},
                                                       {70, 160, 180, 200},
                                                       {160, 140, 120, 200},
                                                       {80, 130, 226, 200},
                                                       {90, 186, 150, 200},
                                                       {70, 166, 206, 200},
                                                       {200, 132, 74, 200},
                                                       {214, 120, 156, 200},
                                                       {150, 174, 90, 200},
                                                       {170, 170, 170, 200}}};

// Writes each of seven colours twice: slot 1+2i at alpha 220 and slot 2+2i at alpha 120. Colour 0
// fills slots 1 and 2, and colour 6 fills slots 13 and 14. Slot 0, and any slot past 14, stays all
// zero.
std::array<Rgba, th::MVUM_COUNT> default_mvum() {
    constexpr std::array<std::array<std::uint8_t, 3>, 7> colours{{{70, 120, 230},
                                                                  {60, 190, 80},
                                                                  {40, 150, 60},
                                                                  {240, 150, 40},
                                                                  {220, 60, 60},
                                                                  {170, 80, 200},
                                                                  {130, 130, 130}}};
    std::array<Rgba, th::MVUM_COUNT> out{};
    for (std::size_t i = 0; i < colours.size(); ++i) {
        const auto& c = colours[i];
        out[1 + 2 * i] = {c[0], c[1], c[2], 220};
        out[2 + 2 * i] = {c[0], c[1], c[2], 120};
    }
    return out;
}

// Flattens N colours into an N×4 byte tensor in r, g, b, a order. This is the four-byte form that
// table() reads back exactly, so every alpha survives, including entry 0's.
template <std::size_t N>
WqzType colour_table(const std::array<Rgba, N>& colours) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(4 * N);
    for (const Rgba& c : colours)
        bytes.insert(bytes.end(), {c.r, c.g, c.b, c.a});
    return WqzType::tensor(Tensor<std::uint8_t>::make({N, 4}, std::move(bytes)));
}

// Wraps the values as a float tensor with the given shape, consuming both vectors.
WqzType floats(std::vector<float> values, std::vector<std::uint64_t> shape) {
    return WqzType::tensor(Tensor<float>::make(std::move(shape), std::move(values)));
}

// The layer mask is stored as its bit pattern and the edited flag as 0 or 1, both as `u` values,
// which unsigned_of reads back in any width.
std::vector<Field> theme_section(const Theme& t) {
    return {{"name", WqzType::x(t.name)},
            {"layers", WqzType::size(Kind::u, t.layers.to_bits())},
            {"revision", WqzType::size(Kind::u, t.revision)},
            {"edited", WqzType::size(Kind::u, t.edited ? 1 : 0)}};
}

// Splits each stop into a metres float and three colour bytes. read_required refuses a record
// unless the float tensor holds exactly STOP_COUNT values and the byte tensor exactly 3 ×
// STOP_COUNT.
std::vector<Field> hypso_section(const Theme& t) {
    std::vector<float> metres;
    std::vector<std::uint8_t> rgb;
    for (const auto& s : t.stops) {
        metres.push_back(s.metres);
        rgb.insert(rgb.end(), {s.r, s.g, s.b});
    }
    return {{"metres", floats(std::move(metres), {th::STOP_COUNT})},
            {"rgb", WqzType::tensor(Tensor<std::uint8_t>::make({th::STOP_COUNT, 3}, rgb))}};
}

// The probe is written only for a lit theme, as a 3×9 tensor whose 27 floats read_optional
// requires; an unlit theme simply has no probe field.
std::vector<Field> light_section(const Theme& t) {
    std::vector<Field> fields{{"sun", floats({t.sun.begin(), t.sun.end()}, {3})},
                              {"sky", floats({t.sky.begin(), t.sky.end()}, {3})}};
    if (t.light)
        fields.emplace_back("probe", floats({t.light->c.begin(), t.light->c.end()}, {3, 9}));
    return fields;
}

// Nearest integer to a * 255 in float, halves away from zero, within 0..255.
std::uint8_t alpha_of(float a) {
    // Example: 0.85 gives round(216.75) = 217. The negated test sends negatives and NaN (for which
    // every comparison is false) to 0, and anything above 1 clamps to 255.
    const float scaled = std::round(a * 255.0f);
    if (!(scaled > 0.0f)) return 0;
    return static_cast<std::uint8_t>(std::min(scaled, 255.0f));
}

std::optional<std::string> text_of(const WqzType& value) {
    // Only the x and a text kinds count as text; any other kind, or a value holding no text,
    // yields nothing.
    if (value.kind != Kind::x && value.kind != Kind::a) return std::nullopt;
    const auto* text = value.text_if();
    return text ? std::optional(*text) : std::nullopt;
}

// The number of a u, u3, u4, u5 or u6 value.
std::optional<std::uint64_t> unsigned_of(const WqzType& value) {
    // A kind whose payload is not the width that kind expects yields nothing rather than a
    // converted number.
    switch (value.kind) {
        case Kind::u:
            return value.size_value();
        case Kind::u3:
            if (const auto* v = value.get_if<std::uint8_t>()) return *v;
            return std::nullopt;
        case Kind::u4:
            if (const auto* v = value.get_if<std::uint16_t>()) return *v;
            return std::nullopt;
        case Kind::u5:
            if (const auto* v = value.get_if<std::uint32_t>()) return *v;
            return std::nullopt;
        case Kind::u6:
            if (const auto* v = value.get_if<std::uint64_t>()) return *v;
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

std::optional<std::vector<float>> floats_n(const Lookup& fields, const char* section,
                                           const char* field, std::size_t n) {
    // A missing field, a value that is not a float array, and an array of any length other than n
    // all give nothing. Callers can therefore index the result up to n-1 without checks.
    const auto it = fields.find({section, field});
    if (it == fields.end()) return std::nullopt;
    auto values = floats_of(it->second);
    if (!values || values->size() != n) return std::nullopt;
    return values;
}

// Returns a pointer into the lookup, valid only while the map is neither changed nor destroyed.
const WqzType* find(const Lookup& fields, const char* section, const char* field) {
    const auto it = fields.find({section, field});
    return it == fields.end() ? nullptr : &it->second;
}

std::optional<Rgba> colour(const Lookup& fields, const char* section, const char* field,
                           std::uint8_t alpha) {
    // A missing field and a value that is neither 3 nor 4 bytes both give nothing; `alpha` applies
    // only to the 3-byte form.
    const auto* value = find(fields, section, field);
    return value ? rgba(*value, alpha) : std::nullopt;
}

template <std::size_t N>
bool read_table(const Lookup& fields, const char* section, const char* field,
                std::array<Rgba, N>& out) {
    // Returns false and leaves `out` untouched when the field is absent or is not a valid table of
    // N colours, so a caller can assign a default after a false result.
    const auto* value = find(fields, section, field);
    if (!value) return false;
    auto colours = table(*value, N);
    if (!colours) return false;
    std::copy(colours->begin(), colours->end(), out.begin());
    return true;
}

std::optional<Lookup> lookup_of(std::span<const std::uint8_t> bytes) {
    using wqz::file_format::WqzHeader;
    // Flattens every section into one map holding each field's first value, moved out of the
    // decoded sections; fields with no values are skipped. insert_or_assign lets a later section
    // or field with the same names replace an earlier one, so section order matters only for such
    // duplicates.
    auto decoded = WqzHeader::decode(bytes);
    if (!decoded) return std::nullopt;
    auto sections = decoded->header.sections(bytes, decoded->header_end);
    if (!sections) return std::nullopt;
    Lookup fields;
    for (auto& section : *sections)
        for (auto& field : section.fields)
            if (!field.values.empty())
                fields.insert_or_assign({section.name, field.name},
                                        std::move(field.values.front()));
    return fields;
}

// The fields without which a record is no theme; false when one is missing or malformed.
bool read_required(const Lookup& fields, Theme& t) {
    const auto* name = find(fields, "theme", "name");
    const auto* layers = find(fields, "theme", "layers");
    if (!name || !layers) return false;
    auto text = text_of(*name);
    if (!text) return false;
    t.name = std::move(*text);
    // A layers field of a non-unsigned kind still counts as present and falls back to the default
    // bits; only a missing field refuses the record. Wider numbers keep only their low 32 bits.
    const auto bits = unsigned_of(*layers);
    t.layers = LayerMask::from_bits(bits ? static_cast<std::uint32_t>(*bits) : DEFAULT_LAYER_BITS);
    const auto metres = floats_n(fields, "hypso", "metres", th::STOP_COUNT);
    const auto* rgb_value = find(fields, "hypso", "rgb");
    auto rgb = rgb_value ? bytes_of(*rgb_value) : std::nullopt;
    // The byte count is checked here because bytes_of knows nothing of the stop count: exactly 3 ×
    // STOP_COUNT bytes are required.
    if (!metres || !rgb || rgb->size() != 3 * th::STOP_COUNT) return false;
    for (std::size_t i = 0; i < th::STOP_COUNT; ++i)
        t.stops[i] = {(*metres)[i], (*rgb)[3 * i], (*rgb)[3 * i + 1], (*rgb)[3 * i + 2]};
    const auto sun = floats_n(fields, "light", "sun", 3);
    const auto sky = floats_n(fields, "light", "sky", 3);
    if (!sun || !sky) return false;
    std::copy(sun->begin(), sun->end(), t.sun.begin());
    std::copy(sky->begin(), sky->end(), t.sky.begin());
    // floats_n returns a result only for exactly two floats, so alphas always has two entries and
    // the indexes 0 and 1 below are in range.
    const auto alphas = floats_n(fields, "inks", "contouralpha", 2)
                            .value_or(std::vector{DEFAULT_CONTOUR_ALPHA, DEFAULT_CONTOUR_ALPHA});
    const std::pair<const char*, Rgba*> inks[] = {{"sea", &t.colours.sea},
                                                  {"flat", &t.colours.flat_ground},
                                                  {"background", &t.colours.no_data},
                                                  {"noterrain", &t.colours.terrain_off},
                                                  {"water", &t.colours.water}};
    // These five inks are required, and each takes alpha 255 when stored as 3 bytes.
    for (const auto& [field, out] : inks) {
        auto c = colour(fields, "inks", field, 255);
        if (!c) return false;
        *out = *c;
    }
    // encode stores the contour and index inks as 4 bytes, so these alphas matter only for 3-byte
    // values.
    auto contour = colour(fields, "inks", "contour", alpha_of(alphas[0]));
    auto index = colour(fields, "inks", "index", alpha_of(alphas[1]));
    if (!contour || !index) return false;
    t.colours.contour = *contour;
    t.colours.index_contour = *index;
    // Both tables must be valid; && skips reading the line table once the land table fails.
    return read_table(fields, "tables", "land", t.colours.land) &&
           read_table(fields, "tables", "line", t.colours.line);
}

// Fills the fields a record may lack, each with a fixed or derived default, and never refuses the
// record. It must run after read_required because the label default reads stops[1].
void read_optional(const Lookup& fields, Theme& t) {
    const auto* revision = find(fields, "theme", "revision");
    const auto* edited = find(fields, "theme", "edited");
    // Any unsigned width: the writer's `u` reads back in a fixed width for some numbers, and a
    // revision or edited flag lost that way would let the refresh overwrite the user's edits.
    const auto revision_value = revision ? unsigned_of(*revision) : std::nullopt;
    t.revision = static_cast<std::uint32_t>(revision_value.value_or(0));
    const auto edited_value = edited ? unsigned_of(*edited) : std::nullopt;
    // With no readable edited flag, a built-in's name counts as unedited and any other name as
    // edited; when the flag is present, any nonzero value means edited.
    t.edited = edited_value ? *edited_value != 0 : !t.is_builtin();
    if (!read_table(fields, "tables", "ownership", t.colours.own)) t.colours.own = DEFAULT_OWN;
    t.colours.wilderness = colour(fields, "inks", "wilderness", 230).value_or(DEFAULT_WILDERNESS);
    if (!read_table(fields, "tables", "vehicleuse", t.colours.mvum))
        t.colours.mvum = default_mvum();
    // Cleared first so that a missing probe, or one that is not 27 floats, always leaves the theme
    // unlit.
    t.light.reset();
    if (auto probe = floats_n(fields, "light", "probe", 27)) {
        t.light.emplace();
        std::copy(probe->begin(), probe->end(), t.light->c.begin());
    }
    // When the label colours are absent, the weighted brightness of stop 1 picks the set. For
    // example, grey 100 gives 100, below 110, so the light labels; grey 200 gives 200, so the dark
    // ones. When the field is present but is not a valid table, the labels are emptied instead of
    // derived.
    if (!find(fields, "labels", "colours")) {
        const auto& s = t.stops[1];
        const float l = (0.3f * s.r + 0.59f * s.g) + 0.11f * s.b;
        t.labels = l < LIGHT_LABELS_BELOW ? th::LIGHT_LABELS : th::DARK_LABELS;
    } else if (!read_table(fields, "labels", "colours", t.labels)) {
        t.labels = {};
    }
    // Reset before reading so that a missing or wrong-length look leaves the default look.
    t.look = {};
    if (auto look = floats_n(fields, "labels", "look", 4))
        t.look = {(*look)[0], (*look)[1], (*look)[2], (*look)[3]};
}

// The span borrows the string's storage and must not outlive it. Each caller passes it straight
// into one store call while the temporary key is still alive.
std::span<const std::uint8_t> key_bytes(const std::string& key) {
    return {reinterpret_cast<const std::uint8_t*>(key.data()), key.size()};
}

}  // namespace

std::optional<std::vector<std::uint8_t>> bytes_of(const WqzType& value) {
    // Only byte vectors and byte tensors qualify; a tensor's elements come back as its flat data
    // vector.
    if (value.kind == Kind::v_u3)
        if (const auto* v = value.vector_if<std::uint8_t>()) return v->data;
    if (value.kind == Kind::t_u3)
        if (const auto* t = value.tensor_if<std::uint8_t>()) return t->data;
    return std::nullopt;
}

std::optional<std::vector<float>> floats_of(const WqzType& value) {
    // Values pass through tensor_f64 as 64-bit numbers and are narrowed to float, so float and
    // double tensors are both accepted; anything tensor_f64 rejects gives nothing.
    auto numbers = tensor_f64(value);
    if (!numbers) return std::nullopt;
    return std::vector<float>(numbers->begin(), numbers->end());
}

std::optional<Rgba> rgba(const WqzType& value, std::uint8_t alpha) {
    const auto b = bytes_of(value);
    if (!b) return std::nullopt;
    // Three bytes take the caller's alpha and four carry their own; any other length is refused.
    if (b->size() == 3) return Rgba{(*b)[0], (*b)[1], (*b)[2], alpha};
    if (b->size() == 4) return Rgba{(*b)[0], (*b)[1], (*b)[2], (*b)[3]};
    return std::nullopt;
}

std::optional<std::vector<Rgba>> table(const WqzType& value, std::size_t n) {
    // The alpha of entries past the first in the three-byte form, by table size.
    static constexpr std::pair<std::size_t, std::uint8_t> ALPHAS[] = {
        {14, 217}, {18, 255}, {13, 200}, {15, 220}, {11, 255}};
    const auto b = bytes_of(value);
    if (!b) return std::nullopt;
    std::vector<Rgba> out(n);
    // The four-byte form needs exactly 4n bytes and keeps every alpha as stored.
    if (b->size() == 4 * n) {
        for (std::size_t i = 0; i < n; ++i)
            out[i] = {(*b)[4 * i], (*b)[4 * i + 1], (*b)[4 * i + 2], (*b)[4 * i + 3]};
        return out;
    }
    const auto* alpha = std::find_if(std::begin(ALPHAS), std::end(ALPHAS),
                                     [n](const auto& entry) { return entry.first == n; });
    // Otherwise exactly 3n bytes are needed and n must appear in ALPHAS. Entry 0 then gets alpha 0
    // and the rest get that size's alpha. Example: n = 14 with 42 bytes gives entry 0 alpha 0 and
    // entries 1 to 13 alpha 217.
    if (b->size() != 3 * n || alpha == std::end(ALPHAS)) return std::nullopt;
    for (std::size_t i = 0; i < n; ++i)
        out[i] = {(*b)[3 * i], (*b)[3 * i + 1], (*b)[3 * i + 2],
                  i == 0 ? std::uint8_t{0} : alpha->second};
    return out;
}

WqzType rgb_t(const Rgba& c) {
    // Always four bytes, so a decoded ink keeps its own alpha and the alpha passed to rgba() goes
    // unused.
    return WqzType::tensor(Tensor<std::uint8_t>::make({4}, {c.r, c.g, c.b, c.a}));
}

std::optional<wqz::Bytes> encode(const Theme& t) {
    auto builder = wqz::wqz_builder::WqzBuilder::create();
    // No contouralpha field is written, because the contour and index inks carry their alphas in
    // their own four bytes.
    builder.add_section("theme", theme_section(t));
    builder.add_section("hypso", hypso_section(t));
    builder.add_section("tables", {{"land", colour_table(t.colours.land)},
                                   {"line", colour_table(t.colours.line)},
                                   {"ownership", colour_table(t.colours.own)},
                                   {"vehicleuse", colour_table(t.colours.mvum)}});
    builder.add_section("inks", {{"sea", rgb_t(t.colours.sea)},
                                 {"flat", rgb_t(t.colours.flat_ground)},
                                 {"background", rgb_t(t.colours.no_data)},
                                 {"noterrain", rgb_t(t.colours.terrain_off)},
                                 {"water", rgb_t(t.colours.water)},
                                 {"contour", rgb_t(t.colours.contour)},
                                 {"index", rgb_t(t.colours.index_contour)},
                                 {"wilderness", rgb_t(t.colours.wilderness)}});
    builder.add_section("light", light_section(t));
    builder.add_section(
        "labels",
        {{"colours", colour_table(t.labels)},
         {"look", floats({t.look.size, t.look.glow, t.look.smoothing, t.look.spacing}, {4})}});
    // A build failure yields nothing, in which case save and load_all write nothing for this
    // theme.
    auto bytes = builder.build();
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

// Any missing or malformed required field refuses the whole record; optional fields never do.
std::optional<Theme> decode(std::span<const std::uint8_t> bytes) {
    const auto fields = lookup_of(bytes);
    if (!fields) return std::nullopt;
    Theme t;
    if (!read_required(*fields, t)) return std::nullopt;
    read_optional(*fields, t);
    return t;
}

std::string index_key() {
    const WqzType parts[] = {WqzType::d("theme"), WqzType::d("index")};
    return vault_key(parts);
}

std::string theme_key(const std::string& name) {
    const WqzType parts[] = {WqzType::d("theme"), WqzType::x(name)};
    return vault_key(parts);
}

std::vector<std::string> names(sabo::FlatStorage& store) {
    // A store error, an absent record and an index that is not a wqz file all give an empty list.
    auto record = store.read_device(key_bytes(index_key()));
    if (!record || !*record) return {};
    const wqz::Bytes& bytes = **record;
    auto decoded = wqz::file_format::WqzHeader::decode(bytes);
    if (!decoded) return {};
    auto sections = decoded->header.sections(bytes, decoded->header_end);
    if (!sections) return {};
    std::vector<std::string> list;
    // Collects the text values of every names field in every section, in stored order; non-text
    // values are dropped and duplicates are kept.
    for (const auto& section : *sections)
        for (const auto& field : section.get_fields("names"))
            for (const auto& value : field.get().values)
                if (auto text = text_of(value)) list.push_back(std::move(*text));
    return list;
}

void write_index(sabo::FlatStorage& store, const std::vector<std::string>& list) {
    // The whole index is rewritten as one section with a single multi-valued names field, in the
    // list's order.
    auto section = wqz::file_format::WqzSection::create("themes");
    std::vector<WqzType> values;
    values.reserve(list.size());
    for (const auto& name : list)
        values.push_back(WqzType::x(name));
    section.add_field_multi("names", std::move(values));
    auto builder = wqz::wqz_builder::WqzBuilder::create();
    builder.add_section_direct(std::move(section));
    auto bytes = builder.build();
    // A build failure leaves the previous index in place.
    if (!bytes) return;
    (void)store.write_device(key_bytes(index_key()), *bytes);  // the built-ins remain
}

std::optional<Theme> load(sabo::FlatStorage& store, const std::string& name) {
    // A store error, an absent record and undecodable bytes all give nothing.
    auto record = store.read_device(key_bytes(theme_key(name)));
    if (!record || !*record) return std::nullopt;
    return decode(**record);
}

void save(sabo::FlatStorage& store, const Theme& theme) {
    const auto bytes = encode(theme);
    if (!bytes) return;
    (void)store.write_device(key_bytes(theme_key(theme.name)), *bytes);  // dropped, as a read
    // The index is read after the record write, and the name is appended only if absent, so
    // re-saving a theme keeps its place in the listing.
    auto list = names(store);
    if (std::find(list.begin(), list.end(), theme.name) != list.end()) return;
    list.push_back(theme.name);
    write_index(store, list);
}

void delete_theme(sabo::FlatStorage& store, const std::string& name) {
    (void)store.delete_device(key_bytes(theme_key(name)));  // a failure leaves it unlisted
    // std::erase drops every copy of the name, and the index is rewritten even when the name was
    // not listed.
    auto list = names(store);
    std::erase(list, name);
    write_index(store, list);
}

std::vector<Theme> load_all(sabo::FlatStorage& store) {
    // `due` holds pointers into `shipped`, which lives until the function returns, after every
    // writer has been joined.
    const std::vector<Theme> shipped = tarnic_engine::theme::builtin();
    std::vector<const Theme*> due;
    for (const Theme& theme : shipped) {
        const auto stored = load(store, theme.name);
        // A built-in is due when it has no loadable record, or when the stored copy has a lower
        // revision and was not edited. An equal or higher revision, or an edited copy, is kept as
        // is.
        if (!stored || (stored->revision < theme.revision && !stored->edited))
            due.push_back(&theme);
    }
    // The records first, all at once: the store commits writes that arrive together as one
    // batch, so a new vault's twenty built-ins cost a few syncs rather than several each. Then
    // one index write: as saving them one by one would, it lists the new names after the others
    // in shipped order, and it never names a record not yet written.
    std::vector<std::thread> writers;
    writers.reserve(due.size());
    for (const Theme* theme : due)
        writers.push_back(platform::spawn_joinable("theme-save", [&store, theme] {
            if (const auto bytes = encode(*theme))
                (void)store.write_device(key_bytes(theme_key(theme->name)), *bytes);
        }));
    // Every writer must finish before names() runs and before `shipped` and `store` go out of use,
    // since the threads refer to both.
    for (auto& writer : writers)
        writer.join();
    // Due names that are not yet listed go to the end in shipped order; `listed` records whether
    // the index changed.
    auto list = names(store);
    bool listed = false;
    for (const Theme* theme : due) {
        if (std::find(list.begin(), list.end(), theme->name) != list.end()) continue;
        list.push_back(theme->name);
        listed = true;
    }
    // An index that was lost lists no built-in: list them again, so a damaged index never leaves
    // the program without themes (their records are still there under their own keys).
    for (const auto name : tarnic_engine::theme::builtin_names()) {
        if (std::find(list.begin(), list.end(), name) != list.end()) continue;
        // A built-in is relisted only if its record decodes, so this step never adds an unreadable
        // built-in to the index.
        if (!load(store, std::string(name))) continue;
        list.emplace_back(name);
        listed = true;
    }
    // The index is written only when a name was added, so a start with everything current writes
    // nothing.
    if (listed) write_index(store, list);
    std::vector<Theme> out;
    // Listed names with no loadable record are skipped but stay in the index; a name listed twice
    // loads twice.
    for (const auto& name : list)
        if (auto theme = load(store, name)) out.push_back(std::move(*theme));
    return out;
}

}  // namespace tarnic_store::themes
