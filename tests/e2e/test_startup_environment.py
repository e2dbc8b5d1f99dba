"""WebKit's sandbox binds the runtime folder into its processes and ends the program with a
trap when it cannot. An unfit folder is replaced by a private one of the program's; when
none can be had, the start ends with 101 and a message that names it."""

import os
import unittest

from guard_fixtures import NOBODY, GuardFolders, ends_naming
from kavro_e2e import STARTUP_S, AppTestCase
from picker import TITLE, wait_picker


class RuntimeFolder(AppTestCase):
    def test_a_runtime_folder_it_cannot_read(self):
        folders = GuardFolders(self)
        env = folders.user_env(NOBODY)
        # Root's own folder, as a "sudo -E" start hands it on.
        env["XDG_RUNTIME_DIR"] = folders.folder("roots", 0o700)
        os.mkdir(os.path.join(env["XDG_RUNTIME_DIR"], "pulse"))
        app = self.start(env=env, user=NOBODY)
        wait_picker(app, app.wait_window(TITLE, STARTUP_S), self.id())
        self.assertTrue(app.running())

    def test_no_runtime_folder_can_be_had(self):
        folders = GuardFolders(self)
        taken = folders.stand_in()
        os.mkdir(taken, 0o700)
        os.chown(taken, NOBODY, NOBODY)
        app = self.start(env=folders.env(os.path.join(folders.base, "missing")))
        ends_naming(self, app, taken, "another user")


if __name__ == "__main__":
    unittest.main()
