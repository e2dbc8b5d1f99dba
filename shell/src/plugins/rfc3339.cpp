/*
 * Checks RFC 3339 date-time text in a single pass with a cursor. read takes the fields in order,
 * and each helper consumes characters from the shared pos_. The first field that is wrong produces
 * an error naming it. Parsed numbers serve only for range checks; nothing but success or that
 * error comes out.
 */
#include "rfc3339.hpp"

#include <array>
#include <string>

namespace shell {
namespace {

// RFC 3339 "date-time", strictly: no missing fields, no blank for 'T'.
class DateTimeReader {
 public:
  explicit DateTimeReader(std::string_view text) : text_(text) {}

  Result<void> read() {
    const auto year = SHELL_TRY(number(4, "year"));
    SHELL_TRY(literal("-", "year"));
    const auto month = SHELL_TRY(number(2, "month"));
    if (month < 1 || month > 12) return fail("the month is out of range");
    SHELL_TRY(literal("-", "month"));
    const auto day = SHELL_TRY(number(2, "day"));
    // The day limit depends on both year and month, so 2023-02-29 fails while 2024-02-29 passes.
    if (day < 1 || day > days_in_month(year, month))
      return fail("the day is out of range for the month");
    SHELL_TRY(literal("Tt", "date"));
    SHELL_TRY(clock("hour", "minute", true));
    // Fractional seconds are optional and may have any number of digits, but a point needs at
    // least one digit after it.
    if (!at_end() && text_[pos_] == '.') {
      ++pos_;
      const auto start = pos_;
      while (!at_end() && is_digit(text_[pos_])) ++pos_;
      if (pos_ == start) return fail("expected a digit after the decimal point");
    }
    if (at_end()) return fail("expected 'Z' or a numeric offset after the time");
    // The zone character is consumed before it is tested, so an offset's clock starts right after
    // the sign.
    const char zone = text_[pos_++];
    if (zone != 'Z' && zone != 'z') {
      if (zone != '+' && zone != '-')
        return fail("expected 'Z' or a numeric offset after the time");
      SHELL_TRY(clock("offset hour", "offset minute", false));
    }
    if (!at_end()) return fail("unexpected trailing characters");
    return {};
  }

 private:
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }
  bool at_end() const { return pos_ == text_.size(); }

  static unsigned days_in_month(unsigned year, unsigned month) {
    constexpr std::array<unsigned, 12> days{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Gregorian rule: 1900 is not a leap year because it divides by 100; 2000 is, because it
    // divides by 400.
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    return month == 2 && leap ? 29 : days[month - 1];
  }

  // Reads exactly width digits, advancing pos_ past each one. A short field fails: in "2024-1-05"
  // the month read meets '-' as its second character.
  Result<unsigned> number(std::size_t width, std::string_view component) {
    unsigned value = 0;
    for (std::size_t i = 0; i < width; ++i, ++pos_) {
      if (at_end() || !is_digit(text_[pos_]))
        return fail("expected a " + std::to_string(width) + "-digit " + std::string(component));
      value = value * 10 + static_cast<unsigned>(text_[pos_] - '0');
    }
    return value;
  }

  Result<void> literal(std::string_view accepted, std::string_view after) {
    if (at_end() || accepted.find(text_[pos_]) == std::string_view::npos)
      return fail("expected '" + std::string(1, accepted[0]) + "' after the " + std::string(after));
    ++pos_;
    return {};
  }

  // "HH:MM", then ":SS" for the time of day (an offset has no seconds).
  Result<void> clock(std::string_view hour_name, std::string_view minute_name, bool seconds) {
    if (SHELL_TRY(number(2, hour_name)) > 23)
      return fail("the " + std::string(hour_name) + " is out of range");
    SHELL_TRY(literal(":", hour_name));
    if (SHELL_TRY(number(2, minute_name)) > 59)
      return fail("the " + std::string(minute_name) + " is out of range");
    if (!seconds) return {};
    SHELL_TRY(literal(":", minute_name));
    if (SHELL_TRY(number(2, "second")) > 60)
      return fail("the second is out of range");  // 60: a leap second
    return {};
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

Result<void> check_rfc3339(std::string_view text) {
  return DateTimeReader(text).read();
}

}  // namespace shell
