#pragma once

#include <string>

namespace shell {

// What the os facility tells pages about the machine.
struct OsValues {
  std::string eol;
  std::string os_type;
  std::string platform;
  std::string family;
  std::string version;
  std::string arch;
  std::string exe_extension;
};

// The values of the running system; the kernel's are read once, here.
OsValues current_os_values();

// The page script that publishes the values as a frozen, read-only window member.
std::string os_page_script(const OsValues& values);

}  // namespace shell
