#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

#include "instance_guard.hpp"
#include "user_runtime_dir.hpp"

namespace shell {
namespace {

constexpr mode_t private_permissions = S_IRWXU;

// lstat, not stat, so a link is reported as a link and is never followed to the directory it
// names.
std::optional<DirectoryFacts> look_at(const std::filesystem::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
  return DirectoryFacts{S_ISDIR(status.st_mode), status.st_uid,
                        static_cast<mode_t>(status.st_mode & 0777), S_ISLNK(status.st_mode)};
}

std::string describe(const std::filesystem::path& path, const std::string& fault) {
  return path.string() + " " + fault;
}

std::optional<std::string> length_fault(std::string_view path, std::string_view identifier) {
  const auto most = max_runtime_dir_bytes(identifier);
  if (path.size() <= most) return std::nullopt;
  return "is too long to hold sockets (" + std::to_string(path.size()) + " bytes, at most " +
         std::to_string(most) + ")";
}

// ${TMPDIR:-/tmp}: a TMPDIR that is not absolute names no place anyone could agree on.
Result<std::filesystem::path> temporary_folder() {
  const char* tmpdir = std::getenv("TMPDIR");
  // An unset or empty TMPDIR means /tmp.
  if (!tmpdir || !*tmpdir) return "/tmp";
  if (*tmpdir != '/') return fail("TMPDIR (" + std::string(tmpdir) + ") is not an absolute path");
  return tmpdir;
}

// Makes the stand-in when it is missing, then holds it to the same rule as $XDG_RUNTIME_DIR:
// in a shared temporary folder anyone could have made it first.
Result<std::filesystem::path> stand_in(std::string_view identifier) {
  const auto path = stand_in_runtime_dir(SHELL_TRY(temporary_folder()), identifier, ::getuid());
  if (auto fault = length_fault(path.native(), identifier))
    return fail("the runtime folder " + describe(path, *fault));
  // mkdir failing with EEXIST is not an error here; the folder already there is then checked the
  // same way as a new one.
  if (::mkdir(path.c_str(), private_permissions) == 0) {
    // The umask may have taken bits away; what is left must be exactly ours.
    ::chmod(path.c_str(), private_permissions);
  } else if (errno != EEXIST) {
    return fail("cannot create the runtime folder " + path.string() + ": " + std::strerror(errno));
  }
  // Only this lstat decides, not whether the mkdir succeeded, so a folder or link someone else
  // placed there is refused.
  if (auto fault = private_directory_fault(look_at(path), ::getuid()))
    return fail("the runtime folder " + describe(path, *fault));
  return path;
}

}  // namespace

// The checks run in this order, and the first fault found is the one reported. The permissions are
// compared on all nine rwx bits, so 0750 fails with "mode 0750".
std::optional<std::string> private_directory_fault(const std::optional<DirectoryFacts>& facts,
                                                   uid_t user) {
  if (!facts) return "does not exist";
  if (facts->is_link) return "is a symbolic link";
  if (!facts->is_directory) return "is not a directory";
  if (facts->owner != user) return "belongs to another user";
  if (facts->permissions != private_permissions) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(facts->permissions));
    return std::string("is not private to its owner (mode ") + mode + ")";
  }
  return std::nullopt;
}

// On Linux sun_path is 108 bytes. With a guard name of at most 40 bytes, needed is 1 + 40 + 1 =
// 42, so the folder may take 66 bytes. The result is 0 when the names alone fill the address.
std::size_t max_runtime_dir_bytes(std::string_view identifier) {
  const auto guard_name = identifier.size() + platform::channel_suffix.size();
  const auto longest_name = std::max(webkit_socket_name_bytes, guard_name);
  // The folder, "/", the name and the NUL.
  const auto needed = 1 + longest_name + 1;
  return needed < socket_address_bytes ? socket_address_bytes - needed : 0;
}

std::optional<std::string> runtime_dir_fault(std::string_view path,
                                             const std::optional<DirectoryFacts>& facts, uid_t user,
                                             std::string_view identifier) {
  // Ownership and mode are checked before length, so an unfit folder reports that fault even when
  // it is also too long.
  if (auto fault = private_directory_fault(facts, user)) return fault;
  return length_fault(path, identifier);
}

std::filesystem::path stand_in_runtime_dir(const std::filesystem::path& temporary,
                                           std::string_view identifier, uid_t user) {
  return temporary / (std::string(identifier) + "-" + std::to_string(user));
}

Result<RuntimeDir> user_runtime_dir(std::string_view identifier) {
  std::string why;
  const char* variable = std::getenv("XDG_RUNTIME_DIR");
  if (!variable || !*variable) {
    why = "XDG_RUNTIME_DIR is not set";
  } else if (*variable != '/') {
    why = "XDG_RUNTIME_DIR (" + std::string(variable) + ") is not an absolute path";
  } else if (auto fault = runtime_dir_fault(variable, look_at(variable), ::getuid(), identifier)) {
    why = "XDG_RUNTIME_DIR " + describe(variable, *fault);
  } else {
    return RuntimeDir{variable, std::nullopt};
  }
  auto path = stand_in(identifier);
  if (!path) return fail(why + ", and " + path.error().text);
  return RuntimeDir{*path, why};
}

PrivateRuntimeDir::~PrivateRuntimeDir() {
  // The move constructor leaves an empty path, which removes nothing. Errors during removal are
  // ignored.
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

Result<PrivateRuntimeDir> make_private_runtime_dir(std::string_view identifier) {
  std::vector<std::filesystem::path> places;
  // The temporary folder is tried first, then /tmp, without trying /tmp twice. A TMPDIR that is
  // not absolute leaves only /tmp.
  if (auto temporary = temporary_folder()) places.push_back(*temporary);
  if (places.empty() || places.front() != "/tmp") places.emplace_back("/tmp");
  std::string trouble;
  for (const auto& place : places) {
    // The uid in the name says whose it is; the dot keeps it apart from any stand-in's name.
    std::string pattern = stand_in_runtime_dir(place, identifier, ::getuid()).string() + ".XXXXXX";
    // The length is checked on the pattern itself: mkdtemp replaces the six X's in place, so the
    // final path is the same length.
    if (auto fault = length_fault(pattern, identifier)) {
      trouble += "; " + describe(pattern, *fault);
      continue;
    }
    if (!::mkdtemp(pattern.data())) {
      trouble += "; cannot create " + pattern + ": " + std::strerror(errno);
      continue;
    }
    ::chmod(pattern.c_str(), private_permissions);
    return PrivateRuntimeDir(pattern);
  }
  // Each place that failed adds its reason after "; ", so the message lists them all.
  return fail("no private runtime folder can be made" + trouble);
}

}  // namespace shell
