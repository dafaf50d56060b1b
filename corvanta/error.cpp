/*
 * Words the block store's errors for display. os wraps strerror's message together with the errno
 * number, and display gives each kind its stored text or block number.
 */
#include "corvanta/error.hpp"

#include <cstring>
#include "platform/core/format.hpp"

namespace corvanta::error {

Error Error::os(int code) {
    // For ENOENT this gives "No such file or directory (os error 2)", which display then shows
    // with the "I/O: " prefix.
    return io(platform::format("{} (os error {})", std::strerror(code), code));
}

std::string Error::display() const {
    switch (kind) {
        case Kind::Io:
            return "I/O: " + text;
        case Kind::BadMagic:
            return "not a corvanta file (bad magic)";
        case Kind::SealFailed:
            return "seal verification failed";
        case Kind::Corrupt:
            return "corrupt: " + text;
        case Kind::VerifyFailed:
            return platform::format("write verification failed at block {}", value);
        case Kind::OutOfBounds:
            return platform::format("block {} out of device bounds", value);
        case Kind::RollbackFence:
            return platform::format("rollback fence reached at plow {}", value);
        case Kind::TractFull:
            return "tract full \u2014 no dead space in a full lap";
    }
    // Reached only for a kind outside the enumerators, since every listed kind returns above.
    return "unknown error";
}

}  // namespace corvanta::error
