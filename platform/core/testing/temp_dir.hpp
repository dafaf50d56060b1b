#pragma once
// A fresh folder for one test's files, removed afterwards. It lies in the build folder, on the
// disk the build uses (a tmpfs may refuse direct I/O), and is named after the test program and the
// running test, so that tests running in parallel never share one.
#include <filesystem>
#include <string>

namespace platform::testing {

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace platform::testing
