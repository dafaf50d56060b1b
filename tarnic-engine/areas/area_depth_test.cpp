// The download depth offered for new areas at the map's zoom.
#include <gtest/gtest.h>

#include "tarnic-engine/detail/depth.hpp"
#include "tarnic-engine/map_core.hpp"

namespace tarnic_engine {
namespace {

// Every cell lookup returns no cell.
struct NoDepthCells : residency::CellStore {
    residency::CellRead get(const residency::CellKey&) override { return std::nullopt; }
};

// Each case pairs a zoom value `t` with the map's current depth. The expected depths stay within 8
// to 13 whatever `depth` holds. For example, t 1000 gives 9 with depth 10 or depth 0, and 1e7
// gives 13 even with depth 14.
TEST(AreaDepth, FollowsTheZoomWithin8To13) {
    struct DepthCase {
        double t;
        std::uint8_t depth, expected;
    };
    const DepthCase cases[] = {
        {1000, 10, 9}, {1000, 0, 9}, {0.01, 0, 8}, {20, 5, 8}, {1e7, 14, 13}, {4000, 12, 11},
    };
    for (const DepthCase& c : cases) {
        MapCore m(std::make_shared<NoDepthCells>(),
                  Camera::looking_at(10, 20, c.t / detail::TEXELS_PER_ZOOM));
        m.depth = c.depth;
        EXPECT_EQ(m.area_depth(), c.expected) << c.t;
        // Asking for the area depth leaves the map's own depth unchanged.
        EXPECT_EQ(m.depth, c.depth);
    }
}

}  // namespace
}  // namespace tarnic_engine
