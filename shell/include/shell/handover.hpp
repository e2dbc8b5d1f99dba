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

// A start's arguments take at most this many bytes with a NUL after each: Linux caps a
// program's argument and environment strings at 6 MiB whatever the stack limit, and a
// Windows command line is shorter still.
inline constexpr std::size_t max_handover_argument_bytes = 6 * 1024 * 1024;
// A longer working directory is reported as unreadable (empty).
inline constexpr std::size_t max_handover_directory_bytes = 4096;
// The longest hand-over the running copy reads: every real start's fits, since each "|"
// takes the place of an argument's NUL. Anything longer is not from a copy of ours.
inline constexpr std::size_t max_handover_bytes =
    max_handover_directory_bytes + max_handover_argument_bytes + 1;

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

// The directory to report: empty when it cannot be read, is not valid UTF-8 or is longer
// than max_handover_directory_bytes.
std::string handover_working_directory();

}  // namespace shell
