/*
 * Turns a parsed update-feed JSON document into an UpdateFeedDocument and picks the download for a
 * target. The document and each platform entry are described by JsonRecord tables of keys,
 * required and nullable members, and aliases. read_json_record walks these tables and calls a
 * per-member function that converts and assigns each value. Members are gathered first.
 * read_update_feed then checks pub_date and settles the downloads, either as the platforms table
 * or as the top-level url and signature pair, which select_download later searches.
 */
#include "update_feed.hpp"

#include <algorithm>

#include "shell/json_record.hpp"

namespace shell {
namespace {

using nlohmann::json;

// Declaration order, which is also the order of the values when a document comes as an array.
enum DocumentMember : std::size_t { kVersion, kNotes, kPubDate, kPlatforms, kUrl, kSignature };
constexpr std::string_view document_keys[] = {"version",   "notes", "pub_date",
                                              "platforms", "url",   "signature"};
// Version is the one member listed as required; the other five are listed as nullable.
constexpr std::size_t document_required[] = {kVersion};
constexpr std::size_t document_nullable[] = {kNotes, kPubDate, kPlatforms, kUrl, kSignature};
// The alias maps the key "name" to the version member.
constexpr JsonRecord::Alias document_aliases[] = {{"name", kVersion}};
constexpr JsonRecord document_record{.name = "struct UpdateFeedDocument",
                                     .keys = document_keys,
                                     .array_minimum = std::size(document_keys),
                                     .required = document_required,
                                     .nullable = document_nullable,
                                     .aliases = document_aliases};
constexpr std::string_view entry_keys[] = {"url", "signature"};
// Indices into entry_keys, so both url and signature are required. read_entry treats member 0 as
// url and any other member as signature.
constexpr std::size_t entry_required[] = {0, 1};
constexpr JsonRecord entry_record{.name = "struct PlatformEntry",
                                  .keys = entry_keys,
                                  .array_minimum = std::size(entry_keys),
                                  .required = entry_required};

Result<std::string> string_value(const json& value, std::string_view expected = "a string") {
  if (!value.is_string()) return fail(invalid_type_text(value, expected));
  return value.get<std::string>();
}

Result<std::string> url_value(const json& value) {
  auto text = SHELL_TRY(string_value(value, "a URL string"));
  if (auto scheme = absolute_url_scheme(text); !scheme)
    return fail(invalid_value_text(value, scheme.error().text));
  return text;
}

// Feeds tag releases "v1.2.3" as often as "1.2.3".
Result<Version> version_value(const json& value) {
  const auto text = SHELL_TRY(string_value(value));
  std::string_view bare = text;
  // Strips every leading 'v', not just one, so "vv1.2.3" parses as "1.2.3". An all-'v' string
  // leaves an empty view, because find_first_not_of gives npos and min clamps it to the size.
  bare.remove_prefix(std::min(bare.find_first_not_of('v'), bare.size()));
  return Version::parse(bare);
}

Result<PlatformEntry> read_entry(const json& value) {
  return read_json_record<PlatformEntry>(
      ParsedRecord(value), entry_record,
      [](PlatformEntry& read, std::size_t member, const json* given) {
        if (member == 0) return assign_member(read.url, url_value(*given));
        return assign_member(read.signature, string_value(*given));
      });
}

Result<PlatformTable> platform_table(const json& value) {
  if (!value.is_object()) return fail(invalid_type_text(value, "a map"));
  PlatformTable table;
  // One entry that fails to read fails the whole table, with that entry's error.
  for (const auto& [target, entry] : value.items())
    table.emplace(target, SHELL_TRY(read_entry(entry)));
  return table;
}

// The members as read, before the checks that look at more than one of them.
struct Members {
  UpdateFeedDocument feed;
  std::optional<PlatformTable> platforms;
  std::optional<std::string> url;
  std::optional<std::string> signature;
};

Result<void> read_member(Members& members, std::size_t member, const json* value) {
  if (member == kVersion) return assign_member(members.feed.version, version_value(*value));
  if (member == kPlatforms) return assign_member(members.platforms, platform_table(*value));
  if (member == kUrl) return assign_member(members.url, url_value(*value));
  // The members left after the three above are notes, pub_date and signature, all read as plain
  // strings.
  auto& text = member == kNotes     ? members.feed.notes
               : member == kPubDate ? members.feed.pub_date
                                    : members.signature;
  return assign_member(text, string_value(*value));
}

}  // namespace

Result<UpdateFeedDocument> read_update_feed(const nlohmann::json& document) {
  auto members =
      SHELL_TRY(read_json_record<Members>(ParsedRecord(document), document_record, read_member));
  auto& feed = members.feed;
  // pub_date is only checked, not converted; the document keeps the text as sent.
  if (feed.pub_date) {
    if (auto date = check_rfc3339(*feed.pub_date); !date)
      return fail("invalid value for `pub_date`: " + date.error().text);
  }
  // A platforms table takes precedence: any top-level url and signature are then ignored.
  if (members.platforms) {
    feed.downloads = std::move(*members.platforms);
    return std::move(feed);
  }
  // Without platforms, both top-level fields must be present, and url is reported first when both
  // are missing.
  if (!members.url) return fail("the `url` field was not set on the updater response");
  if (!members.signature) return fail("the `signature` field was not set on the updater response");
  feed.downloads = PlatformEntry{std::move(*members.url), std::move(*members.signature)};
  return std::move(feed);
}

std::vector<std::string> fallback_targets(std::string_view target,
                                          std::optional<std::string_view> installer_word) {
  std::vector<std::string> names;
  // For target "windows-x86_64" and word "msi", the result is ["windows-x86_64-msi",
  // "windows-x86_64"].
  if (installer_word) names.push_back(std::string(target) + '-' + std::string(*installer_word));
  names.emplace_back(target);
  return names;
}

Result<TargetDownload> select_download(const UpdateFeedDocument& document,
                                       std::span<const std::string> targets) {
  // The single download is named after the last target, or is left unnamed when targets is empty.
  if (const auto* any = std::get_if<PlatformEntry>(&document.downloads))
    return TargetDownload{targets.empty() ? std::string() : targets.back(), *any};
  const auto& table = std::get<PlatformTable>(document.downloads);
  // Targets are tried in order, so the installer-specific name beats the bare one when both exist.
  for (const auto& target : targets) {
    if (const auto found = table.find(target); found != table.end())
      return TargetDownload{target, found->second};
  }
  std::string names;
  // The error lists every name tried; with no targets the list is empty and the lookup always
  // fails.
  for (const auto& target : targets) names += (names.empty() ? "" : ", ") + quoted_text(target);
  return fail("None of the fallback platforms `[" + names +
              "]` were found in the response `platforms` object");
}

}  // namespace shell
