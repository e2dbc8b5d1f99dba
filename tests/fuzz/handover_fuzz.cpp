// Whatever a peer writes to the hand-over channel is split into the directory and the arguments.
// The text ends at the first NUL, every "|" before it separates two pieces and nothing else does,
// every piece is UTF-8 whatever bytes came in, and the pieces joined again give the text back.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "rule_check.hpp"
#include "shell/handover.hpp"
#include "shell/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto text = bytes.substr(0, bytes.find('\0'));
  const auto handover = shell::decode_handover({data, size});

  const auto pieces = handover.arguments.size() + 1;
  const auto bars = static_cast<std::size_t>(std::ranges::count(text, '|'));
  fuzz::check(pieces == bars + 1, "a hand-over yields one piece more than the bars before its NUL");
  const auto plain = [](std::string_view piece) {
    return fuzz::is_well_formed_utf8(piece) && piece.find('|') == std::string_view::npos;
  };
  fuzz::check(plain(handover.working_directory) && std::ranges::all_of(handover.arguments, plain),
              "every piece is UTF-8 without a bar");

  const auto joined = shell::encode_handover(handover.working_directory, handover.arguments);
  fuzz::check(joined == shell::utf8_lossy(text) + '\0', "the pieces joined give the text back");
  if (fuzz::is_well_formed_utf8(text)) {
    fuzz::check(joined == std::string(text) + '\0', "UTF-8 text comes back unchanged");
  }
  return 0;
}
