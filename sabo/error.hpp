#pragma once
// The flat store's error. Callers branch on `kind` (and on `io` for I/O errors); the text is for
// people.
#include <cstdint>
#include <expected>
#include <string>

namespace sabo {

struct StorageError {
    enum class Kind : std::uint8_t {
        Io,      // an operating-system I/O error: `io` and its message
        Crypto,  // a value that does not decrypt, or an encryption failure
        Parse,   // a record that does not parse (produced by the record layers above)
        Vault,   // the block store's error, as its display text
    };
    // InUse: another process (or another store of this one) holds the vault.
    enum class IoKind : std::uint8_t { NotFound, Other, InUse };

    Kind kind = Kind::Io;
    IoKind io = IoKind::Other;
    std::string text;

    static StorageError io_error(IoKind io_kind, std::string message) {
        return {Kind::Io, io_kind, std::move(message)};
    }
    static StorageError crypto(std::string message) {
        return {Kind::Crypto, IoKind::Other, std::move(message)};
    }
    static StorageError parse(std::string message) {
        return {Kind::Parse, IoKind::Other, std::move(message)};
    }
    static StorageError vault(std::string message) {
        return {Kind::Vault, IoKind::Other, std::move(message)};
    }

    // The kind's name with the text in parentheses: "Vault(vault thread gone)".
    std::string debug() const;

    bool operator==(const StorageError&) const = default;
};

template <class T>
using StorageResult = std::expected<T, StorageError>;

}  // namespace sabo
