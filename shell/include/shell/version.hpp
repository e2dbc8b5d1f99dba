#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shell/error.hpp"

namespace shell {

// A Semantic Versioning 2.0.0 version. Ordering is the standard precedence, with build
// metadata as the last tie-break (no metadata sorts first, then identifier by identifier
// like pre-release), so that two versions compare equal only when their texts are equal.
class Version {
 public:
  static Result<Version> parse(std::string_view text);

  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;
  std::vector<std::string> build;

  // Canonical text: major.minor.patch[-pre][+build].
  std::string to_string() const;

  friend std::strong_ordering operator<=>(const Version& a, const Version& b);
  friend bool operator==(const Version& a, const Version& b) { return (a <=> b) == 0; }
};

}  // namespace shell
