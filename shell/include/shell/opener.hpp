#pragma once

namespace shell {

// What the program uses to open URLs in the desktop's default browser, reached through the
// managed state once the opener facility is registered.
struct OpenerState {};

}  // namespace shell
