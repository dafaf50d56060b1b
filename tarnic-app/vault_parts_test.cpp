/*
 * Checks the application's vault side. It tests that the six view numbers survive a round trip
 * through saved_view_camera and session_of, and that a view is written only when it changed and
 * comes back at the next open. It also tests that views no camera can be made of are ignored, and
 * that a repair made while opening is printed once. Each vault test points the vault folders into
 * a temporary folder before opening.
 */
#include "tarnic-app/vault_parts.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "platform/core/testing/temp_dir.hpp"
#include "tarnic-app/startup.hpp"

namespace tarnic_app {
namespace {

TEST(VaultView, TheSixNumbersComeBackFromTheCamera) {
    // The views cover both hemispheres, a longitude near 180, bearings of either sign, and sun
    // elevations up to 90 and below 0.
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
    // The override comes before any open, so these tests open vaults only under the temporary
    // folder.
    sabo::set_vault_dirs_override(dir / "config", dir / "data");
    const sabo::XdgEnv env{(dir / "config").string(), (dir / "data").string(), dir.path().string()};
    const tarnic_store::Session none{NAN, NAN, NAN, NAN, NAN, NAN};
    const auto camera = saved_view_camera(10, 20, 500, 0.5);
    {
        auto store = tarnic_store::open_in(env, platform::files::real_file_system()).value();
        // Every view differs from the all-NaN row, so this first call writes.
        const auto saved = save_view_if_moved(*store, none, camera, {100, 30});
        EXPECT_EQ(tarnic_store::load_session(*store), saved);
        // Unmoved: nothing written, so a value put there meanwhile stays.
        const tarnic_store::Session other{1, 2, 3, 4, 5, 6};
        ASSERT_TRUE(tarnic_store::save_session(*store, other));
        EXPECT_EQ(save_view_if_moved(*store, saved, camera, {100, 30}), saved);
        EXPECT_EQ(tarnic_store::load_session(*store), other);
        (void)save_view_if_moved(*store, other, camera, {100, 30});
    }
    // Reopened after the first store went out of scope, as at the next start.
    auto store = tarnic_store::open_in(env, platform::files::real_file_system()).value();
    AppParts parts;
    restore_view(*store, parts);
    EXPECT_EQ(parts.sun, (tarnic_engine::SunAngles{100, 30}));
    EXPECT_NEAR(parts.camera.zoom, 500, 1e-9);
    EXPECT_NEAR(session_of(parts.camera, *parts.sun)[0], 10, 1e-9);
    // A view no camera can be made of leaves the home view and the map's own sun.
    for (const tarnic_store::Session& bad : {tarnic_store::Session{10, 20, 0, 0.5, 100, 30},
                                             tarnic_store::Session{NAN, 20, 500, 0.5, 100, 30}}) {
        ASSERT_TRUE(tarnic_store::save_session(*store, bad));
        AppParts home;
        restore_view(*store, home);
        EXPECT_FALSE(home.sun);
        EXPECT_EQ(home.camera.zoom, AppParts{}.camera.zoom);
    }
    // Given the vault store, the chosen cell source's description reports the vault cache.
    EXPECT_NE(choose_cells((dir / "none").string(), store).line.find("vault-cached: true"),
              std::string::npos);
}

wqz::Bytes text_bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

// Overwrites, in both vault files, part of the first tract block that holds one small value.
void damage_first_small_value(const sabo::VaultPaths& paths) {
    std::ifstream in(paths.primary, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    std::size_t block = 256;  // past the ring
    // Scans 4096-byte blocks from block 256 for the first one containing the marker text.
    while (block * 4096 < text.size() &&
           text.substr(block * 4096, 4096).find("corvanta.lone") == std::string::npos)
        ++block;
    ASSERT_LT(block * 4096, text.size());
    // Both the primary and the mirror are overwritten at the same place, so neither copy keeps the
    // value intact.
    for (const auto& p : {paths.primary, paths.mirror}) {
        std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(block * 4096 + 100));
        f << "damage where a sealed value was";
    }
}

TEST(VaultOpen, ARepairIsToldOnceAtTheStartThatMadeIt) {
    platform::testing::TempDir dir;
    sabo::set_vault_dirs_override(dir / "config", dir / "data");
    const sabo::XdgEnv env{(dir / "config").string(), (dir / "data").string(), dir.path().string()};
    {
        auto store = tarnic_store::open_in(env, platform::files::real_file_system()).value();
        // Two small values are stored; the test expects "lost" to be the one the damage hits.
        ASSERT_TRUE(store->write_device(text_bytes("lost"), text_bytes("a")));
        ASSERT_TRUE(store->write_device(text_bytes("kept"), text_bytes("b")));
    }
    const auto key = tarnic_store::device_key(*tarnic_store::device_key_path(env),
                                              platform::files::real_file_system());
    const auto paths = sabo::vault_paths(tarnic_store::APP_NAME,
                                         lumo::device_vault_path_name(tarnic_store::APP_NAME, *key))
                           .value();
    damage_first_small_value(paths);
    // The first open repairs the vault and prints one line. The second prints nothing. Each time
    // "kept" still reads back and "lost" stays gone.
    for (const char* told : {"vault: repaired at open: at least 1 record(s) lost (1 damaged "
                             "pointer(s) pruned), 0 stale pointer(s) unlinked\n",
                             ""}) {
        ::testing::internal::CaptureStderr();
        auto store = open_vault(env);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), told);
        ASSERT_TRUE(store);
        EXPECT_EQ(store->read_device(text_bytes("kept")).value(), text_bytes("b"));
        EXPECT_EQ(store->read_device(text_bytes("lost")).value(), std::nullopt);
    }
}

}  // namespace
}  // namespace tarnic_app
