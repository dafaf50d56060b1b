// The cell file writer.
#include "tarnic-tiles/cell_writer.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

#include "platform/core/check.hpp"
#include "platform/core/format.hpp"
#include "platform/core/numeric.hpp"
#include "wqz/types/debug_text.hpp"
#include "wqz/wqz_builder.hpp"

namespace tarnic_tiles {
namespace {

namespace tensor = wqz::types::tensor;
using platform::numeric::saturating_cast;
using wqz::file_format::WqzSection;

constexpr std::uint32_t MAX_STORED_STEP = 255;  // one byte per level in the loss field
// The smallest elevation step, used when the range is small or every sample is NaN.
constexpr float MIN_ELEV_STEP = 0.05f;
// With step = range / 32000, a range of 8000 gives 0.25. A range of 100 would give about 0.003 and
// is raised to 0.05.
constexpr float ELEV_LEVELS = 32000.0f;  // quantised elevations stay near 0 .. 32000

// A byte plane in disk order as a [2, 65536] tensor.
wqz::WqzType disk_plane(const std::vector<std::uint8_t>& plane) {
    return wqz::WqzType::tensor(tensor::Tensor<std::uint8_t>{{2, 65536}, mem_to_disk(plane)});
}

std::int32_t rounded(float v) {
    // Rounds half away from zero and saturates, so infinities and huge quotients clamp to the
    // int32 limits.
    return saturating_cast<std::int32_t>(platform::numeric::round_half_away(v));
}

// Why the planes cannot be written, or nothing when every present plane has its size.
std::optional<std::string> size_problem(const CellPlanes& p) {
    // mag, use and image bands may also be empty; every other plane needs exactly 131072 samples.
    auto plane = [](std::string_view what, std::size_t size,
                    bool may_be_empty = false) -> std::optional<std::string> {
        if (size == PLANE_SAMPLES || (may_be_empty && size == 0)) return std::nullopt;
        return platform::format("cell planes: {} has {} samples, not 131072", what, size);
    };
    if (p.dem) {
        if (auto e = plane("elevation", p.dem->elev.size())) return e;
        if (p.dem->apron.size() != APRON_SAMPLES)
            return platform::format("cell planes: apron has {} samples, not 2048",
                                    p.dem->apron.size());
    }
    // CLASS_SECTIONS pairs a section name with a member pointer to an optional ClassCell; parts
    // that are absent are skipped.
    for (const auto& [name, part] : CLASS_SECTIONS<DemCell>) {
        if (!(p.*part)) continue;
        const ClassCell& c = *(p.*part);
        // All four checks are built, and the first message found is returned.
        for (auto e : {plane(platform::format("{} class", name), c.class_.size()),
                       plane(platform::format("{} cov", name), c.cov.size()),
                       plane(platform::format("{} mag", name), c.mag.size(), true),
                       plane(platform::format("{} use", name), c.use.size(), true)}) {
            if (e) return e;
        }
    }
    if (p.water) {
        if (auto e = plane("water", p.water->bytes.size())) return e;
    }
    if (p.img) {
        for (const auto* band : {&p.img->red, &p.img->green, &p.img->blue, &p.img->nir}) {
            if (auto e = plane("image band", band->size(), true)) return e;
        }
    }
    if (p.geoid) {
        if (auto e = plane("geoid", p.geoid->size())) return e;
    }
    return std::nullopt;
}

WqzSection dem_section(const DemCell& dem, const EncodeOptions& options) {
    // lo and hi span elevation and apron together, skipping NaN holes.
    float lo = FLT_MAX;
    float hi = -FLT_MAX;
    for (const auto* samples : {&dem.elev, &dem.apron}) {
        for (float v : *samples) {
            if (std::isnan(v)) continue;
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    }
    float base = 0;
    float step = MIN_ELEV_STEP;
    // lo stays FLT_MAX only when every sample is NaN; base 0 and the minimum step are then kept.
    if (lo != FLT_MAX) {
        base = lo;
        step = std::max((hi - lo) / ELEV_LEVELS, MIN_ELEV_STEP);
    }
    // The finest loss step is the tolerance counted in steps. A tolerance of 1 with step 0.25
    // gives 4; a tolerance under half a step rounds to 0 and is raised to 1.
    const auto s = saturating_cast<std::uint32_t>(
        platform::numeric::round_half_away(options.tolerance / step));
    const pyr::Steps steps = level_steps(std::max(s, 1u));

    const auto [q, valid] = quantise_plane(dem.elev, base, step);
    std::vector<std::uint16_t> apron(APRON_SAMPLES);
    for (std::size_t i = 0; i < APRON_SAMPLES; ++i) {
        const float a = dem.apron[i];
        // 65535 marks a NaN; other values clamp to 0..65534. Since base is the lowest sample and
        // range / step is at most 32000, finite values land inside that range.
        apron[i] =
            std::isnan(a)
                ? std::uint16_t{65535}
                : static_cast<std::uint16_t>(std::clamp(rounded((a - base) / step), 0, 65534));
    }

    auto section = WqzSection::create("dem");
    section.add_field("base", wqz::WqzType::f5(base));
    section.add_field("step", wqz::WqzType::f5(step));
    section.add_field("loss", pyr::steps_wqz(steps));
    section.add_field_multi("elev", pyr::to_wqz(pyr::forward(q, steps)));
    // The mask is written only when the plane has holes.
    if (valid) section.add_field("mask", pyr::mask_wqz(*valid));
    section.add_field("apron", wqz::WqzType::tensor(
                                   tensor::Tensor<std::uint16_t>{{4, 2, 256}, std::move(apron)}));
    return section;
}

WqzSection img_section(const ImgCell& img, const EncodeOptions& options) {
    // An image_step of 0 is treated as 1.
    const pyr::Steps steps = level_steps(std::max(options.image_step, 1u));
    auto section = WqzSection::create("img");
    section.add_field("loss", pyr::steps_wqz(steps));
    section.add_field("tone", wqz::WqzType::u3(img.tone));
    const std::pair<std::string_view, const std::vector<std::uint8_t>*> bands[] = {
        {"red", &img.red}, {"green", &img.green}, {"blue", &img.blue}, {"nir", &img.nir}};
    // One buffer is reused; every sample is rewritten for each band.
    std::vector<float> f(PLANE_SAMPLES);
    for (const auto& [name, band] : bands) {
        // An absent band is left out: the reader gives a band of no data either way.
        if (band->empty()) continue;
        // A zero byte becomes a NaN hole, so 0 stays the no-data value and hole filling chooses
        // what is stored there.
        for (std::size_t i = 0; i < PLANE_SAMPLES; ++i)
            f[i] = (*band)[i] == 0 ? std::numeric_limits<float>::quiet_NaN()
                                   : static_cast<float>((*band)[i]);
        // Base 0 and step 1 keep the byte values as they are.
        const auto [q, valid] = quantise_plane(f, 0, 1);
        section.add_field_multi(name, pyr::to_wqz(pyr::forward(q, steps)));
        if (valid) section.add_field(platform::format("{}mask", name), pyr::mask_wqz(*valid));
    }
    return section;
}

void add_class(wqz::wqz_builder::WqzBuilder& builder, std::string_view name, const ClassCell& c) {
    std::vector<std::pair<std::string, wqz::WqzType>> fields;
    fields.emplace_back("class", disk_plane(c.class_));
    fields.emplace_back("cov", disk_plane(c.cov));
    // mag and use are written only at full size; size_problem has already allowed them to be
    // empty.
    if (c.mag.size() == PLANE_SAMPLES) fields.emplace_back("mag", disk_plane(c.mag));
    if (c.use.size() == PLANE_SAMPLES) fields.emplace_back("use", disk_plane(c.use));
    builder.add_section(name, std::move(fields));
}

}  // namespace

pyr::Steps level_steps(std::uint32_t finest) {
    pyr::Steps steps = pyr::LOSSLESS;
    // The finest level takes the requested step, clamped to what one byte of the loss field holds.
    // Each coarser level halves it with a floor of 1, so 20 gives 20, 10, 5, 2, 1, 1… down to
    // level 1, and level 0 keeps the LOSSLESS value.
    steps[pyr::LEVELS - 1] = std::clamp(finest, 1u, MAX_STORED_STEP);
    for (std::size_t level = pyr::LEVELS - 2; level >= 1; --level)
        steps[level] = std::max(steps[level + 1] / 2, 1u);
    return steps;
}

QuantisedPlane quantise_plane(std::span<const float> values, float base, float step) {
    QuantisedPlane out;
    out.q.resize(values.size());
    std::vector<std::uint8_t> valid(values.size());
    bool holes = false;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const float v = values[i];
        if (std::isnan(v)) {
            holes = true;
            continue;
        }
        // Holes keep q at 0 and valid at 0 until they are filled.
        out.q[i] = rounded((v - base) / step);
        valid[i] = 1;
    }
    // With no holes, valid stays unset, so no mask is written and q is used as rounded.
    if (!holes) return out;
    platform::check(values.size() == PLANE_SAMPLES, "a plane with holes must have 131072 samples");
    // Hole filling works in disk order on a full plane, so q is converted there and back.
    auto disk = mem_to_disk(out.q);
    const auto disk_valid = mem_to_disk(valid);
    pyr::fill_holes(disk, disk_valid);
    out.q = disk_to_mem(disk);
    out.valid = std::move(valid);
    return out;
}

template <class Dem>
std::expected<wqz::Bytes, std::string> CellParts<Dem>::encode(
    const EncodeOptions& options) const requires std::same_as<Dem, DemCell> {
    // Builds every section from the planes, with no ready sections.
    return encode_with(options, std::nullopt, std::nullopt);
}

template <class Dem>
std::expected<wqz::Bytes, std::string> CellParts<Dem>::encode_with(
    const EncodeOptions& options, const std::optional<WqzSection>& ready_dem,
    const std::optional<WqzSection>& ready_img) const requires std::same_as<Dem, DemCell> {
    // Sizes are checked first, so no section is built from a plane of the wrong size.
    if (auto problem = size_problem(*this)) return std::unexpected(std::move(*problem));
    auto builder = wqz::wqz_builder::WqzBuilder::create();
    // A ready dem or img section is added as given, in place of the one built from the planes.
    if (ready_dem) {
        builder.add_section_direct(*ready_dem);
    } else if (dem) {
        builder.add_section_direct(dem_section(*dem, options));
    }
    // Sections go in the order dem, class sections, water, img, names, route, geoid; the tests
    // expect this order.
    for (const auto& [name, part] : CLASS_SECTIONS<DemCell>) {
        if (this->*part) add_class(builder, name, *(this->*part));
    }
    if (water) builder.add_section("water", {{"cov", disk_plane(water->bytes)}});
    if (ready_img) {
        builder.add_section_direct(*ready_img);
    } else if (img) {
        builder.add_section_direct(img_section(*img, options));
    }
    if (names) {
        // section() gives nothing for an empty part, so no section is written for it.
        if (auto section = names->section()) builder.add_section_direct(std::move(*section));
    }
    if (route) {
        if (auto section = route->section()) builder.add_section_direct(std::move(*section));
    }
    if (geoid) {
        builder.add_section("geoid", {{"cm", wqz::WqzType::tensor(tensor::Tensor<std::int16_t>{
                                                 {2, 65536}, mem_to_disk(*geoid)})}});
    }
    auto bytes = builder.build();
    if (!bytes) {
        std::string text = "cell build: ";
        // The builder's error text is quoted after the prefix.
        wqz::types::debug_text::append_quoted(text, bytes.error());
        return std::unexpected(std::move(text));
    }
    return std::move(*bytes);
}

// Explicit instantiation, so these member definitions exist for CellParts<DemCell>.
template struct CellParts<DemCell>;

}  // namespace tarnic_tiles
