/*
 * Packs a working directory and an argument list into one bar-separated, NUL-terminated text and
 * unpacks it again. Invalid UTF-8 is tolerated on the receiving side.
 */
#include "shell/handover.hpp"

#include "platform.hpp"
#include "shell/text.hpp"

namespace shell {

std::string encode_handover(std::string_view working_directory,
                            std::span<const std::string> arguments) {
  std::string text(working_directory);
  for (const auto& argument : arguments) {
    text += '|';
    text += argument;
  }
  text += '\0';
  return text;
}

// Only bytes before the first NUL count. "/w|a|b" yields directory "/w" and arguments "a" and "b",
// and empty input yields an empty directory with no arguments.
Handover decode_handover(std::span<const std::uint8_t> bytes) {
  std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  raw = raw.substr(0, raw.find('\0'));
  const std::string text = utf8_lossy(raw);

  Handover handover;
  std::size_t start = 0;
  bool first = true;
  while (true) {
    const auto bar = text.find('|', start);
    std::string piece =
        text.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
    if (first) {
      handover.working_directory = std::move(piece);
      first = false;
    } else {
      handover.arguments.push_back(std::move(piece));
    }
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return handover;
}

// Gives an empty string when the directory is unavailable, longer than
// max_handover_directory_bytes, or not valid UTF-8.
std::string handover_working_directory() {
  auto directory = platform::working_directory();
  if (!directory || directory->size() > max_handover_directory_bytes || !is_utf8(*directory))
    return {};
  return std::move(*directory);
}

}  // namespace shell
