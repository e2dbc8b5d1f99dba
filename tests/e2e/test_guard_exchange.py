"""The hand-over between two copies: every real start's fits, and a stall or a refusal never
leaves the later copy hanging or running as a second window."""

import errno
import os
import signal
import socket
import subprocess
import unittest

from guard_fixtures import LOCK_NAME, SOCKET_NAME, GuardFolders, Holder, wait_stderr_line
from kavro_e2e import BINARY, STARTUP_S, STEP_S, AppTestCase, artifact, wait_for
from picker import TITLE

RUNTIME = os.environ.get("XDG_RUNTIME_DIR", "/nonexistent")


def fill_listen_queue(path, test):
    """Connects until the listener's queue has no room left; the sockets stay open."""
    for _ in range(10000):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.setblocking(False)
        test.addCleanup(s.close)
        try:
            s.connect(path)
        except BlockingIOError:
            return
        except OSError as e:
            if e.errno == errno.EAGAIN:
                return
            raise
    raise AssertionError(f"the queue on {path} never filled")


class Exchange(AppTestCase):
    def test_arguments_up_to_the_systems_limit_are_handed_over(self):
        app = self.start()
        window = app.wait_window(TITLE, STARTUP_S)
        limit = os.sysconf("SC_ARG_MAX")
        environment_size = sum(len(k) + len(v) + 2 for k, v in os.environ.items())
        # About 70 KB, then as much as this system lets a start have (one argument may not
        # exceed 128 KiB), leaving room for the environment and the argument pointers.
        room = limit - environment_size - 64 * 1024
        for total in (70_000, room):
            count = max(1, total // 100_000 + 1)
            arguments = ["x" * (total // count)] * count
            with open(artifact(f"{self.id()}.{total}.stderr"), "wb") as err:
                code = subprocess.run([BINARY, *arguments], stdin=subprocess.DEVNULL,
                                      stdout=subprocess.DEVNULL, stderr=err,
                                      timeout=STEP_S).returncode
            self.assertEqual(code, 0, f"{total} bytes of arguments")
        self.assertEqual([w for w, _ in app.windows(TITLE)], [window])
        self.assertTrue(app.running())

    def test_a_stalled_running_copy_with_a_full_queue_lets_the_next_run_alone(self):
        first = self.start(name=self.id() + ".first")
        first.wait_window(TITLE, STARTUP_S)
        os.kill(first.pid, signal.SIGSTOP)
        self.addCleanup(os.kill, first.pid, signal.SIGCONT)
        fill_listen_queue(os.path.join(RUNTIME, SOCKET_NAME), self)

        second = self.start(name=self.id() + ".second")
        second.wait_window(TITLE, STARTUP_S)
        wait_stderr_line(second, "single instance")

    def test_a_refused_hand_over_ends_the_later_copy(self):
        folders = GuardFolders(self)
        runtime = folders.folder("run")
        holder = Holder(self, os.path.join(runtime, LOCK_NAME),
                        os.path.join(runtime, SOCKET_NAME), answer="refused")
        app = self.start(env={"XDG_RUNTIME_DIR": runtime})
        self.assertEqual(app.wait_exit(STARTUP_S), 101)
        self.assertIn("turned the hand-over down", app.stderr())
        self.assertEqual(app.windows(TITLE), [])
        self.assertEqual(len(holder.received()), 1)


if __name__ == "__main__":
    unittest.main()
