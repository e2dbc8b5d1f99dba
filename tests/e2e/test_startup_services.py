"""WebKit's sandbox binds the sockets of the session's services into its processes and ends
the program with a trap when one is gone. The program looks first: an accessibility bus can
be switched off, a session bus cannot, and then the start ends with 101 and a message that
names it. It never dies of a signal at start."""

import os
import unittest

from guard_fixtures import GuardFolders, ends_naming
from kavro_e2e import STARTUP_S, AppTestCase, run
from picker import TITLE, wait_picker


class ServiceSockets(AppTestCase):
    def test_an_accessibility_bus_whose_socket_is_gone_is_switched_off(self):
        folders = GuardFolders(self)
        gone = os.path.join(folders.folder("emptied"), "at-spi", "bus")
        address = f"unix:path={gone}"
        # Named by the variable, or by the bus launcher's property on the display.
        for where, env in (("variable", {"AT_SPI_BUS_ADDRESS": address}), ("display", {})):
            with self.subTest(where):
                if where == "display":
                    run("xprop", "-root", "-f", "AT_SPI_BUS", "8s", "-set", "AT_SPI_BUS", address)
                    self.addCleanup(run, "xprop", "-root", "-remove", "AT_SPI_BUS")
                app = self.start(name=f"{self.id()}.{where}", env=env)
                try:
                    # Its first page is up: the web process has been launched.
                    wait_picker(app, app.wait_window(TITLE, STARTUP_S), f"{self.id()}.{where}")
                    self.assertTrue(app.running())
                    self.assertIn(gone, app.stderr())
                finally:
                    app.stop()  # the next start must not find it running

    def test_a_session_bus_whose_socket_is_gone(self):
        folders = GuardFolders(self)
        gone = os.path.join(folders.base, "gone", "bus")
        app = self.start(env={"DBUS_SESSION_BUS_ADDRESS": f"unix:path={gone}"})
        ends_naming(self, app, gone, "DBUS_SESSION_BUS_ADDRESS")


if __name__ == "__main__":
    unittest.main()
