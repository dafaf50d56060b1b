#include "platform/core/testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include <system_error>

#include "platform/core/check.hpp"

namespace platform::testing {
namespace {

std::string folder_name() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    platform::check(info != nullptr, "TempDir made outside a running test");
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name)
        if (c == '/') c = '_';
    return name;
}

}  // namespace

// Under the test program's name: tests of two programs may run at once and share test names.
TempDir::TempDir()
    : path_(std::filesystem::path(TARNIC_BINARY_DIR) / "test-files" /
            program_invocation_short_name / folder_name()) {
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace platform::testing
