"""The Windows build under Wine. Run by scripts/test_windows.sh, which provides the Wine prefix
and the display; every wait has a deadline and none is a fixed sleep."""

import json
import os
import queue
import subprocess
import tempfile
import threading
import unittest
import uuid
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("KAVRO_MINGW_BUILD", ROOT / "build" / "mingw"))
PROBE = BUILD / "tests" / "windows" / "single_instance_probe.exe"
UNIT_TESTS = BUILD / "tests" / "windows" / "windows_unit_tests.exe"
PROGRAM = BUILD / "app" / "kavro-desktop.exe"
DEADLINE = 60  # seconds; Wine is slow to start a process on a busy machine


def windows_path(path):
    out = subprocess.run(["winepath", "-w", str(path)], capture_output=True, text=True,
                         timeout=DEADLINE, check=True)
    return out.stdout.strip()


class Copy:
    """A running probe whose output lines are read as they come."""

    def __init__(self, identifier, *arguments, mode=None, cwd=None):
        env = dict(os.environ, KAVRO_PROBE_ID=identifier)
        if mode:
            env["KAVRO_PROBE_MODE"] = mode
        self.process = subprocess.Popen(["wine", str(PROBE), *arguments], env=env, cwd=cwd,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True, encoding="utf-8")
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line.rstrip("\r\n"))
        self.lines.put(None)

    def next_line(self):
        try:
            return self.lines.get(timeout=DEADLINE)
        except queue.Empty:
            raise AssertionError("no output within the deadline") from None

    def wait_ready(self):
        line = self.next_line()
        if line != "ready":
            raise AssertionError(f"expected ready, got {line!r}")

    def end(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait(timeout=DEADLINE)
        self.process.stdin.close()
        self.process.stdout.close()


def run_copy(identifier, *arguments, mode=None, cwd=None, **settings):
    env = dict(os.environ, KAVRO_PROBE_ID=identifier, **settings)
    if mode:
        env["KAVRO_PROBE_MODE"] = mode
    return subprocess.run(["wine", str(PROBE), *arguments], env=env, cwd=cwd,
                          capture_output=True, text=True, timeout=DEADLINE)


def send_message(identifier, tag, data):
    """Sends the running copy one WM_COPYDATA from a probe that is not a copy of the program."""
    return run_copy(identifier, mode="send", KAVRO_PROBE_TAG=str(tag), KAVRO_PROBE_BYTES=data.hex())


class UnitTests(unittest.TestCase):
    def test_the_windows_unit_tests_pass(self):
        result = subprocess.run(["wine", str(UNIT_TESTS), "--gtest_brief=1"], capture_output=True,
                                text=True, timeout=600)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)


class Handover(unittest.TestCase):
    def setUp(self):
        self.identifier = f"kavro.test.{uuid.uuid4().hex[:12]}"
        self.directory = tempfile.mkdtemp(prefix="kavro-handover-")
        self.addCleanup(os.rmdir, self.directory)
        self.expected_directory = windows_path(self.directory)
        self.expected_program = windows_path(PROBE)

    def start(self, mode=None):
        copy = Copy(self.identifier, mode=mode)
        self.addCleanup(copy.end)
        copy.wait_ready()
        return copy

    def test_a_second_copy_sends_the_tagged_text_with_its_nul_and_ends(self):
        recorder = self.start(mode="record")
        second = run_copy(self.identifier, "a", "b", cwd=self.directory)
        self.assertEqual(second.returncode, 0, second.stdout)
        self.assertEqual(second.stdout, "", "the second copy must not get as far as its set-up")

        received = json.loads(recorder.next_line())
        text = f"{self.expected_directory}|{self.expected_program}|a|b".encode() + b"\0"
        self.assertEqual(received, {"tag": 0x606, "size": len(text), "bytes": text.hex()})

    def test_the_running_copy_sees_exactly_what_was_handed_over_and_nothing_else(self):
        first = self.start()
        second = run_copy(self.identifier, "a", "b", cwd=self.directory)
        self.assertEqual(second.returncode, 0, second.stdout)
        self.assertEqual(json.loads(first.next_line()),
                         {"directory": self.expected_directory,
                          "arguments": [self.expected_program, "a", "b"]})

        # Not the hand-over tag, no terminating NUL, not UTF-8.
        garbage = send_message(self.identifier, 0x607, b"\xff|\xc3|z")
        self.assertEqual(garbage.stdout, "sent\n")
        # The first copy ends on the next hand-over; what it printed in between is all that the
        # garbage could have caused.
        last = run_copy(self.identifier, "quit", cwd=self.directory)
        self.assertEqual(last.returncode, 0, last.stdout)
        self.assertEqual(json.loads(first.next_line()),
                         {"directory": self.expected_directory,
                          "arguments": [self.expected_program, "quit"]})
        self.assertIsNone(first.next_line())
        self.assertEqual(first.process.wait(timeout=DEADLINE), 3)

    def test_a_tagged_text_that_is_not_utf8_is_read_with_each_fault_replaced(self):
        first = self.start()
        sent = send_message(self.identifier, 0x606, b"\xff|\xd8\xa7pp\xc3|z\0ignored")
        self.assertEqual(sent.stdout, "sent\n")
        self.assertEqual(json.loads(first.next_line()),
                         {"directory": "\ufffd", "arguments": ["\u0627pp\ufffd", "z"]})

    def test_a_mutex_without_a_window_leaves_each_copy_running_alone(self):
        holder = self.start(mode="mutex-only")
        alone = self.start()
        # The copy that runs alone offers no window either: a later copy runs alone too.
        self.start()
        self.assertIsNone(alone.process.poll())
        holder.process.stdin.close()  # its end
        self.assertEqual(holder.process.wait(timeout=DEADLINE), 0)


class Program(unittest.TestCase):
    def test_start_up_stops_with_101_because_there_is_no_web_view(self):
        result = subprocess.run(["wine", str(PROGRAM)], capture_output=True, text=True,
                                timeout=DEADLINE)
        self.assertEqual(result.returncode, 101)
        self.assertIn("error while running kavro-desktop: "
                      "the WebView2 runtime is not available in this build", result.stderr)


def resource(kind, name, language=None):
    argv = ["wrestool", "-x", f"--type={kind}", f"--name={name}", "--raw", str(PROGRAM)]
    if language is not None:
        argv.insert(4, f"--language={language}")
    return subprocess.run(argv, capture_output=True, timeout=DEADLINE, check=True).stdout


class Resources(unittest.TestCase):
    def test_version_block(self):
        block = resource(16, 1)
        # VS_FIXEDFILEINFO follows its signature; the version pairs are (minor, major) words.
        fixed = block[block.index(bytes.fromhex("bd04effe")):]
        words = [int.from_bytes(fixed[i:i + 4], "little") for i in range(0, 52, 4)]
        self.assertEqual(words[2:6], [0x00010000, 0x00090000, 0x00010000, 0x00090000])
        self.assertEqual(words[7:10], [0, 0x00040004, 1])  # flags, VOS_NT_WINDOWS32, VFT_APP
        text = block.decode("utf-16-le")
        self.assertIn("000004b0", text)
        for key, value in [("CompanyName", "kavro"), ("FileDescription", "Kavro"),
                           ("FileVersion", "1.0.9"), ("ProductName", "Kavro"),
                           ("ProductVersion", "1.0.9")]:
            self.assertIn(f"{key}\0{value}\0", text.replace("\0\0", "\0"))
        self.assertTrue(block.endswith(bytes.fromhex("0000b004")), "translation 0, code page 1200")

    def test_icon_group_holds_six_png_images_in_order(self):
        group = resource(14, 32512)
        count = int.from_bytes(group[4:6], "little")
        entries = [group[6 + 14 * i:6 + 14 * (i + 1)] for i in range(count)]
        sizes = [entry[0] or 256 for entry in entries]
        self.assertEqual(sizes, [32, 16, 24, 48, 64, 256])
        for entry in entries:
            self.assertEqual(int.from_bytes(entry[6:8], "little"), 32)  # bits a pixel
            image = resource(3, int.from_bytes(entry[12:14], "little"))
            self.assertTrue(image.startswith(b"\x89PNG\r\n\x1a\n"))
        largest = resource(3, int.from_bytes(entries[-1][12:14], "little"))
        self.assertEqual(largest, (ROOT / "src" / "icon.png").read_bytes())

    def test_manifest_asks_for_common_controls_6(self):
        manifest = resource(24, 1).decode()
        self.assertIn('name="Microsoft.Windows.Common-Controls"', manifest)
        self.assertIn('version="6.0.0.0"', manifest)
        self.assertIn('processorArchitecture="*"', manifest)
        self.assertIn('language="*"', manifest)

    def test_the_program_is_graphical(self):
        image = PROGRAM.read_bytes()
        header = int.from_bytes(image[0x3C:0x40], "little")
        subsystem = int.from_bytes(image[header + 24 + 68:header + 24 + 70], "little")
        self.assertEqual(subsystem, 2)  # IMAGE_SUBSYSTEM_WINDOWS_GUI


if __name__ == "__main__":
    unittest.main()
