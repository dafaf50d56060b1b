#include "tarnic-engine/raster/detail/seam.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tarnic-coord/coord.hpp"
#include "tarnic-engine/raster/detail/texel.hpp"
#include "tarnic-engine/raster/grid.hpp"
#include "tarnic-engine/testing/kernels.hpp"

namespace tarnic_engine::raster {
namespace {

// Every pixel of a row projected a block's width at a time lands where the camera's screen point
// and the face choice restricted to the block's diamonds put it, to the last bit, in every
// kernel: rows through the disc and past its rim (pulled inside), each diamond list allowing the
// faces the pixels lie on or only faces beside them, in a straight, a turned, a zoomed and a
// polar view. The rows are cut at odd columns too, so the pixel count is not a multiple of any
// vector width.
TEST(Raster, SeamRowsTakeTheExactProjection) {
    Camera turned = Camera::looking_at(51.2, -113.7, 9);
    turned.rotate_view(0.7);
    struct Look {
        std::string name;
        Camera cam;
    };
    const std::vector<Look> views{
        {"straight", Camera::looking_at(0, 0, 2.6)},
        {"turned", turned},
        {"zoomed in", Camera::looking_at(26.56505117707799, 36, 400)},
        {"polar", Camera::looking_at(89.9, 20, 3)},
    };
    const std::vector<std::vector<std::uint8_t>> lists{{0},       {0, 1}, {1, 2, 6, 7},
                                                       {3, 4, 8}, {5, 9}, {2, 5, 6, 9}};
    const std::size_t w = 800, h = 600;
    const std::array<std::size_t, 3> cuts{BLOCK, 7, 1};
    for (const detail::Kernel kernel : testing::kernels_here()) {
        const testing::KernelChoice only(kernel);
        for (const Look& view : views) {
            for (const auto& list : lists) {
                detail::FaceList faces;
                for (const std::uint8_t d : list) {
                    faces.face[faces.count++] = static_cast<std::uint8_t>(2 * d);
                    faces.face[faces.count++] = static_cast<std::uint8_t>(2 * d + 1);
                }
                for (std::size_t y = 3; y < h; y += 37) {
                    const double py = static_cast<double>(y) + 0.5;
                    for (std::size_t x = 0, c = 0; x < w; x += cuts[c++ % cuts.size()]) {
                        const std::size_t n = std::min(cuts[c % cuts.size()], w - x);
                        const double px = static_cast<double>(x) + 0.5;
                        std::array<std::uint64_t, BLOCK> u{}, v{}, coord{};
                        detail::project_row(detail::screen_row(view.cam, w, h, px, py), faces, n,
                                            u.data(), v.data(), coord.data());
                        for (std::size_t k = 0; k < n; ++k) {
                            const Vec3 p = view.cam.screen_point(w, h, px + double(k), py);
                            const auto want = tarnic_coord::Coord::from_xyz_in_diamonds(list, p);
                            SCOPED_TRACE(view.name + ", " +
                                         std::string(testing::kernel_name(kernel)) + " at " +
                                         std::to_string(x + k) + "," + std::to_string(y));
                            ASSERT_EQ(coord[k], want.raw);
                            ASSERT_EQ(u[k], std::uint64_t{want.u()} << 16);
                            ASSERT_EQ(v[k], std::uint64_t{want.v()} << 16);
                        }
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace tarnic_engine::raster
