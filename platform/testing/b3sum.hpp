#pragma once
// The b3sum tool as an independent judge of digests, for tests only. Kept header-only: the
// component glob makes every non-test .cpp in this folder a library source.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

namespace platform::fixtures {

// Tests that compare against the tool skip when it is not installed.
inline bool have_b3sum() {
    return std::system("b3sum --version >/dev/null 2>&1") == 0;
}

// The hexadecimal digest b3sum gives for `data`; `extra_args` go to its command line as they
// stand.
inline std::string b3sum(std::span<const std::uint8_t> data, const std::string& extra_args = "") {
    char path[] = "/tmp/tarnic_b3_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return "mkstemp failed";
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    EXPECT_EQ(done, data.size());
    close(fd);
    const std::string cmd = "b3sum --no-names " + extra_args + " " + path;
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, p))
            out += buf;
        pclose(p);
    }
    unlink(path);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

}  // namespace platform::fixtures
