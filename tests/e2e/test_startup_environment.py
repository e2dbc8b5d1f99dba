"""WebKit's sandbox binds the runtime folder into its processes and ends the program with a
trap when it cannot. An unfit folder is replaced by a folder of the program's, shared by its
copies where one can be had, else one of this copy's own."""

import glob
import os
import stat
import unittest

from guard_fixtures import IDENTIFIER, LOCK_NAME, NOBODY, GuardFolders, stderr_lines
from kavro_e2e import STARTUP_S, STEP_S, AppTestCase, close_window, wait_for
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


class NoSharedRuntimeFolder(AppTestCase):
    """Neither XDG_RUNTIME_DIR nor the stand-in can be used: the copy runs on its own in a
    folder of its own, says why in one line, and takes the folder with it when it ends."""

    def run_alone(self, env, *reasons, name=None):
        app = self.start(name=name, env=env)
        window = app.wait_window(TITLE, STARTUP_S)
        wait_picker(app, window, app.name)
        lines = stderr_lines(app, "runs on its own")
        self.assertEqual(len(lines), 1, app.stderr())
        for reason in reasons:
            self.assertIn(reason, lines[0])
        self.assertEqual(stderr_lines(app, "single instance"), [], "said once")
        private = lines[0].rsplit(" ", 1)[1]
        status = os.lstat(private)
        self.assertTrue(stat.S_ISDIR(status.st_mode), private)
        self.assertEqual((status.st_uid, stat.S_IMODE(status.st_mode)), (os.getuid(), 0o700))
        # WebKit's sandbox and the guard use it.
        wait_for(lambda: glob.glob(os.path.join(private, "webkitgtk", "bus-proxy-*")), STEP_S,
                 f"WebKit's bus proxy in {private}")
        self.assertTrue(os.path.exists(os.path.join(private, LOCK_NAME)))
        close_window(window)
        self.assertEqual(app.wait_exit(STEP_S), 0, app.stderr())
        self.assertFalse(os.path.lexists(private), "the private folder goes with the copy")
        return private

    def test_the_stand_in_is_another_users_folder(self):
        folders = GuardFolders(self)
        taken = folders.stand_in()
        os.mkdir(taken, 0o700)
        os.chown(taken, NOBODY, NOBODY)
        private = self.run_alone(folders.env(os.path.join(folders.base, "missing")), taken,
                                 "belongs to another user")
        self.assertEqual(os.path.dirname(private), folders.tmp)
        self.assertEqual(os.listdir(taken), [])

    def test_the_stand_in_is_a_link_another_user_planted(self):
        folders = GuardFolders(self)
        theirs = folders.folder("theirs", 0o777, owner=NOBODY)
        planted = folders.stand_in()
        os.symlink(theirs, planted)
        os.lchown(planted, NOBODY, NOBODY)
        self.run_alone(folders.env(os.path.join(folders.base, "missing")), planted,
                       "is a symbolic link")
        self.assertEqual(os.readlink(planted), theirs)
        self.assertEqual(os.listdir(theirs), [], "nothing was written through the link")

    def test_a_temporary_folder_that_cannot_hold_the_stand_in(self):
        folders = GuardFolders(self)
        missing = os.path.join(folders.base, "missing")
        relative = "relative-tmp"
        # /tmp is the machine's own: another copy may have made the stand-in there already.
        shared_stand_in = os.path.join("/tmp", f"{IDENTIFIER}-{os.getuid()}")
        stand_in_before = folder_state(shared_stand_in)
        for n, (tmpdir, reason) in enumerate((
                (missing, f"cannot create the runtime folder {missing}/"),
                (relative, f"TMPDIR ({relative}) is not an absolute path"))):
            with self.subTest(TMPDIR=tmpdir):
                env = {"XDG_RUNTIME_DIR": os.path.join(folders.base, "run-missing"),
                       "TMPDIR": tmpdir}
                private = self.run_alone(env, reason, name=f"{self.id()}.{n}")
                self.assertEqual(os.path.dirname(private), "/tmp")
        self.assertFalse(os.path.lexists(missing))
        self.assertFalse(os.path.lexists(relative))
        self.assertEqual(folder_state(shared_stand_in), stand_in_before,
                         "the stand-in in /tmp was neither made nor written to")


def folder_state(path):
    """What a test can see changing in a folder: nothing there, or its identity and entries."""
    if not os.path.lexists(path):
        return None
    if os.path.islink(path) or not os.path.isdir(path):
        return ("other", os.lstat(path).st_ino)
    return (os.lstat(path).st_ino, sorted(os.listdir(path)))


if __name__ == "__main__":
    unittest.main()
