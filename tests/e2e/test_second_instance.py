"""A second start hands over to the running copy, which raises its window, and ends."""

import os
import socket
import subprocess
import unittest

from kavro_e2e import (BINARY, STEP_S, AppTestCase, active_window, artifact, minimise, run,
                       wait_raised)
from picker import TITLE, wait_picker

SOCKET = os.path.join(os.environ.get("XDG_RUNTIME_DIR", "/nonexistent"), "ir.kavro.desktop-sic")


def start_second_copy(name, cwd="/", args=("--from-test", "a|b")):
    """Runs another copy from `cwd`; returns its exit code (it must end by itself)."""
    with open(artifact(f"{name}.stderr"), "wb") as err:
        proc = subprocess.run([BINARY, *args], cwd=cwd, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=err, timeout=STEP_S)
    return proc.returncode


class SecondInstance(AppTestCase):
    def start_first(self):
        app = self.start()
        window = app.wait_window(TITLE)
        wait_picker(app, window, self.id())
        return app, window

    def test_a_second_start_raises_the_minimised_window_and_ends(self):
        app, window = self.start_first()
        minimise(window)

        self.assertEqual(start_second_copy(self.id() + ".second", cwd="/tmp"), 0)
        wait_raised(window)
        self.assertEqual(len(app.windows()), 1)
        self.assertEqual(len([w for w in run("wmctrl", "-l").splitlines() if w.endswith(TITLE)]), 1,
                         "the second copy opened no window")
        self.assertTrue(app.running())

    def test_a_second_start_leaves_an_active_window_as_it_is(self):
        app, window = self.start_first()
        run("xdotool", "windowactivate", "--sync", str(window))
        before = run("xwininfo", "-id", str(window))
        self.assertEqual(start_second_copy(self.id() + ".second"), 0)
        self.assertEqual(active_window(), window)
        self.assertEqual(run("xwininfo", "-id", str(window)), before)

    def test_garbage_on_the_socket_changes_nothing(self):
        app, window = self.start_first()
        for payload in (b"", b"\x00" * 3, b"garbage that is not a hand-over" * 100,
                        (0x606).to_bytes(4, "little") + (10**9).to_bytes(4, "little"),
                        (0x607).to_bytes(4, "little") + (5).to_bytes(4, "little") + b"/|x\x00"):
            with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
                s.connect(SOCKET)
                s.sendall(payload)
        idle = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        idle.connect(SOCKET)  # says nothing and stays: the loop must not wait for it
        self.addCleanup(idle.close)

        minimise(window)
        self.assertEqual(start_second_copy(self.id() + ".second"), 0)
        wait_raised(window)
        self.assertTrue(app.running())


if __name__ == "__main__":
    unittest.main()
