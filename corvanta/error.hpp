#pragma once
// The block store's one error type. Callers branch on `kind`; the display text is what travels
// upward (the flat store carries it as text).
#include <cstdint>
#include <expected>
#include <string>

namespace corvanta::error {

struct Error {
    enum class Kind : std::uint8_t {
        Io,             // text: the operating system's (or a short transfer's) message
        BadMagic,       //
        SealFailed,     //
        Corrupt,        // text
        VerifyFailed,   // value: block number
        OutOfBounds,    // value: block number
        RollbackFence,  // value: plow
        TractFull,      //
    };
    Kind kind = Kind::Io;
    std::uint64_t value = 0;
    std::string text;

    static Error io(std::string message) { return {Kind::Io, 0, std::move(message)}; }
    // The message of errno value `code`, as the operating system words it.
    static Error os(int code);
    static Error bad_magic() { return {Kind::BadMagic, 0, {}}; }
    static Error seal_failed() { return {Kind::SealFailed, 0, {}}; }
    static Error corrupt(std::string message) { return {Kind::Corrupt, 0, std::move(message)}; }
    static Error verify_failed(std::uint64_t lba) { return {Kind::VerifyFailed, lba, {}}; }
    static Error out_of_bounds(std::uint64_t lba) { return {Kind::OutOfBounds, lba, {}}; }
    static Error rollback_fence(std::uint64_t plow) { return {Kind::RollbackFence, plow, {}}; }
    static Error tract_full() { return {Kind::TractFull, 0, {}}; }

    // "I/O: ...", "corrupt: ...", "block 9 out of device bounds", ...
    std::string display() const;

    bool operator==(const Error&) const = default;
};

template <class T>
using Result = std::expected<T, Error>;

// The error of damaged or forged stored bytes.
inline Error corrupt(std::string message) {
    return Error::corrupt(std::move(message));
}

}  // namespace corvanta::error

namespace corvanta {
using error::Error;
using error::Result;
}  // namespace corvanta
