/*
 * Tests the second-instance handling in its separate pieces: the handover text that a later launch
 * passes on, the command dispatcher the page calls, the password bytes for the secret store, and
 * the raising of the main window. Handover cases are encoded with encode_handover and then decoded
 * again with decode_handover. The other tests drive a shell built on the fake backend and read
 * what the fake recorded.
 */
#include "main/second_instance.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "fake_backend.hpp"
#include "fake_page.hpp"
#include "main/dispatch.hpp"
#include "runtime_test_peer.hpp"
#include "shell/handover.hpp"

using testing::ElementsAre;
using testing::Pair;
using testing_support::fake_backend;
using testing_support::FakeBackendLog;

TEST(Handover, IsTheDirectoryAndArgumentsJoinedByBarsWithOneNul) {
  struct Case {
    std::string directory;
    std::vector<std::string> arguments;
    std::string text;
  };
  // Each expected text is built with an explicit length so that its trailing NUL stays in the
  // string. For example, "C:\\Work|app.exe|a|b" is 19 bytes, and the NUL makes 20. An empty
  // directory still leaves the leading bar, so the last case is "|kavro-desktop" plus NUL, 15
  // bytes.
  const Case cases[] = {
      {"C:\\Work", {"app.exe", "a", "b"}, std::string("C:\\Work|app.exe|a|b\0", 20)},
      {"/home/user/work",
       {"/usr/bin/kavro-desktop", "a", "b"},
       std::string("/home/user/work|/usr/bin/kavro-desktop|a|b\0", 43)},
      {"", {"kavro-desktop"}, std::string("|kavro-desktop\0", 15)},
  };
  for (const auto& c : cases) {
    const std::string text = shell::encode_handover(c.directory, c.arguments);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(text.size(), c.text.size());
    const auto back =
        shell::decode_handover({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    EXPECT_EQ(back.working_directory, c.directory);
    EXPECT_EQ(back.arguments, c.arguments);
  }
}

TEST(Handover, ReadingStopsAtTheNulAndReplacesBadBytes) {
  // These 19 bytes hold a lone 0xFF inside "b" and a NUL after "c". Decoding ends at the NUL, so
  // "ignored|x" is dropped. The 0xFF becomes EF BF BD, the UTF-8 form of U+FFFD.
  const std::string raw("/w|a|b\xFF|c\0ignored|x", 19);
  const auto back =
      shell::decode_handover({reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()});
  EXPECT_EQ(back.working_directory, "/w");
  EXPECT_THAT(back.arguments, ElementsAre("a", "b\xEF\xBF\xBD", "c"));
  // A bar inside a piece cannot be told from a separator.
  const auto split = shell::decode_handover({reinterpret_cast<const std::uint8_t*>("/a|b|c"), 6});
  EXPECT_EQ(split.working_directory, "/a");
  EXPECT_THAT(split.arguments, ElementsAre("b", "c"));
}

TEST(DispatchCommand, TakesOnlyTheExactNameIntoATaskOfItsOwn) {
  testing_support::FakePage page(
      [](shell::AppBuilder& builder) { builder.command_handler(kavro::dispatch_command); });
  // Each near miss differs from the command only by case, a space, a missing letter or a trailing
  // NUL, or by being empty. Each one is refused at once rather than matched loosely.
  const std::string names[] = {"Check_for_updates",
                               "CHECK_FOR_UPDATES",
                               "check_for_updates ",
                               " check_for_updates",
                               "check_for_update",
                               std::string("check_for_updates\0", 18),
                               ""};
  for (const auto& name : names) {
    // send_now yields its answer synchronously, so a value here means the refusal came back
    // directly in this call.
    auto answer = page.send_now(name, testing_support::local_page);
    ASSERT_TRUE(answer.has_value()) << name;
    EXPECT_FALSE(answer->resolved);
    // The message quotes the name exactly as given, NUL included, because std::string
    // concatenation keeps embedded NULs.
    EXPECT_EQ(answer->body, "Command " + name + " not found");
  }

  // The exact name is answered later, by the task, on a worker thread.
  std::promise<testing_support::PageAnswer> answered;
  page.send("check_for_updates", testing_support::local_page, std::nullopt,
            [&](testing_support::PageAnswer answer) { answered.set_value(std::move(answer)); });
  auto future = answered.get_future();
  // The 30-second bound keeps a stuck task from hanging the test. The single spawned task shows
  // that the exact name was handed off rather than answered inline.
  ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(shell::RuntimeTestPeer::spawned_tasks(page.handle().runtime()), 1u);
}

TEST(SecretStorePassword, IsTheTextsUtf8BytesUnchanged) {
  struct Case {
    std::string_view text;
    std::vector<std::uint8_t> bytes;
  };
  const Case cases[] = {
      {"", {}},
      {"pass word", {'p', 'a', 's', 's', ' ', 'w', 'o', 'r', 'd'}},
      {"رمز", {0xD8, 0xB1, 0xD9, 0x85, 0xD8, 0xB2}},
  };
  // Three letters of a non-Latin script come back as six bytes, two per letter, and the empty text
  // comes back as no bytes.
  for (const auto& c : cases)
    EXPECT_EQ(kavro::secret_store_password_bytes(c.text), c.bytes) << c.text;
}

TEST(FocusMainWindow, ShowsUnminimizesAndFocusesInThatOrder) {
  auto backend = std::make_shared<FakeBackendLog>();
  // The empty asset table is static and is copied into the context, which owns its table through a
  // unique_ptr.
  static const shell::EmbeddedAssetTable no_assets({}, {}, {});
  shell::AppContext context;
  context.assets = std::make_unique<shell::EmbeddedAssetTable>(no_assets);
  auto app = shell::AppBuilder(fake_backend(backend)).build(std::move(context));
  ASSERT_TRUE(app.has_value());
  auto handle = app->handle();

  // Before any "main" window exists, the log stays empty because the fake's window_request records
  // only labels that create_window has stored.
  kavro::focus_main_window(handle, {"x"}, "/tmp");
  EXPECT_TRUE(backend->requests.empty()) << "no window yet: nothing to do";

  ASSERT_TRUE(shell::WindowBuilder(handle, "main", "index.html").build().has_value());
  // These arguments and this directory differ from the first call, yet the result is still exactly
  // three requests to "main" in this order.
  kavro::focus_main_window(handle, {"kavro-desktop", "--anything"}, "/elsewhere");
  EXPECT_THAT(backend->requests, ElementsAre(Pair("main", shell::WindowRequest::show),
                                             Pair("main", shell::WindowRequest::unminimize),
                                             Pair("main", shell::WindowRequest::set_focus)));
}
