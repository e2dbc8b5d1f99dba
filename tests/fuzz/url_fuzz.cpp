// Whatever URL the web view reports and whatever query a page puts on the sentinel, the only thing
// that reaches the default browser is a clean web URL: "http://" or "https://" in lower case, no
// control character, a host that is a domain or a bracketed IPv6 address and at most a port after
// it. The handler cancels every sentinel navigation and lets every other one go, and what it opens
// is the first "u" value of the query. The reader splits a URL into parts that give its text back.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "main/navigation.hpp"
#include "rule_check.hpp"
#include "shell/plugins/opener.hpp"
#include "shell/url.hpp"

namespace {

// What the handler asked the default browser to open, since the last navigation offered.
std::vector<std::string> opened;

}  // namespace

// The opener and its lookup as the handler reaches them, with nothing launched: the harness links
// these in place of the shell's.
namespace shell {

Result<void> OpenerState::open_external_url(std::string_view url) const {
  opened.emplace_back(url);
  return {};
}

std::shared_ptr<void> AppHandle::require_erased(std::type_index type) const {
  fuzz::check(type == typeid(OpenerState), "the handler reaches nothing but the opener");
  static const auto opener = std::make_shared<OpenerState>();
  return opener;
}

}  // namespace shell

namespace {

using namespace std::literals;

constexpr std::string_view sentinel_path = "/__ext_open__";

bool is_lower_alpha(char c) {
  return c >= 'a' && c <= 'z';
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

bool has_upper_ascii(std::string_view text) {
  return std::ranges::any_of(text, [](char c) { return c >= 'A' && c <= 'Z'; });
}

bool equals_ignoring_case(std::string_view written, std::string_view lower_case) {
  return written.size() == lower_case.size() &&
         std::ranges::equal(written, lower_case, {}, lower, lower);
}

// A scheme as URLs write one: a letter, then letters, digits, "+", "-" and ".".
bool is_scheme(std::string_view text) {
  if (text.empty() || !is_lower_alpha(lower(text[0]))) return false;
  return std::ranges::all_of(text, [](char c) {
    return is_lower_alpha(lower(c)) || is_digit(c) || c == '+' || c == '-' || c == '.';
  });
}

// Nothing, or ":" with nothing or decimal digits up to 65535 after it.
bool is_port_suffix(std::string_view text, std::optional<std::uint16_t>* value = nullptr) {
  if (text.empty() || text == ":") return true;
  if (text[0] != ':' || !std::ranges::all_of(text.substr(1), is_digit)) return false;
  std::uint32_t number = 0;
  for (const char c : text.substr(1)) {
    number = number * 10 + static_cast<std::uint32_t>(c - '0');
    if (number > 65535) return false;
  }
  if (value) *value = static_cast<std::uint16_t>(number);
  return true;
}

// C0 controls, DEL, and the C1 controls as UTF-8 writes them (C2 80 to C2 9F).
bool has_control(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) return true;
    if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

// Read the way a browser reads a web URL's authority: it ends at the first "/", "\", "?" or "#",
// and the host follows the last "@".
bool is_clean_web_url(std::string_view url) {
  std::string_view rest;
  if (url.starts_with("https://")) {
    rest = url.substr(8);
  } else if (url.starts_with("http://")) {
    rest = url.substr(7);
  } else {
    return false;
  }
  if (has_control(url)) return false;
  auto authority = rest.substr(0, rest.find_first_of("/\\?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return false;
    const auto address = authority.substr(1, close - 1);
    const bool ipv6 =
        address.find(':') != std::string_view::npos && std::ranges::all_of(address, [](char c) {
          return is_digit(c) || (lower(c) >= 'a' && lower(c) <= 'f') || c == ':' || c == '.';
        });
    return ipv6 && is_port_suffix(authority.substr(close + 1));
  }
  const auto colon = authority.find(':');
  const auto domain = authority.substr(0, colon);
  // The URL Standard's forbidden domain code points that a control check leaves.
  if (domain.empty() || domain.find_first_of(" #%/:<>?@[\\]^|") != std::string_view::npos)
    return false;
  return is_port_suffix(colon == std::string_view::npos ? ""sv : authority.substr(colon));
}

// A form value's bytes: "+" a blank, "%" with two hex digits the byte they write.
std::string form_bytes(std::string_view text) {
  const auto hex = [](char c) {
    if (is_digit(c)) return c - '0';
    if (lower(c) >= 'a' && lower(c) <= 'f') return lower(c) - 'a' + 10;
    return -1;
  };
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      bytes += text[i] == '+' ? ' ' : text[i];
    }
  }
  return bytes;
}

// The value of the first "&"-separated piece whose name reads "u", as written.
std::optional<std::string_view> first_u_value(std::string_view query) {
  std::size_t start = 0;
  while (start <= query.size()) {
    const auto end = std::min(query.find('&', start), query.size());
    const auto piece = query.substr(start, end - start);
    const auto equals = piece.find('=');
    const auto name = piece.substr(0, equals);
    if (name == "u" || name == "%75")
      return equals == std::string_view::npos ? ""sv : piece.substr(equals + 1);
    start = end + 1;
  }
  return std::nullopt;
}

void check_reading(std::string_view text, const std::optional<shell::Url>& url) {
  const auto colon = text.find(':');
  const bool has_scheme = colon != std::string_view::npos && is_scheme(text.substr(0, colon));
  const auto without_fragment = text.substr(0, text.find('#'));
  if (!url) {
    fuzz::check(!has_scheme || without_fragment.substr(colon + 1).starts_with("//"),
                "a URL with a scheme and no authority is read");
    return;
  }
  fuzz::check(url->text == text, "a URL keeps its text");
  fuzz::check(has_scheme && equals_ignoring_case(text.substr(0, colon), url->scheme),
              "the scheme is the text before the first colon, in lower case");
  fuzz::check(!has_upper_ascii(url->host), "the host is in lower case");
  fuzz::check(url->path.find('#') == std::string::npos &&
                  url->query.value_or("").find('#') == std::string::npos,
              "the fragment is dropped");

  // scheme ":" ["//" [userinfo "@"] host [":" [port]]] path ["?" query]
  std::string tail = url->path;
  if (url->query) tail += "?" + *url->query;
  const auto after_scheme = without_fragment.substr(colon + 1);
  fuzz::check(after_scheme.ends_with(tail), "path and query end the URL as written");
  const auto authority_part = after_scheme.substr(0, after_scheme.size() - tail.size());
  if (authority_part.empty()) {
    fuzz::check(url->host.empty() && !url->port, "no authority, no host and no port");
    return;
  }
  fuzz::check(authority_part.starts_with("//") &&
                  (tail.empty() || tail.starts_with('/') || tail.starts_with('?')),
              "an authority follows \"//\" and ends at the path or the query");
  auto authority = authority_part.substr(2);
  fuzz::check(authority.find_first_of("/?") == std::string_view::npos,
              "the authority holds no path or query");
  if (const auto at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  fuzz::check(equals_ignoring_case(authority.substr(0, url->host.size()), url->host),
              "the host is written after the user information");
  std::optional<std::uint16_t> port;
  fuzz::check(is_port_suffix(authority.substr(url->host.size()), &port) && port == url->port,
              "nothing but the port follows the host");
}

void check_handler(const shell::Url& url) {
  static const shell::AppHandle app(nullptr);
  opened.clear();
  const bool proceeds = kavro::handle_navigation(app, url);
  const bool sentinel = url.path == sentinel_path;
  fuzz::check(proceeds != sentinel, "a sentinel is cancelled and every other navigation proceeds");
  fuzz::check(opened.size() <= (sentinel ? 1u : 0u), "only a sentinel opens, one URL at most");
  if (!sentinel) return;

  const std::string query = url.query.value_or("");
  const auto value = first_u_value(query);
  const auto bytes = value ? std::optional(form_bytes(*value)) : std::nullopt;
  if (opened.empty()) {
    fuzz::check(!bytes || !fuzz::is_well_formed_utf8(*bytes) || !shell::launchable(*bytes),
                "a launchable first \"u\" value is opened");
    return;
  }
  fuzz::check(is_clean_web_url(opened[0]), "only a clean http or https URL is opened");
  fuzz::check(fuzz::is_well_formed_utf8(opened[0]), "what is opened is UTF-8");
  fuzz::check(bytes.has_value(), "only a \"u\" value is opened");
  if (fuzz::is_well_formed_utf8(*bytes))
    fuzz::check(opened[0] == *bytes, "what is opened is the first \"u\" value");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto url = shell::parse_url(text);
  check_reading(text, url);
  if (url) check_handler(*url);

  // A page chooses the sentinel's query freely; the web view's own writing of it does not
  // matter to the handler.
  shell::Url sentinel;
  sentinel.scheme = "https";
  sentinel.host = "kavro.ir";
  sentinel.path = sentinel_path;
  sentinel.query = text;
  check_handler(sentinel);

  if (shell::launchable(text))
    fuzz::check(is_clean_web_url(text), "only a clean http or https URL is launchable");
  return 0;
}
