/*
 * Tests the updater plugin: reading its settings, initialising it inside an App, and querying the
 * update feed over HTTPS from a local test server. The UpdaterQuery fixture owns the server and
 * builds Updater objects through UpdaterTestPeer with running version 1.0.9. It runs each
 * query_update_feed on a fresh io_context through run, which bounds how long a query may take.
 * Server routes can be replaced between queries and requests are recorded, so tests check both the
 * outcome and what was sent: which endpoints were asked, in what order, and with which headers.
 */
#include "shell/plugins/updater.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <future>
#include <thread>

#include "fake_backend.hpp"
#include "shell/app.hpp"
#include "shell/plugins/plugins.hpp"
#include "support/http_test_server.hpp"
#include "support/until_received.hpp"
#include "updater_settings.hpp"
#include "updater_test_peer.hpp"

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::StartsWith;
using testing_support::HttpTestRoute;
using testing_support::HttpTestServer;
using testing_support::until_received;

namespace shell {
namespace {

// Error for an endpoint whose scheme is not https, unless the insecure-transport switch allows
// http.
constexpr std::string_view secure_only =
    "The configured updater endpoint must use a secure protocol like `https`.";
// Error a query gives when an endpoint answers 404 or 500. Tests use EXPECT_NE against it to show
// that a connection or certificate failure reports its own error instead.
constexpr std::string_view no_release = "Could not fetch a valid release JSON from the remote";
// Only compared: read_updater_settings must hand the key back unchanged.
constexpr std::string_view program_pubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IDAwMDAwMDAwMDAwMDAwMDAKUldUQUFBQUFB"
    "QUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUEK";

Version running_version() {
  // value() is safe to use here because the literal is a valid version.
  return Version::parse("1.0.9").value();
}

// Runs a task to its end on a context of its own; a task that does not end in time fails the
// test instead of hanging it.
template <class T>
std::optional<T> run(asio::awaitable<T> task, std::chrono::seconds limit = 120s) {
  asio::io_context io;
  auto future = asio::co_spawn(io, std::move(task), asio::use_future);
  std::thread runner([&io] { io.run(); });
  // The future bounds the wait, so a task that never ends fails the test after limit instead of
  // hanging it.
  const bool ended = future.wait_for(limit) == std::future_status::ready;
  // Stopping the context makes io.run() return, so the join below cannot block on a task that is
  // still pending.
  if (!ended) io.stop();
  // The thread refers to io by reference, so it must be joined on both paths before io is
  // destroyed.
  runner.join();
  if (!ended) return std::nullopt;
  return future.get();
}

// The defaults describe settings with nothing set: no endpoints, an empty pubkey, every switch
// off, and windows null.
struct SettingsCase {
  std::string_view name;
  nlohmann::json settings;
  std::string error;  // empty: read, with the values below
  std::vector<std::string> endpoints = {};
  std::string pubkey = {};
  bool insecure = false;
  bool invalid_certs = false;
  bool invalid_hostnames = false;
  nlohmann::json windows = nullptr;
};

TEST(UpdaterSettings, ReadsKnownKeysAndRejectsWrongOnes) {
  using nlohmann::json;
  const std::string feed = "https://kavro.ir/desktop-updates/latest.json";
  // Each dangerous switch is read under its camelCase or its hyphenated spelling, but giving both
  // is an error. Unknown keys, such as active and dialog, are skipped whatever their type. One
  // refused endpoint fails the whole read even when another is https; "http refused" lists the
  // https one first. An ftp endpoint gets the same secure_only error as http.
  const SettingsCase cases[] = {
      {"absent", nullptr, ""},
      {"the program's entry",
       {{"active", true},
        {"dialog", true},
        {"endpoints", json::array({feed})},
        {"pubkey", program_pubkey}},
       "",
       {feed},
       std::string(program_pubkey)},
      {"unknown keys skipped", {{"active", "x"}, {"dialog", 5}, {"other", {{"a", 1}}}}, ""},
      {"nulls are absent", {{"endpoints", nullptr}, {"pubkey", nullptr}, {"windows", nullptr}}, ""},
      {"camel-case switches",
       {{"dangerousInsecureTransportProtocol", true},
        {"dangerousAcceptInvalidCerts", true},
        {"dangerousAcceptInvalidHostnames", true}},
       "",
       {},
       "",
       true,
       true,
       true},
      {"hyphenated switches",
       {{"dangerous-insecure-transport-protocol", true},
        {"dangerous-accept-invalid-certs", false},
        {"dangerous-accept-invalid-hostnames", true}},
       "",
       {},
       "",
       true,
       false,
       true},
      {"windows kept as given",
       {{"windows", {{"installMode", "passive"}}}},
       "",
       {},
       "",
       false,
       false,
       false,
       {{"installMode", "passive"}}},
      {"http allowed by the switch",
       {{"endpoints", json::array({"http://127.0.0.1/feed", feed})},
        {"dangerousInsecureTransportProtocol", true}},
       "",
       {"http://127.0.0.1/feed", feed},
       "",
       true},
      {"http allowed by the hyphenated switch",
       {{"endpoints", json::array({"http://127.0.0.1/feed"})},
        {"dangerous-insecure-transport-protocol", true}},
       "",
       {"http://127.0.0.1/feed"},
       "",
       true},

      {"http refused",
       {{"endpoints", json::array({feed, "http://127.0.0.1/feed"})}},
       std::string(secure_only)},
      {"http refused with the switch off",
       {{"endpoints", json::array({"http://127.0.0.1/feed"})},
        {"dangerousInsecureTransportProtocol", false}},
       std::string(secure_only)},
      {"other scheme refused",
       {{"endpoints", json::array({"ftp://host/feed"})}},
       std::string(secure_only)},
      {"relative endpoint",
       {{"endpoints", json::array({"latest.json"})}},
       "invalid updater endpoint `latest.json`: relative URL without a base"},
      {"endpoints not a list",
       {{"endpoints", feed}},
       "invalid updater setting `endpoints`: invalid type: string \"" + feed +
           "\", expected a sequence"},
      {"endpoint not a string",
       {{"endpoints", json::array({5})}},
       "invalid updater setting `endpoints`: invalid type: integer `5`, expected a URL string"},
      {"pubkey not a string",
       {{"pubkey", json::array({1, 2})}},
       "invalid updater setting `pubkey`: invalid type: sequence, expected a string"},
      {"windows not an object",
       {{"windows", "passive"}},
       "invalid updater setting `windows`: invalid type: string \"passive\", expected a map"},
      {"switch not a boolean",
       {{"dangerousAcceptInvalidCerts", "yes"}},
       "invalid updater setting `dangerousAcceptInvalidCerts`: invalid type: string \"yes\", "
       "expected a boolean"},
      {"hyphenated switch not a boolean",
       {{"dangerous-accept-invalid-hostnames", 1}},
       "invalid updater setting `dangerous-accept-invalid-hostnames`: invalid type: integer `1`, "
       "expected a boolean"},
      {"both spellings",
       {{"dangerousAcceptInvalidCerts", true}, {"dangerous-accept-invalid-certs", true}},
       "duplicate updater setting `dangerousAcceptInvalidCerts` (also given as "
       "`dangerous-accept-invalid-certs`)"},
      {"not an object", json::array({feed}),
       "invalid updater settings: invalid type: sequence, expected a map"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = read_updater_settings(c.settings);
    if (!c.error.empty()) {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error().text, c.error);
      continue;
    }
    ASSERT_TRUE(read.has_value()) << read.error().text;
    EXPECT_EQ(read->endpoints, c.endpoints);
    EXPECT_EQ(read->pubkey, c.pubkey);
    EXPECT_EQ(read->dangerous_insecure_transport_protocol, c.insecure);
    EXPECT_EQ(read->dangerous_accept_invalid_certs, c.invalid_certs);
    EXPECT_EQ(read->dangerous_accept_invalid_hostnames, c.invalid_hostnames);
    // windows is kept as raw JSON and compared whole.
    EXPECT_EQ(read->windows, c.windows);
  }
}

// Builds an App with only the updater plugin on a fake backend, running version 1.0.9. A null
// settings value leaves the plugin's entry out of the config, so the plugin starts with no
// settings at all.
Result<App> app_with_updater_settings(nlohmann::json settings) {
  static const EmbeddedAssetTable no_assets({}, {}, {});
  AppContext context;
  context.config.identifier = "test.updater";
  context.package.version = running_version();
  if (!settings.is_null())
    context.config.plugin_settings.emplace(std::string(plugin_name::updater), std::move(settings));
  // Each App gets its own asset table, copy-constructed from the static empty one.
  context.assets = std::make_unique<EmbeddedAssetTable>(no_assets);
  AppBuilder builder(
      testing_support::fake_backend(std::make_shared<testing_support::FakeBackendLog>()));
  builder.plugin(init_updater_plugin());
  // A plugin that fails to initialise makes build return an error, prefixed as the last check
  // below shows.
  return std::move(builder).build(std::move(context));
}

TEST(UpdaterPlugin, InitialisesFromItsSettingsAndHandsOutUpdaters) {
  {
    auto app = app_with_updater_settings(
        {{"active", true},
         {"endpoints", nlohmann::json::array({"https://kavro.ir/desktop-updates/latest.json"})}});
    ASSERT_TRUE(app.has_value()) << app.error().text;
    const auto handle = app->handle();
    // The settings read at initialisation are kept in the plugin's UpdaterState on the app handle.
    EXPECT_EQ(handle.state<UpdaterState>()->settings.endpoints.size(), 1u);
    EXPECT_TRUE(obtain_updater(handle).has_value());
  }
  for (const auto& settings :
       {nlohmann::json(nullptr), nlohmann::json{{"endpoints", nlohmann::json::array()}}}) {
    auto app = app_with_updater_settings(settings);
    ASSERT_TRUE(app.has_value()) << app.error().text;
    const auto updater = obtain_updater(app->handle());
    ASSERT_FALSE(updater.has_value());
    EXPECT_EQ(updater.error().text, "Updater does not have any endpoints set.");
  }
  // An http endpoint without the switch fails the whole build, not just obtain_updater.
  auto refused = app_with_updater_settings(
      {{"endpoints", nlohmann::json::array({"http://kavro.ir/latest.json"})}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text,
            "failed to initialize plugin `updater`: " + std::string(secure_only));
}

// The feed's server, and an updater that trusts its self-signed certificate.
class UpdaterQuery : public testing::Test {
 protected:
  HttpTestServer server{HttpTestServer::Scheme::https};

  // trust_server maps to dangerous_accept_invalid_certs; it defaults to true so the server's
  // self-signed certificate is accepted. EXPECT is used because ASSERT cannot appear in a function
  // that returns a value.
  Updater updater_for(std::vector<std::string> endpoints, bool trust_server = true) {
    UpdaterSettings settings;
    settings.endpoints = std::move(endpoints);
    settings.dangerous_accept_invalid_certs = trust_server;
    auto updater = UpdaterTestPeer::create(std::move(settings), running_version());
    EXPECT_TRUE(updater.has_value());
    return std::move(*updater);
  }

  Result<std::optional<AvailableUpdate>> query(const Updater& updater) {
    // A query that outlasts run's 120 s limit becomes an ordinary error, so callers check a single
    // Result.
    auto outcome = run(updater.query_update_feed());
    if (!outcome) return fail("the query did not end");
    return std::move(*outcome);
  }

  // Each answer is labelled JSON and served at /latest.json, replacing the previous route, so one
  // updater can be queried against a series of answers.
  void serve(HttpTestRoute route) {
    route.headers.emplace_back("Content-Type", "application/json");
    server.route("/latest.json", std::move(route));
  }
};

// Sets only status and body; the Content-Type header comes from serve when that is used.
HttpTestRoute answer(int status, std::string body = {}) {
  HttpTestRoute route;
  route.status = status;
  route.body = std::move(body);
  return route;
}

HttpTestRoute document_answer(const nlohmann::json& document) {
  return answer(200, document.dump());
}

// Has both candidate names, so a successful query picks the "-msi" entry.
const nlohmann::json msi_platforms = {
    {"windows-x86_64-msi", {{"url", "https://dl.example/kavro.msi"}, {"signature", "msi-sig"}}},
    {"windows-x86_64", {{"url", "https://dl.example/kavro.zip"}, {"signature", "zip-sig"}}}};

TEST_F(UpdaterQuery, OutcomeFollowsTheEndpointsAnswer) {
  struct Answer {
    std::string_view name;
    HttpTestRoute route;
    std::string error;  // else: an update of `version`, or none when that is empty
    std::string version = {};
  };
  const nlohmann::json others = {
      {"linux-x86_64", {{"url", "https://dl.example/a"}, {"signature", "s"}}}};
  // A 204 means no update rather than an error. A 500 gives no_release even with a JSON body. The
  // same version and an older pre-release give no update, while build metadata alone counts as
  // newer. With only other systems listed, the target lookup fails even though 0.1.0 is older than
  // 1.0.9, so the version comparison does not skip the lookup.
  const Answer answers[] = {
      {"no content", answer(204), ""},
      {"not found", answer(404, "nothing here"), std::string(no_release)},
      {"server error", answer(500, nlohmann::json({{"version", "9.0.0"}}).dump()),
       std::string(no_release)},
      {"same version",
       document_answer(nlohmann::json({{"version", "1.0.9"}, {"platforms", msi_platforms}})), ""},
      {"older pre-release",
       document_answer(nlohmann::json({{"version", "1.0.9-rc.1"}, {"platforms", msi_platforms}})),
       ""},
      {"other systems only, older version",
       document_answer(nlohmann::json({{"version", "0.1.0"}, {"platforms", others}})),
       "None of the fallback platforms `[\"windows-x86_64-msi\", \"windows-x86_64\"]` were found "
       "in the response `platforms` object"},
      {"document without version",
       document_answer(nlohmann::json({{"url", "https://dl.example/a"}})),
       "missing field `version`"},
      {"newer build metadata",
       document_answer(
           nlohmann::json({{"version", "1.0.9+build.2"}, {"platforms", msi_platforms}})),
       "", "1.0.9+build.2"},
      {"newer, top-level download",
       document_answer(nlohmann::json(
           {{"version", "v1.1.0"}, {"url", "https://dl.example/a"}, {"signature", "s"}})),
       "", "1.1.0"},
  };
  // One updater serves every row; each query asks the endpoint again and sees the route just
  // served.
  const auto updater = updater_for({server.url("/latest.json")});
  for (const auto& answer : answers) {
    SCOPED_TRACE(answer.name);
    serve(answer.route);
    const auto outcome = query(updater);
    if (!answer.error.empty()) {
      ASSERT_FALSE(outcome.has_value());
      EXPECT_EQ(outcome.error().text, answer.error);
      continue;
    }
    ASSERT_TRUE(outcome.has_value()) << outcome.error().text;
    if (answer.version.empty()) {
      // The message dereferences the outcome, and it is built only when an update was wrongly
      // returned.
      EXPECT_FALSE(outcome->has_value()) << (*outcome)->version;
    } else {
      ASSERT_TRUE(outcome->has_value());
      EXPECT_EQ((*outcome)->version, answer.version);
    }
  }
}

TEST_F(UpdaterQuery, BodyThatIsNotJsonOrTooLargeEndsTheQuery) {
  // A second endpoint with a good document must not be asked.
  server.route(
      "/good.json",
      document_answer(nlohmann::json({{"version", "2.0.0"}, {"platforms", msi_platforms}})));
  const auto updater = updater_for({server.url("/latest.json"), server.url("/good.json")});

  serve(answer(200, "<html><body>Service unavailable</body></html>"));
  auto outcome = query(updater);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_THAT(outcome.error().text, StartsWith("error decoding response body: "));
  EXPECT_THAT(outcome.error().text, HasSubstr("at line 1 column 1"));

  // 2 * 1024 * 1024 = 2,097,152 spaces inside brackets is valid JSON, so an error that does not
  // start with "error decoding" shows the body was refused for its size.
  serve(answer(200, "[" + std::string(2 * 1024 * 1024, ' ') + "]"));
  outcome = query(updater);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_THAT(outcome.error().text, testing::Not(StartsWith("error decoding")));

  for (const auto& request : server.requests()) EXPECT_EQ(request.target, "/latest.json");
}

TEST_F(UpdaterQuery, NewerReleaseIsOfferedWithItsDetails) {
  const nlohmann::json document = {{"version", "v1.1.0-beta.1"},
                                   {"notes", "Faster start"},
                                   {"pub_date", "2024-06-01T08:00:00Z"},
                                   {"platforms", msi_platforms}};
  serve(document_answer(document));
  const auto outcome = query(updater_for({server.url("/latest.json")}));
  ASSERT_TRUE(outcome.has_value()) << outcome.error().text;
  ASSERT_TRUE(outcome->has_value());
  const auto& update = **outcome;
  // The leading v is stripped, and current_version reports the running version.
  EXPECT_EQ(update.version, "1.1.0-beta.1");
  EXPECT_EQ(update.current_version, "1.0.9");
  EXPECT_EQ(update.download_url, "https://dl.example/kavro.msi");
  EXPECT_EQ(update.signature, "msi-sig");
  EXPECT_EQ(update.notes, "Faster start");
  EXPECT_EQ(update.pub_date, "2024-06-01T08:00:00Z");
  EXPECT_EQ(update.target, "windows-x86_64-msi");
  // raw_json is the whole served document, with fields the updater does not use.
  EXPECT_EQ(update.raw_json, document);
}

TEST_F(UpdaterQuery, SendsItsOwnHeadersToTheFilledInEndpoint) {
  serve(answer(204));
  // Each placeholder is filled in, both in plain form and in its percent-encoded form
  // "%7B%7B...%7D%7D". target becomes "windows", while the chosen download's target is
  // "windows-x86_64-msi".
  const auto outcome = query(updater_for(
      {server.url("/latest.json?v={{current_version}}&t={{target}}&a={{arch}}&b={{bundle_type}}"
                  "&e=%7B%7Bcurrent_version%7D%7D-%7B%7Btarget%7D%7D-%7B%7Barch%7D%7D-%7B%7Bbundle_"
                  "type%7D%7D")}));
  ASSERT_TRUE(outcome.has_value()) << outcome.error().text;
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target,
            "/latest.json?v=1.0.9&t=windows&a=x86_64&b=msi&e=1.0.9-windows-x86_64-msi");
  EXPECT_EQ(requests[0].header("Accept"), "application/json");
  EXPECT_EQ(requests[0].header("User-Agent"), "kavro-shell-updater/1.0.0");
  std::vector<std::string> names;
  for (const auto& [name, value] : requests[0].headers) names.push_back(name);
  // Exactly these three headers are sent, nothing more.
  EXPECT_THAT(names, testing::UnorderedElementsAre("Host", "User-Agent", "Accept"));
}

TEST_F(UpdaterQuery, UnreachableEndpointGivesWayToTheNext) {
  serve(document_answer(nlohmann::json({{"version", "1.2.0"}, {"platforms", msi_platforms}})));
  // Nothing listens on port 1 of the loopback address, so the connection fails and the next
  // endpoint is tried.
  const auto outcome =
      query(updater_for({"https://127.0.0.1:1/latest.json", server.url("/latest.json")}));
  ASSERT_TRUE(outcome.has_value()) << outcome.error().text;
  ASSERT_TRUE(outcome->has_value());
  EXPECT_EQ((*outcome)->version, "1.2.0");

  // Alone, the send failure is the query's error.
  const auto alone = query(updater_for({"https://127.0.0.1:1/latest.json"}));
  ASSERT_FALSE(alone.has_value());
  // With no other endpoint, the connection error is reported rather than no_release.
  EXPECT_NE(alone.error().text, no_release);
}

TEST_F(UpdaterQuery, RemembersABadDocumentUntilAGoodOneArrives) {
  server.route("/bad.json", document_answer(nlohmann::json({{"version", "1.2"}})));
  server.route("/missing.json", answer(404));
  server.route(
      "/good.json",
      document_answer(nlohmann::json({{"version", "1.2.0"}, {"platforms", msi_platforms}})));

  // The bad document's version error is kept and reported, rather than the later 404's no_release.
  auto outcome = query(updater_for({server.url("/bad.json"), server.url("/missing.json")}));
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().text, "invalid version \"1.2\": missing patch version number");

  outcome = query(updater_for({server.url("/bad.json"), server.url("/good.json")}));
  ASSERT_TRUE(outcome.has_value()) << outcome.error().text;
  ASSERT_TRUE(outcome->has_value());
  EXPECT_EQ((*outcome)->version, "1.2.0");

  // A good document ends the query: the endpoints after it are not asked.
  const auto asked = server.requests().size();
  outcome = query(updater_for({server.url("/good.json"), server.url("/bad.json")}));
  ASSERT_TRUE(outcome.has_value()) << outcome.error().text;
  // Exactly one request was added, to /good.json, so /bad.json after it was never asked.
  EXPECT_EQ(server.requests().size(), asked + 1);
}

TEST_F(UpdaterQuery, CertificatesAreCheckedUnlessTheSettingsSayOtherwise) {
  serve(answer(204));
  // With certificate checks on, the self-signed certificate is refused before any request is sent,
  // so the server records none and the error is not no_release.
  const auto outcome = query(updater_for({server.url("/latest.json")}, false));
  ASSERT_FALSE(outcome.has_value());
  EXPECT_NE(outcome.error().text, no_release);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(UpdaterQuery, AbandonedQueryEndsPromptlyAndClosesItsConnection) {
  using namespace asio::experimental::awaitable_operators;
  HttpTestRoute hanging;
  // A hanging route never answers, so only cancellation can end the query.
  hanging.hang = true;
  serve(hanging);
  const auto updater = updater_for({server.url("/latest.json"), server.url("/latest.json")});
  // Whether the deadline won the race; none when the abandoned query kept the context busy.
  const auto deadline_won =
      run([](const Updater& updater, const HttpTestServer& server) -> asio::awaitable<bool> {
        // awaitable_operators' || resumes when either side finishes and cancels the other; index 1
        // of the result means until_received finished first.
        const auto first = co_await (updater.query_update_feed() || until_received(server));
        co_return first.index() == 1;
      }(updater, server));
  ASSERT_TRUE(deadline_won.has_value()) << "the abandoned query kept the context busy";
  EXPECT_TRUE(*deadline_won) << "the hanging query won the race";
  // The cancelled query must close its connection to the server within 60 s.
  EXPECT_TRUE(server.wait_for_client_closes(1, 60s));
  EXPECT_EQ(server.requests().size(), 1u);  // the second endpoint was not asked
}

}  // namespace
}  // namespace shell
