// The word list is compiled in from wqz/data/words.txt (see wqz/CMakeLists.txt), one word a line.
#include <array>
#include <cstddef>

#include "wqz/types/world_coord.hpp"

namespace wqz::types::world_coord {
namespace detail {
extern const unsigned char WORD_LIST_TEXT[];
extern const std::size_t WORD_LIST_SIZE;
}  // namespace detail

namespace {
constexpr std::size_t WORD_COUNT = 3177;
}

std::span<const std::string_view> word_list() {
    // The build checks the count; splitting the text is all that is left to do.
    static const std::array<std::string_view, WORD_COUNT> words = [] {
        std::array<std::string_view, WORD_COUNT> out{};
        const char* text = reinterpret_cast<const char*>(detail::WORD_LIST_TEXT);
        std::size_t start = 0;
        std::size_t count = 0;
        for (std::size_t i = 0; i < detail::WORD_LIST_SIZE && count < WORD_COUNT; ++i) {
            if (text[i] != '\n') continue;
            out[count++] = std::string_view(text + start, i - start);
            start = i + 1;
        }
        if (count < WORD_COUNT && start < detail::WORD_LIST_SIZE) {  // no final line feed
            out[count] = std::string_view(text + start, detail::WORD_LIST_SIZE - start);
        }
        return out;
    }();
    return words;
}

}  // namespace wqz::types::world_coord
