#include "tools/wqz/dump_values.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "wqz/decoding/parse.hpp"

namespace wqz_tool {

std::expected<std::size_t, DumpFailure> dump_values(std::span<const std::uint8_t> data,
                                                    std::size_t pos, std::FILE* out,
                                                    std::string_view indent) {
    std::size_t count = 0;
    while (pos < data.size()) {
        std::size_t start = pos;
        auto value = wqz::decoding::parse::parse(data, pos);
        if (!value) return std::unexpected(DumpFailure{start, value.error()});
        std::string line(indent);
        line += value->debug();
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), out);
        ++count;
    }
    return count;
}

std::expected<wqz::Bytes, std::string> read_input(const std::string& path) {
    std::FILE* in = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
    if (in == nullptr) return std::unexpected("cannot open " + path + ": " + std::strerror(errno));
    wqz::Bytes data;
    std::uint8_t buf[65536];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, in)) > 0)
        data.insert(data.end(), buf, buf + n);
    bool failed = std::ferror(in) != 0;
    if (in != stdin) std::fclose(in);
    if (failed) return std::unexpected("cannot read " + path);
    return data;
}

bool write_output(const std::string& path, std::span<const std::uint8_t> data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
    out.close();
    return static_cast<bool>(out);
}

}  // namespace wqz_tool
