/*
 * Reads the updater's settings and asks the configured feed endpoints for a newer release. The
 * plugin's initialize validates the settings into an UpdaterState. obtain_updater combines that
 * state with the package version into an Updater, which shares an immutable Config with its
 * queries. A query tries the endpoints in order with one HTTP client and fills template values
 * into each URL. It stops at the first usable release or at a 204, then picks this platform's
 * download and reports an update only when the release is newer than the current version.
 */
#include "shell/plugins/updater.hpp"

#include <algorithm>
#include <array>
#include <asio/this_coro.hpp>
#include <utility>

#include "platform.hpp"
#include "shell/app.hpp"
#include "shell/constants.hpp"
#include "shell/http.hpp"
#include "shell/json.hpp"
#include "shell/json_text.hpp"
#include "shell/log.hpp"
#include "shell/plugins/plugins.hpp"
#include "shell/text.hpp"
#include "update_feed.hpp"
#include "updater_settings.hpp"

namespace shell {

// Held as const through a shared pointer by the Updater and by every query in flight.
struct Updater::Config {
  UpdaterSettings settings;
  Version current_version;
};

namespace {

using nlohmann::json;

enum class InstallerKind { unrecognised, msi, nsis };

// The installer this build ships in: it picks the most specific download in "platforms".
constexpr InstallerKind installer_kind = InstallerKind::msi;

// An unrecognised kind yields none, so fallback_targets tries only the bare target and endpoint
// URLs get "unknown" for bundle_type.
constexpr std::optional<std::string_view> installer_word(InstallerKind kind) {
  switch (kind) {
    case InstallerKind::msi:
      return "msi";
    case InstallerKind::nsis:
      return "nsis";
    case InstallerKind::unrecognised:
      break;
  }
  return std::nullopt;
}

constexpr std::string_view accept_json = "Accept: application/json";
constexpr std::string_view no_release_text = "Could not fetch a valid release JSON from the remote";

std::shared_ptr<spdlog::logger> updater_log() {
  return logger("shell::updater");
}

// Our own name, so that the feed's logs tell the updater from the desktop's page requests.
std::string user_agent() {
  // Spaces become hyphens and letters go through ascii_lower, followed by "-updater/" and the
  // framework version.
  std::string name;
  for (const char c : framework_name) {
    name += c == ' ' ? '-' : ascii_lower(c);
  }
  return name + "-updater/" + std::string(framework_version);
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a value that contains the placeholder is not
  // expanded again and the loop always ends.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

std::string endpoint_url(std::string url, const std::string& current_version) {
  // Each placeholder is replaced both in its plain {{name}} form and in its percent-encoded
  // %7B%7Bname%7D%7D form. Values are inserted as they are, without encoding.
  const std::array<std::pair<std::string_view, std::string_view>, 4> values{{
      {"current_version", current_version},
      {"target", platform::update_target().os},
      {"arch", platform::update_target().arch},
      {"bundle_type", installer_word(installer_kind).value_or("unknown")},
  }};
  for (const auto& [name, value] : values) {
    replace_all(url, "{{" + std::string(name) + "}}", value);
    replace_all(url, "%7B%7B" + std::string(name) + "%7D%7D", value);
  }
  return url;
}

Result<json> parse_body(const std::vector<std::uint8_t>& body) {
  auto document = parse_json(body);
  if (!document) return fail("error decoding response body: " + document.error().display());
  return std::move(*document);
}

const json* member(const json& object, std::string_view key) {
  const auto found = object.find(key);
  // A member given as JSON null counts as absent, so "pubkey": null leaves the pubkey unset.
  return found == object.end() || found->is_null() ? nullptr : &*found;
}

std::unexpected<Error> invalid_setting(std::string_view key, const json& value,
                                       std::string_view expected) {
  return fail("invalid updater setting `" + std::string(key) +
              "`: " + invalid_type_text(value, expected));
}

// A switch may be spelt either way, but not both at once.
Result<bool> read_switch(const json& settings, std::string_view camel, std::string_view hyphen) {
  const json* first = member(settings, camel);
  const json* second = member(settings, hyphen);
  // Both spellings present is an error even when they agree. A type error names whichever spelling
  // was used.
  if (first && second)
    return fail("duplicate updater setting `" + std::string(camel) + "` (also given as `" +
                std::string(hyphen) + "`)");
  const json* value = first ? first : second;
  if (!value) return false;
  if (!value->is_boolean()) return invalid_setting(first ? camel : hyphen, *value, "a boolean");
  return value->get<bool>();
}

class UpdaterPlugin final : public Plugin {
 public:
  std::string_view name() const override { return plugin_name::updater; }
  Result<void> initialize(const AppHandle& app, const nlohmann::json& settings) override {
    app.manage(
        std::make_shared<UpdaterState>(UpdaterState{SHELL_TRY(read_updater_settings(settings))}));
    return {};
  }
};

}  // namespace

Result<UpdaterSettings> read_updater_settings(const nlohmann::json& settings) {
  UpdaterSettings out;
  // Null settings give default-constructed settings with no endpoints.
  if (settings.is_null()) return out;
  if (!settings.is_object())
    return fail("invalid updater settings: " + invalid_type_text(settings, "a map"));

  // Schemes are collected for the https check, which can run only after the switches are read.
  std::vector<std::string> schemes;
  if (const json* endpoints = member(settings, "endpoints")) {
    if (!endpoints->is_array()) return invalid_setting("endpoints", *endpoints, "a sequence");
    for (const auto& endpoint : *endpoints) {
      if (!endpoint.is_string()) return invalid_setting("endpoints", endpoint, "a URL string");
      const auto& url = endpoint.get_ref<const std::string&>();
      auto scheme = absolute_url_scheme(url);
      // Every endpoint must be an absolute URL, and the first one that is not stops the read.
      if (!scheme) return fail("invalid updater endpoint `" + url + "`: " + scheme.error().text);
      out.endpoints.push_back(url);
      schemes.push_back(std::move(*scheme));
    }
  }
  if (const json* pubkey = member(settings, "pubkey")) {
    if (!pubkey->is_string()) return invalid_setting("pubkey", *pubkey, "a string");
    out.pubkey = pubkey->get<std::string>();
  }
  if (const json* windows = member(settings, "windows")) {
    if (!windows->is_object()) return invalid_setting("windows", *windows, "a map");
    out.windows = *windows;
  }

  struct Switch {
    std::string_view camel;
    std::string_view hyphen;
    // A pointer to member lets one loop fill each switch's field.
    bool UpdaterSettings::*field;
  };
  constexpr std::array<Switch, 3> switches{{
      {"dangerousInsecureTransportProtocol", "dangerous-insecure-transport-protocol",
       &UpdaterSettings::dangerous_insecure_transport_protocol},
      {"dangerousAcceptInvalidCerts", "dangerous-accept-invalid-certs",
       &UpdaterSettings::dangerous_accept_invalid_certs},
      {"dangerousAcceptInvalidHostnames", "dangerous-accept-invalid-hostnames",
       &UpdaterSettings::dangerous_accept_invalid_hostnames},
  }};
  for (const auto& [camel, hyphen, field] : switches) {
    out.*field = SHELL_TRY(read_switch(settings, camel, hyphen));
  }

  // Any endpoint whose scheme is not "https" (for example "http") fails unless the
  // insecure-transport switch is on. An empty endpoint list passes here and is refused by
  // Updater::create.
  if (!out.dangerous_insecure_transport_protocol &&
      std::ranges::any_of(schemes, [](const std::string& scheme) { return scheme != "https"; }))
    return fail("The configured updater endpoint must use a secure protocol like `https`.");
  return out;
}

Result<Updater> Updater::create(UpdaterSettings settings, Version current_version) {
  // Settings without endpoints still load; they only fail when an updater is created.
  if (settings.endpoints.empty()) return fail("Updater does not have any endpoints set.");
  return Updater(
      std::make_shared<const Config>(Config{std::move(settings), std::move(current_version)}));
}

asio::awaitable<Result<std::optional<AvailableUpdate>>> Updater::query_update_feed() const {
  return query(config_);
}

// Holds the configuration by its own reference, so the updater may go before the query ends.
asio::awaitable<Result<std::optional<AvailableUpdate>>> Updater::query(
    std::shared_ptr<const Config> config) {
  const auto log = updater_log();
  HttpClientOptions options;
  options.user_agent = user_agent();
  options.accept_invalid_certs = config->settings.dangerous_accept_invalid_certs;
  options.accept_invalid_hostnames = config->settings.dangerous_accept_invalid_hostnames;
  auto client = HttpClient::build(std::move(options));
  // A client that cannot be built ends the query before any endpoint is asked.
  if (!client) co_return std::unexpected(client.error());

  const auto current_version = config->current_version.to_string();
  // Holds the latest transport or document error. For example, if A fails to connect and B answers
  // 500, the result is A's error; if every endpoint answers non-2xx, the result is
  // no_release_text.
  std::optional<Error> remembered;
  std::optional<std::pair<UpdateFeedDocument, json>> release;
  for (const auto& endpoint : config->settings.endpoints) {
    const auto url = endpoint_url(endpoint, current_version);
    std::vector<std::string> headers{std::string(accept_json)};
    auto response = co_await client->get(url, std::move(headers));
    if (!response) {
      log->debug("update request to {} failed: {}", url, response.error().text);
      // Abandoned by the caller: asking the next endpoint would only be cancelled too.
      if ((co_await asio::this_coro::cancellation_state).cancelled() !=
          asio::cancellation_type::none)
        co_return std::unexpected(std::move(response.error()));
      remembered = std::move(response.error());
      continue;
    }
    // A non-2xx status moves on without recording anything, so an earlier error still stands.
    if (response->status < 200 || response->status > 299) {
      log->debug("update endpoint {} answered with status {}", url, response->status);
      continue;
    }
    // A 204 ends the whole query with no update, even when an earlier endpoint failed.
    if (response->status == 204) {
      log->debug("update endpoint {} has no update", url);
      co_return std::nullopt;
    }
    // Body and JSON errors end the query at once, whereas a document that fails the feed checks
    // moves on to the next endpoint.
    if (!response->body) co_return std::unexpected(response->body.error());
    auto body = parse_body(*response->body);
    if (!body) co_return std::unexpected(body.error());
    auto document = read_update_feed(*body);
    if (!document) {
      log->debug("update endpoint {} sent an unusable release: {}", url, document.error().text);
      remembered = std::move(document.error());
      continue;
    }
    // A usable release discards errors from earlier endpoints.
    remembered.reset();
    release.emplace(std::move(*document), std::move(*body));
    break;
  }
  if (remembered) co_return std::unexpected(std::move(*remembered));
  if (!release) co_return fail(std::string(no_release_text));

  auto& [document, raw] = *release;
  const auto target = platform::update_target();
  // For example, os "windows" and arch "x86_64" with the msi build try "windows-x86_64-msi", then
  // "windows-x86_64".
  const auto targets = fallback_targets(std::string(target.os) + '-' + std::string(target.arch),
                                        installer_word(installer_kind));
  // The download is chosen before the versions are compared, so a feed without this platform fails
  // even when its release is not newer.
  auto download = select_download(document, targets);
  if (!download) co_return std::unexpected(download.error());
  // An equal or older release gives no update, as decided by Version's ordering.
  if (document.version <= config->current_version) co_return std::nullopt;
  // The raw feed JSON is passed along with the fields that were read.
  co_return AvailableUpdate{document.version.to_string(),   current_version,
                            std::move(download->entry.url), std::move(download->entry.signature),
                            std::move(document.notes),      std::move(document.pub_date),
                            std::move(download->target),    std::move(raw)};
}

Result<Updater> obtain_updater(const AppHandle& app) {
  // The state comes from UpdaterPlugin::initialize, so it is missing when that plugin was not
  // registered.
  const auto state = app.try_state<UpdaterState>();
  if (!state) return fail("the updater plugin is not registered");
  return Updater::create(state->settings, app.context().package.version);
}

std::unique_ptr<Plugin> init_updater_plugin() {
  return std::make_unique<UpdaterPlugin>();
}

}  // namespace shell
