#pragma once

// The folder for this user's sockets and locks. The XDG rule is that $XDG_RUNTIME_DIR is a
// directory of the user's own that nobody else may enter (mode 0700); where the variable breaks
// that rule, a private folder of ours stands in, as the rule itself asks. A folder also has to
// be short enough that the sockets made in it can be reached: a socket address holds a path of
// at most 107 bytes, and a longer one is cut short or refused.

#include <sys/types.h>
#include <sys/un.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "shell/error.hpp"

namespace shell {

// A socket's path, with its NUL, fits in this many bytes.
inline constexpr std::size_t socket_address_bytes = sizeof(sockaddr_un::sun_path);
// Room below the folder for the names of WebKit's sockets: its longest there is
// "webkitgtk/a11y-proxy-XXXXXX" (27 bytes); the rest is for a later WebKit that says more.
inline constexpr std::size_t webkit_socket_name_bytes = 40;

// What lstat tells about a path, as far as the rule cares.
struct DirectoryFacts {
  bool is_directory = false;  // a directory itself, not a link to one
  uid_t owner = 0;
  mode_t permissions = 0;  // the rwx bits for owner, group and others
  bool is_link = false;
};

// Empty when a folder with these facts is fit to hold `user`'s private files, else why not
// (a phrase that follows the folder's name). `facts` is absent when the path does not exist.
std::optional<std::string> private_directory_fault(const std::optional<DirectoryFacts>& facts,
                                                   uid_t user);

// The longest folder path under which WebKit's sockets and the guard's for `identifier` fit.
std::size_t max_runtime_dir_bytes(std::string_view identifier);

// Empty when the folder at `path` with these facts is fit to be `user`'s runtime folder,
// sockets for `identifier` included, else why not (as above).
std::optional<std::string> runtime_dir_fault(std::string_view path,
                                             const std::optional<DirectoryFacts>& facts, uid_t user,
                                             std::string_view identifier);

// Where a folder of ours stands in: "<temporary folder>/<identifier>-<uid>".
std::filesystem::path stand_in_runtime_dir(const std::filesystem::path& temporary,
                                           std::string_view identifier, uid_t user);

struct RuntimeDir {
  std::filesystem::path path;
  // Set when $XDG_RUNTIME_DIR was passed over: why, and that the stand-in is used instead.
  std::optional<std::string> replaced_because;
};

// $XDG_RUNTIME_DIR when it is fit, else the stand-in in ${TMPDIR:-/tmp}, created 0700 when
// missing. Fails when the stand-in is unfit too (another user made it first, say), or when
// TMPDIR is set to a path that is not absolute.
Result<RuntimeDir> user_runtime_dir(std::string_view identifier);

// A runtime folder for this copy alone, with a name nobody can guess; it goes with its owner,
// with everything in it.
class PrivateRuntimeDir {
 public:
  explicit PrivateRuntimeDir(std::filesystem::path path) : path_(std::move(path)) {}
  PrivateRuntimeDir(PrivateRuntimeDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  PrivateRuntimeDir& operator=(PrivateRuntimeDir&& other) noexcept {
    std::swap(path_, other.path_);
    return *this;
  }
  ~PrivateRuntimeDir();

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Made in the temporary folder, or in /tmp when that cannot hold it.
Result<PrivateRuntimeDir> make_private_runtime_dir(std::string_view identifier);

}  // namespace shell
