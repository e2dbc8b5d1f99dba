/*
 * Tests the gate that a page message passes before any command runs. The fixture's FakePage builds
 * an app with a plugin named "dialog" and a command handler. The handler records each name it
 * receives and whether the permissions lock was free at that moment. Each test sends through the
 * fake page, then compares the answer with what the handler saw. The free functions is_local_page,
 * find_command_grants and generate_invoke_key are tested directly on hand-built inputs.
 */
#include "command_gate.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app_handle_test_peer.hpp"
#include "app_state.hpp"
#include "fake_page.hpp"
#include "invoke_key.hpp"
#include "shell/app.hpp"

using testing::HasSubstr;
using testing::Not;
using testing_support::fake_backend;
using testing_support::FakeBackendLog;

namespace {

using testing_support::local_page;
using testing_support::remote_page;

// A plugin that would answer "message" if anything let the request through to it.
class PingPlugin final : public shell::Plugin {
 public:
  // The name "dialog" puts this plugin's command under plugin:dialog|message in the cases below.
  std::string_view name() const override { return "dialog"; }
  shell::Result<void> initialize(const shell::AppHandle&, const nlohmann::json&) override {
    return {};
  }
  // Returning false for every other name leaves the request to whatever handles it next.
  bool handle_command(shell::CommandRequest& request) override {
    if (request.name != "message") return false;
    request.answer.resolve("plugin ran");
    return true;
  }
};

class CommandGate : public testing::Test {
 protected:
  // Sends one command from a page at page_url, optionally with the given invoke key. The result is
  // nullopt when no answer came back, as happens for a wrong key.
  std::optional<testing_support::PageAnswer> send(std::string_view name, std::string_view page_url,
                                                  std::optional<std::string> key = std::nullopt) {
    return page_.send_now(name, page_url, std::move(key));
  }

  // The name of every request that reached the command handler, in order. Tests clear it to see
  // whether one send got past the gate.
  std::vector<std::string> dispatched_;
  // Set on every handler call, and true only when the permissions lock could be taken right there
  // during dispatch.
  bool lock_free_while_running_ = false;
  testing_support::FakePage page_{[this](shell::AppBuilder& builder) {
    builder.plugin(std::make_unique<PingPlugin>());
    builder.command_handler([this](shell::CommandRequest& request) {
      dispatched_.push_back(request.name);
      // A request without an app leaves state null, so the flag below stays false.
      auto* state = request.app ? &shell::AppHandleTestPeer::state(*request.app) : nullptr;
      // try_lock succeeds only if nobody holds the lock. The unlock right after leaves the lock as
      // it was found.
      lock_free_while_running_ = state && state->permissions_lock.try_lock();
      if (lock_free_while_running_) state->permissions_lock.unlock();
      // Only check_for_updates is known here. Returning false for any other name produces the "not
      // found" answer that the cases expect.
      if (request.name != "check_for_updates") return false;
      request.answer.resolve("started");
      return true;
    });
  }};
  // References into the fake page, so tests can read its invoke key and backend log directly.
  const std::string& key_ = page_.key;
  std::shared_ptr<FakeBackendLog>& backend_ = page_.backend;
};

}  // namespace

// Each case gives the command and page, whether the answer resolved, its text, and whether the
// handler was reached. The cases show that any name starting exactly with "plugin:" is refused by
// the ACL before dispatch, from either page. Unprefixed names from the local page reach the
// handler, which decides between found and not found.
TEST_F(CommandGate, AdmitsAndRefusesByPageAndName) {
  struct Case {
    std::string_view name;
    std::string_view page;
    bool resolved;
    std::string_view body;
    bool reaches_dispatcher;
  };
  const Case cases[] = {
      {"check_for_updates", local_page, true, "started", true},
      {"check_for_updates", remote_page, false, "Command check_for_updates not allowed by ACL",
       false},
      {"no_such_command", local_page, false, "Command no_such_command not found", true},
      {"no_such_command", remote_page, false, "Command no_such_command not allowed by ACL", false},
      {"plugin:dialog|message", local_page, false,
       "Command plugin:dialog|message not allowed by ACL", false},
      {"plugin:dialog|message", remote_page, false,
       "Command plugin:dialog|message not allowed by ACL", false},
      {"plugin:window|internal_toggle_maximize", local_page, false,
       "Command plugin:window|internal_toggle_maximize not allowed by ACL", false},
      {"plugin:event|listen", remote_page, false, "Command plugin:event|listen not allowed by ACL",
       false},
      // Not the prefix: another letter case, or too short to hold it.
      {"Plugin:dialog|message", local_page, false, "Command Plugin:dialog|message not found", true},
      {"plugin", local_page, false, "Command plugin not found", true},
      {"plugin:", local_page, false, "Command plugin: not allowed by ACL", false},
      {"plugin:dialog", local_page, false, "Command plugin:dialog not allowed by ACL", false},
      // The shell's channel fetch passes the gate everywhere; no channel exists to answer from.
      {shell::channel_fetch_command, remote_page, false, "channel data not found", false},
      {shell::channel_fetch_command, local_page, false, "channel data not found", false},
      // Only the shell's own asset origin is local.
      {"check_for_updates", "https://kavro.localhost/index.html", false,
       "Command check_for_updates not allowed by ACL", false},
      {"check_for_updates", "kavro://elsewhere/index.html", false,
       "Command check_for_updates not allowed by ACL", false},
      {"check_for_updates", "https://localhost/index.html", false,
       "Command check_for_updates not allowed by ACL", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " from " + std::string(c.page));
    // Cleared per case so that reaches_dispatcher reflects only this send.
    dispatched_.clear();
    auto answer = send(c.name, c.page);
    // Every case here gets some answer; only a wrong key goes unanswered.
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->resolved, c.resolved);
    EXPECT_EQ(answer->body, c.body);
    EXPECT_EQ(!dispatched_.empty(), c.reaches_dispatcher);
  }
  // Pins the length of the channel fetch command name at 30 characters.
  EXPECT_EQ(std::string_view(shell::channel_fetch_command).size(), 30u);
}

// The gate must release the permissions lock before dispatch. If it did not, the handler's
// try_lock would fail and the flag would stay false.
TEST_F(CommandGate, TheLockIsFreeWhileTheCommandRuns) {
  ASSERT_TRUE(send("check_for_updates", local_page).has_value());
  EXPECT_TRUE(lock_free_while_running_);
}

// Four wrong keys are tried: last character changed, first character dropped, a character added,
// and empty. Each must get no answer and exactly one stderr line that mentions the invoke key
// without echoing the real one.
TEST_F(CommandGate, AWrongKeyGetsNoAnswerAndOneLineWithoutTheKey) {
  std::string near_miss = key_;
  // Swapping between '0' and '1' gives a different last character whatever the key ends with.
  near_miss.back() = near_miss.back() == '0' ? '1' : '0';
  for (const std::string& key : {near_miss, key_.substr(1), key_ + "0", std::string()}) {
    testing::internal::CaptureStderr();
    auto answer = send("check_for_updates", local_page, key);
    const std::string error = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(answer.has_value());
    EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
    EXPECT_THAT(error, HasSubstr("invoke key"));
    EXPECT_THAT(error, Not(HasSubstr(key_)));
  }
  // No try of the four reached the handler.
  EXPECT_TRUE(dispatched_.empty());
}

TEST_F(CommandGate, AMalformedMessageIsDropped) {
  // Payloads that are empty, an array, a non-string cmd, a cmd with nothing else, and text that is
  // not JSON. None of them may produce an answer.
  for (std::string_view payload : {"", "[]", "{\"cmd\": 1}", "{\"cmd\": \"x\"}", "not json"}) {
    bool answered = false;
    testing::internal::CaptureStderr();
    // Fed straight to the backend's page message hook with an answer callback that only records
    // whether it ran.
    backend_->page_messages(
        shell::PageMessage{std::string(payload), std::string(local_page), "main", "main",
                           shell::CommandAnswer([&](bool, nlohmann::json) { answered = true; })});
    // Stderr is captured only to keep the output quiet; its text is not checked.
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(answered) << payload;
  }
}

// The result depends on the backend's origin form. For custom_scheme, scheme and host must match,
// ignoring letter case. For http_localhost, http or https and any port on the same host are
// accepted. Lookalike hosts, userinfo, other schemes and a missing "//" are never local.
TEST(IsLocalPage, FollowsTheBackendsAssetOriginForm) {
  const shell::AssetOrigin gtk{shell::AssetOrigin::Form::custom_scheme, "kavro://localhost"};
  const shell::AssetOrigin webview2{shell::AssetOrigin::Form::http_localhost,
                                    "http://kavro.localhost"};
  struct Case {
    const shell::AssetOrigin& origin;
    std::string_view url;
    bool local;
  };
  const Case cases[] = {
      {gtk, "kavro://localhost/index.html", true},
      {gtk, "kavro://localhost", true},
      {gtk, "KAVRO://LocalHost/styles.css", true},
      {gtk, "kavro://localhost.evil.example/", false},
      {gtk, "kavro://user@evil.example/", false},
      {gtk, "https://kavro.localhost/", false},
      {gtk, "https://kavro.ir/", false},
      {gtk, "kavro:localhost", false},
      {gtk, "", false},
      {webview2, "http://kavro.localhost/index.html", true},
      {webview2, "https://kavro.localhost/index.html", true},
      {webview2, "http://kavro.localhost:8080/", true},
      {webview2, "ftp://kavro.localhost/", false},
      {webview2, "http://kavro.localhost.evil.example/", false},
      {webview2, "kavro://localhost/index.html", false},
      {webview2, "https://kavro.ir/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::is_local_page(c.url, c.origin), c.local) << c.url;
}

// A denial wins even over a matching grant, so "denied" finds nothing. A grant entry counts only
// when the origin and both labels match. local_main is limited to local pages labelled "main" and
// "main", while service_any accepts any labels for remote URLs under its pattern.
TEST(FindCommandGrants, DenialsWinThenEntriesMustMatchOriginWindowAndWebView) {
  shell::PermissionAuthority authority;
  const shell::CommandGrantEntry local_main{true, {}, {"main"}, {"main"}};
  const shell::CommandGrantEntry service_any{false, {"https://kavro.ir/*"}, {"*"}, {"*"}};
  authority.command_grants["granted"] = {local_main, service_any};
  authority.command_grants["denied"] = {local_main};
  authority.command_denials["denied"] = {local_main};

  const shell::PageOrigin local{shell::PageOrigin::Kind::local, ""};
  const shell::PageOrigin service{shell::PageOrigin::Kind::remote, "https://kavro.ir/store/index"};
  const shell::PageOrigin other{shell::PageOrigin::Kind::remote, "https://evil.example/"};

  EXPECT_EQ(shell::find_command_grants(authority, "denied", "main", "main", local), std::nullopt);
  EXPECT_EQ(shell::find_command_grants(authority, "unknown", "main", "main", local), std::nullopt);
  auto found = shell::find_command_grants(authority, "granted", "main", "main", local);
  ASSERT_TRUE(found.has_value());
  // Of the two "granted" entries, only local_main matches a local page.
  EXPECT_EQ(found->size(), 1u);
  EXPECT_TRUE(shell::find_command_grants(authority, "granted", "other", "x", service).has_value());
  EXPECT_EQ(shell::find_command_grants(authority, "granted", "other", "main", local), std::nullopt);
  EXPECT_EQ(shell::find_command_grants(authority, "granted", "main", "other", local), std::nullopt);
  EXPECT_EQ(shell::find_command_grants(authority, "granted", "main", "main", other), std::nullopt);
}

// Two calls must give different keys, each 64 characters long.
TEST(InvokeKey, IsFreshAndLongEnough) {
  const auto first = shell::generate_invoke_key();
  EXPECT_EQ(first.size(), 64u);
  EXPECT_NE(first, shell::generate_invoke_key());
}
