#include "account_poller/account_poller.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/captured_log.hpp"

using testing::ElementsAre;
using testing::ElementsAreArray;

namespace {

constexpr std::string_view one = "اعلان جدید در Kavro";

shell::Result<shell::HttpResponse> answer(long status, std::string body) {
  shell::HttpResponse response;
  response.status = status;
  response.body = std::vector<std::uint8_t>(body.begin(), body.end());
  return response;
}

shell::Result<shell::HttpResponse> count(std::int64_t unread) {
  return answer(200, R"({"ok":true,"notifications":{"unread":)" + std::to_string(unread) + "}}");
}

shell::Result<shell::HttpResponse> send_failure() {
  return std::unexpected(shell::Error{"refused"});
}

shell::Result<shell::HttpResponse> unreadable() {
  shell::HttpResponse response;
  response.status = 200;
  response.body = std::unexpected(shell::Error{"time-out while reading"});
  return response;
}

struct Recorded {
  std::vector<std::string> bodies;
  std::vector<std::int64_t> events;
};

Recorded run_polls(const std::vector<shell::Result<shell::HttpResponse>>& polls,
                   bool notifications_fail = false) {
  kavro::UnreadCounter counter;
  Recorded recorded;
  const kavro::PollOutlets outlets{
      [&](const std::string& title, const std::string& body) -> shell::Result<void> {
        EXPECT_EQ(title, "Kavro");
        recorded.bodies.push_back(body);
        if (notifications_fail) return shell::fail("no notification service");
        return {};
      },
      [&](std::int64_t total) { recorded.events.push_back(total); },
  };
  for (const auto& poll : polls) kavro::handle_poll_result(poll, counter, outlets);
  return recorded;
}

}  // namespace

TEST(UnreadCountRule, TurnsRisesIntoANotificationThenTheEvent) {
  struct Case {
    std::string name;
    std::vector<shell::Result<shell::HttpResponse>> polls;
    std::vector<std::string> bodies;
    std::vector<std::int64_t> events;
  };
  const std::string two = "2 " + std::string(one);
  const Case cases[] = {
      {"first count only primes", {count(5)}, {}, {}},
      {"3 then 5", {count(3), count(5)}, {two}, {5}},
      {"3 then 4", {count(3), count(4)}, {std::string(one)}, {4}},
      {"5, 2, 4", {count(5), count(2), count(4)}, {two}, {4}},
      {"equal counts", {count(4), count(4), count(4)}, {}, {}},
      {"negative count", {count(-3), count(2), count(3)}, {std::string(one)}, {3}},
      {"rise of 12", {count(0), count(12)}, {"12 " + std::string(one)}, {12}},
      {"failures between leave the state",
       {count(3), send_failure(), answer(401, R"({"ok":true,"notifications":{"unread":9}})"),
        unreadable(), answer(200, "<html>"), answer(200, R"({"ok":true})"),
        answer(200, R"({"ok":true,"notifications":null})"), count(5)},
       {two},
       {5}},
      {"other statuses are decoded",
       {answer(500, R"({"ok":false,"notifications":{"unread":1}})"), count(2)},
       {std::string(one)},
       {2}},
      {"a record without ok is not a record",
       {count(1), answer(200, R"({"notifications":{"unread":4}})")},
       {},
       {}},
      {"an empty notifications object counts 0",
       {answer(200, R"({"ok":true,"notifications":{}})"), count(1)},
       {std::string(one)},
       {1}},
  };
  for (const auto& c : cases) {
    const auto recorded = run_polls(c.polls);
    EXPECT_THAT(recorded.bodies, ElementsAreArray(c.bodies)) << c.name;
    EXPECT_THAT(recorded.events, ElementsAreArray(c.events)) << c.name;
  }
}

TEST(UnreadCountRule, TheEventFollowsAFailedNotification) {
  const auto recorded = run_polls({count(3), count(5)}, true);
  EXPECT_EQ(recorded.bodies.size(), 1u);
  EXPECT_THAT(recorded.events, ElementsAre(5));
}

TEST(UnreadCountRule, ExchangesBothAtomicsWithEveryDecodedCount) {
  kavro::UnreadCounter counter;
  EXPECT_EQ(kavro::record_unread_count(counter, 7), std::nullopt);
  EXPECT_EQ(counter.last_unread_count, 7);
  EXPECT_TRUE(counter.unread_count_seen);
  EXPECT_EQ(kavro::record_unread_count(counter, 2), std::nullopt);
  EXPECT_EQ(kavro::record_unread_count(counter, 9), 7);
  EXPECT_EQ(counter.last_unread_count, 9);
}

TEST(NotificationBody, IsTheTextForOneOrTheCountBeforeIt) {
  EXPECT_EQ(kavro::notification_body(1), one);
  EXPECT_EQ(one.size(), 30u);
  EXPECT_EQ(kavro::notification_body(3), "3 " + std::string(one));
}

TEST(PollLog, WritesTheLineOfEachOutcomeAtItsLevel) {
  using spdlog::level::debug;
  using spdlog::level::warn;
  struct Case {
    std::string name;
    std::vector<shell::Result<shell::HttpResponse>> polls;
    bool notifications_fail;
    std::vector<testing_support::LevelAndText> lines;
  };
  const Case cases[] = {
      {"send failure", {send_failure()}, false, {{warn, "desktop/me poll failed: refused"}}},
      {"401", {answer(401, "{}")}, false, {{debug, "not authenticated yet (401)"}}},
      {"failed notification",
       {count(3), count(5)},
       true,
       {{warn, "native notification failed: no notification service"}}},
      {"silent outcomes", {unreadable(), answer(200, "<html>"), count(1), count(2)}, false, {}},
  };
  for (const auto& c : cases) {
    testing_support::CapturedLog log("kavro_desktop::account_poller");
    run_polls(c.polls, c.notifications_fail);
    EXPECT_THAT(log.written_from("src/account_poller/"), ElementsAreArray(c.lines)) << c.name;
  }
}
