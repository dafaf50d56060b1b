/*
 * Tests path resolution over explicit environments and the process-wide override, then opens real
 * vault files to check their size, permissions and how an existing length is kept or trimmed.
 */
#include "sabo/paths.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/core/testing/temp_dir.hpp"

namespace sabo {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view NAME = "NAME";

TEST(VaultPaths, FollowTheXdgDirectories) {
    struct Case {
        const char* what;
        XdgEnv env;
        const char* primary;
        const char* mirror;
    };
    // In the last case the data base falls back to the config folder /c/tarnic, so the folder name
    // is appended twice.
    const Case cases[] = {
        {"both set", {"/c", "/d", "/home/u"}, "/c/tarnic/NAME.wqz", "/d/tarnic/NAME.wqz"},
        {"one folder", {"/x", "/x", "/home/u"}, "/x/tarnic/NAME.wqz", "/x/tarnic/NAME.shadow.wqz"},
        {"one folder, spelled apart",
         {"/x/", "/x//", "/h"},
         "/x/tarnic/NAME.wqz",
         "/x/tarnic/NAME.shadow.wqz"},
        {"relative ignored",
         {"rel", "rel2", "/home/u"},
         "/home/u/.config/tarnic/NAME.wqz",
         "/home/u/.local/share/tarnic/NAME.wqz"},
        {"unset",
         {std::nullopt, std::nullopt, "/home/u"},
         "/home/u/.config/tarnic/NAME.wqz",
         "/home/u/.local/share/tarnic/NAME.wqz"},
        {"no data directory",
         {"/c", std::nullopt, std::nullopt},
         "/c/tarnic/NAME.wqz",
         "/c/tarnic/tarnic/NAME.wqz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto p = vault_paths_in(c.env, "tarnic", NAME);
        ASSERT_TRUE(p) << p.error().debug();
        // lexically_normal folds the doubled and trailing slashes of the spelled-apart case before
        // comparing.
        EXPECT_EQ(p->primary.lexically_normal(), fs::path(c.primary));
        EXPECT_EQ(p->mirror.lexically_normal(), fs::path(c.mirror));
    }
    // A relative config home with no home directory leaves no configuration base, so resolution
    // fails.
    auto none = vault_paths_in({"relative", "/d", std::nullopt}, "tarnic", NAME);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(),
              StorageError::io_error(StorageError::IoKind::NotFound, "config directory not found"));
}

// The override is process-wide and stays: this test sets it last of the ones that read it.
TEST(VaultPaths, TheOverridePairReplacesTheXdgLookups) {
    set_vault_dirs_override("/p", "/q");
    auto p = vault_paths("tarnic", NAME);
    ASSERT_TRUE(p);
    EXPECT_EQ(*p, (VaultPaths{"/p/tarnic/NAME.wqz", "/q/tarnic/NAME.wqz"}));
    // An empty data base sends the mirror beside the primary under its shadow name.
    set_vault_dirs_override("/p", "");
    EXPECT_EQ(vault_paths("tarnic", NAME).value(),
              (VaultPaths{"/p/tarnic/NAME.wqz", "/p/tarnic/NAME.shadow.wqz"}));
}

TEST(VaultFiles, AreMadeAtTheirSizeAndKeepAGrownLength) {
    platform::testing::TempDir dir;
    const VaultPaths paths{dir / "c/deep/a.wqz", dir / "d/b.wqz"};
    {
        auto files = open_vault_files(paths);
        ASSERT_TRUE(files) << files.error().debug();
        EXPECT_EQ(files->first.blocks(), 4352u);
    }
    for (const auto& p : {paths.primary, paths.mirror}) {
        EXPECT_EQ(fs::file_size(p), 17825792u);
        struct stat st {};
        ASSERT_EQ(::stat(p.c_str(), &st), 0);
        // Masking with 0077 keeps only the group and other permission bits, which must all be
        // clear.
        EXPECT_EQ(st.st_mode & 0077, 0u) << "a vault file is for its owner only";
    }
    // 8704 blocks is twice the default; reopening keeps this longer length, 35,651,584 bytes,
    // instead of cutting it back.
    fs::resize_file(paths.primary, 8704u * 4096);
    ASSERT_TRUE(open_vault_files(paths));
    EXPECT_EQ(fs::file_size(paths.primary), 35651584u);

    // A file where a folder should be: the folder error comes back as it stands.
    std::ofstream(dir / "plain") << "x";
    // The parent folder plain/sub cannot be created because plain is a file.
    auto blocked = open_vault_files({dir / "plain/sub/a.wqz", dir / "b.wqz"});
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().kind, StorageError::Kind::Io);
    // Part of a block at the end (a growth cut short by a full disk) holds nothing and is cut.
    fs::resize_file(paths.mirror, 4096u * 4352 + 1);
    // 4352 blocks plus one byte reopens as exactly 17,825,792 bytes, the partial block removed.
    ASSERT_TRUE(open_vault_files(paths));
    EXPECT_EQ(fs::file_size(paths.mirror), 17825792u);
}

}  // namespace
}  // namespace sabo
