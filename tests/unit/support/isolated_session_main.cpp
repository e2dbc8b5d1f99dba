// The entry of every unit-test program. It gives the process a session of its own before any
// test runs: fresh XDG folders and a session-bus address where nothing listens. A plugin
// under test then never reaches the user's running copy of the program (the single-instance
// hand-over would raise its window and end the test process), the user's cookies or the
// user's notification daemon, and no proxy of the user's stands between a client and a local
// test server.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

std::filesystem::path make_session_root() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kavro-unit-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("cannot create the test session folder");
    std::exit(1);
  }
  const std::filesystem::path root = pattern;
  const auto folder = [&root](const char* variable, const char* name) {
    const auto path = root / name;
    std::filesystem::create_directory(path);
    ::chmod(path.c_str(), 0700);
    ::setenv(variable, path.c_str(), 1);
  };
  folder("XDG_RUNTIME_DIR", "runtime");
  folder("XDG_DATA_HOME", "data");
  folder("XDG_CONFIG_HOME", "config");
  folder("XDG_CACHE_HOME", "cache");
  folder("HOME", "home");
  const auto no_bus = "unix:path=" + (root / "runtime" / "no-bus").string();
  ::setenv("DBUS_SESSION_BUS_ADDRESS", no_bus.c_str(), 1);
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  ::unsetenv("AT_SPI_BUS_ADDRESS");
  // The local test servers are reached directly, whatever proxy the user's shell names.
  for (const char* proxy : {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY",
                            "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY"})
    ::unsetenv(proxy);
  return root;
}

// Set up before the first test, not in main: listing the tests makes no folders.
class IsolatedSession final : public testing::Environment {
 public:
  void SetUp() override { root_ = make_session_root(); }

  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

 private:
  std::filesystem::path root_;
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  testing::AddGlobalTestEnvironment(new IsolatedSession);
  return RUN_ALL_TESTS();
}
