#pragma once

// An X display and a session bus of the test program's own, started on first use and ended
// with the process: the web views under test never reach the user's desktop, and a test that
// crashes or is killed leaves neither server behind.

namespace testing_support {

// Starts Xvfb on a display number it picks itself and a private session bus, and points
// DISPLAY and DBUS_SESSION_BUS_ADDRESS at them. Call it after the session folders exist (in a
// test, not before main); later calls return at once. A server that does not start fails the
// calling test.
void start_virtual_session();

}  // namespace testing_support
