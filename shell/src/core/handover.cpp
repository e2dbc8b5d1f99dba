#include "shell/handover.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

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

std::string handover_working_directory() {
  std::error_code error;
  const auto directory = std::filesystem::current_path(error);
  if (error) return {};
  const std::string text = directory.string();
  if (text.size() > max_handover_directory_bytes) return {};
  // Lossy decoding changes exactly the texts that are not valid UTF-8.
  return utf8_lossy(text) == text ? text : std::string();
}

std::vector<std::string> process_arguments() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> arguments;
  std::size_t start = 0;
  while (start < all.size()) {
    const auto end = all.find('\0', start);
    arguments.push_back(all.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return arguments;
}

}  // namespace shell
