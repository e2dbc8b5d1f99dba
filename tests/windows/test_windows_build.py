"""The Windows build under Wine. Run by scripts/test_windows.sh, which provides the Wine prefix
and the display; every wait has a deadline and none is a fixed sleep."""

import json
import os
import queue
import struct
import subprocess
import tempfile
import threading
import unittest
import uuid
import zlib
from pathlib import Path
from xml.etree import ElementTree

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("KAVRO_MINGW_BUILD", ROOT / "build" / "mingw"))
PROBE = BUILD / "tests" / "windows" / "single_instance_probe.exe"
UNIT_TESTS = BUILD / "tests" / "windows" / "windows_unit_tests.exe"
PROGRAM = BUILD / "app" / "kavro-desktop.exe"
CONTEXT_THREAD_PROBE = BUILD / "tests" / "windows" / "context_thread_probe.exe"
THREAD_WATCHER = BUILD / "tests" / "windows" / "thread_watcher.exe"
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


class Threads(unittest.TestCase):
    def test_the_context_thread_has_its_name_and_8_mib_of_stack_reserved(self):
        result = subprocess.run(["wine", str(CONTEXT_THREAD_PROBE)], capture_output=True,
                                text=True, timeout=DEADLINE)
        self.assertEqual(result.returncode, 101, result.stderr)
        self.assertEqual(json.loads(result.stdout),
                         {"name": "Creating the Kavro Shell context", "reserve": 8 * 1024 * 1024})

    def test_the_programs_main_thread_is_named_main(self):
        result = subprocess.run(["wine", str(THREAD_WATCHER), windows_path(PROGRAM)],
                                capture_output=True, text=True, timeout=DEADLINE)
        reports = [json.loads(line) for line in result.stdout.splitlines()]
        self.assertEqual(reports[-1:], [{"exit": 101}], result.stdout + result.stderr)
        # Taken as the context thread ended, while the main thread waited for it.
        self.assertEqual(reports[-2:-1], [{"main": "main"}], result.stdout)


def resource(kind, name, language=None):
    argv = ["wrestool", "-x", f"--type={kind}", f"--name={name}", "--raw", str(PROGRAM)]
    if language is not None:
        argv.insert(4, f"--language={language}")
    return subprocess.run(argv, capture_output=True, timeout=DEADLINE, check=True).stdout


def version_node(block, offset=0):
    """One node of a version block, (key, value, children): its length, value length and type
    words, its key (UTF-16, NUL-ended), then its value and its children, each 32-bit aligned."""
    length, value_length, text = struct.unpack_from("<3H", block, offset)
    end = offset + length
    key_end = block.index(b"\0\0", offset + 6)
    while (key_end - offset) % 2:  # a NUL pair that straddles two characters
        key_end = block.index(b"\0\0", key_end + 1)
    key = block[offset + 6:key_end].decode("utf-16-le")
    cursor = align(key_end + 2)
    size = value_length * 2 if text else value_length
    raw = block[cursor:cursor + size]
    value = raw.decode("utf-16-le").rstrip("\0") if text else raw
    cursor = align(cursor + size) if size else cursor
    children = []
    while cursor < end:
        child, cursor = version_node(block, cursor)
        children.append(child)
    return (key, value, children), align(end)


def align(offset):
    return (offset + 3) & ~3


def canonical(element):
    """An XML element as a comparable value: name, attributes, text and children in order."""
    return (element.tag, sorted(element.attrib.items()), (element.text or "").strip(),
            [canonical(child) for child in element])


def decoded_png(image):
    """Width and height of a 32-bit RGBA PNG, after checking every chunk and inflating its
    pixels to exactly the rows that size needs."""
    if not image.startswith(b"\x89PNG\r\n\x1a\n"):
        raise AssertionError("not a PNG")
    cursor, header, pixels = 8, None, b""
    while cursor < len(image):
        length, kind = struct.unpack_from(">I4s", image, cursor)
        data = image[cursor + 8:cursor + 8 + length]
        (crc,) = struct.unpack_from(">I", image, cursor + 8 + length)
        if zlib.crc32(kind + data) != crc:
            raise AssertionError(f"bad {kind} chunk")
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", data)
        elif kind == b"IDAT":
            pixels += data
        cursor += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if (depth, colour, interlace) != (8, 6, 0):
        raise AssertionError(f"not 8-bit RGBA without interlace: {header}")
    if len(zlib.decompress(pixels)) != height * (1 + 4 * width):
        raise AssertionError("the pixels do not fill the image")
    return width, height


class Resources(unittest.TestCase):
    def test_version_block(self):
        (key, fixed, children), _ = version_node(resource(16, 1))
        self.assertEqual(key, "VS_VERSION_INFO")
        self.assertEqual(list(struct.unpack("<13I", fixed)),
                         [0xFEEF04BD, 0x00010000,
                          0x00010000, 0x00090000, 0x00010000, 0x00090000,  # 1.0.9.0 twice
                          0x3F, 0,  # flags mask, no flags
                          0x00040004, 1, 0,  # VOS_NT_WINDOWS32, VFT_APP, no subtype
                          0, 0])  # no date
        self.assertEqual(children, [
            ("StringFileInfo", "", [
                ("000004b0", "", [
                    ("CompanyName", "kavro", []),
                    ("FileDescription", "Kavro", []),
                    ("FileVersion", "1.0.9", []),
                    ("ProductName", "Kavro", []),
                    ("ProductVersion", "1.0.9", []),
                ]),
            ]),
            ("VarFileInfo", "", [("Translation", struct.pack("<2H", 0, 1200), [])]),
        ])

    def test_icon_group_holds_six_png_images_of_their_own_sizes_in_order(self):
        group = resource(14, 32512)
        self.assertEqual(struct.unpack_from("<3H", group), (0, 1, 6))
        entries = [struct.unpack_from("<4B2HIH", group, 6 + 14 * i) for i in range(6)]
        self.assertEqual(len(group), 6 + 14 * 6)
        sizes = []
        for width, height, colours, _, planes, bits, length, name in entries:
            self.assertEqual((colours, planes, bits), (0, 1, 32))
            image = resource(3, name)
            self.assertEqual(len(image), length)
            self.assertEqual(decoded_png(image), (width or 256, height or 256), f"image {name}")
            sizes.append(width or 256)
        self.assertEqual(sizes, [32, 16, 24, 48, 64, 256])
        largest = resource(3, entries[-1][-1])
        self.assertEqual(largest, (ROOT / "src" / "icon.png").read_bytes())

    def test_manifest_asks_for_common_controls_6_and_nothing_else(self):
        manifest = resource(24, 1)
        self.assertTrue(manifest.startswith(
            b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'))
        expected = ElementTree.fromstring(
            '<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">'
            '<dependency><dependentAssembly><assemblyIdentity type="win32"'
            ' name="Microsoft.Windows.Common-Controls" version="6.0.0.0"'
            ' processorArchitecture="*" publicKeyToken="6595b64144ccf1df" language="*"/>'
            '</dependentAssembly></dependency></assembly>')
        self.assertEqual(canonical(ElementTree.fromstring(manifest)), canonical(expected))

    def test_the_program_is_graphical(self):
        image = PROGRAM.read_bytes()
        header = int.from_bytes(image[0x3C:0x40], "little")
        subsystem = int.from_bytes(image[header + 24 + 68:header + 24 + 70], "little")
        self.assertEqual(subsystem, 2)  # IMAGE_SUBSYSTEM_WINDOWS_GUI


if __name__ == "__main__":
    unittest.main()
