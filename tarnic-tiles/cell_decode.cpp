// The cell file reader: unframing, the container, and one reader per section. Every section
// reader checks kinds and lengths before it touches a plane and gives nullopt on any defect, so
// damage stays inside its section.
#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <limits>

#include "platform/codecs/zstd.hpp"
#include "platform/core/numeric.hpp"
#include "tarnic-tiles/cell.hpp"
#include "tarnic-tiles/pyr.hpp"

namespace tarnic_tiles {
namespace {

using wqz::Kind;

// Quiet NaN marks every masked or invalid sample in the elevation and apron planes, so callers
// have to test for it with std::isnan because NaN never compares equal to itself.
constexpr float NO_DATA = std::numeric_limits<float>::quiet_NaN();

// f6 narrowed to the nearest float, as the hardware does it, without the undefined behaviour
// that C++ gives an out-of-range conversion.
float narrow(double d) {
    // NaN and every finite value within float range take the ordinary conversion; only magnitudes
    // beyond FLT_MAX reach the explicit rounding below.
    if (std::isnan(d) || std::abs(d) <= double{FLT_MAX}) return static_cast<float>(d);
    // Beyond FLT_MAX by half an ulp or more rounds to infinity, else to FLT_MAX.
    const double limit = double{FLT_MAX} + std::ldexp(1.0, 103);
    // 2^103 is half an ulp of FLT_MAX. FLT_MAX has an odd mantissa, so an exact tie rounds away to
    // infinity, which is why the test is >= rather than >.
    const float mag = std::abs(d) >= limit ? std::numeric_limits<float>::infinity() : FLT_MAX;
    // The magnitude was chosen from std::abs, so the sign is put back here; a value of -1e39 gives
    // -infinity.
    return d < 0 ? -mag : mag;
}

// Only the f5 (float) and f6 (double, narrowed) kinds give a number. A null pointer, any integer
// kind, or a payload of the wrong type gives nullopt, so an integer "base" or "step" makes the
// whole DEM unreadable.
std::optional<float> float_value(const wqz::WqzType* v) {
    if (v == nullptr) return std::nullopt;
    if (v->kind == Kind::f5) {
        if (const auto* f = v->get_if<float>()) return *f;
    } else if (v->kind == Kind::f6) {
        if (const auto* d = v->get_if<double>()) return narrow(*d);
    }
    return std::nullopt;
}

// The 16-bit signed elements of a v_i4 or t_i4 value.
const std::vector<std::int16_t>* i16_elements(const wqz::WqzType* v) {
    // A field that is absent reaches this as a null pointer from first_value.
    if (v == nullptr) return nullptr;
    if (v->kind == Kind::v_i4) {
        // The returned pointer aims into v's own storage, so it stays valid only while the field
        // map that holds v is alive.
        if (const auto* vec = v->vector_if<std::int16_t>()) return &vec->data;
    } else if (v->kind == Kind::t_i4) {
        if (const auto* t = v->tensor_if<std::int16_t>()) return &t->data;
    }
    return nullptr;
}

// Metres of the quantised apron: 65535 is none.
std::vector<float> apron_metres(const std::vector<std::uint16_t>& raw, float base, float step) {
    // raw must hold at least APRON_SAMPLES entries; apron_of guarantees exactly that many. For
    // example, raw 100 with step 0.5 and base -10 gives 40 metres.
    std::vector<float> apron(APRON_SAMPLES);
    for (std::size_t i = 0; i < APRON_SAMPLES; ++i)
        apron[i] = raw[i] == 65535 ? NO_DATA : static_cast<float>(raw[i]) * step + base;
    return apron;
}

// The apron is required: if it is missing, of a kind raw_u16 refuses, or of the wrong length, the
// caller's whole DEM fails.
std::optional<std::vector<std::uint16_t>> apron_of(const FieldMap& map) {
    const auto* v = first_value(map, "apron");
    if (v == nullptr) return std::nullopt;
    auto raw = raw_u16(*v);
    if (!raw || raw->size() != APRON_SAMPLES) return std::nullopt;
    return raw;
}

// A mask field with values must read as a full mask; a missing or empty field means no holes.
// nullopt: the mask is unreadable; an empty list: there is none.
std::optional<std::vector<std::uint8_t>> optional_mask(const FieldMap& map, std::string_view name) {
    const auto* v = first_value(map, name);
    // An absent mask becomes an empty vector, which callers treat as "every sample valid"; only a
    // present but unreadable mask yields nullopt.
    if (v == nullptr) return std::vector<std::uint8_t>{};
    return pyr::mask_from_wqz(*v);
}

// A missing field and an unreadable plane both come back as nullopt, so callers cannot tell the
// two apart.
std::optional<std::vector<std::uint8_t>> plane_of(const FieldMap& map, std::string_view name) {
    const auto* v = first_value(map, name);
    return v == nullptr ? std::nullopt : plane_u8_mem(*v);
}

// Each entry pairs a band's field name and mask field name with a pointer to the ImgCell member it
// fills, so decode_img can walk all four bands in one loop.
struct Band {
    std::string_view name;
    std::string_view mask;
    std::vector<std::uint8_t> ImgCell::*plane;
};
constexpr std::array<Band, 4> BANDS = {{{"red", "redmask", &ImgCell::red},
                                        {"green", "greenmask", &ImgCell::green},
                                        {"blue", "bluemask", &ImgCell::blue},
                                        {"nir", "nirmask", &ImgCell::nir}}};

// The decoder needs 174762 coefficients; a stream cannot make it allocate more.
std::optional<std::vector<std::uint8_t>> decode_band(const std::vector<wqz::WqzType>& values,
                                                     const pyr::Steps& steps,
                                                     const std::vector<std::uint8_t>& mask) {
    // Every band of an image uses the same step table, taken from the section's "loss" field.
    const auto decoded = pyr::decode(values, steps);
    if (!decoded) return std::nullopt;
    const auto& v = *decoded;
    // The plane starts zeroed, so masked samples stay 0. Decoded values are clamped to 1..255 (for
    // example -3 becomes 1 and 300 becomes 255), which keeps 0 free to mean "hole" only.
    std::vector<std::uint8_t> band(PLANE_SAMPLES);
    for (std::size_t i = 0; i < PLANE_SAMPLES; ++i) {
        if (!mask.empty() && mask[i] == 0) continue;
        band[i] = static_cast<std::uint8_t>(std::clamp(v[i], 1, 255));
    }
    return band;
}

}  // namespace

// Accepts u16 or u8 data in vector or tensor form, widening u8 to u16 and ignoring any tensor
// shape; any other kind, or a payload of the wrong element type, gives nullopt.
std::optional<std::vector<std::uint16_t>> raw_u16(const wqz::WqzType& value) {
    switch (value.kind) {
        case Kind::v_u4:
            if (const auto* v = value.vector_if<std::uint16_t>()) return v->data;
            return std::nullopt;
        case Kind::t_u4:
            if (const auto* t = value.tensor_if<std::uint16_t>()) return t->data;
            return std::nullopt;
        case Kind::v_u3:
            if (const auto* v = value.vector_if<std::uint8_t>())
                return std::vector<std::uint16_t>(v->data.begin(), v->data.end());
            return std::nullopt;
        case Kind::t_u3:
            if (const auto* t = value.tensor_if<std::uint8_t>())
                return std::vector<std::uint16_t>(t->data.begin(), t->data.end());
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

// base and step are checked first because both the current and the legacy layouts turn quantised
// values into metres as q * step + base.
std::optional<DemPlanes> decode_dem(const FieldMap& map) {
    const auto base = float_value(first_value(map, "base"));
    const auto step = float_value(first_value(map, "step"));
    if (!base || !step) return std::nullopt;
    // A readable i16 "residual" field selects the legacy layout even if an "elev" field is also
    // present.
    if (const auto* residual = i16_elements(first_value(map, "residual")))
        return decode_dem_legacy(map, *residual, *base, *step);

    // The step table is built even when "loss" is absent, since steps_from_wqz takes a possibly
    // null pointer.
    const auto steps = pyr::steps_from_wqz(first_value(map, "loss"));
    const auto* elev = field_values(map, "elev");
    if (elev == nullptr) return std::nullopt;
    const auto q = pyr::decode(*elev, steps);
    if (!q) return std::nullopt;
    // The mask and apron are read only after the pyramid has decoded, and a defect in either
    // discards the decoded plane too.
    const auto mask = optional_mask(map, "mask");
    if (!mask) return std::nullopt;
    const auto apron = apron_of(map);
    if (!apron) return std::nullopt;

    DemPlanes dem;
    dem.elev.resize(PLANE_SAMPLES);
    // Example: q = 1200 with step 0.25 and base -500 gives 100 m, while a sample whose mask byte
    // is 0 becomes NaN.
    for (std::size_t i = 0; i < PLANE_SAMPLES; ++i) {
        dem.elev[i] = (!mask->empty() && (*mask)[i] == 0)
                          ? NO_DATA
                          : static_cast<float>((*q)[i]) * *step + *base;
    }
    dem.apron = apron_metres(*apron, *base, *step);
    return dem;
}

std::optional<DemPlanes> decode_dem_legacy(const FieldMap& map,
                                           std::span<const std::int16_t> residual, float base,
                                           float step) {
    const std::vector<std::uint8_t>* valid = nullptr;
    const auto* valid_value = first_value(map, "valid");
    // "valid" counts only as a u8 tensor; a field of any other kind is ignored and every sample is
    // treated as valid.
    if (valid_value != nullptr && valid_value->kind == Kind::t_u3) {
        if (const auto* t = valid_value->tensor_if<std::uint8_t>()) valid = &t->data;
    }
    const auto apron = apron_of(map);
    // Both lengths are checked before the raster loop, which indexes residual and valid up to
    // PLANE_SAMPLES - 1 with no further checks.
    if (!apron || residual.size() != PLANE_SAMPLES ||
        (valid != nullptr && valid->size() != PLANE_SAMPLES))
        return std::nullopt;

    // Each triangle half is a 256 x 256 raster predicted by the median edge predictor.
    std::vector<std::int32_t> v(PLANE_SAMPLES);
    // The outer loop on t decodes each triangle half as its own 256 x 256 raster, with every
    // neighbour drawn from the same half.
    for (std::size_t t = 0; t < 2; ++t) {
        for (std::size_t y = 0; y < 256; ++y) {
            for (std::size_t x = 0; x < 256; ++x) {
                // Row stride 512, column stride 2, triangle bit lowest: y = 1, x = 2, t = 1 gives
                // index 517. So i - 512 is the sample above, i - 2 the one to the left, and i -
                // 514 the one above-left.
                const std::size_t i = (y << 9) | (x << 1) | t;
                std::int32_t prediction = 0;
                if (x == 0 && y > 0) {
                    // First column: predict from the sample above. The corner sample (0, 0) keeps
                    // prediction 0, so its residual is the value itself.
                    prediction = v[i - 512];
                } else if (y == 0 && x > 0) {
                    // First row: predict from the sample to the left.
                    prediction = v[i - 2];
                } else if (x > 0 && y > 0) {
                    const std::int32_t a = v[i - 2], b = v[i - 512], c = v[i - 514];
                    const std::int32_t lo = std::min(a, b), hi = std::max(a, b);
                    // Median edge prediction. When c is at least max(a, b), take min(a, b); when c
                    // is at most min(a, b), take max(a, b); otherwise take a + b - c. For a = 10,
                    // b = 14: c = 20 gives 10, c = 5 gives 14, and c = 12 gives 12.
                    prediction = c >= hi   ? lo
                                 : c <= lo ? hi
                                           : platform::numeric::wrapping_sub(
                                                 platform::numeric::wrapping_add(a, b), c);
                }
                // Wrapping arithmetic keeps hostile residuals from overflowing into undefined
                // behaviour; the sum simply wraps modulo 2^32.
                v[i] = platform::numeric::wrapping_add(prediction, residual[i]);
            }
        }
    }
    DemPlanes dem;
    // Samples start as NaN, so any sample whose valid byte is 0 stays no-data.
    dem.elev.assign(PLANE_SAMPLES, NO_DATA);
    for (std::size_t i = 0; i < PLANE_SAMPLES; ++i) {
        if (valid == nullptr || (*valid)[i] != 0)
            dem.elev[i] = static_cast<float>(v[i]) * step + base;
    }
    dem.apron = apron_metres(*apron, base, step);
    return dem;
}

std::optional<ImgCell> decode_img(const FieldMap& map) {
    // The tone byte defaults to 0 when it is missing or not of kind u3.
    ImgCell img = ImgCell::create();
    const auto* tone = first_value(map, "tone");
    const auto* tone_byte =
        tone != nullptr && tone->kind == Kind::u3 ? tone->get_if<std::uint8_t>() : nullptr;
    img.tone = tone_byte != nullptr ? *tone_byte : 0;
    const auto steps = pyr::steps_from_wqz(first_value(map, "loss"));
    bool any = false;
    // A band whose field is missing is skipped and keeps the plane ImgCell::create() gave it, but
    // a present band with a bad mask or a failed decode discards the whole image.
    for (const Band& band : BANDS) {
        const auto* values = field_values(map, band.name);
        if (values == nullptr) continue;
        any = true;
        const auto mask = optional_mask(map, band.mask);
        if (!mask) return std::nullopt;
        auto plane = decode_band(*values, steps, *mask);
        if (!plane) return std::nullopt;
        img.*band.plane = std::move(*plane);
    }
    // An img section with none of the four bands is a defect, not an empty image.
    if (!any) return std::nullopt;
    return img;
}

// "class" and "cov" are required. "mag" and "use" are optional, so a malformed one is dropped
// silently while the rest of the cell is kept.
std::optional<ClassCell> decode_class(const FieldMap& map) {
    auto class_plane = plane_of(map, "class");
    auto cov = plane_of(map, "cov");
    if (!class_plane || !cov) return std::nullopt;
    ClassCell cell{std::move(*class_plane), std::move(*cov), {}, {}};
    if (auto mag = plane_of(map, "mag")) cell.mag = std::move(*mag);
    if (auto use = plane_of(map, "use")) cell.use = std::move(*use);
    return cell;
}

std::optional<GeoidPlane> decode_geoid(const FieldMap& map) {
    const auto* cm = i16_elements(first_value(map, "cm"));
    // The geoid must hold exactly PLANE_SAMPLES i16 values in vector or tensor form before
    // disk_to_mem converts them.
    if (cm == nullptr || cm->size() != PLANE_SAMPLES) return std::nullopt;
    return disk_to_mem(*cm);
}

[[nodiscard]] std::expected<Unframed, std::string> unframe(std::span<const std::uint8_t> file) {
    // Without the zstd magic the input is taken as already plain: owned stays empty and bytes
    // views the caller's buffer, which must outlive the result.
    if (!platform::zstd::has_frame_magic(file)) return Unframed{{}, file};
    // Decompression is capped at MAX_CELL_BYTES, so a small frame cannot expand into an unbounded
    // allocation.
    auto plain = platform::zstd::decompress(file, MAX_CELL_BYTES);
    if (!plain) return std::unexpected(std::move(plain.error()));
    Unframed out{std::move(*plain), {}};
    // bytes is pointed at the decompressed buffer, so callers read bytes in both the framed and
    // the plain case.
    out.bytes = out.owned;
    return out;
}

namespace {

// The parts of the sections that `wanted` accepts; nullptr takes every section.
[[nodiscard]] std::expected<Cell, std::string> decode_unframed_parts(
    std::span<const std::uint8_t> data, const std::span<const std::string_view>* wanted) {
    // Header and section-table errors fail the whole file; defects inside a section only leave
    // that part of the Cell empty.
    auto header = wqz::file_format::WqzHeader::decode(data);
    if (!header) return std::unexpected(std::move(header.error()));
    auto sections = header->header.sections(data, header->header_end);
    if (!sections) return std::unexpected(std::move(sections.error()));

    Cell cell;
    for (auto& section : *sections) {
        // The name is copied first because the section is moved into field_map two lines below.
        const std::string name = section.name;
        if (wanted != nullptr && std::ranges::find(*wanted, name) == wanted->end()) continue;
        const FieldMap map = field_map(std::move(section));
        // Unknown section names are ignored. When a name repeats, a later dem, img or geoid
        // section overwrites the earlier result, even with nullopt.
        if (name == "dem") {
            cell.dem = decode_dem(map);
        } else if (const auto* cls = std::ranges::find(CLASS_SECTIONS<DemPlanes>, name,
                                                       &ClassSection<DemPlanes>::name);
                   cls != CLASS_SECTIONS<DemPlanes>.end()) {
            // CLASS_SECTIONS maps each class section name to the Cell member it fills; a class
            // section that fails to decode leaves that member as it was.
            if (auto c = decode_class(map)) cell.*(cls->part) = std::move(*c);
        } else if (name == "water") {
            if (auto cov = plane_of(map, "cov")) cell.water = CovCell{std::move(*cov)};
        } else if (name == "img") {
            cell.img = decode_img(map);
        } else if (name == "route") {
            cell.route = route::RouteCell::decode(map);
        } else if (name == "name") {
            cell.names = names::NameCell::decode(map);
        } else if (name == "geoid") {
            cell.geoid = decode_geoid(map);
        }
    }
    return cell;
}

}  // namespace

[[nodiscard]] std::expected<Cell, std::string> decode_cell(std::span<const std::uint8_t> file) {
    auto unframed = unframe(file);
    if (!unframed) return std::unexpected(std::move(unframed.error()));
    return decode_unframed_cell(unframed->bytes);
}

[[nodiscard]] std::expected<Cell, std::string> decode_unframed_cell(
    std::span<const std::uint8_t> data) {
    return decode_unframed_parts(data, nullptr);
}

[[nodiscard]] std::expected<Cell, std::string> decode_cell_sections(
    std::span<const std::uint8_t> file, std::span<const std::string_view> only) {
    auto unframed = unframe(file);
    if (!unframed) return std::unexpected(std::move(unframed.error()));
    return decode_unframed_parts(unframed->bytes, &only);
}

// Only the header and the one named section are parsed, which spares the cost of decoding every
// other section of the file.
std::optional<FieldMap> section_alone(std::span<const std::uint8_t> file, std::string_view name) {
    auto unframed = unframe(file);
    if (!unframed) return std::nullopt;
    const auto data = unframed->bytes;
    auto header = wqz::file_format::WqzHeader::decode(data);
    if (!header) return std::nullopt;
    for (const auto& entry : header->header.fields) {
        // Entries with a different name or zero length are skipped; the first match with content
        // decides the result.
        if (entry.name != name || entry.length == 0) continue;
        // Offset 0 means the section starts immediately after the header.
        const std::uint64_t at = entry.offset == 0 ? header->header_end : entry.offset;
        // The offset is bounds-checked, and its byte must open a section with '[', before the
        // parser is pointed there.
        if (at >= data.size() || data[static_cast<std::size_t>(at)] != '[') return std::nullopt;
        std::size_t pos = static_cast<std::size_t>(at);
        auto section = wqz::file_format::WqzSection::parse(data, pos);
        if (!section) return std::nullopt;
        return field_map(std::move(*section));
    }
    return std::nullopt;
}

std::optional<GeoidPlane> decode_geoid_only(std::span<const std::uint8_t> file) {
    auto map = section_alone(file, "geoid");
    return map ? decode_geoid(*map) : std::nullopt;
}

std::optional<route::RouteCell> decode_route(std::span<const std::uint8_t> file) {
    auto map = section_alone(file, "route");
    return map ? route::RouteCell::decode(*map) : std::nullopt;
}

std::optional<names::NameCell> decode_names(std::span<const std::uint8_t> file) {
    auto map = section_alone(file, "name");
    return map ? names::NameCell::decode(*map) : std::nullopt;
}

}  // namespace tarnic_tiles
