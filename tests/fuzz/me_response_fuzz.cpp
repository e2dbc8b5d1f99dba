// Any body: no crash or sanitizer report, every error points at a byte of the body, and a decoded
// record written out again (by another JSON library, keys in another order) reads back the same.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "account_poller/me_response.hpp"

namespace {

// Prints the broken rule and aborts, so the fuzzer reports it as a crash whether or not NDEBUG is
// set.
void check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

std::expected<kavro::MeResponse, kavro::DecodeError> decode(std::string_view text) {
  return kavro::parse_me_response(
      {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// Absent members are left out, or written as null when `nulls` is set.
nlohmann::json to_json(const kavro::MeResponse& account, bool nulls) {
  nlohmann::json out = {{"ok", account.ok}};
  // Writes a member only when it holds a value; an empty one gets null when `nulls` is set and is
  // left out otherwise.
  const auto put = [&](const char* key, const auto& member) {
    if (member) {
      out[key] = *member;
    } else if (nulls) {
      out[key] = nullptr;
    }
  };
  put("user_type", account.user_type);
  put("user_id", account.user_id);
  put("name", account.name);
  put("brand_id", account.brand_id);
  put("server_time", account.server_time);
  if (account.notifications) {
    out["notifications"] = {{"unread", account.notifications->unread}};
  } else if (nulls) {
    out["notifications"] = nullptr;
  }
  return out;
}

void check_position(std::string_view body, const kavro::DecodeError& error) {
  check(!error.text.empty(), "error has a text");
  check(error.line >= 1, "line counts from 1");
  std::size_t line_start = 0;
  for (std::size_t line = 1; line < error.line; ++line) {
    const auto newline = body.find('\n', line_start);
    check(newline != std::string_view::npos, "line lies within the body");
    line_start = newline + 1;
  }
  // The last line has no newline, so find gives npos and min clamps the end to the body's size.
  const auto line_end = std::min(body.find('\n', line_start), body.size());
  check(error.column <= line_end - line_start, "column lies within its line");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto decoded = decode(body);
  if (!decoded) {
    check_position(body, decoded.error());
    return 0;
  }
  // The flag selects the variant: first with absent members left out and UTF-8 written raw, then
  // with nulls and non-ASCII escaped.
  for (const bool ascii_only : {false, true}) {
    const auto again = decode(to_json(*decoded, ascii_only).dump(-1, ' ', ascii_only));
    check(again.has_value() && *again == *decoded, "written record reads back the same");
  }
  const std::string padded = std::string(body) + " \t\r\n";
  const auto with_blanks = decode(padded);
  check(with_blanks.has_value() && *with_blanks == *decoded, "trailing whitespace changes nothing");
  // A letter after the record must fail with exactly this error text.
  const auto with_letter = decode(std::string(body) + "x");
  check(!with_letter && with_letter.error().text == "trailing characters",
        "anything after the record is refused");
  return 0;
}
