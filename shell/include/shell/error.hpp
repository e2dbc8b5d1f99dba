#pragma once

#include <expected>
#include <string>
#include <utility>

namespace shell {

// An error value that crosses the shell's edges: a display text and nothing else,
// because every caller of the shell only ever shows or forwards the text.
struct Error {
  std::string text;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string text) {
  return std::unexpected(Error{std::move(text)});
}

namespace detail {
template <class T, class E>
T take_value(std::expected<T, E>& result) {
  return std::move(*result);
}
template <class E>
void take_value(std::expected<void, E>&) {}
}  // namespace detail

}  // namespace shell

// The value of a std::expected, or a return of its error unchanged from the enclosing function:
//   const auto version = SHELL_TRY(Version::parse(text));
// Not for coroutines, which must co_return.
#define SHELL_TRY(expression)                                                             \
  ({                                                                                      \
    auto shell_try_result_ = (expression);                                                \
    if (!shell_try_result_) return std::unexpected(std::move(shell_try_result_.error())); \
    ::shell::detail::take_value(shell_try_result_);                                       \
  })
