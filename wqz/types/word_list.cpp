// The word list is compiled in from wqz/data/words.txt (see wqz/CMakeLists.txt), one word a line.
#include <array>
#include <cstddef>

#include "wqz/types/world_coord.hpp"

namespace wqz::types::world_coord {
namespace detail {
extern const unsigned char kWordListText[];
extern const std::size_t kWordListSize;
}  // namespace detail

namespace {
constexpr std::size_t kWordCount = 3177;
}

std::span<const std::string_view> word_list() {
    // The build checks the count; splitting the text is all that is left to do.
    static const std::array<std::string_view, kWordCount> words = [] {
        std::array<std::string_view, kWordCount> out{};
        const char* text = reinterpret_cast<const char*>(detail::kWordListText);
        std::size_t start = 0;
        std::size_t count = 0;
        for (std::size_t i = 0; i < detail::kWordListSize && count < kWordCount; ++i) {
            if (text[i] != '\n') continue;
            out[count++] = std::string_view(text + start, i - start);
            start = i + 1;
        }
        if (count < kWordCount && start < detail::kWordListSize) {  // no final line feed
            out[count] = std::string_view(text + start, detail::kWordListSize - start);
        }
        return out;
    }();
    return words;
}

}  // namespace wqz::types::world_coord
