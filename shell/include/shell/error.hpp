#pragma once

#include <expected>
#include <string>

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

}  // namespace shell
