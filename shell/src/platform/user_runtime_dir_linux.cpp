#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "user_runtime_dir.hpp"

namespace shell {
namespace {

constexpr mode_t private_permissions = S_IRWXU;

std::optional<DirectoryFacts> look_at(const std::filesystem::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
  return DirectoryFacts{S_ISDIR(status.st_mode), status.st_uid,
                        static_cast<mode_t>(status.st_mode & 0777)};
}

std::string describe(const std::filesystem::path& path, const std::string& fault) {
  return path.string() + " " + fault;
}

std::filesystem::path temporary_folder() {
  const char* tmpdir = std::getenv("TMPDIR");
  if (tmpdir && *tmpdir == '/') return tmpdir;
  return "/tmp";
}

// Makes the stand-in when it is missing, then holds it to the same rule as $XDG_RUNTIME_DIR:
// in a shared temporary folder anyone could have made it first.
Result<std::filesystem::path> stand_in(std::string_view identifier) {
  const auto path = stand_in_runtime_dir(temporary_folder(), identifier, ::getuid());
  if (::mkdir(path.c_str(), private_permissions) == 0) {
    // The umask may have taken bits away; what is left must be exactly ours.
    ::chmod(path.c_str(), private_permissions);
  } else if (errno != EEXIST) {
    return fail("cannot create the runtime folder " + path.string() + ": " + std::strerror(errno));
  }
  if (auto fault = private_directory_fault(look_at(path), ::getuid()))
    return fail("the runtime folder " + describe(path, *fault));
  return path;
}

}  // namespace

std::optional<std::string> private_directory_fault(const std::optional<DirectoryFacts>& facts,
                                                   uid_t user) {
  if (!facts) return "does not exist";
  if (!facts->is_directory) return "is not a directory";
  if (facts->owner != user) return "belongs to another user";
  if (facts->permissions != private_permissions) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(facts->permissions));
    return std::string("is not private to its owner (mode ") + mode + ")";
  }
  return std::nullopt;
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
  } else if (auto fault = private_directory_fault(look_at(variable), ::getuid())) {
    why = "XDG_RUNTIME_DIR " + describe(variable, *fault);
  } else {
    return RuntimeDir{variable, std::nullopt};
  }
  auto path = stand_in(identifier);
  if (!path) return fail(why + ", and " + path.error().text);
  return RuntimeDir{*path, why};
}

}  // namespace shell
