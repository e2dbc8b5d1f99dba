#include <sys/utsname.h>

#include "platform.hpp"

namespace shell::platform {

OsValues os_values() {
  OsValues values{"\n", "linux", "linux", "unix", "", "", ""};
  struct utsname system;
  if (uname(&system) == 0) {
    values.version = system.release;
    values.arch = system.machine;
  }
  return values;
}

// The update feed is the Windows program's; this build stands in for it and asks for the same
// downloads.
UpdateTarget update_target() {
  return {"windows", "x86_64"};
}

}  // namespace shell::platform
