"""Where the single-instance guard lives, and that an unfit place never stops a start.

The guard belongs in the user's own runtime folder (mode 0700); anywhere else a private
folder of the program's stands in, and what cannot be used makes the copy run on its own.
"""

import os
import subprocess
import unittest

from guard_fixtures import (LOCK_NAME, NOBODY, SOCKET_NAME, GuardFolders, Holder,
                            stderr_lines, wait_stderr_line)
from kavro_e2e import (BINARY, STARTUP_S, STEP_S, AppTestCase, close_window, minimise,
                       wait_raised)
from picker import TITLE, wait_picker


def second_start(env, name):
    environment = dict(os.environ, **env)
    with open(name, "wb") as err:
        return subprocess.run([BINARY, "--again"], env=environment, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=err, timeout=STEP_S).returncode


class UnfitRuntimeFolder(AppTestCase):
    """Each start must show its window; the guard still works from the stand-in folder."""

    def start_and_hand_over(self, folders, runtime_dir):
        env = folders.env(runtime_dir)
        app = self.start(env=env)
        window = app.wait_window(TITLE, STARTUP_S)
        wait_picker(app, window, self.id())
        self.assertEqual(len(stderr_lines(app, "XDG_RUNTIME_DIR")), 1, app.stderr())
        self.assertEqual(stderr_lines(app, "single instance"), [])
        stand_in = folders.stand_in()
        self.assertEqual(os.stat(stand_in).st_mode & 0o7777, 0o700)
        self.assertTrue(os.path.exists(os.path.join(stand_in, LOCK_NAME)))
        minimise(window)
        self.assertEqual(second_start(env, app.stderr_path + ".second"), 0,
                         "a second start hands over through the stand-in")
        wait_raised(window)
        self.assertEqual(len(app.windows(TITLE)), 1)
        close_window(window)
        self.assertEqual(app.wait_exit(STEP_S), 0, app.stderr())
        return app

    def test_a_runtime_folder_too_long_for_its_sockets(self):
        folders = GuardFolders(self)
        # The user's own, but WebKit's sockets and the guard's would not fit a socket address.
        too_long = folders.folder("r" * 80)
        self.start_and_hand_over(folders, too_long)
        self.assertEqual(os.listdir(too_long), [])

    def test_a_missing_runtime_folder(self):
        folders = GuardFolders(self)
        missing = os.path.join(folders.base, "missing")
        self.start_and_hand_over(folders, missing)
        self.assertFalse(os.path.exists(missing))

    def test_another_users_runtime_folder_is_left_alone(self):
        folders = GuardFolders(self)
        foreign = folders.folder("foreign", 0o700, owner=NOBODY)
        self.start_and_hand_over(folders, foreign)
        self.assertEqual(os.listdir(foreign), [])

    def test_a_shared_folder_where_another_user_listens_gets_nothing(self):
        folders = GuardFolders(self)
        shared = folders.folder("shared", 0o1777)
        holder = Holder(self, os.path.join(shared, LOCK_NAME), os.path.join(shared, SOCKET_NAME),
                        user=NOBODY)
        self.start_and_hand_over(folders, shared)
        self.assertEqual(holder.received(), [], "the other user was told nothing")


class UnusableGuard(AppTestCase):
    """The runtime folder is fine, but the guard in it cannot be used: run alone, say why once."""

    def start_alone(self, env, user=None):
        app = self.start(env=env, user=user)
        app.wait_window(TITLE, STARTUP_S)
        lines = wait_stderr_line(app, "single instance")
        self.assertEqual(len(lines), 1, app.stderr())
        return app, lines[0]

    def test_a_link_at_the_lock_path(self):
        folders = GuardFolders(self)
        runtime = folders.folder("run")
        target = os.path.join(folders.base, "chosen-by-someone-else")
        os.symlink(target, os.path.join(runtime, LOCK_NAME))
        _, line = self.start_alone({"XDG_RUNTIME_DIR": runtime})
        self.assertIn(LOCK_NAME, line)
        self.assertFalse(os.path.lexists(target), "the link was not followed")

    def test_a_lock_left_behind_by_a_root_run(self):
        folders = GuardFolders(self)
        env = folders.user_env(NOBODY)
        lock = os.path.join(env["XDG_RUNTIME_DIR"], LOCK_NAME)
        os.close(os.open(lock, os.O_CREAT | os.O_RDWR, 0o600))
        _, line = self.start_alone(env, user=NOBODY)
        self.assertIn(lock, line)

    def test_a_listener_of_another_user_is_sent_nothing(self):
        folders = GuardFolders(self)
        runtime = folders.folder("run")
        public = folders.folder("public", 0o1777)
        # Another user's socket, slipped into our own folder after it began to listen.
        holder = Holder(self, os.path.join(runtime, LOCK_NAME), os.path.join(public, "s"),
                        user=NOBODY)
        os.rename(os.path.join(public, "s"), os.path.join(runtime, SOCKET_NAME))
        _, line = self.start_alone({"XDG_RUNTIME_DIR": runtime})
        self.assertIn("another user", line)
        self.assertEqual(holder.received(), [])


if __name__ == "__main__":
    unittest.main()
