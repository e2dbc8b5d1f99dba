/*
 * Serves the embedded frontend assets for a requested path. serve_embedded_asset strips the query
 * and fragment, percent-decodes the path, then tries a fixed sequence of keys until the asset
 * reader returns bytes. The content type comes from the leading bytes, then from the key's
 * extension. For HTML it adds a Content-Security-Policy header, built from the configured policy
 * plus the reader's hashes for that key. The detail helpers do the key normalisation, the type
 * sniffing and the header assembly.
 */
#include "shell/asset_serving.hpp"

#include <algorithm>
#include <array>

#include "asset_serving_detail.hpp"
#include "shell/text.hpp"
#include "shell/url.hpp"

namespace shell {
namespace detail {
namespace {

using namespace std::literals;

// The magic is compared byte by byte after masking the input byte.
struct Signature {
  std::string_view magic;
  std::string_view mask;  // empty: every byte must match
  std::string_view content_type;
};

// Checked in order and the first match wins. A zero byte in a mask makes that position match any
// input byte, because the masked value 0 equals the zero in the magic there.
constexpr std::array signatures{
    Signature{"\x89PNG\r\n\x1A\n"sv, {}, "image/png"},
    Signature{"\xFF\xD8\xFF"sv, {}, "image/jpeg"},
    Signature{"GIF87a"sv, {}, "image/gif"},
    Signature{"GIF89a"sv, {}, "image/gif"},
    Signature{"RIFF\0\0\0\0WEBPVP"sv, "\xFF\xFF\xFF\xFF\0\0\0\0\xFF\xFF\xFF\xFF\xFF\xFF"sv,
              "image/webp"},
    Signature{"\0\0\1\0"sv, {}, "image/x-icon"},
};

bool matches(const Signature& signature, std::span<const std::uint8_t> bytes) {
  // Input shorter than the magic never matches.
  if (bytes.size() < signature.magic.size()) return false;
  for (std::size_t i = 0; i < signature.magic.size(); ++i) {
    const auto mask = signature.mask.empty() ? 0xFF : static_cast<unsigned char>(signature.mask[i]);
    if ((bytes[i] & mask) != static_cast<unsigned char>(signature.magic[i])) return false;
  }
  return true;
}

struct Extension {
  std::string_view extension;
  std::string_view content_type;
};

// Extensions must match exactly, so "HTML" or "Js" falls through to the fallback type.
constexpr std::array extensions{
    Extension{"html", "text/html"},     Extension{"css", "text/css"},
    Extension{"js", "text/javascript"}, Extension{"json", "application/json"},
    Extension{"svg", "image/svg+xml"},  Extension{"png", "image/png"},
};

constexpr std::string_view fallback_content_type = "application/octet-stream";

std::string_view extension_of(std::string_view key) {
  // With no '/', rfind gives npos and npos + 1 wraps to 0, so the whole key is the name. Example:
  // "/app/main.js" gives "js", "/a.b/README" gives "" because only the last segment is looked at.
  const auto name = key.substr(key.rfind('/') + 1);
  const auto dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
}

constexpr std::string_view csp_whitespace = " \t\n\f\r";

// Splits at CSP's ASCII whitespace, dropping empty pieces.
std::vector<std::string> split_tokens(std::string_view text) {
  std::vector<std::string> tokens;
  std::size_t pos = 0;
  // Example: " a\tb  " gives "a" and "b".
  while ((pos = text.find_first_not_of(csp_whitespace, pos)) != std::string_view::npos) {
    const auto end = std::min(text.find_first_of(csp_whitespace, pos), text.size());
    tokens.emplace_back(text.substr(pos, end - pos));
    pos = end;
  }
  return tokens;
}

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

}  // namespace

std::string asset_key_for(std::string_view path) {
  std::string key;
  std::size_t pos = 0;
  // Runs while pos <= size, so the segment after the last separator is read too. Both '/' and '\\'
  // separate; empty and "." segments are dropped, while ".." is kept as it stands. Example:
  // "css\\./site.css" gives "/css/site.css"; an empty path gives "/".
  while (pos <= path.size()) {
    const auto end = std::min(path.find_first_of("/\\", pos), path.size());
    const auto segment = path.substr(pos, end - pos);
    if (!segment.empty() && segment != ".") {
      key += '/';
      key += segment;
    }
    pos = end + 1;
  }
  return key.empty() ? "/" : key;
}

std::string_view content_type_for(std::span<const std::uint8_t> bytes, std::string_view key) {
  // Sniffing comes first, so PNG bytes stored under a ".js" key are served as image/png.
  for (const auto& signature : signatures) {
    if (matches(signature, bytes)) return signature.content_type;
  }
  const auto extension = extension_of(key);
  for (const auto& known : extensions) {
    if (known.extension == extension) return known.content_type;
  }
  return fallback_content_type;
}

std::string build_csp_header(std::string_view policy, std::span<const ScriptHashSource> sources) {
  std::vector<Directive> directives;
  std::size_t pos = 0;
  // Each ';'-separated piece becomes a directive named by its first token; pieces with only
  // whitespace are dropped. Example: "default-src 'self'; script-src 'self'" plus one script hash
  // h gives "default-src 'self'; script-src 'self' h".
  while (pos <= policy.size()) {
    const auto end = std::min(policy.find(';', pos), policy.size());
    auto tokens = split_tokens(policy.substr(pos, end - pos));
    if (!tokens.empty()) {
      Directive directive{std::move(tokens.front()), {}};
      directive.sources.assign(std::make_move_iterator(tokens.begin() + 1),
                               std::make_move_iterator(tokens.end()));
      directives.push_back(std::move(directive));
    }
    pos = end + 1;
  }

  for (const auto& source : sources) {
    const auto name =
        source.kind == ScriptHashSource::Kind::script ? "script-src"sv : "style-src"sv;
    // A browser honours only the first of repeated directives, so that is the one to extend.
    auto directive = std::ranges::find_if(
        directives, [name](const Directive& d) { return iequals(d.name, name); });
    if (directive == directives.end()) {
      directives.push_back({std::string(name), {}});
      directive = directives.end() - 1;
    }
    directive->sources.emplace_back(source.source);
  }

  std::string header;
  for (const auto& directive : directives) {
    if (!header.empty()) header += "; ";
    header += directive.name;
    for (const auto& source : directive.sources) {
      header += ' ';
      header += source;
    }
  }
  return header;
}

}  // namespace detail

ServedAsset serve_embedded_asset(std::string_view path, const AssetReader& assets,
                                 const std::optional<std::string>& policy,
                                 const std::function<void(std::string_view)>& debug) {
  // Query and fragment are cut before decoding, so an encoded "%3F" stays part of the file name.
  path = path.substr(0, path.find_first_of("?#"));
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string request = percent_decode_lossy(path);
  if (request.empty()) {
    request = "index.html";
  } else if (request.starts_with('/')) {
    request.erase(0, 1);
  }

  // The last try lets the frontend's router handle paths that are not files.
  const std::array<std::string, 4> tries{request, request + ".html", request + "/index.html",
                                         "index.html"};
  std::string key;
  std::optional<std::vector<std::uint8_t>> bytes;
  // Example: "about" tries "about", "about.html", "about/index.html" and "index.html", stopping at
  // the first the reader has. When none exists, key is left as "/index.html" with no bytes.
  for (std::size_t i = 0; i < tries.size() && !bytes; ++i) {
    if (i > 0 && debug) {
      debug("asset \"" + request + "\" not found; trying \"" + tries[i] + "\"");
    }
    key = detail::asset_key_for(tries[i]);
    bytes = assets.get_asset(key);
  }

  ServedAsset served;
  // A missing asset is served with empty bytes; since key then ends in ".html", it gets text/html
  // and, when a policy is configured, a CSP header.
  if (bytes) served.bytes = std::move(*bytes);
  served.content_type = detail::content_type_for(served.bytes, key);
  // The test is case-sensitive, so a ".HTML" key gets no header.
  if (policy && key.ends_with(".html")) {
    served.content_security_policy =
        detail::build_csp_header(*policy, assets.script_hashes_for(key));
  }
  return served;
}

}  // namespace shell
