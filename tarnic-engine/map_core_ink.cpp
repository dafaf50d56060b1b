// The map view's strokes: the pen and the selection lasso driven by the pointer, committed at
// the end of a stroke and undone when the stroke is cancelled.
#include <algorithm>
#include <cmath>

#include "tarnic-engine/detail/depth.hpp"
#include "tarnic-engine/ink/detail/lasso.hpp"
#include "tarnic-engine/map_core.hpp"

namespace tarnic_engine {
namespace {

// Pressure is clamped to 0..1 and mapped linearly onto 0.4 to 1.6 times the pen's width. A
// pressure of 0.5 gives exactly the pen width, since 0.5 × 1.2 + 0.4 = 1.0, and a pressure of 2 is
// treated as 1, giving 1.6 times the width.
double point_width(float pressure, float pen_width) {
    const double p = std::clamp(static_cast<double>(pressure), 0.0, 1.0);
    return (p * 1.2 + 0.4) * static_cast<double>(pen_width);
}

// Red goes in the low byte, green in the next and blue in bits 16 to 23. Alpha is not packed here;
// callers pass it separately as a 0..1 opacity.
std::uint32_t pen_colour(const ink::Pen& pen) {
    return std::uint32_t{pen.r} | std::uint32_t{pen.g} << 8 | std::uint32_t{pen.b} << 16;
}

}  // namespace

// Starts a stroke with whatever tool is current; with tool 0 nothing happens.
void MapCore::begin_stroke(std::uint64_t w, std::uint64_t h, double x, double y, float pressure) {
    begin_stroke_as(tool, w, h, x, y, pressure);
}

void MapCore::begin_stroke_as(std::uint8_t stroke_tool, std::uint64_t w, std::uint64_t h, double x,
                              double y, float pressure) {
    // Without a tool no stroke, undo record or dirty flag is created, so a later extend_stroke or
    // end_stroke returns at once.
    if (stroke_tool == 0) return;
    const std::uint8_t level = ink::stroke_level(camera.zoom, depth);
    // The lasso's mode is fixed by the first point: starting on a selected cell makes the stroke
    // remove from the selection, anywhere else makes it add.
    const bool add = !user.selected_at(camera, w, h, level, x, y);
    // The undo record is opened before anything is painted, so that cancel_stroke can roll back
    // every change the stroke makes.
    user.undo.emplace();
    const ink::StrokePoint first{x, y, point_width(pressure, pen.width)};
    stroke = ink::Stroke{{first}, add, stroke_tool, level};
    // The pen paints the first point at once as a dot; the lasso paints nothing and only shows a
    // preview from its third point on.
    if (stroke_tool == 1) {
        user.stroke(camera, w, h, level, {&first, 1}, static_cast<float>(pen.a) / 255.0f,
                    pen_colour(pen));
    }
    dirty = true;
}

void MapCore::extend_stroke(std::uint64_t w, std::uint64_t h, double x, double y, float pressure) {
    if (!stroke) return;
    const ink::StrokePoint last = stroke->points.back();
    // Moves of under half a pixel on both axes are dropped, e.g. from (10, 10) to (10.3, 10.4), so
    // stored points stay distinct.
    if (std::abs(x - last.x) < 0.5 && std::abs(y - last.y) < 0.5) return;
    const ink::StrokePoint next{x, y, point_width(pressure, pen.width)};
    stroke->points.push_back(next);
    // The pen paints only the new segment from the previous point to this one, each end with its
    // own pressure width.
    if (stroke->tool == 1) {
        const ink::StrokePoint pair[2] = {last, next};
        user.stroke(camera, w, h, stroke->level, pair, static_cast<float>(pen.a) / 255.0f,
                    pen_colour(pen));
    } else if (stroke->tool == 2) {
        rebuild_preview(w, h);
    }
    dirty = true;
}

void MapCore::end_stroke(std::uint64_t w, std::uint64_t h) {
    if (!stroke) return;
    const ink::Stroke done = std::move(*stroke);
    stroke.reset();
    // A lasso needs at least three points to enclose an area; shorter ones select nothing but are
    // still committed.
    if (done.tool == 2 && done.points.size() > 2) {
        std::vector<std::array<double, 2>> lasso;
        lasso.reserve(done.points.size());
        for (const auto& p : done.points)
            lasso.push_back({p.x, p.y});
        user.select(camera, w, h, done.level, lasso, done.add);
    }
    // Dropping the undo record commits the stroke, so a later cancel cannot roll it back.
    user.undo.reset();
    if (user.chains_pending) {
        user.rebuild_chains();
        user.chains_pending = false;
    }
    // An empty mask never matches the frame size, which turns the lasso tint off.
    sel_mask.clear();
    save_user();
    dirty = true;
}

void MapCore::cancel_stroke() {
    if (!stroke) return;
    stroke.reset();
    // Reverts everything recorded since begin_stroke_as opened the undo record.
    user.rollback_undo();
    sel_mask.clear();
    dirty = true;
}

void MapCore::set_tool(std::uint8_t new_tool) {
    // Choosing the current tool again keeps a stroke in progress; any other tool cancels it.
    if (new_tool == tool) return;
    cancel_stroke();
    tool = new_tool;
    dirty = true;
}

void MapCore::clear_ink() {
    // The stroke is rolled back before the ink is cleared, so the rollback cannot restore ink
    // after the clear.
    cancel_stroke();
    user.clear_ink();
    save_user();
    dirty = true;
}

void MapCore::rebuild_preview(std::uint64_t w, std::uint64_t h) {
    // The mask is sized to the frame even on the early returns below, so a lasso of fewer than
    // three points shows an all-zero mask.
    sel_mask.assign(w * h, 0);
    if (!stroke || stroke->points.size() < 3 || w == 0) return;
    std::vector<ink::detail::Point> pts;
    pts.reserve(stroke->points.size());
    for (const auto& p : stroke->points)
        pts.push_back({p.x, p.y});
    const auto rows = ink::detail::rows_of(pts, h);
    if (!rows) return;
    std::vector<double> xs;
    // Scanline fill: each row is sampled at its centre, and the crossings are taken in pairs as
    // spans. Crossings at 2 and 8 on a 10-pixel row fill pixels 2 to 7.
    for (std::uint64_t r = rows->first; r <= rows->last; ++r) {
        ink::detail::crossings(pts, static_cast<double>(r) + 0.5, xs);
        for (std::size_t k = 0; k + 1 < xs.size(); k += 2) {
            const std::uint64_t a = ink::detail::clamp_round(xs[k], 0, w);
            const std::uint64_t b = ink::detail::clamp_round(xs[k + 1], 0, w);
            if (a < b)
                std::fill(sel_mask.begin() + static_cast<std::ptrdiff_t>(r * w + a),
                          sel_mask.begin() + static_cast<std::ptrdiff_t>(r * w + b), 255);
        }
    }
}

void MapCore::clear_selection() {
    cancel_stroke();
    user.clear_selection();
    save_user();
    dirty = true;
}

void MapCore::show_selection(std::span<const tarnic_tiles::area::ShapeCell> shape) {
    cancel_stroke();
    user.load_selection(shape);
    save_user();
    dirty = true;
}

void MapCore::save_user() {
    // The dirty cells are taken even without a store, so changes made before a store is set are
    // never saved later.
    auto items = user.take_dirty_cells();
    if (items.empty() || !user_store) return;
    // The writer is created only by the first save that has both cells and a store.
    if (!user_writer) user_writer = std::make_unique<ink::UserWriter>();
    user_writer->save(user_store, std::move(items));
}

void MapCore::set_user_store(std::shared_ptr<ink::UserStore> store) {
    // The store is dereferenced, so it must not be null. Every stored cell is loaded before
    // `loaded` is called and before the store is kept for saves.
    for (const auto& [key, bytes] : store->load_all())
        user.load(key, bytes);
    user.loaded();
    user_store = std::move(store);
    dirty = true;
}

void MapCore::wait_user_saves() {
    // Without a writer nothing has been handed off, so this returns at once.
    if (user_writer) user_writer->wait();
}

std::uint8_t MapCore::area_depth() const {
    const std::uint8_t d = detail::depth_for(camera.zoom * detail::TEXELS_PER_ZOOM, depth);
    // One level coarser than the depth for this zoom, clamped to 8..14. A depth of 11 gives 10; a
    // depth of 0 gives 8.
    return std::clamp<std::uint8_t>(d > 0 ? static_cast<std::uint8_t>(d - 1) : 0, 8, 14);
}

}  // namespace tarnic_engine
