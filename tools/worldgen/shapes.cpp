/*
 * Converts projected source coordinates to degrees through PROJ, and reads shapefile geometry and
 * attribute tables through shapelib into ShapeRecord values. Projection keeps its PROJ context and
 * object inside Impl, is built only through create and can be moved but not copied. read_shapes
 * walks every shape, splits it into parts, and turns each vertex into latitude and longitude,
 * through the projection when one is given. It then attaches the requested attribute columns as
 * UTF-8 text, and it drops shapes that are left with no usable vertex.
 */
#include "tools/worldgen/shapes.hpp"

#include <proj.h>
#include <shapefil.h>

#include <cmath>

#include "platform/core/format.hpp"
#include "platform/core/unicode.hpp"

namespace worldgen {

struct Projection::Impl {
    PJ_CONTEXT* ctx = nullptr;
    PJ* pj = nullptr;
    // The object is destroyed before the context it was created in.
    ~Impl() {
        if (pj) proj_destroy(pj);
        if (ctx) proj_context_destroy(ctx);
    }
};

// These members are defined here, where Impl is complete, because unique_ptr<Impl> needs the full
// type to destroy it.
Projection::Projection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Projection::Projection(Projection&&) noexcept = default;
Projection& Projection::operator=(Projection&&) noexcept = default;
Projection::~Projection() = default;

std::expected<Projection, std::string> Projection::create(const std::string& definition) {
    auto impl = std::make_unique<Impl>();
    impl->ctx = proj_context_create();
    if (!impl->ctx) return std::unexpected("cannot start PROJ");
    // The definitions used here need no grid files; never look for them on the network.
    proj_context_set_enable_network(impl->ctx, 0);
    // If creation fails, impl is destroyed on return, which frees the context.
    impl->pj = proj_create(impl->ctx, definition.c_str());
    if (!impl->pj) {
        return std::unexpected(
            platform::format("projection {}: {}", definition,
                             proj_context_errno_string(impl->ctx, proj_context_errno(impl->ctx))));
    }
    return Projection(std::move(impl));
}

std::optional<LatLon> Projection::to_lat_lon(double x, double y) const {
    PJ_COORD c = proj_coord(x, y, 0, 0);
    // PJ_INV runs the projection backwards, from metres to radians, and proj_todeg turns the
    // result into degrees. HUGE_VAL is how PROJ marks a point that does not invert.
    PJ_COORD r = proj_trans(impl_->pj, PJ_INV, c);
    if (!std::isfinite(r.lp.lam) || !std::isfinite(r.lp.phi) || r.lp.lam == HUGE_VAL)
        return std::nullopt;
    return LatLon{proj_todeg(r.lp.phi), proj_todeg(r.lp.lam)};
}

std::string attr_to_utf8(std::string_view raw) {
    // Valid UTF-8 is returned unchanged. Otherwise each byte becomes the code point of the same
    // value, so 0xE9 becomes the two bytes C3 A9. Reserving an extra quarter allows for some of
    // the bytes above 0x7F doubling in size.
    if (platform::unicode::valid_utf8(raw)) return std::string(raw);
    std::string out;
    out.reserve(raw.size() + raw.size() / 4);
    for (char c : raw)
        platform::unicode::append_utf8(out, static_cast<char32_t>(static_cast<unsigned char>(c)));
    return out;
}

namespace {

// These deleters close the files and free each shape object on every return and continue.
struct ShpCloser {
    void operator()(SHPInfo* h) const { SHPClose(h); }
};
struct DbfCloser {
    void operator()(DBFInfo* h) const { DBFClose(h); }
};
struct ObjectCloser {
    void operator()(SHPObject* o) const { SHPDestroyObject(o); }
};

}  // namespace

std::expected<std::vector<ShapeRecord>, std::string> read_shapes(
    const std::string& base, std::span<const std::string_view> fields,
    const Projection* projection) {
    std::unique_ptr<SHPInfo, ShpCloser> shp(SHPOpen(base.c_str(), "rb"));
    if (!shp) return std::unexpected(platform::format("cannot open shapefile {}.shp", base));
    std::unique_ptr<DBFInfo, DbfCloser> dbf(DBFOpen(base.c_str(), "rb"));
    if (!dbf) return std::unexpected(platform::format("cannot open attribute table {}.dbf", base));
    int count = 0;
    int type = 0;
    SHPGetInfo(shp.get(), &count, &type, nullptr, nullptr);
    std::vector<int> columns;
    for (auto f : fields)
        columns.push_back(DBFGetFieldIndex(dbf.get(), std::string(f).c_str()));
    // The table may have fewer rows than there are shapes, and those extra shapes get empty
    // attributes.
    int records = DBFGetRecordCount(dbf.get());

    std::vector<ShapeRecord> out;
    out.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        std::unique_ptr<SHPObject, ObjectCloser> obj(SHPReadObject(shp.get(), i));
        if (!obj || obj->nVertices <= 0) continue;
        ShapeRecord rec;
        // A shape with no parts, such as a point, is treated as one part spanning all its
        // vertices.
        int parts = std::max(obj->nParts, 1);
        for (int p = 0; p < parts; ++p) {
            int from = obj->nParts > 0 ? obj->panPartStart[p] : 0;
            // A part ends where the next one starts, or at the vertex count for the last part.
            int to = (obj->nParts > 0 && p + 1 < obj->nParts) ? obj->panPartStart[p + 1]
                                                              : obj->nVertices;
            // Parts with out-of-range or empty bounds are skipped.
            if (from < 0 || to > obj->nVertices || from >= to) continue;
            std::vector<LatLon> ring;
            ring.reserve(static_cast<std::size_t>(to - from));
            for (int v = from; v < to; ++v) {
                double x = obj->padfX[v];
                double y = obj->padfY[v];
                // A vertex that does not invert is dropped on its own, so a ring can lose points
                // while the rest of the shape is kept.
                if (projection) {
                    auto ll = projection->to_lat_lon(x, y);
                    if (ll) ring.push_back(*ll);
                } else if (std::isfinite(x) && std::isfinite(y) && std::fabs(y) <= 90.0 &&
                           std::fabs(x) <= 540.0) {
                    ring.push_back({y, x});
                }
            }
            if (!ring.empty()) rec.parts.push_back(std::move(ring));
        }
        if (rec.parts.empty()) continue;
        for (int col : columns) {
            // A NULL attribute, a missing column or a missing table row all give an empty string.
            if (col < 0 || i >= records || DBFIsAttributeNULL(dbf.get(), i, col)) {
                rec.attrs.emplace_back();
                continue;
            }
            const char* raw = DBFReadStringAttribute(dbf.get(), i, col);
            std::string_view text = raw ? raw : "";
            // Padding spaces are trimmed from both ends before conversion.
            while (!text.empty() && text.back() == ' ')
                text.remove_suffix(1);
            while (!text.empty() && text.front() == ' ')
                text.remove_prefix(1);
            rec.attrs.push_back(attr_to_utf8(text));
        }
        out.push_back(std::move(rec));
    }
    return out;
}

}  // namespace worldgen
