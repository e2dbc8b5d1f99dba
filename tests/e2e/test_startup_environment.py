"""WebKit's sandbox binds the runtime folder and the session's service sockets into its
processes and ends the program with a trap when one is gone. The program sees to them first:
what can be switched off or replaced is, and what cannot ends the start with 101 and a
message that names it. It never dies of a signal at start."""

import os
import unittest

from guard_fixtures import NOBODY, GuardFolders
from kavro_e2e import STARTUP_S, AppTestCase, run
from picker import TITLE, wait_picker


class StartupEnvironment(AppTestCase):
    def assert_ends_naming(self, app, *names):
        code = app.wait_exit(STARTUP_S)
        self.assertEqual(code, 101, f"exit status {code}; stderr: {app.stderr()}")
        lines = [line for line in app.stderr().splitlines()
                 if line.startswith("error while running kavro-desktop")]
        self.assertEqual(len(lines), 1, app.stderr())
        for name in names:
            self.assertIn(name, lines[0])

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

    def test_a_runtime_folder_it_cannot_read(self):
        folders = GuardFolders(self)
        env = folders.user_env(NOBODY)
        # Root's own folder, as a "sudo -E" start hands it on.
        env["XDG_RUNTIME_DIR"] = folders.folder("roots", 0o700)
        os.mkdir(os.path.join(env["XDG_RUNTIME_DIR"], "pulse"))
        app = self.start(env=env, user=NOBODY)
        wait_picker(app, app.wait_window(TITLE, STARTUP_S), self.id())
        self.assertTrue(app.running())

    def test_a_session_bus_whose_socket_is_gone(self):
        folders = GuardFolders(self)
        gone = os.path.join(folders.base, "gone", "bus")
        app = self.start(env={"DBUS_SESSION_BUS_ADDRESS": f"unix:path={gone}"})
        self.assert_ends_naming(app, gone, "DBUS_SESSION_BUS_ADDRESS")

    def test_no_runtime_folder_can_be_had(self):
        folders = GuardFolders(self)
        taken = folders.stand_in()
        os.mkdir(taken, 0o700)
        os.chown(taken, NOBODY, NOBODY)
        app = self.start(env=folders.env(os.path.join(folders.base, "missing")))
        self.assert_ends_naming(app, taken, "another user")


if __name__ == "__main__":
    unittest.main()
