#pragma once
// Threads that carry a name, visible to debuggers and in /proc/self/task/*/comm.
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace platform {

// Starts `fn` on a detached thread named `name` (cut to the 15 bytes the kernel keeps). When the
// thread cannot be created the program ends with a message on standard error.
void spawn_detached(std::string_view name, std::move_only_function<void()> fn);

// As spawn_detached, for starters that can go on without the thread: when it cannot be created,
// the error's text comes back and `fn` is dropped.
[[nodiscard]] std::expected<void, std::string> try_spawn_detached(
    std::string_view name, std::move_only_function<void()> fn);

// As spawn_detached, for the few threads whose starter waits for them.
std::thread spawn_joinable(std::string_view name, std::move_only_function<void()> fn);

// Names the calling thread, cut to 15 bytes without splitting a UTF-8 character.
void set_current_thread_name(std::string_view name);

}  // namespace platform
