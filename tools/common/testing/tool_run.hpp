#pragma once
// Runs a built tool as a child process, the way a user does: the arguments reach it as they are
// (no shell), standard input comes from a file and what it writes is collected. Several children
// may run at once (each sanitized start costs a while); their output goes to files of their own, so
// none blocks on a full pipe while the test waits for another.
#include <sys/types.h>

#include <string>
#include <vector>

namespace tools_common::testing {

struct Invocation {
    std::string tool;  // the executable's path
    std::vector<std::string> args;
    std::vector<std::string> env = {};  // "NAME=value" entries set for the child only
    std::string in = "/dev/null";       // the file on its standard input
    bool merge_err = false;             // standard error into `out`, in the order written
};

struct Outcome {
    int status = -1;  // the exit status, or 128 + the signal that ended the child
    std::string out;
    std::string err;  // empty when merged into `out`
};

// A child on its way; `finish` it once.
struct Started {
    pid_t pid = -1;
    std::string what;  // the command line, for messages
    std::string out_path, err_path;
};

// Starts the command; when it cannot start, the calling test fails and `pid` is -1.
Started start(const Invocation& call);
// Waits for the child and collects what it wrote. A sanitizer's report fails the calling test: it
// also exits with status 1 and must never pass for a clean refusal.
Outcome finish(const Started& started);
Outcome run(const Invocation& call);
// What the child has written to standard output so far, while it runs.
std::string output_so_far(const Started& started);
// Whether the child has ended (it is still to be `finish`ed).
bool has_ended(const Started& started);

}  // namespace tools_common::testing
