/*
 * Reads an updater response, already parsed as JSON, into an UpdateFeedDocument, then picks the
 * download for the running target. The response is either an object with named members or an array
 * of six members by position; both paths fill Members, and read_update_feed then checks what spans
 * members: pub_date must be RFC 3339, and either a platforms table or both a top-level url and
 * signature must be present. Errors name the expected type, length or missing field, and the first
 * failing member stops the read.
 */
#include "update_feed.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "shell/json_text.hpp"

namespace shell {
namespace {

using nlohmann::json;

// Type names used in the error texts for the whole document and for one platform entry.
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
  // Every leading 'v' is dropped, so "v1.2.3" and "vv1.2.3" both parse as 1.2.3.
  bare.remove_prefix(std::min(bare.find_first_not_of('v'), bare.size()));
  return Version::parse(bare);
}

Result<PlatformEntry> read_entry(const json& value) {
  PlatformEntry entry;
  if (value.is_array()) {
    // The array form is exactly [url, signature], each element checked as it is reached: ["bad"]
    // reports the bad URL before the missing signature, and three elements fail with length 3.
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
  // Types are checked before presence, so a non-string signature is reported even when url is
  // missing; other keys are ignored.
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
  // "name" is accepted in place of "version", but not both at once.
  if (version && name) return fail("duplicate field `version`");
  if (!version) version = name;

  Members members;
  if (version) members.version = SHELL_TRY(version_value(*version));
  members.notes = SHELL_TRY(optional_string(member(document, "notes")));
  members.pub_date = SHELL_TRY(optional_string(member(document, "pub_date")));
  members.platforms = SHELL_TRY(optional_platforms(member(document, "platforms")));
  members.url = SHELL_TRY(optional_url(member(document, "url")));
  members.signature = SHELL_TRY(optional_string(member(document, "signature")));
  // Checked last, so a wrongly typed later member is reported before a missing version.
  if (!version) return missing_field("version");
  return members;
}

// The same six members by position, every one of them present (null where not set).
Result<Members> read_array(const json& document) {
  constexpr std::size_t count = 6;
  std::size_t index = 0;
  // Each call hands out the next element; running short reports how many there were, so a
  // four-element array fails on the fifth read with length 4 of 6.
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
  // Extra elements are noticed only once all six have been read without error.
  if (document.size() > count) return too_long(document.size());
  return members;
}

}  // namespace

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
  // A platforms table wins; top-level url and signature are then type-checked but not required.
  if (members.platforms) {
    feed.downloads = std::move(*members.platforms);
    return feed;
  }
  if (!members.url) return fail("the `url` field was not set on the updater response");
  if (!members.signature) return fail("the `signature` field was not set on the updater response");
  // Without a table, this one entry serves every target.
  feed.downloads = PlatformEntry{std::move(*members.url), std::move(*members.signature)};
  return feed;
}

std::vector<std::string> fallback_targets(std::string_view target,
                                          std::optional<std::string_view> installer_word) {
  std::vector<std::string> names;
  // Target "t" with word "w" yields ["t-w", "t"], the more specific name first.
  if (installer_word) names.push_back(std::string(target) + '-' + std::string(*installer_word));
  names.emplace_back(target);
  return names;
}

Result<TargetDownload> select_download(const UpdateFeedDocument& document,
                                       std::span<const std::string> targets) {
  // A single-entry feed matches whatever is asked; the reported target is the last name given, the
  // bare target when the list comes from fallback_targets, or empty for no names.
  if (const auto* any = std::get_if<PlatformEntry>(&document.downloads))
    return TargetDownload{targets.empty() ? std::string() : targets.back(), *any};
  const auto& table = std::get<PlatformTable>(document.downloads);
  // The first name found in the table wins, in the order of targets.
  for (const auto& target : targets) {
    if (const auto found = table.find(target); found != table.end())
      return TargetDownload{target, found->second};
  }
  // The error lists every name tried, each quoted.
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
