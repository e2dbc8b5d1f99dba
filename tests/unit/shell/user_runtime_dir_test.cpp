/*
 * Tests how the per-user runtime folder is judged and chosen. private_directory_fault and
 * runtime_dir_fault turn DirectoryFacts into a fault message or nullopt. user_runtime_dir takes
 * XDG_RUNTIME_DIR when it is fit and otherwise falls back to the folder named by
 * stand_in_runtime_dir under TMPDIR. make_private_runtime_dir makes a fresh folder that is removed
 * together with its owning object, and the handover limits are checked against the system's
 * argument limit. The process environment and umask are shared state, so each test sets
 * XDG_RUNTIME_DIR, TMPDIR or umask itself before calling in.
 */
#include "user_runtime_dir.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "shell/handover.hpp"
#include "support/scratch_folder.hpp"

using testing::HasSubstr;
namespace fs = std::filesystem;

namespace {

// Plain uid values fed through DirectoryFacts, so the pure checks run without touching real
// owners.
constexpr uid_t me = 1000;
constexpr uid_t someone_else = 1001;
// Socket and folder names are built from this identifier, so its length moves the path limit.
constexpr const char* identifier = "ir.example.app";

TEST(PrivateDirectory, OnlyTheUsersOwnFolderWithMode0700Qualifies) {
  struct Case {
    std::optional<shell::DirectoryFacts> facts;
    std::optional<std::string> fault;
  };
  // The expected faults show the order of the checks. A symlink row that is also not a directory
  // reports the link, uid 0 counts as another user, and any mode other than exactly 0700 fails
  // (0500 as well), printed in four octal digits.
  const Case cases[] = {
      {shell::DirectoryFacts{true, me, 0700}, std::nullopt},
      {std::nullopt, "does not exist"},
      {shell::DirectoryFacts{false, me, 0700}, "is not a directory"},
      {shell::DirectoryFacts{false, me, 0777, true}, "is a symbolic link"},
      {shell::DirectoryFacts{true, someone_else, 0700}, "belongs to another user"},
      {shell::DirectoryFacts{true, 0, 0700}, "belongs to another user"},
      {shell::DirectoryFacts{true, me, 0755}, "is not private to its owner (mode 0755)"},
      {shell::DirectoryFacts{true, me, 0777}, "is not private to its owner (mode 0777)"},
      {shell::DirectoryFacts{true, me, 0500}, "is not private to its owner (mode 0500)"},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::private_directory_fault(c.facts, me), c.fault);
}

TEST(RuntimeDirFitness, AFolderIsFitWhenItIsPrivateAndEverySocketInItCanBeReached) {
  const shell::DirectoryFacts own{true, me, 0700};
  // Per the rows below, a 60-byte identifier lowers the limit to 42 bytes, and a 120-byte one
  // drops it to 0, so even a 1-byte path is too long.
  const std::string long_identifier(60, 'i');
  struct Case {
    std::size_t path_bytes;
    std::optional<shell::DirectoryFacts> facts;
    std::string identifier;
    std::optional<std::string> fault;
  };
  // WebKit's socket names decide for a short identifier, the guard's own for a long one.
  const Case cases[] = {
      {20, own, identifier, std::nullopt},
      {66, own, identifier, std::nullopt},
      {67, own, identifier, "is too long to hold sockets (67 bytes, at most 66)"},
      {200, own, identifier, "is too long to hold sockets (200 bytes, at most 66)"},
      {42, own, long_identifier, std::nullopt},
      {43, own, long_identifier, "is too long to hold sockets (43 bytes, at most 42)"},
      {1, own, std::string(120, 'i'), "is too long to hold sockets (1 bytes, at most 0)"},
      {20, std::nullopt, identifier, "does not exist"},
      {20, shell::DirectoryFacts{false, me, 0700}, identifier, "is not a directory"},
      {20, shell::DirectoryFacts{false, me, 0777, true}, identifier, "is a symbolic link"},
      {20, shell::DirectoryFacts{true, someone_else, 0700}, identifier, "belongs to another user"},
      {200, shell::DirectoryFacts{true, me, 0755}, identifier,
       "is not private to its owner (mode 0755)"},
  };
  // The last row is 200 bytes and mode 0755 yet reports the mode, so a privacy fault is named
  // ahead of the length.
  for (const auto& c : cases) {
    // Builds a path of exactly path_bytes bytes: "/" plus path_bytes - 1 letters, which needs
    // path_bytes of at least 1.
    const std::string path = "/" + std::string(c.path_bytes - 1, 'r');
    EXPECT_EQ(shell::runtime_dir_fault(path, c.facts, me, c.identifier), c.fault)
        << c.path_bytes << " bytes, identifier of " << c.identifier.size();
  }
}

// Binds real sockets under a folder of exactly the longest accepted length, proving the limit
// leaves room in sun_path for every socket name and its NUL.
TEST(RuntimeDirFitness, TheSocketsOfTheLongestFitFolderCanAllBeBound) {
  testing_support::ScratchFolder scratch;
  const auto most = shell::max_runtime_dir_bytes(identifier);
  const auto prefix = scratch.path().string() + "/";
  // The prefix must be shorter than the limit, so the padded folder name gets at least one byte.
  ASSERT_LT(prefix.size(), most);
  const auto folder = scratch.folder(std::string(most - prefix.size(), 'd').c_str(), 0700);
  ASSERT_EQ(folder.string().size(), most);
  // bind creates only the socket node, so its parent folder has to exist first.
  fs::create_directory(folder / "webkitgtk");
  for (const auto& name :
       {std::string("webkitgtk/a11y-proxy-XXXXXX"), std::string("webkitgtk/bus-proxy-XXXXXX"),
        std::string(identifier) + "-sic"}) {
    const std::string path = (folder / name).string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Strictly less than sun_path, leaving room for the NUL that the memcpy copies with size() +
    // 1.
    ASSERT_LT(path.size(), sizeof address.sun_path) << path;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
    ::close(fd);
    // is_socket confirms that bind really made the node at that path.
    EXPECT_TRUE(fs::is_socket(path)) << path;
  }
}

TEST(PrivateDirectory, TheStandInIsNamedForTheApplicationAndTheUser) {
  // The name is "<base>/<identifier>-<uid>", and a trailing slash on the base is not doubled.
  EXPECT_EQ(shell::stand_in_runtime_dir("/tmp", identifier, 1000), "/tmp/ir.example.app-1000");
  EXPECT_EQ(shell::stand_in_runtime_dir("/var/tmp/", identifier, 0), "/var/tmp/ir.example.app-0");
}

// Points TMPDIR, where the stand-in goes, into a scratch folder.
class RuntimeDirChoice : public testing::Test {
 protected:
  // Every fixture test runs with TMPDIR at scratch "tmp"; base_ is where tests place other
  // folders.
  void SetUp() override {
    base_ = scratch_.path();
    tmp_ = scratch_.folder("tmp", 0755);
    ::setenv("TMPDIR", tmp_.c_str(), 1);
  }
  fs::path folder(const char* name, mode_t mode) { return scratch_.folder(name, mode); }
  // Uses the real uid, since user_runtime_dir names the folder for the running user.
  fs::path stand_in() const { return shell::stand_in_runtime_dir(tmp_, identifier, ::getuid()); }

  testing_support::ScratchFolder scratch_;
  fs::path base_, tmp_;
};

// A fit variable is returned unchanged, with no reason, and nothing is created under TMPDIR.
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
  // The folder is made 01777, yet the expected message shows mode 0777.
  const auto shared = folder("shared", 01777);
  const auto link = base_ / "link";
  fs::create_directory_symlink(folder("target", 0700), link);
  struct Case {
    std::optional<std::string> value;
    std::string why;
  };
  // An unset and an empty variable give the same reason, and the 80-byte name exceeds the 66-byte
  // limit.
  const Case cases[] = {
      {std::nullopt, "XDG_RUNTIME_DIR is not set"},
      {"", "XDG_RUNTIME_DIR is not set"},
      {"relative/run", "is not an absolute path"},
      {(base_ / "missing").string(), "does not exist"},
      {shared.string(), "is not private to its owner (mode 0777)"},
      {link.string(), "is a symbolic link"},
      {folder(std::string(80, 'l').c_str(), 0700).string(), "is too long to hold sockets"},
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
    // Masking with 07777 also checks that no setuid, setgid or sticky bit is set, despite the 0077
    // umask.
    EXPECT_EQ(status.st_mode & 07777, 0700u);
  }
  ::umask(saved_umask);
  // Neither the missing variable value nor its folder gets created.
  EXPECT_FALSE(fs::exists(base_ / "missing")) << "a missing folder is not made up";
}

TEST_F(RuntimeDirChoice, AStandInThatIsNotOursIsAnErrorNamingIt) {
  ::unsetenv("XDG_RUNTIME_DIR");
  fs::create_directory(stand_in());
  ::chmod(stand_in().c_str(), 0755);
  auto chosen = shell::user_runtime_dir(identifier);
  ASSERT_FALSE(chosen.has_value());
  EXPECT_THAT(chosen.error().text, HasSubstr(stand_in().string() + " is not private"));

  // The second half needs chown, so unprivileged runs stop after the mode check.
  if (::getuid() != 0) GTEST_SKIP() << "handing the folder to another user needs root";
  ::chmod(stand_in().c_str(), 0700);
  // Running as root, any uid other than 0 makes the folder belong to another user.
  ASSERT_EQ(::chown(stand_in().c_str(), 65534, 65534), 0);
  chosen = shell::user_runtime_dir(identifier);
  ASSERT_FALSE(chosen.has_value());
  EXPECT_THAT(chosen.error().text, HasSubstr(stand_in().string() + " belongs to another user"));
}

TEST_F(RuntimeDirChoice, ATemporaryFolderThatCannotHoldTheStandInIsAnErrorNamingIt) {
  ::unsetenv("XDG_RUNTIME_DIR");
  const auto missing = base_ / "missing";
  const auto deep = folder(std::string(60, 't').c_str(), 01777);
  struct Case {
    std::string tmpdir;
    std::string why;
  };
  // Each error starts with the unset-variable clause and then gives the TMPDIR fault. A relative
  // TMPDIR is quoted, and a missing one is reported as failing to create the folder beneath it.
  const Case cases[] = {
      {"relative/tmp", "TMPDIR (relative/tmp) is not an absolute path"},
      {missing.string(), "cannot create the runtime folder " + missing.string() + "/"},
      {deep.string(), "is too long to hold sockets"},
  };
  for (const auto& c : cases) {
    ::setenv("TMPDIR", c.tmpdir.c_str(), 1);
    auto chosen = shell::user_runtime_dir(identifier);
    ASSERT_FALSE(chosen.has_value()) << c.tmpdir;
    EXPECT_THAT(chosen.error().text, HasSubstr("XDG_RUNTIME_DIR is not set, and "));
    EXPECT_THAT(chosen.error().text, HasSubstr(c.why));
  }
  EXPECT_FALSE(fs::exists(missing));
  // The length check comes before any creation, so the long folder stays empty.
  EXPECT_TRUE(fs::is_empty(deep)) << "nothing is made where a socket could not be reached";
}

TEST_F(RuntimeDirChoice, APrivateFolderIsMadeAnewAndGoesWithItsOwner) {
  // Even a umask that leaves nothing must not take the owner's own rights.
  const mode_t saved_umask = ::umask(0777);
  fs::path made;
  {
    auto own = shell::make_private_runtime_dir(identifier);
    auto other = shell::make_private_runtime_dir(identifier);
    ::umask(saved_umask);
    ASSERT_TRUE(own.has_value()) << own.error().text;
    ASSERT_TRUE(other.has_value()) << other.error().text;
    made = own->path();
    EXPECT_NE(made, other->path());
    EXPECT_EQ(made.parent_path(), tmp_);
    EXPECT_THAT(made.filename().string(),
                testing::StartsWith(stand_in().filename().string() + "."));
    struct stat status {};
    ASSERT_EQ(::lstat(made.c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_EQ(status.st_uid, ::getuid());
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    // Filling the folder proves that removal is recursive when own leaves the block below.
    fs::create_directory(made / "webkitgtk");
    ::close(::open((made / "webkitgtk" / "bus-proxy-123456").c_str(), O_CREAT | O_WRONLY, 0600));
  }
  EXPECT_FALSE(fs::exists(made)) << "removed with everything in it";
  EXPECT_FALSE(fs::exists(stand_in())) << "the shared stand-in is not touched";
}

TEST_F(RuntimeDirChoice, APrivateFolderGoesToTmpWhenTheTemporaryFolderCannotHoldIt) {
  // A relative, missing or too-long TMPDIR each send the folder to /tmp. Each folder goes away as
  // own is destroyed at the end of its iteration.
  for (const auto& tmpdir : {std::string("relative/tmp"), (base_ / "missing").string(),
                             folder(std::string(60, 't').c_str(), 01777).string()}) {
    ::setenv("TMPDIR", tmpdir.c_str(), 1);
    auto own = shell::make_private_runtime_dir(identifier);
    ASSERT_TRUE(own.has_value()) << own.error().text;
    EXPECT_EQ(own->path().parent_path(), "/tmp") << tmpdir;
  }
  EXPECT_FALSE(fs::exists(base_ / "missing"));
}

TEST(HandoverLimits, TheLongestStartThisSystemAllowsFits) {
  // Arguments worth the whole argument limit, each with its NUL as the command line keeps
  // them, from the longest working directory that is reported.
  const auto limit = std::max(shell::max_handover_argument_bytes,
                              static_cast<std::size_t>(::sysconf(_SC_ARG_MAX)));
  // Each argument plus its NUL takes exactly 131072 bytes. For a limit of 2097200 that gives 16
  // full arguments, and a remainder of 48 becomes a 47-byte 'b' argument whose NUL fills it
  // exactly.
  const std::string argument(128 * 1024 - 1, 'a');
  std::vector<std::string> arguments(limit / (argument.size() + 1), argument);
  if (const auto rest = limit % (argument.size() + 1); rest > 0)
    arguments.push_back(std::string(rest - 1, 'b'));
  const std::string directory(shell::max_handover_directory_bytes, 'd');
  const auto text = shell::encode_handover(directory, arguments);
  // The largest working directory and the full argument budget together must still fit
  // max_handover_bytes.
  EXPECT_LE(text.size(), shell::max_handover_bytes);
  // Fails when sysconf reports more than the constant, because limit then exceeds it.
  EXPECT_EQ(shell::max_handover_argument_bytes, limit) << "the system allows longer starts";
}

}  // namespace
