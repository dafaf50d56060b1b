// The handle, the measure strip, the main page and the compositing over the map frame. Painting
// is front to back: each shape goes under what the buffer already holds.
#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/core/format.hpp"
#include "platform/core/numeric.hpp"
#include "tarnic-engine/colour.hpp"
#include "tarnic-panel/detail/draw.hpp"
#include "tarnic-panel/panel.hpp"
#include "vellum/paint/paint.hpp"
#include "wqz/types/world_coord.hpp"

namespace tarnic_panel {

using detail::Ink;
using detail::Style;
using platform::numeric::saturating_cast;
using vellum::paint::Rect;
using vellum::text::Align;

namespace detail {

// Paints the panel into its own buffer of stored words, in which each colour channel is held as
// alpha minus the displayed value (stored() turns an opaque colour 0xRRGGBB into 0xFF000000 |
// ~rgb). Ink wraps that buffer as a canvas whose damage goes into Panel::painted. Panel::paint
// clears what the last frame touched, then paints the handle, the measure strip and the open page
// in that order, and each page paints its sheet background last. composite_rgb lays only the
// painted rectangle over the map frame. The blending helpers under, in_front_of and over all read
// this stored form.
Ink::Ink(Panel& p)
    : panel(p),
      canvas{p.pixels, static_cast<std::uint32_t>(p.width), static_cast<std::uint32_t>(p.height),
             p.painted} {}

Ink Ink::sheet(Panel& p) {
    // A sheet ink sets right half a unit inside the sheet, so left-aligned text wider than that is
    // shrunk and clipped in text().
    Ink ink(p);
    ink.right = p.sheet_width - 0.5f * p.unit;
    return ink;
}

float Ink::measure(std::string_view t, const vellum::text::TextStyle& s) {
    // The cache key is the size, a bar and the text, such as "12|abc". The colour is not in the
    // key, so one width serves every colour of the same words.
    auto& widths = panel.text_widths;
    // The readout's texts change with every move: the record starts over rather than grow.
    constexpr std::size_t KEPT = 512;
    if (widths.size() >= KEPT) widths.clear();
    std::string key = platform::format("{}|", s.size);
    key += t;
    const auto [at, added] = widths.try_emplace(std::move(key), 0.0f);
    if (added) at->second = panel.text.measure_text(t, s);
    return at->second;
}

// Breaks at single spaces and fills each line greedily. Runs of spaces give empty words, which are
// skipped. A word wider than width alone still gets its own line and is never split.
std::vector<std::string> Ink::wrap(std::string_view t, Style style, float width) {
    vellum::text::TextStyle s;
    s.size = style.size;
    std::vector<std::string> lines;
    std::string line;
    for (std::size_t at = 0; at < t.size();) {
        const std::size_t end = std::min(t.find(' ', at), t.size());
        const std::string_view word = t.substr(at, end - at);
        // On the last word end is t.size(), so at passes the end and the loop stops.
        at = end + 1;
        if (word.empty()) continue;
        std::string joined = line.empty() ? std::string(word) : line + " " + std::string(word);
        // The first word of a line is always taken, which keeps the loop from pushing empty lines.
        if (line.empty() || measure(joined, s) <= width) {
            line = std::move(joined);
        } else {
            lines.push_back(std::move(line));
            line = word;
        }
    }
    if (!line.empty()) lines.push_back(std::move(line));
    return lines;
}

float Ink::text(Align align, std::string_view t, Style style, float x, float y,
                std::optional<Rect> clip) {
    vellum::text::TextStyle s;
    s.size = style.size;
    s.colour = style.colour;
    auto& r = panel.text;
    if (right && align == Align::Left) {
        const float room = *right - x, wide = measure(t, s);
        if (wide > room && wide > 0) {
            // Text is shrunk to fit, but not below MIN_FIT of its size. For example, room 100 and
            // width 150 at size 12 gives 8. When the floor wins the text is still too wide, so it
            // is also clipped at the column ceil(*right), intersected with any clip already given.
            s.size = std::max(s.size * std::max(room, 0.0f) / wide, MIN_FIT * style.size);
            const Rect sheet = vellum::paint::clip_rect(
                canvas.bounds(), 0, 0, saturating_cast<std::int64_t>(std::ceil(*right)),
                std::int64_t{canvas.height});
            clip = clip ? vellum::paint::clip_rect(*clip, 0, 0, sheet.x1, sheet.y1) : sheet;
        }
    }
    if (panel.text_log != nullptr)
        panel.text_log->push_back({std::string(t), x, y, s.size, style.colour, align});
    switch (align) {
        case Align::Left:
            return r.draw_text_left(canvas, t, s, clip, x, y);
        case Align::Right:
            return r.draw_text_right(canvas, t, s, clip, x, y);
        case Align::Center:
            return r.draw_text_center(canvas, t, s, clip, x, y);
    }
    // Reached only for an Align value outside the three cases; nothing is drawn and 0 is returned.
    return 0;
}

// The panel's words are stored words whose channels may lie above their alpha (the sheet colour
// 0xdef0ede6): they go under the buffer as they are, each channel capped at 255, rather than
// through the toolkit's paint rule, which takes straight-alpha colours and would scale them.
std::uint32_t under(std::uint32_t d, std::uint32_t s) {
    // An opaque pixel is returned unchanged, which is what lets shapes painted later stay hidden
    // behind it. Otherwise each byte adds the source scaled by the room left: with pixel alpha
    // 128, e is 128 and a source channel of 200 adds 100.
    const std::uint32_t da = d >> 24;
    if (da == 255) return d;
    const std::uint32_t e = 256 - da;
    std::uint32_t out = 0;
    for (std::uint32_t shift = 0; shift < 32; shift += 8) {
        const std::uint32_t v = (d >> shift & 0xFF) + ((s >> shift & 0xFF) * e >> 8);
        out |= std::min(v, 255u) << shift;
    }
    return out;
}

// A stored word laid in front of a pixel already painted. Each layer shows what the compositing
// onto the frame shows for it: its colour max(a - s, 0), and what lies behind scaled by
// (255 - a) / 255. Adding the stored channels instead would carry a word whose channels lie above
// its alpha (the veil over a disabled row) as a negative colour and black out what is behind it.
std::uint32_t in_front_of(std::uint32_t front, std::uint32_t back) {
    // The result alpha is the front alpha plus what is left of the back alpha. Each channel's
    // shown colour is mixed the same way and turned back into stored form as a - c. For example,
    // an opaque front of stored channel 255 shows 0, so the result is fully dark whatever lies
    // behind.
    const std::uint32_t fa = front >> 24, ba = back >> 24;
    const std::uint32_t e = 256 - fa;
    const std::uint32_t a = std::min(fa + (ba * e >> 8), 255u);
    std::uint32_t out = a << 24;
    for (std::uint32_t shift = 0; shift < 24; shift += 8) {
        const std::uint32_t fs = front >> shift & 0xFF, bs = back >> shift & 0xFF;
        const std::uint32_t fc = fa > fs ? fa - fs : 0, bc = ba > bs ? ba - bs : 0;
        const std::uint32_t c = std::min(fc + (bc * e >> 8), a);
        out |= (a - c) << shift;
    }
    return out;
}

// With in_front the colour is laid over pixels already painted; otherwise it goes under them like
// every other shape.
void Ink::rect(float x, float y, float w, float h, std::uint32_t colour, std::optional<Rect> clip,
               bool in_front) {
    // As the toolkit's rectangles: truncated, and a width or height of 0 counts as 1.
    const std::int64_t ix = saturating_cast<std::int32_t>(x);
    const std::int64_t iy = saturating_cast<std::int32_t>(y);
    const std::int64_t iw = std::max<std::int64_t>(saturating_cast<std::int32_t>(w), 1);
    const std::int64_t ih = std::max<std::int64_t>(saturating_cast<std::int32_t>(h), 1);
    const Rect box =
        vellum::paint::clip_rect(vellum::paint::clip_or_bounds(canvas, clip), ix, iy, iw, ih);
    if (box.empty()) return;
    // The damage is recorded before painting, so the next frame's clear and the compositing both
    // cover this box.
    canvas.add_damage(box);
    for (std::uint32_t py = box.y0; py < box.y1; ++py) {
        std::uint32_t* row = canvas.pixels.data() + std::size_t{py} * canvas.width;
        for (std::uint32_t px = box.x0; px < box.x1; ++px)
            row[px] = in_front ? in_front_of(colour, row[px]) : under(row[px], colour);
    }
}

void Ink::disc(float x, float y, float r, std::uint32_t colour) {
    // Non-positive or NaN radii and non-finite centres paint nothing.
    if (!(r > 0) || !std::isfinite(x) || !std::isfinite(y)) return;
    // The box reaches one pixel past the rim on each side, plus one for rounding, so the soft edge
    // is never cut off.
    const Rect box = vellum::paint::clip_rect(
        canvas.bounds(), saturating_cast<std::int32_t>(std::floor(x - r - 1)),
        saturating_cast<std::int32_t>(std::floor(y - r - 1)),
        saturating_cast<std::int32_t>(2 * r + 3), saturating_cast<std::int32_t>(2 * r + 3));
    if (box.empty()) return;
    canvas.add_damage(box);
    for (std::uint32_t py = box.y0; py < box.y1; ++py) {
        for (std::uint32_t px = box.x0; px < box.x1; ++px) {
            const float dx = static_cast<float>(px) + 0.5f - x,
                        dy = static_cast<float>(py) + 0.5f - y;
            // One pixel of soft rim at the edge.
            const float cover = std::clamp(r + 0.5f - std::sqrt(dx * dx + dy * dy), 0.0f, 1.0f);
            if (cover <= 0) continue;
            // All four bytes, alpha included, are scaled by the coverage: at a distance of exactly
            // r from the centre the cover is 0.5, so k is 128 and the colour goes under at half
            // strength.
            const auto k = static_cast<std::uint32_t>(cover * 256);
            std::uint32_t scaled = 0;
            for (std::uint32_t shift = 0; shift < 32; shift += 8)
                scaled |= ((colour >> shift & 0xFF) * k >> 8) << shift;
            std::uint32_t& p = canvas.pixels[std::size_t{py} * canvas.width + px];
            p = under(p, scaled);
        }
    }
}

std::string size_text(std::uint64_t bytes) {
    // Below 1 GiB whole megabytes, truncated; from 1 GiB up, gigabytes with one decimal, so 3 <<
    // 30 gives "3.0 GB".
    if (bytes < (std::uint64_t{1} << 30)) return platform::format("{} MB", bytes >> 20);
    return platform::format("{:.1f} GB", static_cast<double>(bytes) / 1073741824.0);
}

std::string metres(std::optional<float> value) {
    // A missing or non-finite value shows as an em dash; any other value is rounded to whole
    // metres.
    if (!value || !std::isfinite(*value)) return "\u2014";
    return platform::format("{} m", static_cast<long long>(std::round(*value)));
}

std::uint32_t stored(std::uint32_t rgb) {
    // Inverts the colour under full alpha: white 0xFFFFFF becomes 0xFF000000, which shows as 255
    // in every channel, and black becomes 0xFFFFFFFF.
    return 0xFF000000u | (~rgb & 0x00FFFFFFu);
}

std::uint32_t swatch(float r, float g, float b) {
    const auto byte = [](float v) {
        // NaN becomes 0 and every other value is clamped to 0..255 before truncating.
        return static_cast<std::uint32_t>(std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 255.0f));
    };
    return stored(tarnic_engine::colour::Display::swatch(byte(r) << 16 | byte(g) << 8 | byte(b)));
}

std::uint32_t pen_swatch(std::uint32_t pen) {
    // The pen's low byte is read as red and its top byte as alpha.
    const std::uint32_t s =
        swatch(static_cast<float>(pen & 0xFF), static_cast<float>(pen >> 8 & 0xFF),
               static_cast<float>(pen >> 16 & 0xFF));
    const double a = static_cast<double>(pen >> 24) / 255.0;
    // The stored channels of the sheet colour (240, 237, 230).
    constexpr std::array<std::uint32_t, 3> BASE{240, 237, 230};
    std::uint32_t out = 0xFF000000u;
    for (int k = 0; k < 3; ++k) {
        const unsigned shift = 16 - 8 * static_cast<unsigned>(k);
        const double sc = static_cast<double>(s >> shift & 0xFF);
        const double base = BASE[static_cast<std::size_t>(k)];
        // Blends the swatch's stored channel toward the sheet's by the pen alpha: at alpha 0 the
        // sheet shows, and at a = 0.5 with sc 40 and base 240 the result is 140.
        out |= static_cast<std::uint32_t>(std::round((sc - base) * a + base)) << shift;
    }
    return out;
}

}  // namespace detail

namespace {

// A whole number of a double, rounded, for texts; 0 for what is not a number.
long long whole(double v) {
    // Clamped to ±9e15 so the cast to long long cannot overflow.
    return std::isfinite(v) ? static_cast<long long>(std::round(std::clamp(v, -9e15, 9e15))) : 0;
}

// The logo scaled to d x d by averaging each target pixel's box of source pixels.
std::vector<std::uint32_t> box_filter(const vellum::host::icon::Icon& logo, std::uint32_t d) {
    // Every target pixel averages at least one source pixel. The output is always opaque and
    // ignores the source alpha, so a target left at 0 stays transparent.
    std::vector<std::uint32_t> out(std::size_t{d} * d, 0);
    const std::uint64_t sw = logo.width, sh = logo.height;
    if (sw == 0 || sh == 0) return {};
    const auto span_of = [&](std::uint64_t i, std::uint64_t n) {
        // For a 100-pixel source and d = 40, target 0 covers source pixels 0 and 1. When d is
        // larger than n, neighbouring targets repeat one source pixel.
        const std::uint64_t a = i * n / d;
        const std::uint64_t b = std::max((i + 1) * n / d, a + 1);
        return std::pair{std::min(a, n), std::min(b, n)};
    };
    for (std::uint32_t ty = 0; ty < d; ++ty) {
        const auto [y0, y1] = span_of(ty, sh);
        for (std::uint32_t tx = 0; tx < d; ++tx) {
            const auto [x0, x1] = span_of(tx, sw);
            std::uint64_t sum[3] = {0, 0, 0}, n = 0;
            for (std::uint64_t y = y0; y < y1; ++y) {
                for (std::uint64_t x = x0; x < x1; ++x) {
                    const std::uint32_t p = logo.pixels[y * sw + x];
                    sum[0] += p >> 16 & 0xFF;
                    sum[1] += p >> 8 & 0xFF;
                    sum[2] += p & 0xFF;
                    ++n;
                }
            }
            if (n == 0) continue;
            out[std::size_t{ty} * d + tx] = 0xFF000000u |
                                            static_cast<std::uint32_t>(sum[0] / n) << 16 |
                                            static_cast<std::uint32_t>(sum[1] / n) << 8 |
                                            static_cast<std::uint32_t>(sum[2] / n);
        }
    }
    return out;
}

}  // namespace

std::span<const std::uint32_t> Panel::paint(std::uint64_t w, std::uint64_t h, const LayerMask& mask,
                                            const Controls& c, const Readout& readout,
                                            const tarnic_engine::MeasureView* measure,
                                            std::span<const tarnic_engine::theme::Theme> themes,
                                            const tarnic_engine::areas::AreasView& areas_view,
                                            const HandleImage& image) {
    // Stored before layout runs, along with the frame size.
    strip_lines = measure ? std::optional(measure->messages.size()) : std::nullopt;
    layout(w, h);
    // The detail page is popped when its area index is no longer among the rows, so it never reads
    // past the end of the list.
    if (!(areas_view == areas)) areas = areas_view;
    if (top().tag == Page::Tag::AreaDetail && !(top().area < areas.rows.size())) pop();
    // Cleared every frame and set again only when the strip is painted, so it exists only on
    // frames that showed the strip.
    strip_close.reset();
    // The same buffer every frame: zeroed in place while the size stays.
    const std::uint64_t n = w != 0 && h != 0 && w <= (1u << 15) && h <= (1u << 15) ? w * h : 0;
    // The same buffer every frame: only what the last frame painted is zeroed again, the rest
    // is still zero.
    if (painted_valid && pixels.size() == n) {
        for (std::uint32_t y = painted.y0; y < painted.y1; ++y)
            std::fill_n(
                pixels.begin() + static_cast<std::ptrdiff_t>(std::size_t{y} * w + painted.x0),
                painted.x1 - painted.x0, 0u);
    } else {
        pixels.assign(n, 0u);
    }
    // Starts empty and grows through the canvases' add_damage as this frame paints.
    painted = {};
    painted_valid = n != 0;
    if (n == 0) return {};
    // The order sets what lies in front: the handle first, then the strip, then the sheet.
    if (!host_orb) paint_handle(image);
    if (measure != nullptr && strip_top) paint_strip(*measure, *strip_top);
    if (open) {
        cache_max = readout.cache_max;
        if (top().tag == Page::Tag::Main)
            paint_main(mask, c, readout, themes);
        else
            paint_page(c, themes);
    }
    return pixels;
}

void Panel::paint_handle(const HandleImage& image) {
    Ink ink(*this);
    const float u = unit, r = handle.r;
    const double rr = static_cast<double>(r);
    // The diameter is capped at 4096 pixels.
    const auto d = saturating_cast<std::uint32_t>(std::min(2 * r, 4096.0f));
    if (image) {
        // A supplied image is asked for new pixels on every frame. The box-filtered logo is
        // rebuilt only when the diameter changes, or when a logo exists but the cache is empty.
        logo_cache.pixels = image(d);
        logo_cache.diameter = d;
    } else if (logo_cache.diameter != d || (logo && logo_cache.pixels.empty())) {
        logo_cache.diameter = d;
        logo_cache.pixels = logo ? box_filter(*logo, d) : std::vector<std::uint32_t>{};
    }
    // A cache whose size does not match d*d, such as an empty one, draws no logo; the title and
    // the disc are still painted.
    if (logo_cache.pixels.size() == std::size_t{d} * d) {
        const double left = std::floor(handle.x - r), top_y = std::floor(handle.y - r);
        ink.canvas.add_damage(vellum::paint::clip_rect(ink.canvas.bounds(),
                                                       saturating_cast<std::int64_t>(left),
                                                       saturating_cast<std::int64_t>(top_y), d, d));
        for (std::uint32_t y = 0; y < d; ++y) {
            for (std::uint32_t x = 0; x < d; ++x) {
                const double dx = x + 0.5 - rr, dy = y + 0.5 - rr;
                // Only pixels inside the circle of radius r are written, and zero words are
                // skipped. The logo overwrites the buffer directly rather than going under it.
                if (dx * dx + dy * dy > rr * rr) continue;
                const std::uint32_t p = logo_cache.pixels[std::size_t{y} * d + x];
                const double px = left + x, py = top_y + y;
                if (p == 0 || px < 0 || py < 0 || px >= static_cast<double>(width) ||
                    py >= static_cast<double>(height))
                    continue;
                pixels[static_cast<std::size_t>(py) * width + static_cast<std::size_t>(px)] = p;
            }
        }
    }
    const float tx = handle.x + r + 0.5f * u;
    ink.left("Tarnic", {1.05f * u, detail::PRIMARY}, tx, handle.y);
    // The same title in the disc colour, offset by one pixel in five directions, goes under the
    // title already drawn and gives it an outline.
    for (const auto& [ox, oy] : {std::pair{-1, 0}, {1, 0}, {0, -1}, {0, 1}, {1, 1}})
        ink.left("Tarnic", {1.05f * u, detail::DISC}, tx + static_cast<float>(ox),
                 handle.y + static_cast<float>(oy));
    // The disc is painted last, so it lies behind the logo and the title.
    ink.disc(handle.x, handle.y, r, detail::DISC);
}

void Panel::paint_strip(const tarnic_engine::MeasureView& m, float top_y) {
    Ink ink(*this);
    const float u = unit, w = static_cast<float>(width), h = static_cast<float>(height);
    const auto lines = static_cast<float>(m.messages.size());
    const float tall = h - top_y;
    const float cx = w - 0.9f * u, cy = top_y + 0.9f * u;
    // The × mark goes first, so the disc painted after it lies behind as its button.
    ink.text(Align::Center, "\u00d7", {1.1f * u, detail::VALUE}, cx, cy);
    ink.disc(cx, cy, 0.55f * u, detail::DISC);
    for (std::size_t k = 0; k < m.messages.size(); ++k)
        ink.left(m.messages[k], {0.9f * u, detail::PRIMARY}, u,
                 top_y + 0.9f * u + 1.05f * u * static_cast<float>(k));
    const float sy = top_y + 1.05f * u * lines + 0.9f * u;
    const double dist = m.distance;
    // Below 1000 the distance is shown in whole metres; otherwise, non-finite values included, in
    // kilometres with two decimals, so 3456.7 gives "3.46 km".
    const std::string distance = std::isfinite(dist) && dist < 1000
                                     ? platform::format("{} m", whole(dist))
                                     : platform::format("{:.2f} km", dist / 1000);
    ink.left(platform::format("{}   {}\u00b0", distance, whole(m.bearing)),
             {0.9f * u, detail::VALUE}, u, sy);
    // The rise is shown only when both elevations are present and finite: 1200 to 1876 adds "
    // 676 m".
    const bool both =
        m.start_elev && m.end_elev && std::isfinite(*m.start_elev) && std::isfinite(*m.end_elev);
    const std::string rise =
        both ? platform::format("   {} m", whole(static_cast<double>(*m.end_elev) -
                                                 static_cast<double>(*m.start_elev)))
             : std::string{};
    ink.text(Align::Right,
             platform::format("{} \u2192 {}{}", detail::metres(m.start_elev),
                              detail::metres(m.end_elev), rise),
             {0.9f * u, detail::VALUE}, w - 2.6f * u, sy);
    float low = std::numeric_limits<float>::infinity(), high = -low;
    for (float s : m.profile) {
        if (std::isnan(s)) continue;
        low = std::min(low, s);
        high = std::max(high, s);
    }
    // An empty or all-NaN profile leaves low above high, and then no graph or scale labels are
    // drawn.
    if (low <= high) {
        const Style small{0.75f * u, detail::LABEL};
        ink.left(detail::metres(high), small, u, top_y + 1.05f * u * lines + 1.9f * u);
        const float bottom = h - status_height;
        ink.left(detail::metres(low), small, u, bottom - 0.6f * u);
        const float base = bottom - 0.5f * u;
        const float graph_top = top_y + 1.05f * u * lines + 1.8f * u;
        const float g = base - graph_top;
        // A span of at least 1 keeps a flat profile from dividing by zero; it is drawn on the base
        // line.
        const float span = std::max(high - low, 1.0f);
        const auto count = static_cast<float>(m.profile.size());
        for (std::size_t i = 0; i < m.profile.size(); ++i) {
            const float s = m.profile[i];
            if (std::isnan(s)) continue;
            const float x = u + static_cast<float>(i) * (w - 2 * u) / count;
            const float y = base - (s - low) / span * g;
            // Each sample is a one-pixel column from its height down to the base. The two-pixel
            // cap drawn next goes under the column, so it shows only just above the column's top.
            ink.rect(x, y, 1, std::max(base - y, 1.0f), detail::COLUMN);
            ink.rect(x, y - 1, 1, 2, detail::PROFILE);
        }
    }
    // The strip's background is painted last, behind everything on the strip.
    ink.rect(0, top_y, w, tall, detail::SHEET);
    strip_close = Circle{cx, cy, 0.55f * u};
}

void Panel::paint_main(const LayerMask& mask, const Controls& c, const Readout& r,
                       std::span<const tarnic_engine::theme::Theme> themes) {
    Ink ink = Ink::sheet(*this);
    const float u = unit, W = sheet_width, h = static_cast<float>(height);
    const auto& s = cache_slider;
    // m is at least MIN_CACHE_BUDGET + 1, so the slider's range below never divides by zero.
    const double m = static_cast<double>(std::max(cache_max, MIN_CACHE_BUDGET + 1));
    const double over = c.cache_budget > MIN_CACHE_BUDGET
                            ? static_cast<double>(c.cache_budget - MIN_CACHE_BUDGET)
                            : 0.0;
    // The budget's position above the minimum budget as a fraction of the range up to m, capped at
    // 1. A budget at or below the minimum sits at the left end.
    const auto t = static_cast<float>(std::min(over / (m - MIN_CACHE_BUDGET), 1.0));
    const auto f = static_cast<float>(std::min(static_cast<double>(r.cache_bytes) / m, 1.0));
    ink.left(platform::format("cache  {}  \u00b7  {} held", detail::size_text(c.cache_budget),
                              detail::size_text(r.cache_bytes)),
             {0.75f * u, detail::LABEL}, s.left, s.y - u);
    // Knob, budget bar, held bar and track are painted in that order. The budget bar therefore
    // lies in front of the held bar, which shows only where it reaches past the budget.
    ink.disc(s.left + t * s.width, s.y, 0.45f * u, detail::PRIMARY);
    const float bh = std::max(0.28f * u, 3.0f);
    ink.rect(s.left, s.y - bh / 2, t * s.width, bh, detail::BUDGET);
    ink.rect(s.left, s.y - bh / 2, f * s.width, bh, detail::PROGRESS);
    ink.rect(s.left, s.y - bh / 2, s.width, bh, detail::TRACK);

    const Style label{0.72f * u, detail::LABEL}, value{0.82f * u, detail::VALUE};
    // A GPS state of 0 shows the height, 1 shows the height with its accuracy, and any other state
    // shows an em dash.
    const std::string gps =
        r.gps_state == 0 ? platform::format("{} m", whole(r.gps_height))
        : r.gps_state == 1
            ? platform::format("{} m  \u00b1{}", whole(r.gps_height), whole(r.gps_accuracy))
            : std::string("\u2014");
    const auto degrees = [](std::optional<float> v) {
        return v && std::isfinite(*v) ? platform::format("{}\u00b0", whole(*v))
                                      : std::string("\u2014");
    };
    const std::pair<std::string_view, std::string> rows_text[] = {
        {"position", platform::format("{:.5f}  {:.5f}", r.latitude, r.longitude)},
        {"elevation", detail::metres(r.elevation)},
        {"GPS height", gps},
        {"heading", platform::format("{}\u00b0", whole(r.heading))},
        {"phone", degrees(r.phone_heading)},
        {"scale", platform::format("{:.2f} m/px", r.metres_per_pixel)},
        {"frame", platform::format("{:.1f} ms  \u00b7  {} cells", r.frame_ms, r.cells)},
    };
    float y = s.y + 1.4f * u;
    for (const auto& [name, shown] : rows_text) {
        // Rows below the sheet are not drawn, but y still advances, so the world words below keep
        // their place.
        if (y <= h) {
            ink.left(name, label, 0.9f * u, y);
            ink.text(Align::Right, shown, value, W - 0.9f * u, y);
        }
        y += 1.15f * u;
    }
    if (y <= h) ink.left("world", label, 0.9f * u, y);
    // The seven words wrapped greedily to the sheet's width.
    const std::string words =
        wqz::types::world_coord::WorldCoord::from_lat_lon(r.latitude, r.longitude).to_words();
    float ly = y + 0.9f * u;
    for (const std::string& l : ink.wrap(words, value, W - 1.8f * u)) {
        if (ly <= h) ink.left(l, value, 0.9f * u, ly);
        ly += 1.05f * u;
    }

    // The rule is u/24 truncated when that is at least 2, and otherwise 1 pixel: u = 48 gives 2,
    // and u = 40 gives 1.
    const float thick = std::trunc(u / 24) >= 2 ? std::trunc(u / 24) : 1;
    ink.rect(0, list_bottom, W, thick, detail::LABEL);
    // Drawn after the rule, so the lower area lies behind it.
    ink.rect(0, list_bottom, W, h - list_bottom, detail::LOWER);
    if (list.max_offset > 0) {
        const float track = list_bottom - list_top;
        // The thumb's length is in proportion to how much of the list fits: a track of 400 with
        // max_offset 400 gives a thumb of 200, moved along the remaining 200 by offset /
        // max_offset.
        const float thumb = track * track / (track + list.max_offset);
        ink.rect(W - 0.25f * u, list_top + list.offset / list.max_offset * (track - thumb),
                 std::max(0.12f * u, 2.0f), thumb, detail::LABEL);
    }
    const Rect band = vellum::paint::clip_rect(
        ink.canvas.bounds(), 0, saturating_cast<std::int64_t>(list_top),
        saturating_cast<std::int64_t>(W), saturating_cast<std::int64_t>(list_bottom - list_top));
    const std::string theme_name =
        c.theme < themes.size() ? themes[c.theme].name : std::string("Trail");
    ink.left(platform::format("Theme   {}  \u203a", theme_name), {u, detail::PRIMARY},
             theme_row.left, theme_row.y, band);
    // The toolkit draws a checkbox's box whole, whatever the clip: rows are drawn into a canvas
    // of the band's pixel rows alone, so that a row scrolled half out of the band shows no box
    // beside the handle or over the cache slider.
    Rect band_damage;
    const std::uint32_t band_rows = band.empty() ? 0 : band.y1 - band.y0;
    const std::uint32_t band_y0 = band.empty() ? 0 : band.y0;
    vellum::paint::Canvas band_canvas{
        ink.canvas.pixels.subspan(std::size_t{band_y0} * ink.canvas.width,
                                  std::size_t{band_rows} * ink.canvas.width),
        ink.canvas.width, band_rows, band_damage};
    // The clip is in band coordinates: its rows start at 0 and its columns are the band's.
    const Rect band_clip{band.x0, 0, band.x1, band_rows};
    const float band_top = static_cast<float>(band_y0);
    for (std::size_t i = 0; i < ROW_COUNT; ++i) {
        auto& box = rows[i];
        const Layer layer = ROWS[i].layer;
        // Refreshed from the mask and the controls on every frame, before the row is drawn.
        box.checked = get(mask, c, layer);
        const float top_y = box.cy - box.height / 2, left = box.cx - box.width / 2;
        // Rows wholly above or below the list band are skipped.
        if (top_y + box.height < list_top || top_y > list_bottom) continue;
        if (text_log != nullptr)
            text_log->push_back({box.label, left, box.cy, box.font_size, detail::PRIMARY});
        if (band_rows > 0) {
            vellum::widgets::checkbox::Checkbox in_band = box;
            // The row is moved into band coordinates for the band canvas.
            in_band.cy -= band_top;
            in_band.render_content_into(band_canvas, text, band_clip, {});
        }
        // The veil lies in front of the row. Its channels lie above its alpha, which the
        // toolkit's paint rule would carry from one channel into the next under it: the row is
        // drawn first and the veil laid over it, dimming it to a third.
        if (disabled(mask, c, layer))
            ink.rect(left, top_y, box.width, box.height, detail::VEIL, band, true);
        if (layer == Layer::PenColour) {
            const float side = 0.7f * box.height;
            // The pen swatch goes under the row, toward its right end.
            ink.rect(left + box.width - side - 0.6f * u, top_y + (box.height - side) / 2, side,
                     side, detail::pen_swatch(c.pen), band);
        }
    }
    // The band canvas's damage is shifted back to frame rows before it joins the panel's painted
    // rectangle.
    if (!band_damage.empty())
        ink.canvas.add_damage(
            {band_damage.x0, band_damage.y0 + band_y0, band_damage.x1, band_damage.y1 + band_y0});
    // The sheet background goes last, behind every shape painted above.
    ink.rect(0, 0, W, h, detail::SHEET);
}

namespace {

// A stored word over a 0x00RRGGBB pixel: each channel min(max(a - s, 0) + f (255 - a) / 255, 255).
std::uint32_t over(std::uint32_t p, std::uint32_t under) {
    const std::uint32_t a = p >> 24;
    // A fully transparent word leaves the frame pixel unchanged.
    if (a == 0) return under;
    std::uint32_t out = 0;
    for (unsigned shift : {16u, 8u, 0u}) {
        const std::uint32_t s = p >> shift & 0xFF;
        const std::uint32_t f = under >> shift & 0xFF;
        const std::uint32_t lit = a > s ? a - s : 0;
        // Shown colour plus what remains of the frame: with a = 128, s = 0 and f = 100, the
        // channel is 128 + 100 * 127 / 255 = 177.
        out |= std::min(lit + f * (255 - a) / 255, 255u) << shift;
    }
    return out;
}

}  // namespace

void Panel::composite_rgb(std::span<std::uint32_t> frame, std::uint64_t w, std::uint64_t h) const {
    const std::uint64_t n = w * h;
    // Returns without touching the frame when w * h overflows, when the frame is too small, or
    // when the buffer was not painted at this size.
    if (w == 0 || h == 0 || n / w != h || frame.size() < n || pixels.size() != n) return;
    // Outside what the last paint touched the buffer is transparent.
    const Rect area =
        painted_valid ? painted
                      : Rect{0, 0, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
    // The painted rectangle is capped to the frame, so a larger painted area cannot reach past it.
    const auto y1 = static_cast<std::uint32_t>(std::min<std::uint64_t>(area.y1, h));
    const auto x1 = static_cast<std::uint32_t>(std::min<std::uint64_t>(area.x1, w));
    for (std::uint32_t y = area.y0; y < y1; ++y) {
        const std::size_t row = std::size_t{y} * w;
        for (std::uint32_t x = area.x0; x < x1; ++x)
            frame[row + x] = over(pixels[row + x], frame[row + x]);
    }
}

}  // namespace tarnic_panel
