/*
 * Parses version text of the form MAJOR.MINOR.PATCH, then optional "-" pre-release and "+" build
 * identifiers, into a Version, prints it back and orders two Versions. Parser walks the input once
 * with a single cursor, so its steps run in the order the text is laid out, and every error quotes
 * the whole input. Ordering compares the three numbers, ranks a release above its pre-releases,
 * then compares pre-release and finally build identifiers piece by piece, so two Versions tie only
 * when every part is textually identical.
 */
#include "shell/version.hpp"

#include <algorithm>
#include <limits>

namespace shell {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_identifier_char(char c) {
  // Identifiers allow only ASCII letters, digits and '-'; any other byte, including non-ASCII
  // ones, ends an identifier.
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool is_numeric(std::string_view identifier) {
  return std::ranges::all_of(identifier, is_digit);
}

// Reads the text one character at a time and words errors with the whole input quoted.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  Result<Version> parse() {
    Version version;
    version.major = SHELL_TRY(number("major"));
    SHELL_TRY(expect_dot("major", "minor"));
    version.minor = SHELL_TRY(number("minor"));
    SHELL_TRY(expect_dot("minor", "patch"));
    version.patch = SHELL_TRY(number("patch"));

    // After the patch number only the end, '-' or '+' may follow; "1.2.3x" fails here with
    // "unexpected character 'x' after patch version number".
    if (!at_end() && peek() != '-' && peek() != '+') {
      return error("unexpected character " + quoted(peek()) + " after patch version number");
    }
    // identifiers() leaves the parser at the end or, after a pre-release, at '+'.
    if (!at_end() && peek() == '-') {
      ++pos_;
      version.pre_release = SHELL_TRY(identifiers("pre-release", true));
    }
    // Only '+' can remain here, since identifiers() refuses anything else, so the increment skips
    // it; "1.2.3-a+" then reaches the end at once and fails as an empty build metadata identifier.
    if (!at_end()) {
      ++pos_;
      version.build = SHELL_TRY(identifiers("build metadata", false));
    }
    return version;
  }

 private:
  bool at_end() const { return pos_ == text_.size(); }
  char peek() const { return text_[pos_]; }

  static std::string quoted(char c) {
    // Printable ASCII is shown in quotes, any other byte as two hex digits, so a tab becomes "byte
    // 0x09" and 0xc3 becomes "byte 0xc3".
    if (c >= 0x20 && c < 0x7f) return std::string{'\'', c, '\''};
    constexpr std::string_view hex = "0123456789abcdef";
    const auto byte = static_cast<unsigned char>(c);
    return std::string{"byte 0x"} + hex[byte >> 4] + hex[byte & 0xf];
  }

  std::unexpected<Error> error(std::string_view problem) const {
    return fail("invalid version \"" + std::string(text_) + "\": " + std::string(problem));
  }

  Result<std::uint64_t> number(std::string_view part) {
    const auto start = pos_;
    std::uint64_t value = 0;
    while (!at_end() && is_digit(peek())) {
      const auto digit = static_cast<std::uint64_t>(peek() - '0');
      // Checks before multiplying that value * 10 + digit fits in 64 bits: with max
      // 18446744073709551615, value 1844674407370955161 takes digit 5 but not 6, whose limit (max
      // - 6) / 10 is 1844674407370955160.
      if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
        return error(std::string(part) + " version number is too large");
      }
      value = value * 10 + digit;
      ++pos_;
    }
    // No digit was read; the message tells an exhausted input apart from a wrong character.
    if (pos_ == start) {
      if (at_end()) return error("missing " + std::string(part) + " version number");
      return error("unexpected character " + quoted(peek()) + " where the " + std::string(part) +
                   " version number belongs");
    }
    // "0" passes but "00" and "012" do not; this runs after reading, so an overflowing number
    // reports its size first.
    if (pos_ - start > 1 && text_[start] == '0') {
      return error(std::string(part) + " version number has a leading zero");
    }
    return value;
  }

  Result<void> expect_dot(std::string_view before, std::string_view after) {
    if (at_end()) return error("missing " + std::string(after) + " version number");
    if (peek() != '.') {
      return error("unexpected character " + quoted(peek()) + " after " + std::string(before) +
                   " version number");
    }
    ++pos_;
    return {};
  }

  // Pre-release ends at '+' or the end; build metadata runs to the end.
  Result<std::vector<std::string>> identifiers(std::string_view part, bool pre_release) {
    std::vector<std::string> result;
    while (true) {
      const auto start = pos_;
      while (!at_end() && is_identifier_char(peek())) ++pos_;
      const auto identifier = text_.substr(start, pos_ - start);
      if (identifier.empty()) {
        // An identifier is empty at the end, before '.', or before '+' in a pre-release, as in
        // "1.2.3-" or "1.2.3-a..b"; any other character is reported by itself.
        if (at_end() || peek() == '.' || (pre_release && peek() == '+')) {
          return error("empty " + std::string(part) + " identifier");
        }
        return error("unexpected character " + quoted(peek()) + " in " + std::string(part));
      }
      // Only pre-release numbers refuse leading zeros; build metadata keeps "007" as written,
      // which compare_numeric allows for.
      if (pre_release && identifier.size() > 1 && identifier[0] == '0' && is_numeric(identifier)) {
        return error("numeric pre-release identifier \"" + std::string(identifier) +
                     "\" has a leading zero");
      }
      result.emplace_back(identifier);
      if (at_end() || peek() != '.') break;
      ++pos_;
    }
    // The loop stops at the end or on a non-identifier character other than '.'; only a
    // pre-release may stop at '+', which parse() then consumes.
    if (!at_end() && !(pre_release && peek() == '+')) {
      return error("unexpected character " + quoted(peek()) + " in " + std::string(part));
    }
    return result;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// Numbers of any length, as build identifiers may exceed 64 bits and carry leading zeros;
// equal values with different texts fall back to the text so that only equal texts tie.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
  // An all-zero text strips to empty, so "000" and "0" strip alike.
  const auto strip = [](std::string_view s) {
    const auto first = s.find_first_not_of('0');
    return first == std::string_view::npos ? std::string_view{} : s.substr(first);
  };
  const auto sa = strip(a);
  const auto sb = strip(b);
  // Without leading zeros a longer digit string is the larger number and equal lengths compare as
  // text; "007" and "7" tie here and the last line puts "007" first.
  if (auto c = sa.size() <=> sb.size(); c != 0) return c;
  if (auto c = sa <=> sb; c != 0) return c;
  return a <=> b;
}

std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  const bool na = is_numeric(a);
  const bool nb = is_numeric(b);
  if (na && nb) return compare_numeric(a, b);
  // Numeric identifiers rank below alphanumeric ones, so "1" < "alpha".
  if (na != nb) return na ? std::strong_ordering::less : std::strong_ordering::greater;
  return a <=> b;
}

std::strong_ordering compare_identifiers(const std::vector<std::string>& a,
                                         const std::vector<std::string>& b) {
  const auto common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (auto c = compare_identifier(a[i], b[i]); c != 0) return c;
  }
  // When one list is a prefix of the other the shorter is less: "alpha" < "alpha.1".
  return a.size() <=> b.size();
}

void append_joined(std::string& out, const std::vector<std::string>& identifiers) {
  for (std::size_t i = 0; i < identifiers.size(); ++i) {
    if (i > 0) out += '.';
    out += identifiers[i];
  }
}

}  // namespace

Result<Version> Version::parse(std::string_view text) {
  return Parser(text).parse();
}

std::string Version::to_string() const {
  auto out = std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(patch);
  if (!pre_release.empty()) {
    out += '-';
    append_joined(out, pre_release);
  }
  if (!build.empty()) {
    out += '+';
    append_joined(out, build);
  }
  return out;
}

std::strong_ordering operator<=>(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release outranks its pre-releases.
  if (a.pre_release.empty() != b.pre_release.empty()) {
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  if (auto c = compare_identifiers(a.pre_release, b.pre_release); c != 0) return c;
  // Build metadata decides only when all else ties, so 1.0.0+a and 1.0.0+b are unequal and
  // ordered.
  return compare_identifiers(a.build, b.build);
}

}  // namespace shell
