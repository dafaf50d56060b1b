// `wqz dump FILE|-`: a wqz file's header, table of contents and sections; any other bytes as
// the values of a byte stream, one debug text a line. A value that cannot
// be read ends the listing with the reader's text and exit status 1.
#include <cstdio>
#include <string>

#include "tools/wqz/command.hpp"
#include "tools/wqz/dump_file.hpp"
#include "tools/wqz/dump_values.hpp"
#include "wqz/file_format.hpp"

namespace wqz_tool::cmd_dump {
namespace {

int run(std::span<const std::string_view> args) {
    if (args.size() != 1) {
        std::fputs("usage: wqz dump FILE|-\n", stderr);
        return 2;
    }
    auto data = read_unpacked(args[0]);
    if (!data) {
        std::fprintf(stderr, "wqz dump: %s\n", printable(data.error()).c_str());
        return 1;
    }
    if (wqz::file_format::has_magic(*data)) return print_file(*data);
    auto done = dump_values(*data, 0, stdout);
    std::fflush(stdout);
    if (!done) {
        std::fprintf(stderr, "wqz dump: at byte %zu: %s\n", done.error().pos,
                     printable(done.error().error.to_string()).c_str());
        return 1;
    }
    return 0;
}

Registration reg({"dump", "dump FILE|-", run});

}  // namespace
}  // namespace wqz_tool::cmd_dump
