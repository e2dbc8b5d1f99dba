#pragma once

// What a second copy of the program hands the running one: the same text on every platform
// (WM_COPYDATA on Windows, a local socket here).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

// Marks a hand-over message.
inline constexpr std::uint32_t handover_tag = 0x606;

// The longest hand-over the running copy reads; anything longer is not from a copy of ours.
inline constexpr std::size_t max_handover_bytes = 64 * 1024;

struct Handover {
  std::string working_directory;
  std::vector<std::string> arguments;
};

// The working directory, "|", the arguments joined by "|", then one NUL byte. Nothing is
// escaped: a "|" inside a piece reads back as a separator.
std::string encode_handover(std::string_view working_directory,
                            std::span<const std::string> arguments);

// Reads the text up to its first NUL (or its end), replacing bytes that are not UTF-8, and
// splits it at every "|": the first piece is the directory, the rest the arguments.
Handover decode_handover(std::span<const std::uint8_t> bytes);

// The directory to report: empty when it cannot be read or is not valid UTF-8.
std::string handover_working_directory();

}  // namespace shell
