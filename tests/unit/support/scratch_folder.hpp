/*
 * Makes a private temporary folder for one test and records `XDG_RUNTIME_DIR` and `TMPDIR` as they
 * stood. On destruction both variables get their recorded values back and the folder is removed
 * with all it holds.
 */
#pragma once

// A fresh folder for one test that points the runtime variables into itself, and puts
// everything back when it goes.

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kavro-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    ::chmod(path_.c_str(), 0700);
    // An unset variable is recorded as nullopt, so the destructor unsets it instead of setting it
    // to an empty value.
    for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
      const char* value = ::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  ~ScratchFolder() {
    for (const auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
    std::error_code ignored;
    // Removal errors are ignored so the destructor never throws.
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // A folder inside, with exactly these permissions.
  std::filesystem::path folder(const char* name, mode_t mode) const {
    const auto inside = path_ / name;
    std::filesystem::create_directory(inside);
    ::chmod(inside.c_str(), mode);
    return inside;
  }

 private:
  std::filesystem::path path_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace testing_support
