#include "invoke_key.hpp"

#include <array>
#include <cstdint>

#include "platform.hpp"

namespace shell {

std::string generate_invoke_key() {
  std::array<std::uint8_t, 32> bytes{};
  platform::fill_random(bytes);
  constexpr std::string_view digits = "0123456789abcdef";
  std::string hex;
  for (const auto byte : bytes) {
    hex += digits[byte >> 4];
    hex += digits[byte & 0xF];
  }
  return hex;
}

bool keys_match(std::string_view expected, std::string_view given) {
  if (expected.size() != given.size()) return false;
  // Every byte is compared, so the time taken tells a page nothing about how much it got right.
  unsigned char difference = 0;
  for (std::size_t i = 0; i < expected.size(); ++i)
    difference |= static_cast<unsigned char>(expected[i] ^ given[i]);
  return difference == 0;
}

}  // namespace shell
