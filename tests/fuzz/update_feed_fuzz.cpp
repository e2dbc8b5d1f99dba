// Whatever an update feed sends goes through the JSON reader into the release reader. Reading
// must neither crash nor hand the updater a document it cannot act on.

#include <cstddef>
#include <cstdint>

#include "shell/json.hpp"
#include "update_feed.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto json = shell::parse_json({data, size});
  if (!json) {
    if (json.error().text.empty()) __builtin_trap();
    return 0;
  }
  const auto document = shell::read_update_feed(*json);
  if (!document) {
    if (document.error().text.empty()) __builtin_trap();
    return 0;
  }
  // The announced version is shown in its canonical text, which must read back the same.
  const auto reparsed = shell::Version::parse(document->version.to_string());
  if (!reparsed || *reparsed != document->version) __builtin_trap();
  if (document->pub_date && !shell::check_rfc3339(*document->pub_date)) __builtin_trap();
  const auto targets = shell::fallback_targets("windows-x86_64", "msi");
  const auto download = shell::select_download(*document, targets);
  if (download && !shell::absolute_url_scheme(download->entry.url)) __builtin_trap();
  return 0;
}
