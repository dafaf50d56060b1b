#pragma once
// TRY(expr): the value of `expr`, a std::expected, or, when it holds an error, a return of that
// error from the enclosing function (whose own std::expected must accept it). It stands for the
// three lines `auto x = expr; if (!x) return std::unexpected(x.error()); use(*x);` that otherwise
// make up half of every decoder:
//
//     auto count = TRY(read_u32(cursor));
//     TRY(expect_tag(cursor, 'p'));  // std::expected<void, E>: nothing to keep
//
// A GNU statement expression (the project builds with GNU extensions); it cannot be used in a
// constructor's member initialisers or at namespace scope, only inside a function body.
#include <expected>
#include <utility>

#define TARNIC_TRY_JOIN2(a, b) a##b
#define TARNIC_TRY_JOIN(a, b) TARNIC_TRY_JOIN2(a, b)
// Each expansion names its temporary apart, so that TRY(f(TRY(g()))) shadows nothing.
#define TARNIC_TRY_WITH(name, ...)                                              \
    ({                                                                          \
        auto&& name = (__VA_ARGS__);                                            \
        if (!name) [[unlikely]]                                                 \
            return std::unexpected(std::forward<decltype(name)>(name).error()); \
        *std::forward<decltype(name)>(name);                                    \
    })
#define TRY(...) TARNIC_TRY_WITH(TARNIC_TRY_JOIN(tarnic_try_, __COUNTER__), __VA_ARGS__)
