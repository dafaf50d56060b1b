#!/usr/bin/env python3
"""Checks the include graph against the components' declared dependencies.

A component is a folder whose CMakeLists.txt calls tarnic_component(NAME DEPS ... TEST_DEPS ...).
A file inside a component may include, with quotes and from the repository root:
  - any header of its own component;
  - the public headers of the components named in its DEPS (test sources and testing/ folders
    also those in TEST_DEPS); headers under another component's detail/ folders never.
Outside platform/ (and tools/worldgen/, which reads the sample world's source formats) only the
standard C++ and C headers, POSIX and Linux system headers and compiler intrinsics may be included
with angle brackets, and the test libraries only by tests and benchmarks. Files outside every
component (tools/, bench/) may include any public header. Components that do not exist yet simply are not
found; a DEPS entry that names no component (a system library target) is ignored.

Exit status 0 when every include keeps to these rules, 1 otherwise (one line per fault).
"""
import os
import re
import sys

from sourcetree import line_of, read_texts, report, tracked_files

TEST_ONLY = re.compile(r"^(gtest/|gmock/|benchmark/)")
# Headers outside platform/ come from the C++ and C standard libraries, POSIX and the Linux system
# headers, or the compiler's intrinsics; anything else is a third-party library.
CXX_HEADERS = set("""
algorithm any array atomic barrier bit bitset charconv chrono codecvt compare complex concepts
condition_variable coroutine deque exception execution expected filesystem format forward_list
fstream functional future initializer_list iomanip ios iosfwd iostream istream iterator latch
limits list locale map memory memory_resource mutex new numbers numeric optional ostream queue
random ranges ratio regex scoped_allocator semaphore set shared_mutex source_location span
spanstream sstream stack stacktrace stdexcept stop_token streambuf string string_view
syncstream system_error thread tuple type_traits typeindex typeinfo unordered_map unordered_set
utility valarray variant vector version
cassert cctype cerrno cfenv cfloat cinttypes climits clocale cmath csetjmp csignal cstdarg
cstddef cstdint cstdio cstdlib cstring ctime cuchar cwchar cwctype
""".split())
C_AND_POSIX_HEADERS = set("""
assert.h complex.h ctype.h errno.h fenv.h float.h inttypes.h iso646.h limits.h locale.h math.h
setjmp.h signal.h stdalign.h stdarg.h stdatomic.h stdbool.h stddef.h stdint.h stdio.h stdlib.h
stdnoreturn.h string.h tgmath.h threads.h time.h uchar.h wchar.h wctype.h
aio.h arpa/inet.h cpio.h dirent.h dlfcn.h fcntl.h fmtmsg.h fnmatch.h ftw.h glob.h grp.h iconv.h
langinfo.h libgen.h monetary.h mqueue.h ndbm.h net/if.h netdb.h netinet/in.h netinet/tcp.h
nl_types.h poll.h pthread.h pwd.h regex.h sched.h search.h semaphore.h spawn.h strings.h
stropts.h syslog.h tar.h termios.h trace.h ulimit.h unistd.h utime.h utmpx.h wordexp.h
""".split())
# The C library's and the kernel's own headers (sys/vfs.h, linux/magic.h) and x86 intrinsics.
SYSTEM_PREFIX = re.compile(r"^(sys/|linux/|asm/|[a-z0-9]*intrin\.h$|cpuid\.h$)")
# Folders besides platform/ that may use libraries of their own: the sample world generator reads
# its source formats (shapefiles, netCDF, JPEG, PROJ).
THIRD_PARTY_FOLDERS = ("platform/", "tools/worldgen/")
# One benchmark compares the vault's durable puts with SQLite's on the same disk.
BENCH_ONLY = {"bench/bench_put_rate.cpp": {"sqlite3.h"}}


def third_party(target):
    return not (target in CXX_HEADERS or target in C_AND_POSIX_HEADERS
                or SYSTEM_PREFIX.match(target) or TEST_ONLY.match(target))


# Inspectors that read a component's internal layout on purpose: (folder, component).
INSPECTORS = set()
CALL = re.compile(r"tarnic_component\s*\(([^)]*)\)", re.S)
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)


def components(cmake_texts):
    """Folder -> (name, deps, test_deps) for every tarnic_component call."""
    found = {}
    for f, text in cmake_texts.items():
        text = re.sub(r"#[^\n]*", "", text)
        for m in CALL.finditer(text):
            words = m.group(1).split()
            name, deps, test_deps, into = words[0], set(), set(), None
            folder = os.path.dirname(f)
            for w in words[1:]:
                if w in ("DEPS", "TEST_DEPS", "SOURCE_DIR"):
                    into = w
                elif into == "DEPS":
                    deps.add(w)
                elif into == "TEST_DEPS":
                    test_deps.add(w)
                elif into == "SOURCE_DIR":
                    folder = os.path.normpath(os.path.join(folder, w.replace(
                        "${CMAKE_CURRENT_SOURCE_DIR}/", "")))
            found[folder] = (name, deps, test_deps)
    return found


def owner(path, comps):
    """The folder of the innermost component holding `path`, or None."""
    best = None
    for folder in comps:
        if path.startswith(folder + "/") and (best is None or len(folder) > len(best)):
            best = folder
    return best


def is_test_source(path):
    return path.endswith("_test.cpp") or "/testing/" in path


def main():
    comps = components(read_texts(tracked_files("CMakeLists.txt", "*/CMakeLists.txt")))
    faults = []
    for f, text in read_texts(tracked_files("*.cpp", "*.hpp", "*.h")).items():
        mine = owner(f, comps)
        for m in INCLUDE.finditer(text):
            kind, target = m.group(1), m.group(2)
            line = line_of(text, m.start())
            where = f"{f}:{line}: #include {kind}{target}{'>' if kind == '<' else kind}"
            if kind == "<":
                top = f.split("/")[0]
                if (third_party(target) and not f.startswith(THIRD_PARTY_FOLDERS)
                        and target not in BENCH_ONLY.get(f, ())):
                    faults.append(f"{where}: third-party headers belong to platform/ (only "
                                  f"standard, POSIX and system headers elsewhere)")
                if TEST_ONLY.match(target) and not (is_test_source(f) or top == "bench"):
                    faults.append(f"{where}: test libraries only in tests and benchmarks")
                continue
            theirs = owner(target, comps)
            if theirs is None or theirs == mine:
                continue
            inspector = any(f.startswith(d + "/") and comps[theirs][0] == c for d, c in INSPECTORS)
            if "/detail/" in target[len(theirs):] + "/" and not inspector:
                faults.append(f"{where}: internal header of {comps[theirs][0]}")
                continue
            if mine is None:
                continue
            name, deps, test_deps = comps[mine]
            allowed = deps | (test_deps if is_test_source(f) else set())
            their_name = comps[theirs][0]
            if their_name not in allowed:
                faults.append(f"{where}: {their_name} is not in the DEPS of {name}")
    return report("check-layering", faults, "include(s) outside the declared layering",
                  f"{len(comps)} components, includes within their DEPS")


if __name__ == "__main__":
    sys.exit(main())
