#include "platform/core/thread.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <system_error>

#include "platform/core/check.hpp"

namespace platform {
namespace {

// The kernel keeps 15 bytes of a thread name; a longer one makes pthread_setname_np fail.
std::string kernel_name(std::string_view name) {
    name = name.substr(0, name.find('\0'));
    if (name.size() > 15) {
        std::size_t cut = 15;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
            --cut;
        name = name.substr(0, cut);
    }
    return std::string(name);
}

// What escapes a thread's entry function ends that thread only: the program's threads are
// built so that the others notice a lost peer (a closed channel, a missing reply) and go on.
void run_reporting(const std::string& name, std::move_only_function<void()>& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "thread \"%s\": ended by an exception: %s\n", name.c_str(), e.what());
    } catch (...) {
        std::fprintf(stderr, "thread \"%s\": ended by an exception\n", name.c_str());
    }
}

[[nodiscard]] std::expected<std::thread, std::string> try_start(
    std::string_view name, std::move_only_function<void()> fn) {
    std::string n = kernel_name(name);
    try {
        return std::thread([n, f = std::move(fn)]() mutable {
            pthread_setname_np(pthread_self(), n.c_str());
            run_reporting(n, f);
        });
    } catch (const std::system_error& e) {
        return std::unexpected("thread \"" + n + "\": cannot start: " + e.what());
    }
}

std::thread start(std::string_view name, std::move_only_function<void()> fn) {
    auto started = try_start(name, std::move(fn));
    if (!started) fatal(started.error());
    return std::move(*started);
}

}  // namespace

void set_current_thread_name(std::string_view name) {
    pthread_setname_np(pthread_self(), kernel_name(name).c_str());
}

void spawn_detached(std::string_view name, std::move_only_function<void()> fn) {
    start(name, std::move(fn)).detach();
}

std::expected<void, std::string> try_spawn_detached(std::string_view name,
                                                    std::move_only_function<void()> fn) {
    auto started = try_start(name, std::move(fn));
    if (!started) return std::unexpected(std::move(started.error()));
    started->detach();
    return {};
}

std::thread spawn_joinable(std::string_view name, std::move_only_function<void()> fn) {
    return start(name, std::move(fn));
}

}  // namespace platform
