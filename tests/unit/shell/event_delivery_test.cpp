// The event plugin and emit on the fake backend: which page listeners an event reaches, and
// which listener an unlisten removes, when two windows' pages number their listeners alike.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "fake_page.hpp"
#include "shell/app.hpp"

using testing::ElementsAre;
using testing::IsEmpty;
using testing::Pair;
using testing::UnorderedElementsAre;

namespace {

shell::PermissionAuthority event_grants() {
  shell::PermissionAuthority authority;
  const shell::CommandGrantEntry local{true, {}, {"*"}, {"*"}};
  authority.command_grants["plugin:event|listen"] = {local};
  authority.command_grants["plugin:event|unlisten"] = {local};
  return authority;
}

class EventDelivery : public testing::Test {
 protected:
  // Both windows' pages listen to "ping" with handler 1 and to "other" with handler 2.
  void SetUp() override {
    ASSERT_TRUE(shell::WindowBuilder(page_.handle(), "second", "index.html").build().has_value());
    for (const char* window : {"main", "second"}) {
      listen(window, "ping", 1);
      listen(window, "other", 2);
    }
  }

  void listen(const std::string& window, const std::string& event, std::uint64_t handler) {
    const auto answer =
        page_.send_from(window, "plugin:event|listen", {{"event", event}, {"handler", handler}});
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->resolved) << answer->body;
  }

  // The (window, handler) pairs that an emit of `event` ran a callback for.
  std::vector<std::pair<std::string, std::string>> delivered(const std::string& event) {
    page_.backend->evaluated.clear();
    EXPECT_TRUE(page_.handle().emit(event, 7).has_value());
    std::vector<std::pair<std::string, std::string>> calls;
    const std::regex callback(R"(runCallback\((\d+), (.*)\);)");
    for (const auto& [window, script] : page_.backend->evaluated) {
      std::smatch match;
      if (!std::regex_search(script, match, callback)) {
        ADD_FAILURE() << "not a callback: " << script;
        continue;
      }
      EXPECT_EQ(nlohmann::json::parse(match[2].str()),
                nlohmann::json({{"event", event}, {"payload", 7}}));
      calls.emplace_back(window, match[1]);
    }
    return calls;
  }

  testing_support::FakePage page_{{}, event_grants()};
};

TEST_F(EventDelivery, AnEventReachesTheListenersOfItsNameInEveryWindow) {
  EXPECT_THAT(delivered("ping"), UnorderedElementsAre(Pair("main", "1"), Pair("second", "1")));
  EXPECT_THAT(delivered("other"), UnorderedElementsAre(Pair("main", "2"), Pair("second", "2")));
  EXPECT_THAT(delivered("nobody-listens"), IsEmpty());
}

TEST_F(EventDelivery, UnlistenRemovesTheListenerOfItsOwnWindowOnly) {
  const auto answer = page_.send_from("main", "plugin:event|unlisten", {{"handler", 1}});
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(answer->resolved);
  EXPECT_THAT(delivered("ping"), ElementsAre(Pair("second", "1")));
  EXPECT_THAT(delivered("other"), UnorderedElementsAre(Pair("main", "2"), Pair("second", "2")));
}

}  // namespace
