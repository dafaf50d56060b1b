#include "platform/core/thread.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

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

std::thread start(std::string_view name, std::move_only_function<void()> fn) {
    std::string n = kernel_name(name);
    try {
        return std::thread([n, f = std::move(fn)]() mutable {
            pthread_setname_np(pthread_self(), n.c_str());
            f();
        });
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "thread \"%s\": cannot start: %s\n", n.c_str(), e.what());
        std::abort();
    }
}

}  // namespace

void set_current_thread_name(std::string_view name) {
    pthread_setname_np(pthread_self(), kernel_name(name).c_str());
}

void spawn_detached(std::string_view name, std::move_only_function<void()> fn) {
    start(name, std::move(fn)).detach();
}

std::thread spawn_joinable(std::string_view name, std::move_only_function<void()> fn) {
    return start(name, std::move(fn));
}

}  // namespace platform
