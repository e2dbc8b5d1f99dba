"""Folders, environments and stand-in running copies for the tests of the single-instance guard."""

import json
import os
import shutil
import subprocess
import sys
import tempfile

from kavro_e2e import STARTUP_S, STEP_S, artifact, wait_for

HERE = os.path.dirname(os.path.abspath(__file__))
IDENTIFIER = "ir.kavro.desktop"
LOCK_NAME = IDENTIFIER + "-sim"
SOCKET_NAME = IDENTIFIER + "-sic"
NOBODY = 65534


class GuardFolders:
    """A private base folder per test: runtime folders to hand the program, and its TMPDIR,
    so that a stand-in runtime folder never lands in the /tmp that other sandboxes share."""

    def __init__(self, test):
        # Beside the sandbox's own runtime folder, so it goes with the sandbox.
        parent = os.path.dirname(os.environ["XDG_RUNTIME_DIR"])
        self.base = tempfile.mkdtemp(prefix="guard-", dir=parent)
        os.chmod(self.base, 0o755)
        self.tmp = self.folder("tmp", 0o1777)
        test.addCleanup(shutil.rmtree, self.base, True)

    def folder(self, name, mode=0o700, owner=None):
        path = os.path.join(self.base, name)
        os.mkdir(path)
        os.chmod(path, mode)
        if owner is not None:
            os.chown(path, owner, owner)
        return path

    def env(self, runtime_dir):
        return {"XDG_RUNTIME_DIR": runtime_dir, "TMPDIR": self.tmp}

    def user_env(self, user):
        """A home and a runtime folder of `user`'s own, for a start as that user. The sandbox's
        session bus is root's and out of its reach."""
        home = self.folder(f"home-{user}", 0o755, owner=user)
        env = {name: os.path.join(home, sub) for name, sub in (
            ("XDG_CONFIG_HOME", ".config"), ("XDG_DATA_HOME", ".local/share"),
            ("XDG_CACHE_HOME", ".cache"), ("XDG_STATE_HOME", ".local/state"))}
        env.update(HOME=home, TMPDIR=self.tmp, DBUS_SESSION_BUS_ADDRESS=None,
                   XDG_RUNTIME_DIR=self.folder(f"run-{user}", 0o700, owner=user))
        return env

    def stand_in(self, user=0):
        """Where the program keeps its runtime files when XDG_RUNTIME_DIR is unfit."""
        return os.path.join(self.tmp, f"{IDENTIFIER}-{user}")


class Holder:
    """guard_holder.py: a running copy of the test's making (see there)."""

    def __init__(self, test, lock, socket_path, user=None, answer="handled"):
        self.record = artifact(f"{test.id()}.holder.jsonl")
        if os.path.exists(self.record):
            os.unlink(self.record)
        argv = [sys.executable, os.path.join(HERE, "guard_holder.py"), "--lock", lock,
                "--socket", socket_path, "--record", self.record, "--answer", answer]
        if user is not None:
            argv += ["--user", str(user)]
        self.proc = subprocess.Popen(argv, stdout=subprocess.PIPE, text=True)
        test.addCleanup(self.stop)
        line = self.proc.stdout.readline()
        if line.strip() != "ready":
            raise AssertionError(f"the holder did not start: {line!r}")

    def received(self):
        try:
            with open(self.record, encoding="utf-8") as f:
                return [json.loads(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def stop(self):
        self.proc.kill()
        self.proc.wait()
        self.proc.stdout.close()


def stderr_lines(app, word):
    return [line for line in app.stderr().splitlines() if word in line]


def wait_stderr_line(app, word):
    return wait_for(lambda: stderr_lines(app, word), STEP_S, f"a line with {word!r} on stderr")


def ends_naming(test, app, *names):
    """The start ended with 101 and one failure line that names each of `names`."""
    code = app.wait_exit(STARTUP_S)
    test.assertEqual(code, 101, f"exit status {code}; stderr: {app.stderr()}")
    lines = [line for line in app.stderr().splitlines()
             if line.startswith("error while running kavro-desktop")]
    test.assertEqual(len(lines), 1, app.stderr())
    for name in names:
        test.assertIn(name, lines[0])
