#include "update_feed.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "shell/json_text.hpp"

namespace shell {
namespace {

using nlohmann::json;

constexpr std::string_view document_struct = "struct UpdateFeedDocument";
constexpr std::string_view entry_struct = "struct PlatformEntry";

std::unexpected<Error> missing_field(std::string_view name) {
  return fail(missing_field_text(name));
}

std::unexpected<Error> too_short(std::size_t length, std::string_view what, std::size_t wanted) {
  return fail(invalid_length_text(
      length, std::string(what) + " with " + std::to_string(wanted) + " elements"));
}

std::unexpected<Error> too_long(std::size_t length) {
  return fail(invalid_length_text(length, "fewer elements in array"));
}

const json* member(const json& object, std::string_view key) {
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

bool absent(const json* value) {
  return value == nullptr || value->is_null();
}

Result<std::string> string_value(const json& value) {
  if (!value.is_string()) return fail(invalid_type_text(value, "a string"));
  return value.get<std::string>();
}

Result<std::optional<std::string>> optional_string(const json* value) {
  if (absent(value)) return std::nullopt;
  return string_value(*value);
}

Result<std::string> url_value(const json& value) {
  if (!value.is_string()) return fail(invalid_type_text(value, "a URL string"));
  const auto& text = value.get_ref<const std::string&>();
  if (auto scheme = absolute_url_scheme(text); !scheme)
    return fail(invalid_value_text(value, scheme.error().text));
  return text;
}

Result<std::optional<std::string>> optional_url(const json* value) {
  if (absent(value)) return std::nullopt;
  return url_value(*value);
}

// Feeds tag releases "v1.2.3" as often as "1.2.3".
Result<Version> version_value(const json& value) {
  const auto text = SHELL_TRY(string_value(value));
  std::string_view bare = text;
  bare.remove_prefix(std::min(bare.find_first_not_of('v'), bare.size()));
  return Version::parse(bare);
}

Result<PlatformEntry> read_entry(const json& value) {
  PlatformEntry entry;
  if (value.is_array()) {
    if (value.empty()) return too_short(0, entry_struct, 2);
    auto url = SHELL_TRY(url_value(value[0]));
    if (value.size() < 2) return too_short(1, entry_struct, 2);
    auto signature = SHELL_TRY(string_value(value[1]));
    if (value.size() > 2) return too_long(value.size());
    return PlatformEntry{std::move(url), std::move(signature)};
  }
  if (!value.is_object()) return fail(invalid_type_text(value, entry_struct));
  const json* url = member(value, "url");
  const json* signature = member(value, "signature");
  if (url) entry.url = SHELL_TRY(url_value(*url));
  if (signature) entry.signature = SHELL_TRY(string_value(*signature));
  if (!url) return missing_field("url");
  if (!signature) return missing_field("signature");
  return entry;
}

Result<std::optional<PlatformTable>> optional_platforms(const json* value) {
  if (absent(value)) return std::nullopt;
  if (!value->is_object()) return fail(invalid_type_text(*value, "a map"));
  PlatformTable table;
  for (const auto& [target, entry] : value->items()) {
    table.emplace(target, SHELL_TRY(read_entry(entry)));
  }
  return table;
}

// The members as read, before the checks that look at more than one of them.
struct Members {
  Version version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::optional<PlatformTable> platforms;
  std::optional<std::string> url;
  std::optional<std::string> signature;
};

Result<Members> read_object(const json& document) {
  const json* version = member(document, "version");
  const json* name = member(document, "name");
  if (version && name) return fail("duplicate field `version`");
  if (!version) version = name;

  Members members;
  if (version) members.version = SHELL_TRY(version_value(*version));
  members.notes = SHELL_TRY(optional_string(member(document, "notes")));
  members.pub_date = SHELL_TRY(optional_string(member(document, "pub_date")));
  members.platforms = SHELL_TRY(optional_platforms(member(document, "platforms")));
  members.url = SHELL_TRY(optional_url(member(document, "url")));
  members.signature = SHELL_TRY(optional_string(member(document, "signature")));
  if (!version) return missing_field("version");
  return members;
}

// The same six members by position, every one of them present (null where not set).
Result<Members> read_array(const json& document) {
  constexpr std::size_t count = 6;
  std::size_t index = 0;
  const auto next = [&]() -> Result<const json*> {
    if (index >= document.size()) return too_short(index, document_struct, count);
    return &document[index++];
  };
  Members members;
  members.version = SHELL_TRY(version_value(*SHELL_TRY(next())));
  members.notes = SHELL_TRY(optional_string(SHELL_TRY(next())));
  members.pub_date = SHELL_TRY(optional_string(SHELL_TRY(next())));
  members.platforms = SHELL_TRY(optional_platforms(SHELL_TRY(next())));
  members.url = SHELL_TRY(optional_url(SHELL_TRY(next())));
  members.signature = SHELL_TRY(optional_string(SHELL_TRY(next())));
  if (document.size() > count) return too_long(document.size());
  return members;
}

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
    if (day < 1 || day > days_in_month(year, month))
      return fail("the day is out of range for the month");
    SHELL_TRY(literal("Tt", "date"));
    SHELL_TRY(clock("hour", "minute", true));
    if (!at_end() && text_[pos_] == '.') {
      ++pos_;
      const auto start = pos_;
      while (!at_end() && is_digit(text_[pos_])) ++pos_;
      if (pos_ == start) return fail("expected a digit after the decimal point");
    }
    if (at_end()) return fail("expected 'Z' or a numeric offset after the time");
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
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    return month == 2 && leap ? 29 : days[month - 1];
  }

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

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_scheme_char(char c) {
  return is_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

Result<void> check_host(std::string_view authority) {
  std::string_view port;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return fail("invalid IPv6 address");
    const auto address = authority.substr(1, close - 1);
    const bool valid =
        address.find(':') != std::string_view::npos &&
        std::ranges::all_of(address, [](char c) { return is_hex(c) || c == ':' || c == '.'; });
    const auto after = authority.substr(close + 1);
    if (!valid || (!after.empty() && after[0] != ':')) return fail("invalid IPv6 address");
    if (!after.empty()) port = after.substr(1);
  } else {
    const auto colon = authority.find(':');
    const auto host = authority.substr(0, colon);
    if (host.empty()) return fail("empty host");
    constexpr std::string_view forbidden = "#/:<>?@[\\]^|";
    if (std::ranges::any_of(host,
                            [&](char c) { return forbidden.find(c) != std::string_view::npos; }))
      return fail("invalid domain character");
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  unsigned long number = 0;
  for (const char c : port) {
    if (c < '0' || c > '9') return fail("invalid port number");
    number = number * 10 + static_cast<unsigned long>(c - '0');
    if (number > 65535) return fail("invalid port number");
  }
  return {};
}

}  // namespace

Result<void> check_rfc3339(std::string_view text) {
  return DateTimeReader(text).read();
}

Result<std::string> absolute_url_scheme(std::string_view text) {
  if (std::ranges::any_of(text, [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7f;
      }))
    return fail("URL contains a blank or a control character");
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(text[0]) ||
      !std::ranges::all_of(text.substr(0, colon), is_scheme_char))
    return fail("relative URL without a base");
  std::string scheme(text.substr(0, colon));
  std::ranges::transform(scheme, scheme.begin(),
                         [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
  // Only the network schemes must name a host; "file:", "mailto:" and the like need none.
  constexpr std::array<std::string_view, 5> network = {"http", "https", "ws", "wss", "ftp"};
  if (std::ranges::find(network, scheme) == network.end()) return scheme;
  auto rest = text.substr(colon + 1);
  rest.remove_prefix(std::min(rest.find_first_not_of("/\\"), rest.size()));
  auto authority = rest.substr(0, rest.find_first_of("/\\?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  SHELL_TRY(check_host(authority));
  return scheme;
}

Result<UpdateFeedDocument> read_update_feed(const nlohmann::json& document) {
  if (!document.is_object() && !document.is_array())
    return fail(invalid_type_text(document, document_struct));
  auto members = SHELL_TRY(document.is_object() ? read_object(document) : read_array(document));
  if (members.pub_date) {
    if (auto date = check_rfc3339(*members.pub_date); !date)
      return fail("invalid value for `pub_date`: " + date.error().text);
  }
  UpdateFeedDocument feed{std::move(members.version), std::move(members.notes),
                          std::move(members.pub_date), PlatformTable{}};
  if (members.platforms) {
    feed.downloads = std::move(*members.platforms);
    return feed;
  }
  if (!members.url) return fail("the `url` field was not set on the updater response");
  if (!members.signature) return fail("the `signature` field was not set on the updater response");
  feed.downloads = PlatformEntry{std::move(*members.url), std::move(*members.signature)};
  return feed;
}

std::vector<std::string> fallback_targets(std::string_view target,
                                          std::optional<std::string_view> installer_word) {
  std::vector<std::string> names;
  if (installer_word) names.push_back(std::string(target) + '-' + std::string(*installer_word));
  names.emplace_back(target);
  return names;
}

Result<TargetDownload> select_download(const UpdateFeedDocument& document,
                                       std::span<const std::string> targets) {
  if (const auto* any = std::get_if<PlatformEntry>(&document.downloads))
    return TargetDownload{targets.empty() ? std::string() : targets.back(), *any};
  const auto& table = std::get<PlatformTable>(document.downloads);
  for (const auto& target : targets) {
    if (const auto found = table.find(target); found != table.end())
      return TargetDownload{target, found->second};
  }
  std::string names = "[";
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (i > 0) names += ", ";
    names += quoted_text(targets[i]);
  }
  names += ']';
  return fail("None of the fallback platforms `" + names +
              "` were found in the response `platforms` object");
}

}  // namespace shell
