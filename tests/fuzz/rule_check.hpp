#pragma once

// What the harnesses assert. A broken rule ends the run like a memory fault does, also in a
// build where NDEBUG takes assert() away.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace fuzz {

inline void check(bool holds, const char* rule) {
  if (holds) return;
  std::fprintf(stderr, "rule broken: %s\n", rule);
  std::abort();
}

// Well-formed UTF-8 worked out from the code points, apart from the shell's own table: each
// sequence is the shortest form of a scalar value (no surrogate, nothing past U+10FFFF).
inline bool is_well_formed_utf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 1;
    std::uint32_t value = lead;
    std::uint32_t least = 0;
    if (lead >= 0xF8) {
      return false;
    } else if (lead >= 0xF0) {
      length = 4, value = lead & 0x07u, least = 0x10000;
    } else if (lead >= 0xE0) {
      length = 3, value = lead & 0x0Fu, least = 0x800;
    } else if (lead >= 0xC0) {
      length = 2, value = lead & 0x1Fu, least = 0x80;
    } else if (lead >= 0x80) {
      return false;
    }
    if (text.size() - at < length) return false;
    for (std::size_t i = 1; i < length; ++i) {
      const auto next = static_cast<unsigned char>(text[at + i]);
      if ((next & 0xC0u) != 0x80u) return false;
      value = value << 6 | (next & 0x3Fu);
    }
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    at += length;
  }
  return true;
}

}  // namespace fuzz
