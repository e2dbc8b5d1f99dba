/*
 * Tests the Windows platform layer: wide-text conversion, process queries, the fixed runtime
 * folder variable, named threads, the URL opener, the OS values and the single-instance guard.
 * `RecordedScheme` registers a temporary URL scheme whose handler is `opener_recorder.exe`, then
 * reads back the JSON line that program wrote. The single-instance tests claim a fresh identifier
 * each, and find the guard's message window by the names built from that identifier and a suffix.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "fake_backend.hpp"
#include "instance_guard.hpp"
#include "platform.hpp"
#include "runtime_folder.hpp"
#include "shell/app.hpp"
#include "shell/handover.hpp"
#include "shell/thread.hpp"
#include "thread_description.hpp"
#include "wide_text_windows.hpp"

namespace {

namespace platform = shell::platform;

// 32768 wide characters holds any variable's value; the call returns the length without the
// terminator, or 0 for an unset variable, which therefore reads as empty.
std::wstring environment_variable(const wchar_t* name) {
  std::wstring value(32768, L'\0');
  const DWORD length = GetEnvironmentVariableW(name, value.data(), value.size());
  value.resize(length);
  return value;
}

// A fresh identifier per test: the system objects outlive nothing but their process.
std::string unique_identifier() {
  // The process id keeps parallel test processes apart and the counter keeps the tests of one
  // process apart.
  static std::atomic<int> counter = 0;
  return "kavro.platform-test." + std::to_string(GetCurrentProcessId()) + "." +
         std::to_string(counter++);
}

}  // namespace

// A lone high surrogate (0xD800) becomes U+FFFD in the lossy form and nullopt in the strict one;
// the round trip is checked only when a strict form exists.
TEST(WideText, ConvertsBothWaysAndMarksWhatIsNotText) {
  struct Case {
    std::wstring wide;
    std::string lossy;
    std::optional<std::string> strict;
  };
  const std::vector<Case> cases = {
      {L"", "", ""},
      {L"C:\\Work", "C:\\Work", "C:\\Work"},
      {L"\u00e4\u0698\U0001F600", "\u00e4\u0698\U0001F600", "\u00e4\u0698\U0001F600"},
      {std::wstring(L"a") + wchar_t(0xD800) + L"b", "a\uFFFDb", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::to_utf8(c.wide), c.lossy);
    EXPECT_EQ(platform::to_utf8_strict(c.wide), c.strict);
    if (c.strict) {
      EXPECT_EQ(platform::to_wide(*c.strict), c.wide);
    }
  }
}

TEST(Process, ExecutablePathIsThisProgramFile) {
  const auto path = platform::executable_path();
  ASSERT_TRUE(path.has_value());
  EXPECT_TRUE(path->is_absolute());
  EXPECT_EQ(path->filename(), "windows_unit_tests.exe");
  EXPECT_TRUE(std::filesystem::is_regular_file(*path));
}

TEST(Process, ArgumentsStartWithTheProgramAsWritten) {
  const auto arguments = platform::process_arguments();
  ASSERT_FALSE(arguments.empty());
  EXPECT_THAT(arguments.front(), testing::EndsWith("windows_unit_tests.exe"));
}

// U+0698 in the name lies outside most code pages; the old directory is restored before any
// assertion, so a failed check cannot leave the process inside the folder.
TEST(Process, WorkingDirectoryIsUtf8EvenOutsideTheCodePage) {
  const auto original = std::filesystem::current_path();
  const auto directory = std::filesystem::temp_directory_path() /
                         (L"kavro-\u0698-" + std::to_wstring(GetCurrentProcessId()));
  std::filesystem::create_directories(directory);
  std::filesystem::current_path(directory);
  const auto reported = platform::working_directory();
  const auto handed_over = shell::handover_working_directory();
  std::filesystem::current_path(original);
  std::filesystem::remove(directory);

  ASSERT_TRUE(reported.has_value());
  EXPECT_EQ(*reported, platform::to_utf8(directory.wstring()));
  EXPECT_EQ(handed_over, *reported);
}

// With no folder configured the inherited value stays; with "runtime" it becomes that folder
// beside the executable. The variable is unset at the end for later tests.
TEST(FixedRuntimeFolder, SetsTheVariableBesideTheExecutableOnlyWhenConfigured) {
  const wchar_t* variable = L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER";
  SetEnvironmentVariableW(variable, L"inherited");

  shell::AppConfig config;
  shell::apply_fixed_runtime_folder(config);
  EXPECT_EQ(environment_variable(variable), L"inherited");

  config.fixed_runtime_folder = "runtime";
  shell::apply_fixed_runtime_folder(config);
  EXPECT_EQ(std::filesystem::path(environment_variable(variable)),
            platform::executable_path()->parent_path() / "runtime");
  SetEnvironmentVariableW(variable, nullptr);
}

// The fake backend reads the variable when the event loop is created and then fails with
// `event_loop_error`, so building yields no app but the reading remains.
TEST(FixedRuntimeFolder, IsSetBeforeTheEventLoopIsCreated) {
  const wchar_t* variable = L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER";
  SetEnvironmentVariableW(variable, nullptr);
  auto backend = std::make_shared<testing_support::FakeBackendLog>();
  std::wstring when_the_loop_was_created = L"not created";
  backend->on_event_loop = [&] { when_the_loop_was_created = environment_variable(variable); };
  backend->event_loop_error = "no further";

  static const shell::EmbeddedAssetTable no_assets({}, {}, {});
  shell::AppContext context;
  context.config.fixed_runtime_folder = "runtime";
  context.assets = std::make_unique<shell::EmbeddedAssetTable>(no_assets);
  auto app = shell::AppBuilder(testing_support::fake_backend(backend)).build(std::move(context));
  SetEnvironmentVariableW(variable, nullptr);

  EXPECT_FALSE(app.has_value());
  EXPECT_EQ(std::filesystem::path(when_the_loop_was_created),
            platform::executable_path()->parent_path() / "runtime");
}

TEST(NamedThread, KeepsTheWholeNameAndReservesTheStack) {
  // 8 << 20 is 8 MiB; the gap between the thread's stack limits must equal this reserve exactly.
  constexpr std::size_t reserve = 8 << 20;
  const std::string name = "Kavro Shell context: being created";
  std::string seen;
  ULONG_PTR low = 0, high = 0;
  auto thread = shell::NamedThread::spawn(name, reserve, [&] {
    seen = thread_description(GetCurrentThread());
    GetCurrentThreadStackLimits(&low, &high);
  });
  ASSERT_TRUE(thread.has_value()) << thread.error().text;
  thread->join();
  EXPECT_EQ(seen, name);
  EXPECT_EQ(high - low, reserve);
}

TEST(NamedThread, ARefusedThreadIsTheSystemsError) {
  // 1 << 46 bytes is 64 TiB; the test expects the spawn to fail with a non-empty error text.
  auto thread = shell::NamedThread::spawn("too-big", std::size_t{1} << 46, [] {});
  ASSERT_FALSE(thread.has_value());
  EXPECT_FALSE(thread.error().text.empty());
}

// A scheme of the test's own whose handler is a recording program. Wine looks handlers up
// in the machine's classes only, and takes "open" for the default verb, so that any other
// verb finds no handler.
class RecordedScheme {
 public:
  // Registered under HKEY_CLASSES_ROOT; the "URL Protocol" value marks the key as a URL scheme,
  // and the command quotes "%1" and appends %*.
  static constexpr const wchar_t* scheme = L"kavro-opener-test";

  RecordedScheme()
      : record_(std::filesystem::temp_directory_path() /
                ("kavro-opener-" + std::to_string(GetCurrentProcessId()) + ".json")) {
    const auto recorder = platform::executable_path()->parent_path() / "opener_recorder.exe";
    set(scheme, L"URL Protocol", L"");
    set(std::wstring(scheme) + L"\\shell\\open\\command", nullptr,
        L"\"" + recorder.wstring() + L"\" \"%1\" %*");
    SetEnvironmentVariableW(L"KAVRO_OPENER_RECORD", record_.c_str());
  }
  // Deletes the whole registry tree, the variable and the record file.
  ~RecordedScheme() {
    RegDeleteTreeW(HKEY_CLASSES_ROOT, scheme);
    SetEnvironmentVariableW(L"KAVRO_OPENER_RECORD", nullptr);
    std::filesystem::remove(record_);
  }

  // What the handler was started with, once it has said so.
  nlohmann::json wait_for_record() const {
    // Polls every 50 ms for up to 60 s; if no record appears, an empty JSON value is returned and
    // the comparison fails.
    for (int waited = 0; waited < 60'000 && !std::filesystem::exists(record_); waited += 50)
      Sleep(50);
    std::ifstream file(record_);
    return file ? nlohmann::json::parse(file) : nlohmann::json();
  }

 private:
  // The size is in bytes and includes the terminating null character.
  static void set(const std::wstring& key, const wchar_t* name, const std::wstring& value) {
    RegSetKeyValueW(HKEY_CLASSES_ROOT, key.c_str(), name, REG_SZ, value.c_str(),
                    static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  }

  std::filesystem::path record_;
};

// The URL carries "?", "&" and percent-escaped quotes; the handler must get exactly that text as
// its one argument.
TEST(Opener, HandsTheUrlAloneToTheDefaultVerbOfItsSchemeInANormalWindow) {
  const RecordedScheme handler;
  const std::string url =
      std::string(platform::to_utf8(RecordedScheme::scheme)) + "://kavro.ir/a?b=1&c=%22d%22";
  const auto opened = platform::open_url(url);
  ASSERT_TRUE(opened.has_value()) << opened.error().text;
  EXPECT_EQ(handler.wait_for_record(),
            (nlohmann::json{{"arguments", {url}}, {"show", SW_SHOWNORMAL}}));
}

TEST(OsValues, DescribeWindows) {
  const auto values = platform::os_values();
  EXPECT_EQ(values.eol, "\r\n");
  EXPECT_EQ(values.os_type, "windows");
  EXPECT_EQ(values.family, "windows");
  EXPECT_EQ(values.exe_extension, "exe");
  // The version must be three dot-separated numbers, such as "10.0.19045".
  EXPECT_TRUE(std::regex_match(values.version, std::regex(R"(\d+\.\d+\.\d+)"))) << values.version;
}

// The names the guard's system objects take for an identifier.
std::wstring object_name(const std::string& identifier, std::string_view suffix) {
  return platform::to_wide(identifier + std::string(suffix));
}

// In one process the hand-over is a direct call of the window procedure, which is all the
// transport does besides finding the window; the two-process form is the end-to-end test's.
TEST(SingleInstance, ALaterClaimHandsOverToTheGuardsWindow) {
  // The first claim yields a guard; the second, with the same identifier, hands over and must
  // never receive.
  const auto identifier = unique_identifier();
  std::vector<std::string> received;
  auto first = platform::claim_instance(
      identifier, [] { return std::string("unused"); },
      [&](std::span<const std::uint8_t> bytes) {
        received.emplace_back(bytes.begin(), bytes.end());
      });
  auto* guard = std::get_if<std::unique_ptr<platform::InstanceGuard>>(&first);
  ASSERT_NE(guard, nullptr);

  const std::string text =
      shell::encode_handover("C:\\Work", std::vector<std::string>{"app.exe", "a", "b"});
  auto second = platform::claim_instance(
      identifier, [&] { return text; }, [](auto) { FAIL(); });
  EXPECT_TRUE(std::holds_alternative<platform::HandedOver>(second));
  // "C:\Work|app.exe|a|b" is 19 characters, and the received 20 bytes include its trailing null.
  EXPECT_THAT(received, testing::ElementsAre(std::string("C:\\Work|app.exe|a|b\0", 20)));

  // Other tags are not hand-overs.
  const HWND window = FindWindowW(object_name(identifier, platform::channel_suffix).c_str(),
                                  object_name(identifier, platform::window_title_suffix).c_str());
  ASSERT_NE(window, nullptr);
  char bytes[] = "x|y";
  // A message whose tag is not the hand-over tag is still answered TRUE but never reaches the
  // receiver.
  COPYDATASTRUCT other{0x607, sizeof bytes, bytes};
  EXPECT_EQ(SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&other)), TRUE);
  EXPECT_EQ(received.size(), 1u);

  // Dropping the guard frees the names for the next copy.
  guard->reset();
  auto next = platform::claim_instance(
      identifier, [] { return std::string("unused"); }, [](auto) {});
  EXPECT_TRUE(std::holds_alternative<std::unique_ptr<platform::InstanceGuard>>(next));
}

// The running copy's guard for a fresh identifier, and its message window.
struct Claimed {
  std::string identifier;
  std::unique_ptr<platform::InstanceGuard> guard;
  HWND window = nullptr;
};

// `guard` stays null when the claim yields none; the window is looked up regardless, and callers
// assert on both.
Claimed claim_fresh(platform::HandoverReceiver receive) {
  Claimed claimed{unique_identifier(), nullptr, nullptr};
  auto claim = platform::claim_instance(
      claimed.identifier, [] { return std::string("unused"); }, std::move(receive));
  if (auto* guard = std::get_if<std::unique_ptr<platform::InstanceGuard>>(&claim))
    claimed.guard = std::move(*guard);
  claimed.window =
      FindWindowW(object_name(claimed.identifier, platform::channel_suffix).c_str(),
                  object_name(claimed.identifier, platform::window_title_suffix).c_str());
  return claimed;
}

TEST(SingleInstance, TheMessageWindowIsAHiddenZeroSizedTopLevelWindow) {
  const auto claimed = claim_fresh([](auto) {});
  ASSERT_NE(claimed.guard, nullptr);
  ASSERT_NE(claimed.window, nullptr);
  EXPECT_FALSE(IsWindowVisible(claimed.window));
  EXPECT_EQ(GetWindowLongW(claimed.window, GWL_STYLE) & WS_VISIBLE, 0);
  const auto extended = GetWindowLongW(claimed.window, GWL_EXSTYLE);
  EXPECT_EQ(extended & (WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE), WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE)
      << "off the taskbar, never activated";
  // Its parent is the desktop window, so it is a top-level window.
  EXPECT_EQ(GetAncestor(claimed.window, GA_PARENT), GetDesktopWindow());
  RECT frame{1, 1, 1, 1};
  ASSERT_TRUE(GetWindowRect(claimed.window, &frame));
  EXPECT_EQ(frame.right - frame.left, 0);
  EXPECT_EQ(frame.bottom - frame.top, 0);
}

TEST(SingleInstance, TheRunningCopyOwnsTheMutex) {
  const auto claimed = claim_fresh([](auto) {});
  ASSERT_NE(claimed.guard, nullptr);
  // Ownership belongs to the claiming thread, so another thread must find the mutex taken.
  DWORD waited = WAIT_FAILED;
  // The check runs on another thread, since the owning thread would just take the mutex again; a
  // zero wait must time out, and a mutex taken by mistake is released.
  std::thread([&] {
    const HANDLE mutex = OpenMutexW(
        SYNCHRONIZE, FALSE, object_name(claimed.identifier, platform::guard_suffix).c_str());
    if (!mutex) return;
    waited = WaitForSingleObject(mutex, 0);
    if (waited == WAIT_OBJECT_0) ReleaseMutex(mutex);
    CloseHandle(mutex);
  }).join();
  EXPECT_EQ(waited, static_cast<DWORD>(WAIT_TIMEOUT));
}

// Only the message of exactly `max_handover_bytes` reaches the receiver; both sends still return
// TRUE.
TEST(SingleInstance, AHandoverLongerThanAnyStartCanSendIsIgnored) {
  std::vector<std::size_t> received;
  const auto claimed =
      claim_fresh([&](std::span<const std::uint8_t> bytes) { received.push_back(bytes.size()); });
  ASSERT_NE(claimed.window, nullptr);
  for (const std::size_t size : {shell::max_handover_bytes, shell::max_handover_bytes + 1}) {
    std::vector<char> text(size, 'a');
    text.back() = '\0';
    COPYDATASTRUCT data{shell::handover_tag, static_cast<DWORD>(size), text.data()};
    EXPECT_EQ(SendMessageW(claimed.window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data)), TRUE);
  }
  EXPECT_THAT(received, testing::ElementsAre(shell::max_handover_bytes));
}

// The foreign mutex is created already owned and with no window; the claim must then return
// RunAlone and create no window.
TEST(SingleInstance, AMutexWithoutAWindowLeavesThisCopyAlone) {
  const auto identifier = unique_identifier();
  const HANDLE foreign =
      CreateMutexW(nullptr, TRUE, object_name(identifier, platform::guard_suffix).c_str());
  ASSERT_NE(foreign, nullptr);
  auto claim = platform::claim_instance(
      identifier, [] { return std::string("text"); }, [](auto) {});
  CloseHandle(foreign);
  EXPECT_TRUE(std::holds_alternative<platform::RunAlone>(claim));
  // It offers no window of its own.
  EXPECT_EQ(FindWindowW(object_name(identifier, platform::channel_suffix).c_str(), nullptr),
            nullptr);
}
