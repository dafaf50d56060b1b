#pragma once
// A fresh folder for one test's device files, removed afterwards. It lies in the build folder,
// on the disk the build uses, so that direct I/O is exercised (tmpfs may refuse it).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace corvanta::testing {

class TempDir {
  public:
    TempDir() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        path_ = std::filesystem::path(TARNIC_BINARY_DIR) / "test-files" / "corvanta" /
                name_of(info);
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    const std::filesystem::path& path() const { return path_; }

  private:
    static std::string name_of(const ::testing::TestInfo* info) {
        std::string name = std::string(info->test_suite_name()) + "." + info->name();
        for (char& c : name)
            if (c == '/') c = '_';
        return name;
    }
    std::filesystem::path path_;
};

}  // namespace corvanta::testing
