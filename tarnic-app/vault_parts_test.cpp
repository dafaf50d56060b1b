#include "tarnic-app/vault_parts.hpp"

#include <gtest/gtest.h>

#include "platform/core/testing/temp_dir.hpp"
#include "tarnic-app/startup.hpp"

namespace tarnic_app {
namespace {

TEST(VaultView, TheSixNumbersComeBackFromTheCamera) {
    const tarnic_store::Session views[] = {{45.42, -75.69, 1234.5, 0.25, 190, 12.5},
                                           {-33.9, 151.2, 12000, -2.5, 0, 90},
                                           {0, 179.5, 3, 3.0, 359, -5}};
    for (const auto& v : views) {
        const auto got = session_of(saved_view_camera(v[0], v[1], v[2], v[3]),
                                    {static_cast<float>(v[4]), static_cast<float>(v[5])});
        for (std::size_t i = 0; i < 6; ++i)
            EXPECT_NEAR(got[i], v[i], 1e-6) << i;
    }
}

TEST(VaultView, IsSavedOnlyWhenMovedAndRestoredAtTheNextStart) {
    platform::testing::TempDir dir;
    sabo::set_vault_dirs_override(dir / "config", dir / "data");
    const sabo::XdgEnv env{(dir / "config").string(), (dir / "data").string(), dir.path().string()};
    const tarnic_store::Session none{NAN, NAN, NAN, NAN, NAN, NAN};
    const auto camera = saved_view_camera(10, 20, 500, 0.5);
    {
        auto store = tarnic_store::open_in(env, platform::files::real_file_system()).value();
        const auto saved = save_view_if_moved(*store, none, camera, {100, 30});
        EXPECT_EQ(tarnic_store::load_session(*store), saved);
        // Unmoved: nothing written, so a value put there meanwhile stays.
        const tarnic_store::Session other{1, 2, 3, 4, 5, 6};
        ASSERT_TRUE(tarnic_store::save_session(*store, other));
        EXPECT_EQ(save_view_if_moved(*store, saved, camera, {100, 30}), saved);
        EXPECT_EQ(tarnic_store::load_session(*store), other);
        (void)save_view_if_moved(*store, other, camera, {100, 30});
    }
    auto store = tarnic_store::open_in(env, platform::files::real_file_system()).value();
    AppParts parts;
    restore_view(*store, parts);
    EXPECT_EQ(parts.sun, (tarnic_engine::SunAngles{100, 30}));
    EXPECT_NEAR(parts.camera.zoom, 500, 1e-9);
    EXPECT_NEAR(session_of(parts.camera, *parts.sun)[0], 10, 1e-9);
    EXPECT_NE(choose_cells((dir / "none").string(), store).line.find("vault-cached: true"),
              std::string::npos);
}

}  // namespace
}  // namespace tarnic_app
