#include "user_runtime_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "shell/handover.hpp"
#include "support/scratch_folder.hpp"

using testing::HasSubstr;
namespace fs = std::filesystem;

namespace {

constexpr uid_t me = 1000;
constexpr uid_t someone_else = 1001;
constexpr const char* identifier = "ir.example.app";

TEST(PrivateDirectory, OnlyTheUsersOwnFolderWithMode0700Qualifies) {
  struct Case {
    std::optional<shell::DirectoryFacts> facts;
    std::optional<std::string> fault;
  };
  const Case cases[] = {
      {shell::DirectoryFacts{true, me, 0700}, std::nullopt},
      {std::nullopt, "does not exist"},
      {shell::DirectoryFacts{false, me, 0700}, "is not a directory"},
      {shell::DirectoryFacts{true, someone_else, 0700}, "belongs to another user"},
      {shell::DirectoryFacts{true, 0, 0700}, "belongs to another user"},
      {shell::DirectoryFacts{true, me, 0755}, "is not private to its owner (mode 0755)"},
      {shell::DirectoryFacts{true, me, 0777}, "is not private to its owner (mode 0777)"},
      {shell::DirectoryFacts{true, me, 0500}, "is not private to its owner (mode 0500)"},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::private_directory_fault(c.facts, me), c.fault);
}

TEST(PrivateDirectory, TheStandInIsNamedForTheApplicationAndTheUser) {
  EXPECT_EQ(shell::stand_in_runtime_dir("/tmp", identifier, 1000), "/tmp/ir.example.app-1000");
  EXPECT_EQ(shell::stand_in_runtime_dir("/var/tmp/", identifier, 0), "/var/tmp/ir.example.app-0");
}

// Points TMPDIR, where the stand-in goes, into a scratch folder.
class RuntimeDirChoice : public testing::Test {
 protected:
  void SetUp() override {
    base_ = scratch_.path();
    tmp_ = scratch_.folder("tmp", 0755);
    ::setenv("TMPDIR", tmp_.c_str(), 1);
  }
  fs::path folder(const char* name, mode_t mode) { return scratch_.folder(name, mode); }
  fs::path stand_in() const { return shell::stand_in_runtime_dir(tmp_, identifier, ::getuid()); }

  testing_support::ScratchFolder scratch_;
  fs::path base_, tmp_;
};

TEST_F(RuntimeDirChoice, AFitVariableIsUsedAsItIs) {
  const auto own = folder("own", 0700);
  ::setenv("XDG_RUNTIME_DIR", own.c_str(), 1);
  auto chosen = shell::user_runtime_dir(identifier);
  ASSERT_TRUE(chosen.has_value()) << chosen.error().text;
  EXPECT_EQ(chosen->path, own);
  EXPECT_EQ(chosen->replaced_because, std::nullopt);
  EXPECT_FALSE(fs::exists(stand_in()));
}

TEST_F(RuntimeDirChoice, AnUnfitVariableGivesWayToAPrivateStandIn) {
  const auto shared = folder("shared", 01777);
  const auto link = base_ / "link";
  fs::create_directory_symlink(folder("target", 0700), link);
  struct Case {
    std::optional<std::string> value;
    std::string why;
  };
  const Case cases[] = {
      {std::nullopt, "XDG_RUNTIME_DIR is not set"},
      {"", "XDG_RUNTIME_DIR is not set"},
      {"relative/run", "is not an absolute path"},
      {(base_ / "missing").string(), "does not exist"},
      {shared.string(), "is not private to its owner (mode 0777)"},
      {link.string(), "is not a directory"},
  };
  // A strict umask must not leave the stand-in with less than its own rights.
  const mode_t saved_umask = ::umask(0077);
  for (const auto& c : cases) {
    if (c.value)
      ::setenv("XDG_RUNTIME_DIR", c.value->c_str(), 1);
    else
      ::unsetenv("XDG_RUNTIME_DIR");
    auto chosen = shell::user_runtime_dir(identifier);
    ASSERT_TRUE(chosen.has_value()) << chosen.error().text;
    EXPECT_EQ(chosen->path, stand_in());
    ASSERT_TRUE(chosen->replaced_because.has_value());
    EXPECT_THAT(*chosen->replaced_because, HasSubstr(c.why));
    struct stat status {};
    ASSERT_EQ(::lstat(stand_in().c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_EQ(status.st_mode & 07777, 0700u);
  }
  ::umask(saved_umask);
  EXPECT_FALSE(fs::exists(base_ / "missing")) << "a missing folder is not made up";
}

TEST_F(RuntimeDirChoice, AStandInThatIsNotOursIsAnErrorNamingIt) {
  ::unsetenv("XDG_RUNTIME_DIR");
  fs::create_directory(stand_in());
  ::chmod(stand_in().c_str(), 0755);
  auto chosen = shell::user_runtime_dir(identifier);
  ASSERT_FALSE(chosen.has_value());
  EXPECT_THAT(chosen.error().text, HasSubstr(stand_in().string() + " is not private"));

  if (::getuid() != 0) GTEST_SKIP() << "handing the folder to another user needs root";
  ::chmod(stand_in().c_str(), 0700);
  ASSERT_EQ(::chown(stand_in().c_str(), 65534, 65534), 0);
  chosen = shell::user_runtime_dir(identifier);
  ASSERT_FALSE(chosen.has_value());
  EXPECT_THAT(chosen.error().text, HasSubstr(stand_in().string() + " belongs to another user"));
}

TEST(HandoverLimits, TheLongestStartThisSystemAllowsFits) {
  // Arguments worth the whole argument limit, each with its NUL as the command line keeps
  // them, from the longest working directory that is reported.
  const auto limit = std::max(shell::max_handover_argument_bytes,
                              static_cast<std::size_t>(::sysconf(_SC_ARG_MAX)));
  const std::string argument(128 * 1024 - 1, 'a');
  std::vector<std::string> arguments(limit / (argument.size() + 1), argument);
  if (const auto rest = limit % (argument.size() + 1); rest > 0)
    arguments.push_back(std::string(rest - 1, 'b'));
  const std::string directory(shell::max_handover_directory_bytes, 'd');
  const auto text = shell::encode_handover(directory, arguments);
  EXPECT_LE(text.size(), shell::max_handover_bytes);
  EXPECT_EQ(shell::max_handover_argument_bytes, limit) << "the system allows longer starts";
}

}  // namespace
