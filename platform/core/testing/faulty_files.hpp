#pragma once
// A file system that fails on request, for tests of code that must survive a failing disk. It
// passes every operation to another file system (usually the real one, in a test folder) and
// counts them, those of the files it opened included; the operation with a chosen number can
// fail without doing anything, or, when it is a write, store only the start of its data and then
// fail, as a crash in the middle of the write would leave it.
//
// Files opened for direct I/O are opened through the page cache instead, so that a write can be
// torn anywhere; the code under test sees `direct()` false and must work either way.
//
// The usual test runs the code once to learn how many operations it makes, then once per
// operation number with that operation failing, and checks that nothing is lost each time.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "platform/core/files.hpp"

namespace platform::files::testing {

class FaultyFileSystem final : public FileSystem {
  public:
    // `inner` must outlive this object and every file opened through it.
    explicit FaultyFileSystem(FileSystem& inner);
    ~FaultyFileSystem() override;

    // Operations are numbered from 1 in the order they are called.
    void fail_operation(std::uint64_t number, FileError::Kind kind = FileError::Kind::Io);
    // Operation `number`, when it is a write, stores only its first `kept` bytes before it fails;
    // any other operation simply fails.
    void tear_operation(std::uint64_t number, std::size_t kept);
    // A disk that fills up: an allocation that would make the file at `path` longer than `bytes`
    // lengthens it to `bytes` (a whole number of blocks or not) and fails with NoSpace. No cap
    // (nullopt) lifts it again.
    void cap_length(const std::filesystem::path& path, std::optional<std::uint64_t> bytes);
    // Operation `number` and every one after it fail, as on a disk that went away.
    void fail_from(std::uint64_t number);
    // The operations called so far, failed ones included.
    std::uint64_t operations() const;

    [[nodiscard]] Result<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path,
                                                              std::size_t max_bytes) override;
    [[nodiscard]] Result<void> write_file(const std::filesystem::path& path,
                                          std::span<const std::uint8_t> data) override;
    [[nodiscard]] Result<void> rename(const std::filesystem::path& from,
                                      const std::filesystem::path& to) override;
    [[nodiscard]] Result<void> remove(const std::filesystem::path& path) override;
    [[nodiscard]] Result<std::vector<std::string>> list(
        const std::filesystem::path& folder) override;
    [[nodiscard]] Result<void> create_directories(const std::filesystem::path& path) override;
    [[nodiscard]] Result<std::unique_ptr<File>> open(const std::filesystem::path& path,
                                                     OpenMode mode) override;

    // What happens to the next operation; shared with the files opened through this object.
    struct State;

  private:
    std::shared_ptr<State> state_;
    FileSystem& inner_;
};

}  // namespace platform::files::testing
