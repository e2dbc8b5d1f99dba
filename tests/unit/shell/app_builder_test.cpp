/*
 * Exercises the shell's application lifecycle against the fake backend. Building an app
 * initialises plugins in registration order and stops at the first failure. Running calls the
 * setup hook once and turns its outcome into an exit code. Windows record their start URL, page
 * scripts and navigation decider in the backend log, which the tests then read. Each test makes
 * its own FakeBackendLog, so no state carries between tests. Later tests cover the task runtime,
 * named threads, the runtime folder path, plugin release on every way an app ends, and lossy JSON
 * text.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "fake_backend.hpp"
#include "runtime_folder.hpp"
#include "runtime_test_peer.hpp"
#include "shell/app.hpp"
#include "shell/json_writer.hpp"
#include "shell/thread.hpp"

using testing::ElementsAre;
using testing::HasSubstr;
using testing_support::fake_backend;
using testing_support::FakeBackendLog;

namespace {

// One initialize call as a RecordingPlugin saw it: the plugin's own name and the settings the
// shell passed, which are null when the config has no entry under that name.
struct InitRecord {
  std::string name;
  nlohmann::json settings;
};

// Plugin whose initialize appends to a log owned by the test, so tests can check call order and
// settings. It fails with the given text when failure is set. It refuses navigation to one host,
// so the navigation test can show plugins are asked after the program's handler.
class RecordingPlugin final : public shell::Plugin {
 public:
  // log is held by reference and must outlive the plugin. An empty script makes a plugin that adds
  // no page script.
  RecordingPlugin(std::string name, std::vector<InitRecord>& log, std::string script = {},
                  std::optional<std::string> failure = std::nullopt)
      : name_(std::move(name)),
        script_(std::move(script)),
        failure_(std::move(failure)),
        log_(log) {}
  std::string_view name() const override { return name_; }
  std::string_view page_script() const override { return script_; }
  shell::Result<void> initialize(const shell::AppHandle&, const nlohmann::json& settings) override {
    log_.push_back({name_, settings});
    // The entry is logged before failing, so a failing plugin still appears once in the log.
    if (failure_) return shell::fail(*failure_);
    return {};
  }
  bool allow_navigation(const shell::Url& url) override { return url.host != "blocked.example"; }

 private:
  std::string name_;
  std::string script_;
  std::optional<std::string> failure_;
  std::vector<InitRecord>& log_;
};

// Gives settings only to "second", plus an entry for a plugin that is never registered, so
// unmatched settings are ignored and the other plugins get null. The assets are an empty table
// copied from a static one.
shell::AppContext test_context() {
  static const shell::EmbeddedAssetTable no_assets({}, {}, {});
  shell::AppContext context;
  context.config.identifier = "test.app";
  context.config.plugin_settings.emplace("second", nlohmann::json{{"key", 1}});
  context.config.plugin_settings.emplace("nobody", nlohmann::json{{"never", "read"}});
  context.assets = std::make_unique<shell::EmbeddedAssetTable>(no_assets);
  return context;
}

}  // namespace

TEST(AppBuilder, InitialisesPluginsInOrderWithTheirSettingsOrNull) {
  auto backend = std::make_shared<FakeBackendLog>();
  std::vector<InitRecord> inits;
  shell::AppBuilder builder(fake_backend(backend));
  builder.plugin(std::make_unique<RecordingPlugin>("first", inits))
      .plugin(std::make_unique<RecordingPlugin>("second", inits))
      .plugin(std::make_unique<RecordingPlugin>("third", inits));
  // plugin_names reports registration order while the builder is still usable.
  EXPECT_THAT(builder.plugin_names(), ElementsAre("first", "second", "third"));

  // build consumes the builder as an rvalue, so builder must not be touched after this line.
  auto app = std::move(builder).build(test_context());
  ASSERT_TRUE(app.has_value()) << app.error().text;
  ASSERT_EQ(inits.size(), 3u);
  EXPECT_EQ(inits[0].name, "first");
  EXPECT_TRUE(inits[0].settings.is_null());
  EXPECT_EQ(inits[1].name, "second");
  EXPECT_EQ(inits[1].settings, (nlohmann::json{{"key", 1}}));
  EXPECT_EQ(inits[2].name, "third");
  EXPECT_TRUE(inits[2].settings.is_null());
}

TEST(AppBuilder, FailingPluginStopsTheBuildAndLaterOnesAreNotInitialised) {
  auto backend = std::make_shared<FakeBackendLog>();
  std::vector<InitRecord> inits;
  shell::AppBuilder builder(fake_backend(backend));
  builder.plugin(std::make_unique<RecordingPlugin>("first", inits, "", "bad settings"))
      .plugin(std::make_unique<RecordingPlugin>("second", inits));
  auto app = std::move(builder).build(test_context());
  ASSERT_FALSE(app.has_value());
  // The error wraps the plugin's own message with its name in backticks. The log size of one shows
  // "second" was never initialised.
  EXPECT_EQ(app.error().text, "failed to initialize plugin `first`: bad settings");
  EXPECT_EQ(inits.size(), 1u);
}

TEST(AppBuilder, EventLoopFailureIsTheBuildError) {
  auto backend = std::make_shared<FakeBackendLog>();
  backend->event_loop_error = "cannot open display";
  std::vector<InitRecord> inits;
  shell::AppBuilder builder(fake_backend(backend));
  builder.plugin(std::make_unique<RecordingPlugin>("first", inits));
  auto app = std::move(builder).build(test_context());
  ASSERT_FALSE(app.has_value());
  // The backend's event loop fails before any plugin runs, so its message is the build error
  // unchanged and the log stays empty.
  EXPECT_EQ(app.error().text, "cannot open display");
  EXPECT_TRUE(inits.empty());
}

TEST(App, SetupHookRunsOnceInsideTheLoopAndItsErrorEndsWith101) {
  auto backend = std::make_shared<FakeBackendLog>();
  int calls = 0;
  shell::AppBuilder builder(fake_backend(backend));
  builder.setup([&](const shell::AppHandle&) -> shell::Result<void> {
    ++calls;
    return shell::fail("no window for you");
  });
  auto app = std::move(builder).build(test_context());
  ASSERT_TRUE(app.has_value());
  // stderr is captured because run prints the setup failure there before returning 101.
  testing::internal::CaptureStderr();
  const int code = std::move(*app).run();
  const std::string error = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 101);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(error, "Failed to setup app: error encountered during setup hook: no window for you\n");
}

TEST(App, SuccessfulRunEndsWithZero) {
  auto backend = std::make_shared<FakeBackendLog>();
  shell::AppBuilder builder(fake_backend(backend));
  builder.setup([](const shell::AppHandle&) -> shell::Result<void> { return {}; });
  auto app = std::move(builder).build(test_context());
  ASSERT_TRUE(app.has_value());
  EXPECT_EQ(std::move(*app).run(), 0);
}

TEST(WindowBuilder, ResolvesTheStartUrlAndPutsPluginScriptsFirst) {
  auto backend = std::make_shared<FakeBackendLog>();
  std::vector<InitRecord> inits;
  shell::AppBuilder builder(fake_backend(backend));
  builder.plugin(std::make_unique<RecordingPlugin>("first", inits, "plugin();"))
      .plugin(std::make_unique<RecordingPlugin>("quiet", inits));
  auto app = std::move(builder).build(test_context());
  ASSERT_TRUE(app.has_value());

  shell::WindowBuilder window(app->handle(), "main", "index.html");
  window.title("T").initialization_script("program();");
  ASSERT_TRUE(window.build().has_value());
  ASSERT_EQ(backend->windows.size(), 1u);
  const auto& spec = backend->windows[0];
  // A relative start path is resolved against the local page scheme and host.
  EXPECT_EQ(spec.url, "kavro://localhost/index.html");
  // The shell's bridge first, then the plugins', then the program's own.
  ASSERT_EQ(spec.page_scripts.size(), 3u);
  // The bridge script is recognised by a marker it contains. "quiet" has an empty script and adds
  // no entry, which is why there are three scripts rather than four.
  EXPECT_TRUE(spec.page_scripts[0].source.find("__KAVRO_SHELL_INTERNALS__") != std::string::npos);
  EXPECT_EQ(spec.page_scripts[1].source, "plugin();");
  EXPECT_EQ(spec.page_scripts[2].source, "program();");

  // Reusing the label fails even with a different URL, because window labels must be unique.
  shell::WindowBuilder again(app->handle(), "main", "https://example.org/");
  auto second = again.build();
  ASSERT_FALSE(second.has_value());
  EXPECT_THAT(second.error().text, HasSubstr("already exists"));
}

TEST(WindowBuilder, NavigationAsksTheProgramFirstThenEveryPlugin) {
  auto backend = std::make_shared<FakeBackendLog>();
  std::vector<InitRecord> inits;
  shell::AppBuilder builder(fake_backend(backend));
  builder.plugin(std::make_unique<RecordingPlugin>("first", inits));
  auto app = std::move(builder).build(test_context());
  ASSERT_TRUE(app.has_value());

  std::vector<std::string> asked;
  shell::WindowBuilder window(app->handle(), "main", "index.html");
  window.on_navigation([&](const shell::Url& url) {
    asked.push_back(url.host);
    return url.host != "cancelled.example";
  });
  ASSERT_TRUE(window.build().has_value());
  // The backend log keeps, per window label, the navigation decider the shell registered.
  auto& decide = backend->navigation.at("main");
  auto url = [](std::string host) {
    shell::Url u;
    u.host = std::move(host);
    return u;
  };
  // cancelled.example is refused by the program's handler. blocked.example passes that handler but
  // is refused by RecordingPlugin. The program's handler is asked for all three URLs, including
  // the one a plugin later refuses.
  EXPECT_TRUE(decide(url("kavro.ir")));
  EXPECT_FALSE(decide(url("cancelled.example")));
  EXPECT_FALSE(decide(url("blocked.example")));
  EXPECT_THAT(asked, ElementsAre("kavro.ir", "cancelled.example", "blocked.example"));
}

TEST(AppHandle, ManagedStateIsSharedByType) {
  auto backend = std::make_shared<FakeBackendLog>();
  auto app = shell::AppBuilder(fake_backend(backend)).build(test_context());
  ASSERT_TRUE(app.has_value());
  auto handle = app->handle();
  EXPECT_EQ(handle.try_state<int>(), nullptr);
  // State is keyed by type. The int stored here is visible through any copy of the handle, while
  // asking for an unmanaged type such as double aborts with a message, hence the death test.
  handle.manage(std::make_shared<int>(7));
  auto copy = handle;
  ASSERT_NE(copy.try_state<int>(), nullptr);
  EXPECT_EQ(*copy.state<int>(), 7);
  EXPECT_DEATH(handle.state<double>(), "is not managed");
}

TEST(AppHandle, WindowRequestsReachOnlyAnExistingWindow) {
  auto backend = std::make_shared<FakeBackendLog>();
  auto app = shell::AppBuilder(fake_backend(backend)).build(test_context());
  ASSERT_TRUE(app.has_value());
  auto handle = app->handle();
  EXPECT_FALSE(handle.find_window("main").has_value());
  ASSERT_TRUE(shell::WindowBuilder(handle, "main", "index.html").build().has_value());
  auto window = handle.find_window("main");
  ASSERT_TRUE(window.has_value());
  // find_window gives nothing before the window is built. A request on a found window reaches the
  // backend once, with the same request value.
  EXPECT_TRUE(window->request(shell::WindowRequest::unminimize).has_value());
  ASSERT_EQ(backend->requests.size(), 1u);
  EXPECT_EQ(backend->requests[0].second, shell::WindowRequest::unminimize);
}

TEST(Runtime, RunsDetachedTasksOnWorkersAndDropsThemAtShutdown) {
  shell::Runtime runtime(2);
  std::atomic<bool> ran = false;
  auto main_thread = std::this_thread::get_id();
  std::atomic<bool> on_worker = false;
  // Coroutine lambdas must not capture: the closure is gone once the task is suspended.
  runtime.spawn_detached([](std::thread::id main, std::atomic<bool>* worker,
                            std::atomic<bool>* done) -> asio::awaitable<void> {
    // The rest of the body runs after the sleep, on whatever thread the runtime resumes it on,
    // which the test expects to differ from the main thread.
    co_await shell::sleep_for(std::chrono::milliseconds(1));
    *worker = std::this_thread::get_id() != main;
    *done = true;
  }(main_thread, &on_worker, &ran));
  // The second task becomes the only owner of this int and sleeps an hour, so watch expires only
  // if shutdown destroys the task while it is suspended.
  auto held = std::make_shared<int>(1);
  std::weak_ptr<int> watch = held;
  runtime.spawn_detached([](std::shared_ptr<int> keep) -> asio::awaitable<void> {
    co_await shell::sleep_for(std::chrono::hours(1));
    (void)keep;
  }(std::move(held)));
  // Polls at most 60000 times at 1 ms each, about a minute, for the first task to finish.
  for (int i = 0; i < 60000 && !ran; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(ran);
  EXPECT_TRUE(on_worker);
  // Both tasks are counted, although the second is still suspended.
  EXPECT_EQ(shell::RuntimeTestPeer::spawned_tasks(runtime), 2u);
  runtime.shutdown();
  EXPECT_TRUE(watch.expired()) << "a pending task outlived the run time";
}

TEST(NamedThread, RunsTheWorkAndReportsARefusal) {
  std::string seen;
  auto thread = shell::NamedThread::spawn("a-rather-long-thread-name", 8 << 20, [&] {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    seen = name;
  });
  ASSERT_TRUE(thread.has_value());
  thread->join();
  // A pthread name holds at most 15 characters plus the terminator, which is why the buffer is 16
  // bytes. The long name comes back cut to its first 15 characters.
  EXPECT_EQ(seen, "a-rather-long-t");

  // A size of 1 << 62 cannot be granted, so spawn returns an error with a message instead of a
  // thread.
  auto refused = shell::NamedThread::spawn("huge", std::size_t{1} << 62, [] {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_FALSE(refused.error().text.empty());
}

TEST(FixedRuntimeFolder, IsTheFolderBelowTheExecutablesDirectory) {
  EXPECT_EQ(shell::fixed_runtime_path("/opt/kavro/kavro-desktop", "runtime"),
            std::filesystem::path("/opt/kavro/runtime"));
  // A bare file name has no directory part, so there is no folder to put the runtime below and the
  // result is nullopt.
  EXPECT_EQ(shell::fixed_runtime_path("kavro-desktop", "runtime"), std::nullopt);
}

namespace {

// Holds a handle of its own, which keeps the shell alive until the shell lets go of it.
class HandleHolder final : public shell::Plugin {
 public:
  explicit HandleHolder(bool& destroyed) : destroyed_(destroyed) {}
  // Sets the flag the test reads once the app's scope has closed.
  ~HandleHolder() override { destroyed_ = true; }
  std::string_view name() const override { return "holder"; }
  shell::Result<void> initialize(const shell::AppHandle& app, const nlohmann::json&) override {
    app_.emplace(app);
    return {};
  }

 private:
  bool& destroyed_;
  std::optional<shell::AppHandle> app_;
};

}  // namespace

// For each way an app can end, the holder plugin must be destroyed and the backend freed by the
// close of the inner scope, even though the plugin keeps a handle back to the shell.
TEST(App, EveryEndReleasesThePlugins) {
  enum class End { run, drop, failed_build };
  struct Case {
    const char* name;
    End end;
  };
  const Case cases[] = {
      {"after running", End::run},
      {"dropped without running", End::drop},
      {"when a later plugin fails to initialise", End::failed_build},
  };
  for (const auto& c : cases) {
    bool destroyed = false;
    // Only a weak pointer survives the scope, so its expiry shows that every strong owner, the
    // shell included, is gone.
    std::weak_ptr<FakeBackendLog> backend_log;
    {
      auto backend = std::make_shared<FakeBackendLog>();
      backend_log = backend;
      std::vector<InitRecord> inits;
      shell::AppBuilder builder(fake_backend(backend));
      builder.plugin(std::make_unique<HandleHolder>(destroyed));
      // In this case the holder is initialised first and keeps its handle, and then "second"
      // fails. The failed-build path must still release the holder.
      if (c.end == End::failed_build)
        builder.plugin(std::make_unique<RecordingPlugin>("second", inits, "", "bad settings"));
      auto app = std::move(builder).build(test_context());
      ASSERT_EQ(app.has_value(), c.end != End::failed_build) << c.name;
      if (c.end == End::run) {
        EXPECT_EQ(std::move(*app).run(), 0);
      }
    }
    EXPECT_TRUE(destroyed) << c.name;
    EXPECT_TRUE(backend_log.expired()) << c.name << ": the backend outlived the application";
  }
}

TEST(JsonText, ReplacesBytesThatAreNotUtf8) {
  // The lone byte is not valid UTF-8 and is replaced by the encoding of U+FFFD. Valid JSON comes
  // out compact, with no spaces.
  EXPECT_EQ(shell::json_text(nlohmann::json("last read: '\xC7'")), "\"last read: '\xEF\xBF\xBD'\"");
  EXPECT_EQ(shell::json_text(nlohmann::json{{"a", 1}}), R"({"a":1})");
}
