#include "instance_guard.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "shell/handover.hpp"
#include "support/scratch_folder.hpp"

namespace fs = std::filesystem;

namespace {

constexpr const char* identifier = "ir.example.guarded";
// What the tests exchange is about sizes and answers, not speed: several MiB through a
// sanitizer build on a loaded machine can take longer than a real copy would wait.
constexpr std::chrono::minutes generous_limit{2};

// A runtime folder of our own and a main context of the test's, on which the running copy's
// side of the guard does its work.
class InstanceGuard : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = scratch_.path();
    ::setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
  }
  void TearDown() override {
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  shell::platform::GuardClaim claim(std::string text) {
    return shell::platform::claim_instance(
        identifier, [text] { return text; },
        [this](std::span<const std::uint8_t> bytes) {
          received_.emplace_back(bytes.begin(), bytes.end());
        },
        generous_limit);
  }

  // Runs `work` on another thread while this one serves the main context, as the running
  // copy's loop would; the later copy's own time limits bound the wait.
  template <class Work>
  auto while_serving(Work work) {
    std::promise<decltype(work())> promise;
    auto result = promise.get_future();
    // The wake-up comes after the value is set, so the loop below never waits past it.
    std::thread worker([&] {
      promise.set_value(work());
      g_main_context_wakeup(context_);
    });
    while (result.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
      g_main_context_iteration(context_, TRUE);
    worker.join();
    return result.get();
  }

  std::string socket_path() const {
    return (folder_ / (std::string(identifier) + "-sic")).string();
  }

  testing_support::ScratchFolder scratch_;
  fs::path folder_;
  GMainContext* context_ = nullptr;
  std::vector<std::string> received_;
};

TEST_F(InstanceGuard, TheFirstClaimHoldsItAndALaterOneHandsItsTextOver) {
  auto first = claim("unused");
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<shell::platform::InstanceGuard>>(first));
  const std::string text("/work|kavro-desktop|a|b\0", 24);
  auto second = while_serving([&] { return claim(text); });
  EXPECT_TRUE(std::holds_alternative<shell::platform::HandedOver>(second));
  EXPECT_EQ(received_, std::vector<std::string>{text});

  // Once the running copy has gone, the next one takes its place.
  std::get<std::unique_ptr<shell::platform::InstanceGuard>>(first).reset();
  auto next = claim("unused");
  EXPECT_TRUE(std::holds_alternative<std::unique_ptr<shell::platform::InstanceGuard>>(next));
}

TEST_F(InstanceGuard, TheLongestRealStartIsTakenAndAnythingLongerTurnedDown) {
  auto first = claim("unused");
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<shell::platform::InstanceGuard>>(first));
  const std::string longest(shell::max_handover_bytes, 'x');
  auto taken = while_serving([&] { return claim(longest); });
  EXPECT_TRUE(std::holds_alternative<shell::platform::HandedOver>(taken));
  ASSERT_EQ(received_.size(), 1u);
  EXPECT_EQ(received_[0].size(), longest.size());

  // The running copy's answer to a frame that claims more.
  const auto answer = while_serving([&] {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket_path().c_str());
    char word = 0;
    const timeval bound{30, 0};  // a wrong answer fails the test instead of hanging it
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      const std::uint32_t header[] = {shell::handover_tag,
                                      static_cast<std::uint32_t>(shell::max_handover_bytes + 1)};
      if (::send(fd, header, sizeof header, MSG_NOSIGNAL) == sizeof header) ::recv(fd, &word, 1, 0);
    }
    ::close(fd);
    return word;
  });
  EXPECT_EQ(answer, 2) << "turned down, in words the later copy understands";
  EXPECT_EQ(received_.size(), 1u);

  auto too_long = claim(longest + "x");
  ASSERT_TRUE(std::holds_alternative<shell::platform::HandoverRefused>(too_long));
}

TEST_F(InstanceGuard, ALinkAtTheLockPathIsNotFollowedAndTheCopyRunsAlone) {
  const auto target = folder_ / "elsewhere";
  fs::create_symlink(target, folder_ / (std::string(identifier) + "-sim"));
  auto claim_result = claim("unused");
  ASSERT_TRUE(std::holds_alternative<shell::platform::RunAlone>(claim_result));
  EXPECT_NE(std::get<shell::platform::RunAlone>(claim_result).reason.find("-sim"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(target));
}

}  // namespace
