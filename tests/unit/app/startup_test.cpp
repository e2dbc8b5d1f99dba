/*
 * Tests how the program starts: choosing the demo variant from the identifier, registering
 * plugins, the setup hook that opens the main window and starts background tasks, and
 * run_application's exit code and stderr text for each kind of failure. build_with builds a shell
 * from the real generated context, with a chosen identifier and an optional window failure. It
 * uses a fake backend whose log the test keeps, so the test can read what the backend recorded
 * after setup.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app_config.hpp"
#include "context/app_context.hpp"
#include "context/embedded_assets.hpp"
#include "fake_backend.hpp"
#include "main/run_application.hpp"
#include "main/setup_app.hpp"
#include "runtime_test_peer.hpp"

using testing::ElementsAre;
using testing::HasSubstr;
using testing_support::fake_backend;
using testing_support::FakeBackendLog;

TEST(DemoVariant, IsChosenByTheExactSuffix) {
  struct Case {
    std::string_view identifier;
    bool demo;
  };
  // Only the exact, case-sensitive ending ".demo" counts. ".demo" alone is the demo variant, while
  // "demo" without the dot, a trailing space, or "DEMO" is not.
  const Case cases[] = {
      {"ir.kavro.desktop", false},
      {"ir.kavro.desktop.demo", true},
      {".demo", true},
      {"demo", false},
      {".dem", false},
      {"ir.kavro.desktop.DEMO", false},
      {"ir.kavro.desktop.Demo", false},
      {"ir.kavro.desktop.demo ", false},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(kavro::is_demo_identifier(c.identifier), c.demo) << c.identifier;
}

TEST(Startup, RegistersTheTenPluginsInTheirOrder) {
  shell::AppBuilder builder(fake_backend(std::make_shared<FakeBackendLog>()));
  kavro::register_program(builder);
  // ElementsAre compares in order, so swapping any two registrations fails this test.
  EXPECT_THAT(builder.plugin_names(),
              ElementsAre("single-instance", "notification", "updater", "opener", "fs", "os",
                          "process", "dialog", "store", "tresor"));
}

namespace {

// The log is held by shared_ptr because the backend made by the factory writes into the same
// object that the test reads afterwards.
struct Started {
  std::shared_ptr<FakeBackendLog> backend = std::make_shared<FakeBackendLog>();
  std::optional<shell::App> app;
};

Started build_with(std::string identifier, std::optional<std::string> window_error = std::nullopt) {
  Started started;
  // The error is set before the build so that it is already in place when setup_app later asks the
  // backend for the window.
  started.backend->window_error = std::move(window_error);
  shell::AppBuilder builder(fake_backend(started.backend));
  auto context = kavro::make_app_context(kavro::embedded_asset_table());
  context.config.identifier = std::move(identifier);
  auto app = std::move(builder).build(std::move(context));
  EXPECT_TRUE(app.has_value());
  started.app.emplace(std::move(*app));
  return started;
}

}  // namespace

TEST(SetupApp, OpensTheMainWindowOnTheLocalPageThenStartsBothTasks) {
  auto started = build_with("ir.kavro.desktop");
  auto handle = started.app->handle();
  ASSERT_TRUE(kavro::setup_app(handle).has_value());

  ASSERT_EQ(started.backend->windows.size(), 1u);
  const auto& spec = started.backend->windows[0];
  EXPECT_EQ(spec.label, "main");
  EXPECT_EQ(spec.url, "kavro://localhost/index.html");
  EXPECT_EQ(spec.title, "Kavro");
  EXPECT_EQ(spec.inner_size.width, 1280.0);
  EXPECT_EQ(spec.inner_size.height, 800.0);
  ASSERT_TRUE(spec.min_inner_size.has_value());
  EXPECT_EQ(spec.min_inner_size->width, 800.0);
  EXPECT_EQ(spec.min_inner_size->height, 600.0);
  EXPECT_TRUE(spec.resizable);
  EXPECT_EQ(spec.user_agent, "Kavro-Desktop/1.0 (Kavro Shell)");
  // Besides opening the single window, setup_app spawned exactly two tasks on the runtime.
  EXPECT_EQ(shell::RuntimeTestPeer::spawned_tasks(handle.runtime()), 2u);
}

TEST(SetupApp, DemoIdentifierGivesTheDemoTitleAndUserAgent) {
  auto started = build_with("ir.kavro.desktop.demo");
  ASSERT_TRUE(kavro::setup_app(started.app->handle()).has_value());
  ASSERT_EQ(started.backend->windows.size(), 1u);
  // Only the identifier differs from the test above, and that alone switches both the title and
  // the user agent.
  EXPECT_EQ(started.backend->windows[0].title, "Kavro Demo");
  EXPECT_EQ(started.backend->windows[0].user_agent, "Kavro-Desktop-Demo/1.0 (Kavro Shell)");
}

TEST(SetupApp, AWindowThatCannotBeBuiltIsTheErrorAndNoTaskStarts) {
  auto started = build_with("ir.kavro.desktop", "no web view today");
  auto handle = started.app->handle();
  auto result = kavro::setup_app(handle);
  ASSERT_FALSE(result.has_value());
  // The backend's text comes back unchanged as the error. The zero task count shows the window is
  // attempted before either task starts.
  EXPECT_EQ(result.error().text, "no web view today");
  EXPECT_EQ(shell::RuntimeTestPeer::spawned_tasks(handle.runtime()), 0u);
}

TEST(RunApplication, SetupFailureEndsWith101AndTheMessage) {
  auto backend = std::make_shared<FakeBackendLog>();
  backend->window_error = "no web view today";
  testing::internal::CaptureStderr();
  // The real make_app_context is passed, so the only failure comes from the backend's
  // window_error.
  const int code =
      kavro::run_application(shell::AppBuilder(fake_backend(backend)), kavro::make_app_context);
  const std::string error = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 101);
  // The setup error is wrapped twice: first by the shell's setup-hook message, then by
  // run_application's "Failed to setup app: " prefix. The window log stays empty because the fake
  // returns before recording anything.
  EXPECT_EQ(error, "Failed to setup app: error encountered during setup hook: no web view today\n");
  EXPECT_TRUE(backend->windows.empty());
}

TEST(RunApplication, AContextThatCannotBeBuiltEndsWith101BeforeTheShellIsBuilt) {
  auto backend = std::make_shared<FakeBackendLog>();
  testing::internal::CaptureStderr();
  const int code = kavro::run_application(
      shell::AppBuilder(fake_backend(backend)), [](shell::EmbeddedAssetTable assets) {
        // Passing "1.0.x" as the package version makes build_app_context fail before any shell is
        // built.
        return kavro::build_app_context(std::move(assets), "1.0.x");
      });
  const std::string error = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 101);
  EXPECT_THAT(
      error,
      HasSubstr("failed to build the application context: invalid package version \"1.0.x\""));
  EXPECT_TRUE(error.ends_with("\nthe generated Kavro Shell context failed during its creation\n"))
      << error;
  // create_event_loop is the fake's only writer of settings, so an empty identifier means the loop
  // was never created.
  EXPECT_TRUE(backend->settings.identifier.empty()) << "the event loop was created";
}

TEST(RunApplication, AnEventLoopThatCannotBeCreatedEndsWith101) {
  auto backend = std::make_shared<FakeBackendLog>();
  backend->event_loop_error = "failed to create the event loop: cannot open display";
  testing::internal::CaptureStderr();
  const int code =
      kavro::run_application(shell::AppBuilder(fake_backend(backend)), kavro::make_app_context);
  const std::string error = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 101);
  // For an event-loop failure, the backend's text follows the prefix "error while running
  // kavro-desktop: " rather than the setup prefix.
  EXPECT_EQ(
      error,
      "error while running kavro-desktop: failed to create the event loop: cannot open display\n");
}
