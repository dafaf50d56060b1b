/*
 * Writes small synthetic copies of every source file worldgen reads and checks the readers against
 * them. The sources include a netCDF relief grid, a big-endian geoid grid, a JPEG picture, and
 * shapefiles of sea, lakes, rivers, borders, places and regional roads. write_synthetic_sources
 * calls one writer per file into a directory. The SourcesTest fixture fills a per-process
 * temporary directory in SetUp and deletes it in TearDown, so each test starts from the same
 * files. Some tests then overwrite the ocean shapefile or add a picture of their own before
 * reading back.
 */
#include "tools/worldgen/synthetic_sources.hpp"

#include <gtest/gtest.h>
#include <netcdf.h>
#include <shapefil.h>
#include <turbojpeg.h>

#include <unistd.h>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <vector>

#include "tools/worldgen/features.hpp"
#include "tools/worldgen/rasters.hpp"
#include "tools/worldgen/water_raster.hpp"
#include "wqz/encoding/big_endian.hpp"

namespace worldgen::testing {
namespace {

// Non-fatal: a failing netCDF call is reported, but the writer goes on, so later calls on the same
// handle may fail too and add their own messages.
void check_nc(int status) {
    if (status != NC_NOERR) ADD_FAILURE() << nc_strerror(status);
}

// 19 rows from -90 to 90 and 36 columns from 0 to 350, every 10 degrees. There is no column at
// 360, so the reader must wrap longitude, which the test checks as period 36.
void write_relief(const std::string& path) {
    int nc = 0;
    // NC_CLOBBER replaces any file already at the path.
    check_nc(nc_create(path.c_str(), NC_CLOBBER, &nc));
    int dy = 0;
    int dx = 0;
    check_nc(nc_def_dim(nc, "ETOPO05_Y", 19, &dy));
    check_nc(nc_def_dim(nc, "ETOPO05_X", 36, &dx));
    int vy = 0;
    int vx = 0;
    int vz = 0;
    check_nc(nc_def_var(nc, "ETOPO05_Y", NC_DOUBLE, 1, &dy, &vy));
    check_nc(nc_def_var(nc, "ETOPO05_X", NC_DOUBLE, 1, &dx, &vx));
    int dims[2] = {dy, dx};
    // Dimensions in the order {rows, columns} make the elevation row-major by latitude, matching
    // the index r * 36 + c used below.
    check_nc(nc_def_var(nc, "ROSE", NC_FLOAT, 2, dims, &vz));
    // netCDF refuses data writes while the file is still in define mode, so nc_enddef has to come
    // before the nc_put_var calls.
    check_nc(nc_enddef(nc));
    std::vector<double> lat(19);
    std::vector<double> lon(36);
    std::vector<float> z(19 * 36);
    for (std::size_t r = 0; r < 19; ++r)
        lat[r] = -90.0 + 10.0 * static_cast<double>(r);
    for (std::size_t c = 0; c < 36; ++c)
        lon[c] = 10.0 * static_cast<double>(c);
    for (std::size_t r = 0; r < 19; ++r)
        for (std::size_t c = 0; c < 36; ++c)
            z[r * 36 + c] = static_cast<float>(lat[r] * 100.0);
    check_nc(nc_put_var_double(nc, vy, lat.data()));
    check_nc(nc_put_var_double(nc, vx, lon.data()));
    check_nc(nc_put_var_float(nc, vz, z.data()));
    check_nc(nc_close(nc));
}

// GTX layout, all big-endian: south latitude, west longitude, latitude step and longitude step as
// doubles, then row and column counts as 32-bit ints, then rows * columns floats. 37 columns span
// -180 to 180 inclusive, so both edges of the seam have samples.
void write_gtx(const std::string& path) {
    namespace be = wqz::encoding::big_endian;
    wqz::Bytes b;
    be::put(b, -90.0);
    be::put(b, -180.0);
    be::put(b, 10.0);
    be::put(b, 10.0);
    be::put(b, std::int32_t{19});
    be::put(b, std::int32_t{37});
    for (int i = 0; i < 19 * 37; ++i)
        be::put(b, 10.0f);
    // The temporary stream is flushed and closed at the end of the full expression, before the
    // function returns.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

struct Rgb {
    unsigned char r, g, b;
};

// A whole-globe picture of w x h whose pixel at a latitude and longitude (of its centre) is
// colour(lat, lon).
template <class F>
void write_picture(const std::string& path, int w, int h, F colour) {
    std::vector<unsigned char> rgb(static_cast<std::size_t>(w * h * 3));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Pixel centres, not edges. For h = 32, row 0 sits at 90 - 0.5 * 5.625 = 87.1875 N.
            // For w = 64, column 0 sits at -177.1875.
            double lat = 90.0 - (y + 0.5) * 180.0 / h;
            double lon = -180.0 + (x + 0.5) * 360.0 / w;
            Rgb c = colour(lat, lon);
            auto* p = &rgb[static_cast<std::size_t>((y * w + x) * 3)];
            p[0] = c.r;
            p[1] = c.g;
            p[2] = c.b;
        }
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // Pitch 0 means rows are tightly packed (w * 3 bytes). 4:4:4 keeps colour at full resolution,
    // so a one-column line survives, and quality 95 keeps colours near their values. The library
    // allocates out, which is why tjFree follows.
    tjCompress2(tj, rgb.data(), w, 0, h, TJPF_RGB, &out, &size, TJSAMP_444, 95, 0);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(out), static_cast<std::streamsize>(size));
    tjFree(out);
    tjDestroy(tj);
}

void write_jpeg(const std::string& path) {
    write_picture(path, 64, 32, [](double, double lon) {
        // With 64 columns the centres are odd multiples of 2.8125 degrees, so none lies exactly on
        // 0 and the split falls cleanly between two columns.
        return lon < 0 ? Rgb{200, 30, 20} : Rgb{20, 30, 200};
    });
}

struct Field {
    const char* name;
    DBFFieldType type;
};

struct Record {
    // Longitude first, because a shapefile's x is longitude.
    std::vector<std::pair<double, double>> xy;  // lon, lat
    std::vector<std::string> values;
};

// values[i] must line up with fields[i]. Numeric values go through std::stod, so text that isn't a
// number throws. Strings get 60 characters, numbers 12 characters with 3 decimals.
void write_shapefile(const std::string& base, int type, const std::vector<Field>& fields,
                     const std::vector<Record>& records) {
    SHPHandle shp = SHPCreate(base.c_str(), type);
    DBFHandle dbf = DBFCreate(base.c_str());
    for (const auto& f : fields)
        DBFAddField(dbf, f.name, f.type, f.type == FTString ? 60 : 12, f.type == FTString ? 0 : 3);
    for (const auto& r : records) {
        std::vector<double> x;
        std::vector<double> y;
        for (auto [lon, lat] : r.xy) {
            x.push_back(lon);
            y.push_back(lat);
        }
        SHPObject* o =
            SHPCreateSimpleObject(type, static_cast<int>(x.size()), x.data(), y.data(), nullptr);
        // -1 appends a new shape. The returned index is reused as the DBF record number, so each
        // shape and its attributes stay paired.
        int id = SHPWriteObject(shp, -1, o);
        SHPDestroyObject(o);
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].type == FTString) {
                DBFWriteStringAttribute(dbf, id, static_cast<int>(i), r.values[i].c_str());
            } else {
                DBFWriteDoubleAttribute(dbf, id, static_cast<int>(i), std::stod(r.values[i]));
            }
        }
    }
    // Closing writes the final headers and sizes; readers opening the files before this would see
    // incomplete files.
    SHPClose(shp);
    DBFClose(dbf);
}

// Arguments are south, west, north, east. The ring is closed by repeating its first point and runs
// west side up, then east side down. For example, square(0, 0, 20, 20) covers 0..20 N and 0..20 E.
std::vector<std::pair<double, double>> square(double s, double w, double n, double e) {
    return {{w, s}, {w, n}, {e, n}, {e, s}, {w, s}};
}

}  // namespace

// Every file and attribute column name here is one that the readers look up. A lake is marked only
// by featurec_2, a sea only by featurecla.
void write_synthetic_sources(const std::string& dir) {
    write_relief(dir + "/etopo5.cdf");
    write_gtx(dir + "/egm96_15.gtx");
    write_jpeg(dir + "/world_map.jpg");
    write_shapefile(dir + "/ne_10m_ocean", SHPT_POLYGON,
                    {{"featurecla", FTString},
                     {"featurec_2", FTString},
                     {"name", FTString},
                     {"scaleran_2", FTDouble}},
                    {{square(0, 0, 20, 20), {"Ocean", "", "", "0"}},
                     {square(40, 40, 50, 50), {"", "Lake", "Lake Test", "2"}}});
    write_shapefile(dir + "/ne_10m_rivers_lake_centerlines", SHPT_ARC,
                    {{"name", FTString}, {"scalerank", FTDouble}, {"featurecla", FTString}},
                    {{{{-30, 10}, {-20, 10}, {-10, 10}}, {"Test River", "1", "River"}}});
    write_shapefile(dir + "/ne_10m_admin_0_boundary_lines_land", SHPT_ARC,
                    {{"scalerank", FTDouble}}, {{{{10, -20}, {30, -20}}, {"0"}}});
    write_shapefile(dir + "/ne_10m_populated_places_simple", SHPT_POINT,
                    {{"name", FTString},
                     {"pop_max", FTDouble},
                     {"scalerank", FTDouble},
                     {"adm0cap", FTDouble},
                     {"megacity", FTDouble}},
                    {{{{PLACE_LON, PLACE_LAT}}, {"Testville", "2000000", "0", "0", "1"}}});
    // Regional files in the Lambert conic, whose origin (0, 0) is 49 N 95 W: two roads crossing
    // at (1000, 0) and a village at the crossing.
    write_shapefile(dir + "/roads", SHPT_ARC,
                    {{"CLASS", FTDouble}, {"NAME", FTString}, {"ROAD_", FTString}},
                    {{{{0, 0}, {2000, 0}}, {"1", "", "417"}},
                     {{{1000, -1000}, {1000, 1000}}, {"3", "Bank Street", "31"}}});
    // The village sits on the crossing of the two regional roads, (1000, 0) in the conic.
    write_shapefile(dir + "/popplaces", SHPT_POINT, {{"GEONAME", FTString}, {"POP_CAT", FTDouble}},
                    {{{{1000, 0}}, {"Crossing", "1"}}});
}

namespace {

struct SourcesTest : ::testing::Test {
    // The process id in the name keeps parallel test processes apart. Tests in one process reuse
    // the name one after another, because TearDown removes the directory each time.
    std::string dir = (std::filesystem::temp_directory_path() /
                       ("worldgen_sources_" + std::to_string(::getpid())))
                          .string();
    void SetUp() override {
        std::filesystem::create_directories(dir);
        write_synthetic_sources(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
};

TEST_F(SourcesTest, RastersReadBackWithTheirGeometry) {
    auto relief = read_relief(dir + "/etopo5.cdf");
    ASSERT_TRUE(relief) << relief.error();
    EXPECT_EQ(relief->width, 36u);
    EXPECT_EQ(relief->period, 36u);
    // -175 is 185 in the grid's 0..350 columns, so this needs the wrap. Elevation varies only with
    // latitude, so 45 N gives 45 * 100 = 4500 whatever the longitude.
    EXPECT_NEAR(bilinear(*relief, 45.0, -175.0), 4500.0, 1e-3);
    // 355 lies between the last column (350) and column 0 again, and -12.5 gives -1250.
    EXPECT_NEAR(bilinear(*relief, -12.5, 355.0), -1250.0, 1e-3);

    auto geoid = read_gtx(dir + "/egm96_15.gtx");
    ASSERT_TRUE(geoid) << geoid.error();
    // 179.9 lies right at the grid's east edge; every sample is 10, so any correct lookup gives
    // 10.
    EXPECT_NEAR(bilinear(*geoid, 12.3, 179.9), 10.0, 1e-6);

    auto img = read_imagery(dir + "/world_map.jpg");
    ASSERT_TRUE(img) << img.error();
    // At 90 W the picture is red (200, 30, 20). The wide margins allow for JPEG loss.
    EXPECT_GT(bilinear(img->rgb[0], 10, -90), 150.0);
    EXPECT_LT(bilinear(img->rgb[2], 10, -90), 70.0);
    EXPECT_GT(bilinear(img->rgb[2], -10, 90), 150.0);
}

TEST_F(SourcesTest, DamagedRastersGiveErrors) {
    // Ten bytes are shorter than the 40-byte GTX header.
    std::ofstream(dir + "/short.gtx", std::ios::binary) << "0123456789";
    EXPECT_FALSE(read_gtx(dir + "/short.gtx"));
    EXPECT_FALSE(read_gtx(dir + "/missing.gtx"));
    std::ofstream(dir + "/bad.jpg", std::ios::binary) << "not a jpeg at all";
    EXPECT_FALSE(read_imagery(dir + "/bad.jpg"));
    // A text file is not netCDF, so the relief reader must fail rather than read nothing.
    EXPECT_FALSE(read_relief(dir + "/bad.jpg"));
}

TEST_F(SourcesTest, FeaturesCarryNamesClassesAndLevels) {
    auto f = load_features(dir);
    ASSERT_TRUE(f) << f.error();
    // Testville comes first, then the regional Crossing; its latitude shows the conic's (1000, 0)
    // was inverted to about 49 N.
    ASSERT_EQ(f->places.size(), 2u);
    EXPECT_EQ(f->places[0].name, "Testville");
    EXPECT_EQ(f->places[0].kind, 64);  // a megacity is a city
    EXPECT_EQ(f->places[1].name, "Crossing");
    EXPECT_EQ(f->places[1].kind, 66);
    EXPECT_NEAR(f->places[1].at.lat, 49.0, 0.01);
    ASSERT_EQ(f->lakes.size(), 1u);
    EXPECT_EQ(f->lakes[0].name, "Lake Test");
    // Sea and lake get the water ids 1 and 2; water_raster fills id 1 first and lakes over it.
    ASSERT_EQ(f->water.size(), 2u);
    EXPECT_EQ(f->water[0].id, 1);
    EXPECT_EQ(f->water[1].id, 2);
    ASSERT_EQ(f->lines.size(), 4u);
    EXPECT_EQ(f->lines[0].line_class, 17);  // borders are drawn before rivers, rivers before roads
    EXPECT_EQ(f->lines[1].name, "Test River");
    EXPECT_EQ(f->lines[1].line_class, 12);
    EXPECT_GE(f->lines[1].mag, 200);
    EXPECT_EQ(f->lines[2].name, "Bank Street");  // smaller roads first
    EXPECT_EQ(f->lines[2].line_class, 4);        // the regional class 3 is a secondary road
    EXPECT_EQ(f->lines[3].ref, "417");
    EXPECT_EQ(f->lines[3].line_class, 1);
    // Roads carry a nonzero way id for routing; the border and river are not checked for one.
    EXPECT_NE(f->lines[3].way_id, 0u);
}

TEST_F(SourcesTest, MissingRequiredShapefileIsAnError) {
    std::filesystem::remove(dir + "/ne_10m_ocean.shp");
    auto f = load_features(dir);
    ASSERT_FALSE(f);
    // The error must name the missing file, so a user knows which source to fetch.
    EXPECT_NE(f.error().find("ne_10m_ocean"), std::string::npos);
}

// The sea of the real sources around the North Pole: it meets the antimeridian only up to
// rounding and stops at a cut along 89.5 N from 180 W to 180 E.
TEST_F(SourcesTest, SeaCutShortOfThePoleReachesItAndMeetsTheSeam) {
    constexpr double west = -179.99999999999989;
    constexpr double east = 180.0000000000002;
    constexpr double cut = 89.501385042000067;
    write_shapefile(
        dir + "/ne_10m_ocean", SHPT_POLYGON,
        {{"featurecla", FTString},
         {"featurec_2", FTString},
         {"name", FTString},
         {"scaleran_2", FTDouble}},
        {{{{west, 80}, {west, cut}, {east, cut}, {east, 80}, {west, 80}}, {"Ocean", "", "", "0"}}});
    auto f = load_features(dir);
    ASSERT_TRUE(f) << f.error();
    // Box 70..90 by 360 degrees at 0.05: 400 * 7200 = 2.88 million samples, under the 10 million
    // cap, so the step stays and the grid is 7201 x 401.
    auto water = water_raster(f->water, Box{70, -180, 90, 180}, 0.05, 10'000'000);
    auto wet = [&](double lat, double lon) {
        // Water ids map to 1 and land to 0, so the blend is exactly 1 only if every sample with
        // weight is water.
        return bilinear(water, lat, lon, [](std::uint16_t id) { return id != 0 ? 1.0 : 0.0; });
    };
    // The pole, a point above the 89.5 cut, and both sides of the seam must all be wet; 75 N is
    // south of the sea's 80 N edge and must stay dry.
    const std::array<std::array<double, 2>, 8> sea{{{90, 0},
                                                    {90, 123},
                                                    {89.9, -45},
                                                    {89.7, 0},
                                                    {85, -180},
                                                    {85, -179.99},
                                                    {85, 180},
                                                    {81, 179.99}}};
    for (auto [lat, lon] : sea)
        EXPECT_EQ(wet(lat, lon), 1.0) << lat << " " << lon;
    EXPECT_EQ(wet(75, 0), 0.0);
}

// The sample picture's flaw: a bright line about a kilometre wide along the antimeridian near
// the North Pole, on a dark sea. A bright line elsewhere and a bright band across the seam are
// the picture itself and stay.
TEST_F(SourcesTest, BrightLineAlongThePicturesSeamIsMended) {
    constexpr double line_deg = 0.008;
    write_picture(dir + "/seam.jpg", 1024, 512, [&](double lat, double lon) {
        // East-west distance to 180 in degrees of arc along the parallel. At 89 N, cos is about
        // 0.01745, so the last column's centre at 179.82 gives 0.18 * 0.01745 ≈ 0.003, below
        // 0.008, and is painted bright. Near -180 the distance is about 360 * cos, so only the
        // east edge gets the line.
        double to_seam = (180.0 - lon) * std::cos(lat * std::numbers::pi / 180.0);
        if (lat > 84 && to_seam < line_deg) return Rgb{220, 220, 230};
        // The band south of 80 S crosses the seam, and the line within 0.2 of 90 E covers the two
        // columns centred near 89.82 and 90.18. Both are real picture content that must survive
        // the mending.
        if (lat < -80 || std::fabs(lon - 90.0) < 0.2) return Rgb{240, 240, 240};
        return Rgb{10, 20, 60};
    });
    auto img = read_imagery(dir + "/seam.jpg");
    ASSERT_TRUE(img) << img.error();
    const auto& red = img->rgb[0];
    for (double lat : {89.95, 89.8, 89.5, 89.0, 88.0})
        for (double lon : {179.99, 179.95, 180.0, -179.98})
            EXPECT_LT(bilinear(red, lat, lon), 40.0) << lat << " " << lon;
    EXPECT_GT(bilinear(red, 89.5, 90.0), 200.0);
    EXPECT_GT(bilinear(red, -85, 179.95), 200.0);
    EXPECT_GT(bilinear(red, -85, -179.95), 200.0);
}

TEST(AttributeText, Latin1BecomesUtf8AndUtf8IsKept) {
    // Byte e3 is not valid UTF-8 on its own, so it is read as Latin-1 and becomes two bytes. Text
    // that already decodes as UTF-8 passes through unchanged.
    EXPECT_EQ(attr_to_utf8("S\xe3o Paulo"), "S\xc3\xa3o Paulo");
    EXPECT_EQ(attr_to_utf8("S\xc3\xa3o Paulo"), "S\xc3\xa3o Paulo");
    EXPECT_EQ(attr_to_utf8("Oslo"), "Oslo");
}

TEST(Projection, RegionalLambertConicInvertsToQuebec) {
    auto lcc = Projection::create(CANADA_LCC);
    ASSERT_TRUE(lcc) << lcc.error();
    // Sorel-Tracy as the regional place file stores it.
    auto at = lcc->to_lat_lon(1681422.75, -39049.27);
    ASSERT_TRUE(at);
    EXPECT_NEAR(at->lat, 46.04, 0.01);
    EXPECT_NEAR(at->lon, -73.12, 0.01);
    // An unknown projection string gives an error, not a projection.
    EXPECT_FALSE(Projection::create("+proj=nonsense"));
}

}  // namespace
}  // namespace worldgen::testing
