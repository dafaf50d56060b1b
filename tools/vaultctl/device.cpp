/*
 * Implements the device vault commands: run_device_command checks the command name and argument
 * count, parse splits the words into positional ones, option pairs and the --acks flag, and
 * open_store turns a 32-byte key file into the shared flat store that put, get, remove, fill and
 * verify then act on. fill and verify share fill_key and fill_value, so verify can recompute every
 * value fill wrote from the seed and index alone. stat_vault reads the key and the vault paths
 * without opening the store, and reuses show_ring on each file. Results are exit statuses: 0 on
 * success, 1 from complain on failure, and -1 back to main when the arguments fit none of these
 * commands.
 */
#include "tools/vaultctl/device.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "lumo/naming.hpp"
#include "platform/core/format.hpp"
#include "sabo/sabo.hpp"

namespace vaultctl {
namespace {

namespace fs = std::filesystem;

// The application's names: the same vault as the program's own.
constexpr std::string_view CONTEXT_NAME = "tarnic";
constexpr std::string_view FOLDER_NAME = "tarnic";

// Parsed command words; the string_views point into the caller's argument vector and must not
// outlive it.
struct Args {
    std::vector<std::string_view> positional;
    // A repeated option keeps its last value, because parse assigns through operator[].
    std::map<std::string_view, std::string_view> options;  // "--count" -> "100"
    bool acks = false;
};

// Starts at index 1 to skip the command name; each "--name" other than "--acks" takes the next
// word verbatim as its value, even if that word starts with "--". An option that is the last word
// makes the whole parse fail. Example: {"fill","--count","3","x"} gives options {--count: 3} and
// positional {x}.
std::optional<Args> parse(const std::vector<std::string_view>& args) {
    Args out;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--acks") {
            out.acks = true;
        } else if (args[i].starts_with("--")) {
            if (i + 1 >= args.size()) return std::nullopt;
            out.options[args[i]] = args[i + 1];
            ++i;
        } else {
            out.positional.push_back(args[i]);
        }
    }
    return out;
}

// Accepts only a whole unsigned decimal; "", "12x", "-1" and anything above 2^64-1 give nullopt.
std::optional<std::uint64_t> number(std::string_view text) {
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

// An absent option yields the fallback, but a present, malformed one yields nullopt rather than
// the fallback.
std::optional<std::uint64_t> option_number(const Args& a, std::string_view name,
                                           std::optional<std::uint64_t> fallback = std::nullopt) {
    auto it = a.options.find(name);
    if (it == a.options.end()) return fallback;
    return number(it->second);
}

// Returns 1 so callers can report and return the exit status in one step.
int complain(const std::string& text) {
    std::fprintf(stderr, "vaultctl: %s\n", text.c_str());
    return 1;
}

// The key file must hold exactly 32 bytes; its length is checked before anything is read, so a
// wrong file name never makes the tool read a large file.
std::optional<lumo::DeviceKey> read_device_key(std::string_view path, std::string& error) {
    const std::string p(path);
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) {
        error = platform::format("{}: {}", p, std::strerror(errno));
        return std::nullopt;
    }
    // A directory, device node or file of any other length fails here, before any byte is read.
    if (!S_ISREG(st.st_mode) || st.st_size != 32) {
        error = platform::format("{}: a device key file holds exactly 32 bytes", p);
        return std::nullopt;
    }
    std::ifstream in(p, std::ios::binary);
    lumo::DeviceKey key{};
    // The peek catches a file that grew past 32 bytes between the stat and the read.
    if (!in.read(reinterpret_cast<char*>(key.data()), key.size()) || in.peek() != EOF) {
        error = platform::format("{}: a device key file holds exactly 32 bytes", p);
        return std::nullopt;
    }
    return key;
}

// A view over the same bytes with no copy; valid only while `text` is.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The records of `fill`: key "fill/SEED/I", value a stream of splitmix64 words of (seed, i).
std::string fill_key(std::uint64_t seed, std::uint64_t i) {
    return platform::format("fill/{}/{}", seed, i);
}

// The state mixes seed and i+1, so index 0 still contributes a nonzero term. Each round yields one
// 64-bit word, stored low byte first; a final partial word is cut short. Example: size 10 takes
// two words, using 8 bytes of the first and 2 of the second. Size 0 gives an empty value.
wqz::Bytes fill_value(std::uint64_t seed, std::uint64_t i, std::size_t size) {
    wqz::Bytes out(size);
    std::uint64_t state = seed * 0x9E3779B97F4A7C15ull ^ (i + 1) * 0xD1B54A32D192ED03ull;
    for (std::size_t at = 0; at < size; at += 8) {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        for (std::size_t b = 0; b < 8 && at + b < size; ++b)
            out[at + b] = static_cast<std::uint8_t>(z >> (8 * b));
    }
    return out;
}

// `status` is set only on the nullopt paths; on success it keeps the caller's value.
std::optional<std::shared_ptr<sabo::FlatStorage>> open_store(const Args& a, int& status) {
    auto key_path = a.options.find("--key");
    if (key_path == a.options.end()) {
        status = complain("the device vault commands need --key FILE");
        return std::nullopt;
    }
    std::string error;
    auto key = read_device_key(key_path->second, error);
    if (!key) {
        status = complain(error);
        return std::nullopt;
    }
    auto store = sabo::FlatStorage::open_device_shared(CONTEXT_NAME, FOLDER_NAME, *key);
    if (!store) {
        status = complain("cannot open the device vault: " + store.error().debug());
        return std::nullopt;
    }
    // A repair found at open is reported on standard error, but the command still goes on;
    // complain's status is dropped.
    if (const auto& repair = (*store)->repair()) complain("the vault was " + repair->describe());
    return *store;
}

int put(sabo::FlatStorage& store, std::string_view key, std::string_view file) {
    std::error_code ec;
    // Either the size query or the open failing gives the same "cannot read" message.
    const auto size = fs::file_size(std::string(file), ec);
    std::ifstream in{std::string(file), std::ios::binary};
    if (ec || !in) return complain(platform::format("{}: cannot read", file));
    wqz::Bytes value(size);
    if (!in.read(reinterpret_cast<char*>(value.data()), static_cast<std::streamsize>(size)))
        return complain(platform::format("{}: cannot read", file));
    if (auto r = store.write_device(bytes_of(key), value); !r)
        return complain(platform::format("{}: {}", key, r.error().debug()));
    return 0;
}

// A read error and an absent record are told apart; both exit 1. The value goes out raw with no
// newline, so a caller can compare it byte for byte.
int get(sabo::FlatStorage& store, std::string_view key) {
    auto r = store.read_device(bytes_of(key));
    if (!r) return complain(platform::format("{}: {}", key, r.error().debug()));
    if (!*r) return complain(platform::format("{}: no record", key));
    std::fwrite((*r)->data(), 1, (*r)->size(), stdout);
    return 0;
}

int remove(sabo::FlatStorage& store, std::string_view key) {
    if (auto r = store.delete_device(bytes_of(key)); !r)
        return complain(platform::format("{}: {}", key, r.error().debug()));
    return 0;
}

struct FillPlan {
    std::uint64_t count = 0;
    std::uint64_t size = 0;
    std::uint64_t seed = 0;
    std::uint64_t threads = 1;
};

// --count, --size and --seed are required; --threads defaults to 1 and must lie in 1..64; size is
// capped at 64 << 20 = 67,108,864 bytes. A count of 0 passes.
std::optional<FillPlan> fill_plan(const Args& a) {
    auto count = option_number(a, "--count");
    auto size = option_number(a, "--size");
    auto seed = option_number(a, "--seed");
    auto threads = option_number(a, "--threads", 1);
    if (!count || !size || !seed || !threads || *threads == 0 || *threads > 64 ||
        *size > (std::uint64_t{64} << 20))
        return std::nullopt;
    return FillPlan{*count, *size, *seed, *threads};
}

// Writes the records from `threads` writers at once; with --acks, one line "ok I" per record as
// soon as its write returned (committed), flushed at once.
int fill(sabo::FlatStorage& store, const FillPlan& plan, bool acks) {
    // Guards `failed` and keeps each stdout or stderr line whole across the writers.
    std::mutex out;
    std::uint64_t failed = 0;
    std::vector<std::thread> writers;
    for (std::uint64_t t = 0; t < plan.threads; ++t) {
        writers.emplace_back([&, t] {
            // Writers stride by the thread count, so each index is written exactly once; with 24
            // records and 4 threads, writer 1 writes 1, 5, 9, 13, 17, 21.
            for (std::uint64_t i = t; i < plan.count; i += plan.threads) {
                auto r = store.write_device(bytes_of(fill_key(plan.seed, i)),
                                            fill_value(plan.seed, i, plan.size));
                // The lock is taken only after the write returns, so writes overlap and only the
                // reporting is serialized.
                std::lock_guard lock(out);
                if (!r) {
                    ++failed;
                    std::fprintf(stderr, "vaultctl: %s: %s\n", fill_key(plan.seed, i).c_str(),
                                 r.error().debug().c_str());
                } else if (acks) {
                    std::printf("ok %llu\n", static_cast<unsigned long long>(i));
                    // Flushed at once so a parent reading the pipe sees the acknowledgement even
                    // if this process is killed before exiting.
                    std::fflush(stdout);
                }
            }
        });
    }
    for (auto& w : writers)
        w.join();
    // The filled count is count minus failed, printed only after every writer has joined.
    std::printf("filled %llu record(s) of %llu bytes, %llu failed\n",
                static_cast<unsigned long long>(plan.count - failed),
                static_cast<unsigned long long>(plan.size),
                static_cast<unsigned long long>(failed));
    return failed == 0 ? 0 : 1;
}

// Reads every record `fill` would write and names each one missing or different.
int verify(sabo::FlatStorage& store, const FillPlan& plan) {
    std::uint64_t ok = 0, missing = 0, wrong = 0;
    for (std::uint64_t i = 0; i < plan.count; ++i) {
        auto r = store.read_device(bytes_of(fill_key(plan.seed, i)));
        if (!r) {
            ++wrong;
            std::printf("wrong %llu: %s\n", static_cast<unsigned long long>(i),
                        r.error().debug().c_str());
        } else if (!*r) {
            ++missing;
            std::printf("missing %llu\n", static_cast<unsigned long long>(i));
        } else if (**r != fill_value(plan.seed, i, plan.size)) {
            ++wrong;
            std::printf("wrong %llu\n", static_cast<unsigned long long>(i));
        } else {
            ++ok;
        }
    }
    std::printf("verified %llu: %llu ok, %llu missing, %llu wrong\n",
                static_cast<unsigned long long>(plan.count), static_cast<unsigned long long>(ok),
                static_cast<unsigned long long>(missing), static_cast<unsigned long long>(wrong));
    return missing == 0 && wrong == 0 ? 0 : 1;
}

// Where the device vault lives and the newest commit of each file; opens nothing for writing.
int stat_vault(const Args& a) {
    auto key_path = a.options.find("--key");
    if (key_path == a.options.end()) return complain("stat needs --key FILE");
    std::string error;
    auto key = read_device_key(key_path->second, error);
    if (!key) return complain(error);
    const std::string name = lumo::device_vault_path_name(CONTEXT_NAME, *key);
    auto paths = sabo::vault_paths(FOLDER_NAME, name);
    if (!paths) return complain(paths.error().debug());
    std::printf("vault %s\n", name.c_str());
    int status = 0;
    for (const auto& [role, path] :
         {std::pair{"primary", paths->primary}, {"mirror", paths->mirror}}) {
        std::error_code ec;
        const auto size = fs::file_size(path, ec);
        // A missing file still lets the other role be shown; the result becomes 1.
        if (ec) {
            std::printf("%s %s: missing\n", role, path.c_str());
            status = 1;
            continue;
        }
        // Whole 4096-byte blocks: a file of 17,825,792 bytes shows as 4352 blocks.
        std::printf("%s %s: %llu blocks\n", role, path.c_str(),
                    static_cast<unsigned long long>(size / 4096));
        if (show_ring(path.string()) != 0) status = 1;
    }
    // Repairs at earlier opens, by this tool or the program: the records they lost are gone.
    for (const auto& line : sabo::repair_lines(platform::files::real_file_system(), paths->primary))
        std::printf("repair at %s\n", line.c_str());
    return status;
}

}  // namespace

// Returns -1 for any other command or a failed parse, so main can try the record commands and then
// print the usage.
int run_device_command(const std::vector<std::string_view>& args) {
    if (args.empty()) return -1;
    const std::string_view command = args[0];
    if (command != "put" && command != "get" && command != "delete" && command != "fill" &&
        command != "verify" && command != "stat")
        return -1;
    auto a = parse(args);
    if (!a) return -1;
    // stat takes no positional words.
    if (command == "stat") return a->positional.empty() ? stat_vault(*a) : -1;

    std::optional<FillPlan> plan;
    // put needs KEY and FILE, get and delete need KEY, fill and verify need none.
    const std::size_t wanted = command == "put"                          ? 2
                               : command == "get" || command == "delete" ? 1
                                                                         : 0;
    if (a->positional.size() != wanted) return -1;
    if (command == "fill" || command == "verify") {
        plan = fill_plan(*a);
        if (!plan) return -1;
    }
    int status = 0;
    // The store is opened only after every argument check has passed, so malformed arguments never
    // open the vault.
    auto store = open_store(*a, status);
    if (!store) return status;
    if (command == "put") return put(**store, a->positional[0], a->positional[1]);
    if (command == "get") return get(**store, a->positional[0]);
    if (command == "delete") return remove(**store, a->positional[0]);
    if (command == "fill") return fill(**store, *plan, a->acks);
    // Only verify is left by this point.
    return verify(**store, *plan);
}

}  // namespace vaultctl
