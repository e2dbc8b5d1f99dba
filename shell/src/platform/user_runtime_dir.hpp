#pragma once

// The folder for this user's sockets and locks. The XDG rule is that $XDG_RUNTIME_DIR is a
// directory of the user's own that nobody else may enter (mode 0700); where the variable breaks
// that rule, a private folder of ours stands in, as the rule itself asks.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/error.hpp"

namespace shell {

// What lstat tells about a path, as far as the rule cares.
struct DirectoryFacts {
  bool is_directory = false;  // a directory itself, not a link to one
  uid_t owner = 0;
  mode_t permissions = 0;  // the rwx bits for owner, group and others
};

// Empty when a folder with these facts is fit to hold `user`'s private files, else why not
// (a phrase that follows the folder's name). `facts` is absent when the path does not exist.
std::optional<std::string> private_directory_fault(const std::optional<DirectoryFacts>& facts,
                                                   uid_t user);

// Where a folder of ours stands in: "<temporary folder>/<identifier>-<uid>".
std::filesystem::path stand_in_runtime_dir(const std::filesystem::path& temporary,
                                           std::string_view identifier, uid_t user);

struct RuntimeDir {
  std::filesystem::path path;
  // Set when $XDG_RUNTIME_DIR was passed over: why, and that the stand-in is used instead.
  std::optional<std::string> replaced_because;
};

// $XDG_RUNTIME_DIR when it keeps the rule, else the stand-in, created 0700 when missing. Fails
// only when the stand-in is unfit too (another user made it first, say).
Result<RuntimeDir> user_runtime_dir(std::string_view identifier);

}  // namespace shell
