#pragma once

// The release document that an update feed serves, read strictly: whatever the feed sends,
// the updater only ever acts on a document that passed every check here. Kept free of the
// rest of the shell so that it can be fuzzed on its own.

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "rfc3339.hpp"
#include "shell/error.hpp"
#include "shell/url.hpp"
#include "shell/version.hpp"

namespace shell {

struct PlatformEntry {
  std::string url;
  std::string signature;
};

// Target name ("windows-x86_64") to its download.
using PlatformTable = std::map<std::string, PlatformEntry, std::less<>>;

struct UpdateFeedDocument {
  Version version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // as sent, known to be RFC 3339
  // One download per target when the document has "platforms", else one for every target.
  std::variant<PlatformTable, PlatformEntry> downloads;
};

Result<UpdateFeedDocument> read_update_feed(const nlohmann::json& document);

// The names looked up in "platforms", most specific first: with the installer kind's word
// "TARGET-WORD", then "TARGET".
std::vector<std::string> fallback_targets(std::string_view target,
                                          std::optional<std::string_view> installer_word);

struct TargetDownload {
  std::string target;
  PlatformEntry entry;
};

// The first of `targets` found in "platforms"; a document without "platforms" serves every
// target with its one download, named by the last (plainest) target.
Result<TargetDownload> select_download(const UpdateFeedDocument& document,
                                       std::span<const std::string> targets);

}  // namespace shell
