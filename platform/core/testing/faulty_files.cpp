/*
 * Injects disk failures into any FileSystem for tests. Every call through FaultyFileSystem, and
 * through each FaultyFile it opens, first asks the shared State for a verdict. That step bumps one
 * operation counter and checks the configured triggers. A passing call is forwarded unchanged to
 * the inner file system or file. A failing one returns a FileError naming the path, with the errno
 * a real failure of that kind would carry; only a torn write touches the disk before it fails.
 * Files hold the State through a shared_ptr, so their operations keep counting in the same
 * sequence as the file system's.
 */
#include "platform/core/testing/faulty_files.hpp"

#include <cerrno>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace platform::files::testing {

// The counter and all triggers live under one mutex. The setters and next() both lock it, so
// operations made from several threads each get a distinct number.
struct FaultyFileSystem::State {
    // What the next operation must do.
    struct Verdict {
        bool fail = false;
        FileError::Kind kind = FileError::Kind::Io;
        // Set only for a tear; a plain failure leaves it empty and stores nothing.
        std::optional<std::size_t> kept;  // for a torn write: the bytes stored before failing
    };

    // Numbers the call, then picks the verdict in a fixed order. When fail_from and fail_at hit
    // the same number the failure is Io rather than fail_kind, and a tear on that number stores
    // nothing. Example: fail_from 5 with tear_at 5 gives a plain Io failure at operation 5.
    Verdict next() {
        const std::lock_guard lock(mutex);
        ++count;
        if (fail_from && count >= *fail_from) return {true, FileError::Kind::Io, {}};
        if (fail_at && count == *fail_at) return {true, fail_kind, {}};
        if (tear_at && count == *tear_at) return {true, FileError::Kind::Io, kept};
        return {};
    }

    // A lookup made under the lock; nullopt means the path has no cap and allocations pass
    // through.
    std::optional<std::uint64_t> cap_of(const std::filesystem::path& path) {
        const std::lock_guard lock(mutex);
        auto it = caps.find(path);
        if (it == caps.end()) return std::nullopt;
        return it->second;
    }

    std::mutex mutex;
    // Bumped before any trigger is compared, so the first operation is number 1. A fail_at or
    // tear_at of 0 never matches, while a fail_from of 0 fails every call.
    std::uint64_t count = 0;
    // Each trigger holds a single operation number; setting it again replaces the earlier one.
    std::optional<std::uint64_t> fail_at;
    FileError::Kind fail_kind = FileError::Kind::Io;
    std::optional<std::uint64_t> tear_at;
    // Bytes a torn operation stores; read only together with tear_at.
    std::size_t kept = 0;
    std::map<std::filesystem::path, std::uint64_t> caps;  // file -> the length the disk allows
    std::optional<std::uint64_t> fail_from;
};

namespace {

using Verdict = FaultyFileSystem::State::Verdict;

// The error number a real failure of this kind would carry.
int code_of(FileError::Kind kind) {
    // The tests rely on this mapping, for example NoSpace arriving with ENOSPC.
    switch (kind) {
        case FileError::Kind::NotFound:
            return ENOENT;
        case FileError::Kind::Exists:
            return EEXIST;
        case FileError::Kind::TooLarge:
            return EFBIG;
        case FileError::Kind::NoSpace:
            return ENOSPC;
        case FileError::Kind::Io:
            return EIO;
    }
    // Reached only for a value outside the listed kinds.
    return EIO;
}

// The message carries the path, so a failing test shows which file the injected error hit.
std::unexpected<FileError> injected(const Verdict& verdict, const std::filesystem::path& path) {
    return std::unexpected(
        FileError{verdict.kind, path.string() + ": injected failure", code_of(verdict.kind)});
}

// Wraps a file opened through the double. Each method takes a verdict first, so every call on the
// file uses up one operation number.
class FaultyFile final : public File {
  public:
    FaultyFile(std::unique_ptr<File> inner, std::shared_ptr<FaultyFileSystem::State> state,
               std::filesystem::path path)
        : inner_(std::move(inner)), state_(std::move(state)), path_(std::move(path)) {}

    [[nodiscard]] Result<std::size_t> read_at(std::uint64_t offset,
                                              std::span<std::uint8_t> out) override {
        if (const auto v = state_->next(); v.fail) return injected(v, path_);
        return inner_->read_at(offset, out);
    }
    [[nodiscard]] Result<void> write_at(std::uint64_t offset,
                                        std::span<const std::uint8_t> data) override {
        // A tear writes the first min(kept, size) bytes at the same offset, then fails. If that
        // shortened inner write itself fails, its real error comes back instead. Example: kept 1
        // with data {7,8} at offset 2 stores only 7 at offset 2.
        const auto v = state_->next();
        if (!v.fail) return inner_->write_at(offset, data);
        if (v.kept) {
            auto kept = data.first(std::min(*v.kept, data.size()));
            if (auto w = inner_->write_at(offset, kept); !w) return w;
        }
        return injected(v, path_);
    }
    [[nodiscard]] Result<std::uint64_t> size() override {
        if (const auto v = state_->next(); v.fail) return injected(v, path_);
        return inner_->size();
    }
    [[nodiscard]] Result<void> sync() override {
        if (const auto v = state_->next(); v.fail) return injected(v, path_);
        return inner_->sync();
    }
    [[nodiscard]] Result<void> sync_data() override {
        if (const auto v = state_->next(); v.fail) return injected(v, path_);
        return inner_->sync_data();
    }
    [[nodiscard]] Result<void> allocate(std::uint64_t length) override {
        const auto v = state_->next();
        if (!v.fail) {
            // The cap is consulted only when the operation is not already failing. Example: cap
            // 4096, a file of 1000 bytes and allocate(8192) grow the file to 4096, then return
            // NoSpace. A file already at 4096 or more is left alone and only NoSpace comes back.
            // The inner size() call here takes no operation number.
            const auto cap = state_->cap_of(path_);
            if (!cap || length <= *cap) return inner_->allocate(length);
            // The disk fills up at the cap: the file keeps what it got before the end.
            auto size = inner_->size();
            if (!size) return std::unexpected(size.error());
            if (*size < *cap) {
                if (auto a = inner_->allocate(*cap); !a) return a;
            }
            return injected({true, FileError::Kind::NoSpace, {}}, path_);
        }
        return injected(v, path_);
    }
    [[nodiscard]] Result<void> set_length(std::uint64_t length) override {
        if (const auto v = state_->next(); v.fail) return injected(v, path_);
        return inner_->set_length(length);
    }
    [[nodiscard]] Result<bool> try_lock() override {
        if (const auto v = state_->next(); v.fail) return injected(v, path_);
        return inner_->try_lock();
    }
    // Always false, because open never hands ReadWriteDirect to the inner file system.
    bool direct() const override { return false; }

  private:
    // state_ is a shared copy, so the counter stays valid for this file even after the
    // FaultyFileSystem is destroyed.
    std::unique_ptr<File> inner_;
    std::shared_ptr<FaultyFileSystem::State> state_;
    std::filesystem::path path_;
};

}  // namespace

FaultyFileSystem::FaultyFileSystem(FileSystem& inner)
    : state_(std::make_shared<State>()), inner_(inner) {}

FaultyFileSystem::~FaultyFileSystem() = default;

// Only the last number set is kept, together with its kind.
void FaultyFileSystem::fail_operation(std::uint64_t number, FileError::Kind kind) {
    const std::lock_guard lock(state_->mutex);
    state_->fail_at = number;
    state_->fail_kind = kind;
}

void FaultyFileSystem::tear_operation(std::uint64_t number, std::size_t kept) {
    const std::lock_guard lock(state_->mutex);
    state_->tear_at = number;
    state_->kept = kept;
}

// Checked before every other trigger, so from this number on no call reaches the inner file
// system.
void FaultyFileSystem::fail_from(std::uint64_t number) {
    const std::lock_guard lock(state_->mutex);
    state_->fail_from = number;
}

// Passing nullopt erases the entry, so allocations for that path pass through again.
void FaultyFileSystem::cap_length(const std::filesystem::path& path,
                                  std::optional<std::uint64_t> bytes) {
    const std::lock_guard lock(state_->mutex);
    if (bytes) {
        state_->caps[path] = *bytes;
    } else {
        state_->caps.erase(path);
    }
}

// Read under the lock, so the value agrees with calls running on other threads.
std::uint64_t FaultyFileSystem::operations() const {
    const std::lock_guard lock(state_->mutex);
    return state_->count;
}

// Every FileSystem method follows one pattern: take a single verdict, then either forward the call
// or fail without touching the disk.
Result<std::vector<std::uint8_t>> FaultyFileSystem::read_file(const std::filesystem::path& path,
                                                              std::size_t max_bytes) {
    if (const auto v = state_->next(); v.fail) return injected(v, path);
    return inner_.read_file(path, max_bytes);
}

Result<void> FaultyFileSystem::write_file(const std::filesystem::path& path,
                                          std::span<const std::uint8_t> data) {
    // A torn whole-file write stores only the first kept bytes, so the file exists holding a
    // prefix. Example: kept 2 of {1,2,3,4} leaves {1,2}.
    const auto v = state_->next();
    if (!v.fail) return inner_.write_file(path, data);
    if (v.kept) {
        if (auto w = inner_.write_file(path, data.first(std::min(*v.kept, data.size()))); !w)
            return w;
    }
    return injected(v, path);
}

Result<void> FaultyFileSystem::rename(const std::filesystem::path& from,
                                      const std::filesystem::path& to) {
    // An injected failure is reported against the source path.
    if (const auto v = state_->next(); v.fail) return injected(v, from);
    return inner_.rename(from, to);
}

Result<void> FaultyFileSystem::remove(const std::filesystem::path& path) {
    if (const auto v = state_->next(); v.fail) return injected(v, path);
    return inner_.remove(path);
}

Result<std::vector<std::string>> FaultyFileSystem::list(const std::filesystem::path& folder) {
    if (const auto v = state_->next(); v.fail) return injected(v, folder);
    return inner_.list(folder);
}

Result<void> FaultyFileSystem::create_directories(const std::filesystem::path& path) {
    if (const auto v = state_->next(); v.fail) return injected(v, path);
    return inner_.create_directories(path);
}

Result<std::unique_ptr<File>> FaultyFileSystem::open(const std::filesystem::path& path,
                                                     OpenMode mode) {
    if (const auto v = state_->next(); v.fail) return injected(v, path);
    // Through the page cache, so that a torn write can keep any number of bytes.
    auto file = inner_.open(path, mode == OpenMode::ReadWriteDirect ? OpenMode::ReadWrite : mode);
    // An inner open failure is returned as is, after the open has already used up its number.
    if (!file) return std::unexpected(file.error());
    // The file gets the same State, so its operations continue the shared count.
    return std::make_unique<FaultyFile>(std::move(*file), state_, path);
}

}  // namespace platform::files::testing
