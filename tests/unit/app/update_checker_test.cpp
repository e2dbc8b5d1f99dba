/*
 * Tests the update check against a local HTTPS test server, where each route stands for one kind
 * of feed answer. Each case checks the answer the page would get and the single log line the
 * updater writes. app_asking builds a shell with only the updater plugin, package version 1.0.9
 * and the given endpoints. check runs check_update to completion on its own io_context and turns
 * the result into a CheckAnswer. Later tests cover an empty endpoint list, a feed that never
 * answers, and two checks running at once.
 */
#include "updater/update_checker.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include "fake_backend.hpp"
#include "shell/plugins/plugins.hpp"
#include "support/captured_log.hpp"
#include "support/http_test_server.hpp"

using spdlog::level::debug;
using spdlog::level::info;
using spdlog::level::warn;
using testing::ElementsAre;
using testing::HasSubstr;
using testing_support::CapturedLog;
using testing_support::fake_backend;
using testing_support::FakeBackendLog;
using testing_support::HttpTestRoute;
using testing_support::HttpTestServer;
using testing_support::LevelAndText;

namespace {

// A shell whose updater asks `endpoint`; the test server's own certificate is accepted only
// through the configuration's switch, as nothing else may relax TLS.
std::optional<shell::App> app_asking(std::vector<std::string> endpoints) {
  static const shell::EmbeddedAssetTable no_assets({}, {}, {});
  shell::AppContext context;
  context.assets = std::make_unique<shell::EmbeddedAssetTable>(no_assets);
  // 1.0.9 is the running version that every feed is compared against, so "/same" at 1.0.9 counts
  // as up to date.
  context.package.version = *shell::Version::parse("1.0.9");
  context.config.plugin_settings.emplace(
      "updater", nlohmann::json{{"endpoints", endpoints}, {"dangerousAcceptInvalidCerts", true}});
  shell::AppBuilder builder(fake_backend(std::make_shared<FakeBackendLog>()));
  builder.plugin(shell::init_updater_plugin());
  auto app = std::move(builder).build(std::move(context));
  EXPECT_TRUE(app.has_value()) << app.error().text;
  return std::move(*app);
}

kavro::CheckAnswer check(const shell::AppHandle& app) {
  // Each call gets a fresh io_context. run() returns once the one coroutine finishes, so the
  // future is already set when get() is called.
  asio::io_context io;
  auto done = asio::co_spawn(
      io,
      [](shell::AppHandle app) -> asio::awaitable<kavro::CheckAnswer> {
        // answer_for turns the check result into what the page receives: a resolved flag and a
        // text.
        co_return kavro::answer_for(co_await kavro::check_update(app));
      }(app),
      asio::use_future);
  io.run();
  return done.get();
}

HttpTestRoute json(int status, std::string body) {
  HttpTestRoute route;
  route.status = status;
  route.headers = {{"Content-Type", "application/json"}};
  route.body = std::move(body);
  return route;
}

}  // namespace

TEST(CheckUpdate, AnswersFromTheFeed) {
  HttpTestServer server(HttpTestServer::Scheme::https);
  server.route("/none", json(204, ""));
  server.route("/missing", json(404, "{}"));
  server.route("/broken", json(500, "{}"));
  server.route("/html", json(200, "<html></html>"));
  server.route("/same",
               json(200, R"({"version":"1.0.9","url":"https://kavro.ir/a.msi","signature":"s"})"));
  server.route(
      "/newer",
      json(
          200,
          R"({"version":"v1.1.0-beta.1","platforms":{"windows-x86_64":{"url":"https://kavro.ir/a.msi","signature":"s"}}})"));
  server.route(
      "/elsewhere",
      json(
          200,
          R"({"version":"0.1.0","platforms":{"linux-x86_64":{"url":"https://kavro.ir/a","signature":"s"}}})"));
  const std::string unfetched = "Could not fetch a valid release JSON from the remote";
  const std::string no_platform =
      "None of the fallback platforms `[\"windows-x86_64-msi\", \"windows-x86_64\"]` were found "
      "in the response `platforms` object";
  struct Case {
    std::string path;
    bool resolved;
    std::string text;
    LevelAndText log;
  };
  // A 204 and a feed at the same version both end as resolved up-to-date and log at debug level. A
  // 404 and a 500 both give the same fetch error, logged as a warning with the "updater check
  // failed: " prefix.
  const Case cases[] = {
      {"/none", true, "up-to-date", {debug, "no update available"}},
      {"/same", true, "up-to-date", {debug, "no update available"}},
      {"/newer", true, "update available: 1.1.0-beta.1", {info, "update available: 1.1.0-beta.1"}},
      {"/missing", false, unfetched, {warn, "updater check failed: " + unfetched}},
      {"/broken", false, unfetched, {warn, "updater check failed: " + unfetched}},
      {"/elsewhere", false, no_platform, {warn, "updater check failed: " + no_platform}},
  };
  for (const auto& c : cases) {
    auto app = app_asking({server.url(c.path)});
    // Each case opens its own capture and its own shell, so ElementsAre sees only this case's
    // lines. written_from keeps only the lines whose source lies under src/updater/.
    CapturedLog log("kavro_desktop::updater");
    const auto answer = check(app->handle());
    EXPECT_EQ(answer.resolved, c.resolved) << c.path;
    EXPECT_EQ(answer.text, c.text) << c.path;
    EXPECT_THAT(log.written_from("src/updater/"), ElementsAre(c.log)) << c.path;
  }
  // The HTML case asserts only that the check fails with some text, without fixing the wording.
  auto html = app_asking({server.url("/html")});
  const auto answer = check(html->handle());
  EXPECT_FALSE(answer.resolved);
  EXPECT_FALSE(answer.text.empty());
  // The shared server keeps every request it saw across all cases, so at(0) is the first case's
  // request to "/none".
  EXPECT_EQ(server.requests().at(0).header("Accept"), "application/json");
}

TEST(CheckUpdate, WithoutEndpointsTheUpdaterCannotBeObtained) {
  auto app = app_asking({});
  CapturedLog log("kavro_desktop::updater");
  const auto answer = check(app->handle());
  EXPECT_FALSE(answer.resolved);
  EXPECT_EQ(answer.text, "updater init failed: Updater does not have any endpoints set.");
  // The init failure reaches the answer but writes no updater log line.
  EXPECT_THAT(log.written_from("src/updater/"), ElementsAre());
}

TEST(CheckUpdate, AFeedThatNeverAnswersTimesOutAndItsRequestIsAbandoned) {
  HttpTestServer server(HttpTestServer::Scheme::https);
  HttpTestRoute hang;
  hang.hang = true;
  server.route("/hang", hang);
  auto app = app_asking({server.url("/hang")});
  CapturedLog log("kavro_desktop::updater");
  const auto started = std::chrono::steady_clock::now();
  const auto answer = check(app->handle());
  EXPECT_FALSE(answer.resolved);
  // The deadline is five seconds: the elapsed time must reach it, and the warning names it.
  EXPECT_EQ(answer.text, "timed out");
  EXPECT_THAT(log.written_from("src/updater/"),
              ElementsAre(LevelAndText{warn, "updater check timed out after 5s"}));
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  // On a loaded machine the deadline can pass before the client even connected.
  if (server.connections_accepted() > 0) {
    // When a connection was made, the server must see the client close it within 60 seconds. This
    // shows the timed-out request is dropped rather than left open.
    EXPECT_TRUE(server.wait_for_client_closes(1, std::chrono::seconds(60)));
  }
}

TEST(CheckUpdate, TwoChecksAtOnceSendTwoRequestsAndGetTwoAnswers) {
  HttpTestServer server(HttpTestServer::Scheme::https);
  HttpTestRoute slow = json(204, "");
  // A 300 ms delay before the response head keeps the first request open while the second one
  // starts, so two checks sharing one request would show up as a single request.
  slow.head_delay = std::chrono::milliseconds(300);
  server.route("/slow", slow);
  auto app = app_asking({server.url("/slow")});
  asio::io_context io;
  using namespace asio::experimental::awaitable_operators;
  auto both = asio::co_spawn(
      io,
      [](shell::AppHandle app)
          -> asio::awaitable<std::tuple<kavro::CheckResult, kavro::CheckResult>> {
        // The && operator from awaitable_operators runs both checks at once and completes only
        // when both results are in.
        co_return co_await (kavro::check_update(app) && kavro::check_update(app));
      }(app->handle()),
      asio::use_future);
  io.run();
  auto [first, second] = both.get();
  EXPECT_EQ(kavro::answer_for(first).text, "up-to-date");
  EXPECT_EQ(kavro::answer_for(second).text, "up-to-date");
  EXPECT_EQ(server.requests().size(), 2u);
}
