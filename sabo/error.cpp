/*
 * Gives StorageError its debug text: a switch picks the kind's name, then the name and message are
 * formatted together.
 */
#include "sabo/error.hpp"

#include "platform/core/format.hpp"

namespace sabo {

std::string StorageError::debug() const {
    // With no default case, a kind outside the four enumerators keeps this "Io" name.
    const char* name = "Io";
    switch (kind) {
        case Kind::Io:
            name = "Io";
            break;
        case Kind::Crypto:
            name = "Crypto";
            break;
        case Kind::Parse:
            name = "Parse";
            break;
        case Kind::Vault:
            name = "Vault";
            break;
    }
    return platform::format("{}({})", name, text);
}

}  // namespace sabo
