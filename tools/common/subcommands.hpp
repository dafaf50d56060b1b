#pragma once
// The subcommand table shared by the command-line tools: each subcommand lives in its own file
// and registers itself with a static Registration, so adding one touches no other file; main()
// hands its arguments to `run_subcommand`.
#include <span>
#include <string_view>

namespace tools_common {

struct Command {
    std::string_view name;
    std::string_view usage;  // shown when no or an unknown subcommand is given, e.g. "dump FILE|-"
    int (*run)(std::span<const std::string_view> args);
};

struct Registration {
    explicit Registration(Command command);
};

// Runs the subcommand named by argv[1] with the arguments after it and returns its exit status;
// without one, or for an unknown name, lists every subcommand's usage under `program` on
// standard error and returns 2.
int run_subcommand(std::string_view program, int argc, char** argv);

}  // namespace tools_common
