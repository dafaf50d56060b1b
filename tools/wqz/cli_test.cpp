// Runs the built inspector as a child process, the way a user does, and checks what a user relies
// on: its output, its exit status and that a bad input gives one clear line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/codecs/zstd.hpp"
#include "platform/crypto/blake3.hpp"
#include "platform/crypto/crypto.hpp"
#include "tarnic-tiles/area.hpp"
#include "tarnic-tiles/cell_writer.hpp"
#include "tarnic-tiles/testing/sample_cell.hpp"
#include "tools/common/testing/tool_run.hpp"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using Bytes = std::vector<std::uint8_t>;
using Child = tools_common::testing::Started;
using tools_common::testing::finish;
using tools_common::testing::Outcome;

// The bytes of s, unchanged, including any embedded zero bytes.
Bytes bytes_of(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

// Exactly one non-empty line, ending in a newline.
bool one_line(const std::string& text) {
    // size > 1 rejects a lone "\n". The single newline must also be the last character.
    return text.size() > 1 && text.back() == '\n' && std::ranges::count(text, '\n') == 1;
}

// Reads in binary mode. A file that cannot be opened gives an empty string, since the iterators
// then start at end.
std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each test runs in its own new temporary directory, which TearDown removes with everything the
// tool wrote there.
class WqzCli : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl = (std::filesystem::temp_directory_path() / "wqz_cli_XXXXXX").string();
        // mkdtemp replaces the XXXXXX in the buffer itself, so tmpl holds the real name afterwards
        // and only then is copied into dir_.
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        // The error_code overload keeps a failed cleanup from throwing inside TearDown.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    std::string path(std::string_view name) const { return (dir_ / name).string(); }

    void write(std::string_view name, const Bytes& data) const {
        // trunc makes a second write under the same name replace the old content.
        std::ofstream out(path(name), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data.data()),
                  static_cast<std::streamsize>(data.size()));
        // An ASSERT in a void helper returns only from the helper; the calling test keeps running.
        ASSERT_TRUE(out.good()) << name;
    }

    Bytes read(std::string_view name) const { return bytes_of(slurp(path(name))); }

    // Starts `wqz ARGS...` with `input` (or nothing) on its standard input.
    Child start(const std::vector<std::string>& args, const std::optional<Bytes>& input = {}) {
        // WQZ_TOOL_PATH must be defined at build time as the path of the built tool.
        tools_common::testing::Invocation call{WQZ_TOOL_PATH, args};
        if (input) {
            // Numbered names give each started child its own standard-input file, so children
            // running at once never share or overwrite one.
            const std::string name = ".in" + std::to_string(inputs_++);
            write(name, *input);
            call.in = path(name);
        }
        // Returns as soon as the child is running; finish waits for it and collects status, stdout
        // and stderr.
        return tools_common::testing::start(call);
    }

    Outcome run(const std::vector<std::string>& args, const std::optional<Bytes>& input = {}) {
        // Starts and waits at once, for single runs whose order matters.
        return finish(start(args, input));
    }

    // Runs every case's `args` at once; the outcomes in the order of the cases.
    template <typename Cases>
    std::vector<Outcome> run_each(const Cases& cases) {
        // All children start before any is finished, so the cases run side by side. Each case type
        // only needs an args member.
        std::vector<Child> children;
        for (const auto& c : cases)
            children.push_back(start(c.args));
        std::vector<Outcome> outcomes;
        // Finished in start order, so outcomes[i] belongs to cases[i].
        for (const auto& child : children)
            outcomes.push_back(finish(child));
        return outcomes;
    }

    static std::string describe(const std::vector<std::string>& args) {
        // Builds the command line as a user would type it, for SCOPED_TRACE messages.
        std::string text = "wqz";
        for (const auto& a : args)
            text += " " + a;
        return text;
    }

    // The demo's sample file, written by `wqz demo` itself.
    Bytes demo_file() {
        Outcome r = run({"demo", path("demo.wqz")});
        // EXPECT, not ASSERT: on failure the test goes on with whatever file exists, possibly
        // empty.
        EXPECT_EQ(r.status, 0) << r.err;
        return read("demo.wqz");
    }

    std::filesystem::path dir_;
    int inputs_ = 0;
};

// The offset of the first `marker` in `data`; fails the test when there is none.
std::size_t offset_of(const Bytes& data, std::string_view marker) {
    // When the marker is missing, the check fails and the returned offset equals data.size().
    auto it = std::search(data.begin(), data.end(), marker.begin(), marker.end());
    EXPECT_NE(it, data.end()) << marker;
    return static_cast<std::size_t>(it - data.begin());
}

TEST_F(WqzCli, DemoFileIsAcceptedByCheckAndShownByDump) {
    Outcome demo = run({"demo", path("demo.wqz")});
    ASSERT_EQ(demo.status, 0) << demo.err;
    // demo also checks a signature against two pins and prints the trust outcome of each.
    EXPECT_THAT(demo.out, HasSubstr("  pinned to its signer: trusted\n"));
    EXPECT_THAT(demo.out, HasSubstr("  pinned to another key: untrusted signer\n"));
    const Bytes file = read("demo.wqz");
    ASSERT_FALSE(file.empty());

    Outcome check = run({"check", path("demo.wqz")});
    EXPECT_EQ(check.status, 0);
    // The whole output of check, compared exactly: one line per hash, nothing else.
    EXPECT_EQ(check.out, "provenance hash: ok\nrolling hash: ok\n");
    EXPECT_EQ(check.err, "");

    // A zstd-packed copy at level 3, read later to show dump unpacks it.
    write("demo.wqz.zst", platform::zstd::compress(file, 3));
    Outcome plain = run({"dump", path("demo.wqz")});
    ASSERT_EQ(plain.status, 0) << plain.err;
    // Each string must appear in the listing; values print as their type marker with the value in
    // parentheses.
    for (std::string_view line : {
             "header: version 9, backward version 9, ",
             "table of contents: 3 entries\n",
             "  notes: no body\n",
             "section meta (4 fields)\n  name: a(\"demo cell\")\n  level: u3(7)\n",
             "  heights: i3(-12), i3(0), i4(4810)\n",
             "  checksum: hs deadbeef\n",
             "  label: x(\"Summit ridge\")\n",
             "section notes (0 fields)\n",
         }) {
        EXPECT_THAT(plain.out, HasSubstr(line));
    }
    // rfind with position 0 only matches at the start, so this is a starts-with test on the size
    // line.
    EXPECT_EQ(plain.out.rfind("wqz file, " + std::to_string(file.size()) + " bytes\n", 0), 0u)
        << plain.out;
    // demo shows the very listing that dump gives of the file it wrote.
    EXPECT_THAT(demo.out, StartsWith(plain.out));

    // The same listing however the file arrives.
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::optional<Bytes> input;
    };
    // The two cases cover the other ways the same file can reach dump: packed on disk, and raw
    // bytes on standard input via "-".
    const Case cases[] = {
        {"zstd-packed", {"dump", path("demo.wqz.zst")}, {}},
        {"standard input", {"dump", "-"}, file},
    };
    // Both children run together before either is finished.
    std::vector<Child> children;
    for (const auto& c : cases)
        children.push_back(start(c.args, c.input));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        Outcome r = finish(children[i]);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, plain.out);
    }
    // check unpacks too and must give the same report as on the plain file.
    EXPECT_EQ(run({"check", path("demo.wqz.zst")}).out, check.out);
}

TEST_F(WqzCli, DumpListsValueStreamFromStandardInput) {
    struct Case {
        const char* what;
        std::string input;
        std::string out;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {"two values", "u3\x07i3\xf4", "u3(7)\ni3(-12)\n", 0, ""},
        {"nothing", "", "", 0, ""},
        {"control characters in a text", std::string("a3\x03\x1b\n\x07", 6),
         "a(\"\\u{1b}\\n\\u{7}\")\n", 0, ""},
        {"cut short", "u3\x07u3", "u3(7)\n", 1, "wqz dump: at byte 3: Not enough data for u3\n"},
        {"newline as a type marker", "u3\x07\n", "u3(7)\n", 1,
         "wqz dump: at byte 3: Invalid type marker: \\u{a}\n"},
        {"escape as a type marker", "\x1b[2J", "", 1,
         "wqz dump: at byte 0: Invalid type marker: \\u{1b}\n"},
        {"C1 control as a type marker", "\x9b", "", 1,
         "wqz dump: at byte 0: Invalid type marker: \\u{9b}\n"},
    };
    std::vector<Child> children;
    for (const auto& c : cases)
        children.push_back(start({"dump", "-"}, bytes_of(c.input)));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        Outcome r = finish(children[i]);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

TEST_F(WqzCli, BadInputGivesOneLineError) {
    // The file must be longer than 200 bytes so the cuts below (the first 10 bytes, all but the
    // last 20) fall inside it.
    const Bytes file = demo_file();
    ASSERT_GT(file.size(), 200u);
    // Cut just before the rolling hash: the header then ends cleanly at a field boundary.
    const std::size_t field_boundary = offset_of(file, "hb");
    // A fixed seed makes the noise the same on every run. Its first byte is forced to a newline,
    // the byte the stream cases show to be an invalid type marker.
    std::mt19937 rng(7);
    Bytes noise(512);
    for (auto& b : noise)
        b = static_cast<std::uint8_t>(rng());
    noise[0] = '\n';
    Bytes bad_frame = {0x28, 0xB5, 0x2F, 0xFD, 0x00, 0x01, 0x02, 0x03, 0x04};
    Bytes magic_then_newline = {0x52, 0xC3, 0x85, 0x3C, '\n', 'z', '3', 9};

    struct Case {
        const char* what;
        std::string command;
        // With no content the input file is never written, so the path names a file that does not
        // exist.
        std::optional<Bytes> content;  // none: the file does not exist
        // Only a part is matched: the rest of the line, such as the path or byte count, differs
        // from case to case.
        std::string err;               // a part of the one error line
    };
    const Case cases[] = {
        {"missing file", "dump", {}, "wqz dump: cannot open "},
        {"missing file", "check", {}, "wqz check: cannot open "},
        {"missing file", "sign", {}, "wqz sign: cannot open "},
        {"cut inside a body", "dump", Bytes(file.begin(), file.end() - 20), "wqz: "},
        {"cut inside the header", "dump", Bytes(file.begin(), file.begin() + 10), "wqz: "},
        {"cut at a header field", "dump",
         Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(field_boundary)),
         "file cut short: " + std::to_string(field_boundary) + " bytes"},
        {"cut short", "sign", Bytes(file.begin(), file.end() - 1), "wqz sign: cannot sign: "},
        {"random bytes", "dump", noise, "wqz dump: at byte "},
        {"random bytes", "sign", noise, "wqz sign: cannot sign: "},
        {"damaged zstd frame", "dump", bad_frame, "wqz dump: "},
        {"damaged zstd frame", "check", bad_frame, "wqz check: "},
        {"newline after the magic", "dump", magic_then_newline, "Invalid type marker: \\u{a}"},
    };
    // 32 bytes is a valid key size, so the sign cases fail on their input rather than on the key.
    write("key", Bytes(32, 1));
    std::vector<Child> children;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const std::string in = "in" + std::to_string(i);
        if (c.content) write(in, *c.content);
        std::vector<std::string> args{c.command};
        // sign takes --key KEYFILE before IN and an OUT after it; every other command here takes
        // only the input path.
        if (c.command == "sign") args.insert(args.end(), {"--key", path("key")});
        args.push_back(path(in));
        if (c.command == "sign") args.push_back(path("out" + std::to_string(i)));
        children.push_back(start(args));
    }
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what + (" / " + c.command));
        Outcome r = finish(children[i]);
        EXPECT_EQ(r.status, 1);
        // Every failure exits 1 with exactly one line on stderr.
        EXPECT_TRUE(one_line(r.err)) << r.err;
        EXPECT_THAT(r.err, HasSubstr(c.err));
        // dump may already have listed part of the file before failing, so only other commands
        // must leave stdout empty.
        if (c.command != "dump") {
            EXPECT_EQ(r.out, "");
        }
        // A failed sign must not leave a partial output file; for other commands the name is never
        // used, so it must not exist either.
        EXPECT_FALSE(std::filesystem::exists(path("out" + std::to_string(i))));
    }
}

// Inputs that are no files of bytes: every reading subcommand refuses them with one line, and
// reads no more than its limit from a device that never ends.
TEST_F(WqzCli, DirectoriesAndEndlessDevicesAreRefused) {
    // Writes demo.wqz, which the sign cases need as a real input.
    demo_file();
    write("key", Bytes(32, 1));
    // path("") is the test directory with a trailing separator, and the error messages must echo
    // that exact text.
    const std::string dir = path("");
    struct Case {
        std::vector<std::string> args;
        std::string err;  // the start of the one error line
    };
    // /dev/zero is endless. The key reader stops once it has more than 64 bytes, and dump stops at
    // its own limit. Only the start of dump's message is matched, so the limit's value is not
    // fixed here.
    const Case cases[] = {
        {{"dump", dir}, "wqz dump: " + dir + ": is a directory"},
        {{"check", dir}, "wqz check: " + dir + ": is a directory"},
        {{"cellinfo", dir}, "wqz cellinfo: " + dir + ": is a directory"},
        {{"cellcopy", dir, path("copy.wqz")}, "wqz cellcopy: " + dir + ": is a directory"},
        {{"codebook", "--check", dir}, "wqz codebook: " + dir + ": is a directory"},
        {{"sign", "--key", dir, path("demo.wqz"), path("out.wqz")},
         "wqz sign: key file: " + dir + ": is a directory"},
        {{"sign", "--key", "/dev/zero", path("demo.wqz"), path("out.wqz")},
         "wqz sign: key file: /dev/zero: larger than 64 bytes"},
        {{"sign", "--key", path("key"), dir, path("out.wqz")},
         "wqz sign: " + dir + ": is a directory"},
        {{"dump", "/dev/zero"}, "wqz dump: /dev/zero: larger than "},
    };
    std::vector<Child> children;
    for (const auto& c : cases)
        children.push_back(start(c.args));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // Subcommand and first argument identify the case in the failure trace.
        SCOPED_TRACE(cases[i].args[0] + " " + cases[i].args[1]);
        Outcome r = finish(children[i]);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(one_line(r.err)) << r.err;
        EXPECT_THAT(r.err, StartsWith(cases[i].err));
        EXPECT_EQ(r.out, "");
    }
    // No case may create an output file, even one that failed part-way.
    EXPECT_FALSE(std::filesystem::exists(path("out.wqz")));
    EXPECT_FALSE(std::filesystem::exists(path("copy.wqz")));
}

TEST_F(WqzCli, CheckDetectsDamage) {
    const Bytes file = demo_file();
    ASSERT_GT(file.size(), 200u);
    // Flips the lowest bit at pos in a copy. .at throws if pos is past the end, for example when
    // offset_of found no marker.
    auto flipped = [&](std::size_t pos) {
        Bytes copy = file;
        copy.at(pos) ^= 0x01;
        return copy;
    };
    Bytes foreign_magic = {'P', 'K', 0x03, 0x04, 0, 0, 0, 0};
    struct Case {
        const char* what;
        Bytes content;
        std::string line;  // a line of the report
    };
    // Which line reports the damage depends on what covers the byte. A changed section name, the
    // last byte or a cut file fails the provenance hash, while a body byte fails the rolling hash.
    // A wrong magic fails at the header and shows both the expected and found bytes, escaping the
    // control byte.
    const Case cases[] = {
        {"magic", flipped(1), "header: FAILED: Invalid WQZ magic number"},
        {"provenance hash", flipped(offset_of(file, "hp") + 10), "provenance hash: FAILED: "},
        {"rolling hash", flipped(offset_of(file, "hb") + 10), "rolling hash: FAILED: "},
        {"section name", flipped(offset_of(file, "samples") + 2), "provenance hash: FAILED: "},
        {"body", flipped(offset_of(file, "demo cell") + 1), "rolling hash: FAILED: "},
        {"last byte", flipped(file.size() - 1), "provenance hash: FAILED: "},
        {"cut short", Bytes(file.begin(), file.end() - 1), "provenance hash: FAILED: "},
        {"another format", foreign_magic,
         "header: FAILED: Invalid WQZ magic number (expected 'RÅ<', found 'PK\\u{3}')"},
    };
    std::vector<Child> children;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string name = "damaged" + std::to_string(i) + ".wqz";
        write(name, cases[i].content);
        children.push_back(start({"check", path(name)}));
    }
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        Outcome r = finish(children[i]);
        EXPECT_EQ(r.status, 1);
        EXPECT_THAT(r.out, HasSubstr(c.line));
        EXPECT_EQ(r.err, "");
        // Even damaged input must not put escape or carriage-return bytes into the report.
        EXPECT_FALSE(
            std::ranges::any_of(r.out, [](char ch) { return ch == '\x1b' || ch == '\r'; }));
    }
}

TEST_F(WqzCli, SignedFileIsTrustedOnlyUnderItsSignersPin) {
    demo_file();
    std::array<std::uint8_t, 32> seed;
    // Seed bytes 1, 4, 7, ... make the same key on every run.
    for (std::size_t i = 0; i < seed.size(); ++i)
        seed[i] = static_cast<std::uint8_t>(3 * i + 1);
    const auto pair = platform::crypto::ed25519_keypair_from_seed(seed);
    const std::string signer = platform::blake3::to_hex(pair.public_key);
    std::string other = signer;
    // other differs from the signer in its first hex digit only.
    other[0] = other[0] == '0' ? '1' : '0';
    std::string upper = signer;
    // upper is the same key in capital hex digits, which check must accept.
    std::ranges::transform(upper, upper.begin(), [](char ch) { return char(std::toupper(ch)); });

    // The seed alone and the whole secret key (seed and public key) sign alike.
    write("seed.key", Bytes(seed.begin(), seed.end()));
    write("secret.key", Bytes(pair.secret_key.begin(), pair.secret_key.end()));
    Child by_seed =
        start({"sign", "--key", path("seed.key"), path("demo.wqz"), path("signed.wqz")});
    Child by_secret =
        start({"sign", "--key", path("secret.key"), path("demo.wqz"), path("signed2.wqz")});
    Outcome r = finish(by_seed);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "signed " + path("signed.wqz") + ", signer " + signer + "\n");
    EXPECT_EQ(finish(by_secret).status, 0);
    ASSERT_EQ(read("signed.wqz"), read("signed2.wqz"));

    Bytes tampered = read("signed.wqz");
    // Flipping bit 0x20 turns the "d" of "demo cell" into "D", a change after signing.
    tampered.at(offset_of(tampered, "demo cell")) ^= 0x20;
    write("tampered.wqz", tampered);

    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
        std::string line;
    };
    // Only a matching pin makes check succeed as trusted. With no pin the signature is still
    // verified, but the signer is reported as not trusted and the status stays 0. A wrong pin or
    // an unsigned file fails, and a change after signing fails at the provenance hash before the
    // signer is reached. A pin may come before the file name.
    const Case cases[] = {
        {"no pin",
         {"check", path("signed.wqz")},
         0,
         "signature: ok, signer " + signer + " (not trusted: no --pin given)\n"},
        {"its signer", {"check", path("signed.wqz"), "--pin", signer}, 0, "pinned signer: ok\n"},
        {"pin first, upper case",
         {"check", "--pin", upper, path("signed.wqz")},
         0,
         "pinned signer: ok\n"},
        {"another key",
         {"check", path("signed.wqz"), "--pin", other},
         1,
         "pinned signer: FAILED: untrusted signer\n"},
        {"unsigned file",
         {"check", path("demo.wqz"), "--pin", signer},
         1,
         "pinned signer: FAILED: "},
        {"changed after signing",
         {"check", path("tampered.wqz"), "--pin", signer},
         1,
         "provenance hash: FAILED: "},
    };
    std::vector<Child> children;
    for (const auto& c : cases)
        children.push_back(start(c.args));
    // Started alongside the checks; dump must list the signer key of a signed file.
    Child shown = start({"dump", path("signed.wqz")});
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        r = finish(children[i]);
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_THAT(r.out, HasSubstr(c.line));
        EXPECT_EQ(r.err, "");
    }
    r = finish(shown);
    EXPECT_EQ(r.status, 0);
    EXPECT_THAT(r.out, HasSubstr("  signer key: "));
}

TEST_F(WqzCli, SignRefusesBadKeyFile) {
    demo_file();
    std::array<std::uint8_t, 32> seed{};
    seed[0] = 9;
    Bytes wrong_half(seed.begin(), seed.end());
    // The public half of a key from a different seed, appended to the seed, so the file is 64
    // bytes but inconsistent.
    const auto stranger =
        platform::crypto::ed25519_keypair_from_seed(std::array<std::uint8_t, 32>{});
    wrong_half.insert(wrong_half.end(), stranger.public_key.begin(), stranger.public_key.end());
    struct Case {
        const char* what;
        std::optional<Bytes> key;
        std::string err;
    };
    // Only 32 or 64 raw bytes are accepted. A hex-encoded key with its newline is 65 bytes and is
    // refused by count, not parsed.
    const Case cases[] = {
        {"missing", {}, "wqz sign: key file: cannot open "},
        {"empty", Bytes{}, "wqz sign: key file must hold 32 or 64 raw bytes, found 0\n"},
        {"31 bytes", Bytes(31, 5), "wqz sign: key file must hold 32 or 64 raw bytes, found 31\n"},
        {"hexadecimal text", bytes_of(std::string(64, 'a') + "\n"),
         "wqz sign: key file must hold 32 or 64 raw bytes, found 65\n"},
        {"public half of another key", wrong_half,
         "wqz sign: key file: the public half does not belong to the seed\n"},
    };
    std::vector<Child> children;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string key = "bad" + std::to_string(i) + ".key";
        // The missing case writes no key file.
        if (cases[i].key) write(key, *cases[i].key);
        children.push_back(start({"sign", "--key", path(key), path("demo.wqz"),
                                  path("out" + std::to_string(i) + ".wqz")}));
    }
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        Outcome r = finish(children[i]);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(one_line(r.err)) << r.err;
        EXPECT_THAT(r.err, StartsWith(c.err));
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(std::filesystem::exists(path("out" + std::to_string(i) + ".wqz")));
    }
}

TEST_F(WqzCli, CellAndCoordOnKnownPlaces) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::vector<std::string> out;  // lines the output holds
        std::string err;
    };
    // The same level-1 cell is reached four ways: by name, by file path with the .wqz.zst suffix,
    // and by level with the id in decimal (23) or hex (0x17).
    const std::vector<std::string> level1_cell = {
        "name    dTMBd202XAAAAAAAAAA\n", "path    dTMBd202XAAAAAAAAAA.wqz.zst\n", "level   1\n",
        "id      23 (0x17)\n",           "raw     0x5c00000000000000\n",          "diamond 5\n",
    };
    // Bad names, levels above 30, ids outside the level's range and non-numeric or infinite
    // degrees all give exit status 1 and one error line. Here that line is the whole of stderr.
    const Case cases[] = {
        {{"cell", "dTMBd202XAAAAAAAAAA"}, 0, level1_cell, ""},
        {{"cell", "dTMBd202XAAAAAAAAAA.wqz.zst"}, 0, level1_cell, ""},
        {{"cell", "1", "23"}, 0, level1_cell, ""},
        {{"cell", "1", "0x17"}, 0, level1_cell, ""},
        {{"cell", "0", "9"}, 0, {"name    dTMAd202kAAAAAAAAAA\n", "diamond 9\n"}, ""},
        {{"cell", "0", "0"},
         0,
         {"name    dTMAd202AAAAAAAAAAA\n", "raw     0x0000000000000000\n"},
         ""},
        {{"cell", "xyz"}, 1, {}, "not a cell name: xyz\n"},
        {{"cell", "31", "0"}, 1, {}, "level must be a number from 0 to 30: 31\n"},
        {{"cell", "0", "10"}, 1, {}, "diamond ID out of range: id 0xa at level 0\n"},
        {{"cell", "1", "-1"}, 1, {}, "not a cell id: -1\n"},
        {{"coord", "0", "0"},
         0,
         {"coord   0x9f00000000000000\n", "diamond 9\n", "u       805306368\n",
          "v       805306368\n", "\n0     0x9                  dTMAd202kAAAAAAAAAA\n",
          "\n30    0x9f00000000000000   "},
         ""},
        {{"coord", "-90", "0"}, 0, {"coord   0x5000000000000000\n", "diamond 5\n"}, ""},
        {{"coord", "90", "0"},
         0,
         {"coord   0x0000000000000000\n", "\n0     0x0                  dTMAd202AAAAAAAAAAA\n"},
         ""},
        {{"coord", "nan", "0"}, 1, {}, "not a number of degrees: nan\n"},
        {{"coord", "0", "1e400"}, 1, {}, "not a number of degrees: 1e400\n"},
        {{"coord", "12.5", "east"}, 1, {}, "not a number of degrees: east\n"},
    };
    // Started before the batch and finished after it, so this run overlaps the others.
    Child place_child = start({"coord", "47.25", "-122.5"});
    const auto outcomes = run_each(cases);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const Outcome& r = outcomes[i];
        SCOPED_TRACE(describe(c.args));
        EXPECT_EQ(r.status, c.status);
        for (const auto& line : c.out)
            EXPECT_THAT(r.out, HasSubstr(line));
        EXPECT_EQ(r.err, c.err);
        // A failed lookup must print nothing on stdout.
        if (c.status != 0) {
            EXPECT_EQ(r.out, "");
        }
    }

    // Every cell coord lists contains the place: its name leads back to the same cell.
    Outcome place = finish(place_child);
    ASSERT_EQ(place.status, 0);
    // Each row of coord's per-level table starts with the level padded to six columns, then the
    // id, and ends with the cell name. The level-12 row is cut apart at those positions.
    std::size_t at = place.out.find("\n12    ");
    ASSERT_NE(at, std::string::npos) << place.out;
    std::string line = place.out.substr(at + 1, place.out.find('\n', at + 1) - at - 1);
    std::string name = line.substr(line.rfind(' ') + 1);
    std::string id = line.substr(6, line.find(' ', 6) - 6);
    // Looking the name up again must give level 12 and the very id coord printed, showing that
    // name and id describe one cell.
    Outcome cell = run({"cell", name});
    EXPECT_EQ(cell.status, 0) << cell.err;
    EXPECT_THAT(cell.out, HasSubstr("level   12\n"));
    EXPECT_THAT(cell.out, HasSubstr(" (" + id + ")\n"));
}

TEST_F(WqzCli, AreaShowsItsCellsAndEstimate) {
    tarnic_tiles::area::Area area;
    // The quotes in the name must come back escaped in the listing.
    area.name = "Upper \"Lake\"";
    area.depth = 10;
    area.cells.push_back({{0x2A5C3, 8}, tarnic_tiles::area::Coverage::filled(1)});
    area.download = tarnic_tiles::area::Download{77, 4096};
    // encode returns an optional-like value; dereferencing assumes encoding succeeded.
    write("saved.wqz.zst", *area.encode(false));
    // Packed correctly but not an area file, so the failure comes from the area header.
    write("damaged.wqz.zst", platform::zstd::compress(bytes_of("RxyzNOT A WQZ FILE"), 3));

    Outcome shown = run({"area", path("saved.wqz.zst")});
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(shown.err, "");
    // Besides the stored fields, the listing gives per-level estimates of cells and bytes at
    // deeper levels.
    for (std::string_view line :
         {"name     \"Upper \\\"Lake\\\"\"\n", "depth    10\n", "cells    1\n", "fetched  77\n",
          "bytes    4096\n", "cell     dTMId202KlwwAAAAAAA level 8 texels 65536\n",
          "\n9      4            400000       13 cells, 1000000 bytes\n",
          "\n10     16           2160000      29 cells, 3160000 bytes\n"})
        EXPECT_THAT(shown.out, HasSubstr(std::string(line)));

    Outcome damaged = run({"area", path("damaged.wqz.zst")});
    EXPECT_EQ(damaged.status, 1);
    EXPECT_TRUE(one_line(damaged.err)) << damaged.err;
    EXPECT_THAT(damaged.err, StartsWith("area header: \""));
    EXPECT_EQ(damaged.out, "");
}

TEST_F(WqzCli, CodebookFileIsAcceptedByItsCheck) {
    const std::string book = path("codebook.bin");
    Outcome written = run({"codebook", book});
    ASSERT_EQ(written.status, 0) << written.err;
    // Writing reports the file path and the number of codes.
    EXPECT_THAT(written.out, StartsWith(book + ": "));
    EXPECT_THAT(written.out, HasSubstr(" codes\n"));

    Outcome checked = run({"codebook", "--check", book});
    EXPECT_EQ(checked.status, 0) << checked.err;
    // The check confirms the code is a complete prefix code and identical to the built-in one.
    EXPECT_THAT(checked.out, HasSubstr(": complete prefix code over all "));
    EXPECT_THAT(checked.out, HasSubstr("\nsame as the built-in codebook\n"));

    Bytes data = read("codebook.bin");
    std::filesystem::remove(book);
    ASSERT_GT(data.size(), 6000u);
    Bytes flipped = data;
    flipped[5000] ^= 0x01;
    // A truncated copy fails on its size. A copy with one flipped bit keeps its size and must fail
    // on content.
    write("short.bin", Bytes(data.begin(), data.begin() + 1000));
    write("flipped.bin", flipped);
    data.clear();
    flipped.clear();

    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // Every case exits 1 with a single error line: bad size, bad content, a missing file, or a
    // folder that cannot be written to.
    const Case cases[] = {
        {{"codebook", "--check", path("short.bin")}, "codebook is 1000 bytes, expected "},
        {{"codebook", "--check", path("flipped.bin")}, path("flipped.bin") + ": "},
        {{"codebook", "--check", path("missing.bin")}, "wqz codebook: cannot open "},
        {{"codebook", path("no/such/dir/codebook.bin")}, "wqz codebook: cannot write "},
    };
    const auto outcomes = run_each(cases);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const Outcome& r = outcomes[i];
        SCOPED_TRACE(describe(c.args));
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(one_line(r.err)) << r.err;
        EXPECT_THAT(r.err, HasSubstr(c.err));
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(WqzCli, WrongArgumentsGiveUsage) {
    struct Case {
        std::vector<std::string> args;
        std::string err;  // a part of the usage text
    };
    // Usage errors exit 2 rather than 1. A wrong --pin length or non-hex digits, and a negative
    // tolerance, count as usage errors too.
    const Case cases[] = {
        {{"frobnicate"}, "  wqz dump FILE|-\n"},
        {{"dump"}, "usage: wqz dump FILE|-\n"},
        {{"check"}, "usage: wqz check FILE [--pin PUBKEY_HEX]\n"},
        {{"check", "a", "--pin", "12ab"}, "--pin needs 64 hexadecimal digits\n"},
        {{"check", "a", "--pin", std::string(64, 'g')}, "--pin needs 64 hexadecimal digits\n"},
        {{"sign", "k", "in", "out"}, "usage: wqz sign --key KEYFILE IN OUT\n"},
        {{"codebook"}, "usage: wqz codebook FILE | wqz codebook --check FILE\n"},
        {{"cell"}, "usage: wqz cell NAME|LEVEL ID\n"},
        {{"coord", "1"}, "usage: wqz coord LAT LON\n"},
        {{"cellinfo"}, "usage: wqz cellinfo FILE\n"},
        {{"cellcopy", "a"}, "usage: wqz cellcopy IN OUT [--tolerance M]\n"},
        {{"cellcopy", "a", "b", "--tolerance", "-1"}, "--tolerance needs metres, 0 or more: -1\n"},
        {{"area"}, "usage: wqz area FILE|-\n"},
    };
    // No arguments at all gives the general usage.
    Child general = start({});
    const auto outcomes = run_each(cases);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const Outcome& r = outcomes[i];
        SCOPED_TRACE(describe(c.args));
        EXPECT_EQ(r.status, 2);
        EXPECT_THAT(r.err, HasSubstr(c.err));
        EXPECT_EQ(r.out, "");
    }
    // The general usage names every command.
    Outcome r = finish(general);
    EXPECT_EQ(r.status, 2);
    EXPECT_THAT(r.err, StartsWith("usage: wqz COMMAND [ARGS]\n"));
    // The general usage must show a "  wqz COMMAND " line for each of these commands.
    for (std::string_view command : {"area", "cell", "cellcopy", "cellinfo", "check", "codebook",
                                     "coord", "demo", "dump", "sign"})
        EXPECT_THAT(r.err, HasSubstr("\n  wqz " + std::string(command) + " "));
}

TEST_F(WqzCli, CellInfoShowsPartsAndCellCopyIsStable) {
    // A sample cell, quantized and encoded without options, saved both plain and zstd-packed.
    auto plain = tarnic_tiles::testing::sample_cell(4, true).quantize().encode({});
    ASSERT_TRUE(plain);
    write("a.wqz", *plain);
    write("a.wqz.zst", platform::zstd::compress(*plain, 3));

    Outcome info = run({"cellinfo", path("a.wqz.zst")});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_THAT(info.out, HasSubstr(", zstd-framed\n"));
    EXPECT_THAT(info.out, HasSubstr("\nsection dem "));
    EXPECT_THAT(info.out, HasSubstr("\nparts   dem line land water img\n"));
    // cellinfo reports the elevation range and how many of the 131072 samples have no data.
    EXPECT_THAT(info.out, HasSubstr(" m, 600 holes of 131072\n"));
    EXPECT_THAT(info.out, HasSubstr("image   tone 33 (curve 2, gain 1)"));

    // A copy of a written cell decodes to the same cell, and copying the copy changes nothing.
    Outcome first = run({"cellcopy", path("a.wqz.zst"), path("b.wqz")});
    EXPECT_EQ(first.status, 0) << first.err;
    Outcome second = run({"cellcopy", path("b.wqz"), path("c.wqz")});
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(read("b.wqz"), read("c.wqz"));
    EXPECT_THAT(run({"cellinfo", path("b.wqz")}).out,
                HasSubstr("\nparts   dem line land water img\n"));

    // A 5-metre elevation tolerance must give a smaller file than the exact original.
    Outcome lossy = run({"cellcopy", path("a.wqz"), path("d.wqz"), "--tolerance", "5"});
    EXPECT_EQ(lossy.status, 0) << lossy.err;
    EXPECT_LT(read("d.wqz").size(), plain->size());

    // A file with the right magic but garbage after it must fail in both cellinfo and cellcopy.
    write("bad.wqz", bytes_of("RÅ<not a cell"));
    Outcome bad = run({"cellinfo", path("bad.wqz")});
    EXPECT_EQ(bad.status, 1);
    EXPECT_TRUE(one_line(bad.err)) << bad.err;
    EXPECT_EQ(run({"cellcopy", path("bad.wqz"), path("e.wqz")}).status, 1);
}

TEST_F(WqzCli, ProbeReadsTheFinestCellAtAPlaceAndSummarises) {
    using namespace tarnic_tiles;
    // A cell with one elevation everywhere, including the apron, one land class at full cover, no
    // magnitude or use planes, and an empty water plane.
    auto cell_file = [](float metres, std::uint8_t land) {
        Cell cell;
        cell.dem = DemPlanes{std::vector<float>(PLANE_SAMPLES, metres),
                             std::vector<float>(APRON_SAMPLES, metres)};
        cell.land = ClassCell{std::vector<std::uint8_t>(PLANE_SAMPLES, land),
                              std::vector<std::uint8_t>(PLANE_SAMPLES, 255),
                              {},
                              {}};
        cell.water = CovCell{};
        auto bytes = cell.quantize().encode({});
        EXPECT_TRUE(bytes);
        return bytes.value_or(Bytes{});
    };
    auto oslo = tarnic_coord::Coord::from_lat_lon(59.91, 10.75);
    std::filesystem::create_directories(dir_ / "cells");
    // Two cells cover the same place at levels 2 and 4; the probe must read the finer one, so 1234
    // m and class 5 are expected.
    write("cells/" + CellKey::containing(oslo, 2).path(), cell_file(99, 1));
    write("cells/" + CellKey::containing(oslo, 4).path(), cell_file(1234, 5));

    Outcome at = run({"probe", path("cells"), "59.91", "10.75"});
    EXPECT_EQ(at.status, 0) << at.err;
    EXPECT_THAT(at.out, HasSubstr("(level 4, triangle "));
    EXPECT_THAT(at.out, HasSubstr("\nelevation  1234 m\n"));
    EXPECT_THAT(at.out, HasSubstr("\nwater      0/255\n"));
    EXPECT_THAT(at.out, HasSubstr("\nland       Forest (class 5, cover 255)\n"));

    // A place no cell covers exits 1. A latitude of 91 is a usage error and exits 2. A missing
    // folder exits 1 with exactly one line.
    Outcome nowhere = run({"probe", path("cells"), "-33.9", "151.2"});
    EXPECT_EQ(nowhere.status, 1);
    EXPECT_THAT(nowhere.err, HasSubstr("no cell of"));
    EXPECT_EQ(run({"probe", path("cells"), "91", "0"}).status, 2);
    Outcome missing = run({"probe", path("no-such-cells"), "59.91", "10.75"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "not a folder: " + path("no-such-cells") + "\n");

    // Without coordinates the probe sums up every cell in the folder by level.
    Outcome summary = run({"probe", path("cells")});
    EXPECT_EQ(summary.status, 0) << summary.err;
    EXPECT_THAT(summary.out, StartsWith("world: 2 cells, "));
    EXPECT_THAT(summary.out, HasSubstr("\n  level  2:     1 cells, "));
    EXPECT_THAT(summary.out, HasSubstr("\n  level  4:     1 cells, "));
}

}  // namespace
