"""Drivers for the end-to-end tests: run inside sandbox.sh, which provides the environment below.

Every helper waits on a condition with a deadline; none sleeps for a fixed time and hopes.
"""

import atexit
import json
import os
import re
import shutil
import signal
import struct
import subprocess
import tempfile
import time
import unittest
import urllib.parse
import zlib

ARTIFACTS = os.environ.get("E2E_ARTIFACTS", tempfile.gettempdir())
STUB_LOG = os.environ.get("E2E_STUB_LOG", "")
STUB_CONTROL = os.environ.get("E2E_STUB_CONTROL", "")
NOTIFY_LOG = os.environ.get("E2E_NOTIFY_LOG", "")
BROWSER_LOG = os.environ.get("E2E_BROWSER_LOG", "")
BINARY = os.environ.get("KAVRO_DESKTOP", "")

SERVICE = "https://kavro.ir"
USER_AGENT = "Kavro-Desktop/1.0 (Kavro Shell)"
ACCOUNT_PATH = "/api/v1/desktop/me"
UPDATE_FEED_PATH = "/desktop-updates/latest.json"

# Generous for a cold WebKit start on a loaded machine, yet a few failing tests still fit
# in CTest's 180 s.
STARTUP_S = 30
STEP_S = 20
POLL_S = 0.05


_binary_for_any_user = None


def binary_for_any_user():
    """The program, with its web extensions beside it, where any user can run it: a clone in a
    private folder (as `mktemp -d` makes) is closed to the users some tests switch to."""
    global _binary_for_any_user
    if _binary_for_any_user is None:
        folder = tempfile.mkdtemp(prefix="kavro-e2e-program.")
        os.chmod(folder, 0o755)
        atexit.register(shutil.rmtree, folder, True)
        shutil.copy2(BINARY, folder)
        extensions = os.path.join(os.path.dirname(BINARY), "web-extensions")
        shutil.copytree(extensions, os.path.join(folder, "web-extensions"))
        _binary_for_any_user = os.path.join(folder, os.path.basename(BINARY))
    return _binary_for_any_user


class Timeout(AssertionError):
    pass


def wait_for(condition, timeout, what, interval=POLL_S):
    """Polls until condition() returns something truthy and returns it."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise Timeout(f"timed out after {timeout:g}s waiting for {what}")
        time.sleep(interval)


def run(*argv, timeout=STEP_S, check=True):
    r = subprocess.run(argv, capture_output=True, text=True, timeout=timeout)
    if check and r.returncode != 0:
        raise AssertionError(f"{' '.join(argv)} failed ({r.returncode}): {r.stderr.strip()}")
    return r.stdout


def artifact(name):
    os.makedirs(ARTIFACTS, exist_ok=True)
    return os.path.join(ARTIFACTS, name)


# --- JSON-lines logs (stub requests, notifications) ------------------------------------------

class JsonLines:
    """A log file read from a mark on, so one test never sees what an earlier one caused."""

    def __init__(self, path):
        self.path = path

    def _lines(self):
        try:
            with open(self.path, encoding="utf-8") as f:
                text = f.read()
        except FileNotFoundError:
            return []
        # A line still being written has no newline yet.
        return [json.loads(line) for line in text.split("\n")[:-1] if line.strip()]

    def mark(self):
        return len(self._lines())

    def entries(self, since=0):
        return self._lines()[since:]

    def wait_for(self, predicate, since=0, timeout=STEP_S, what="a matching log line"):
        def found():
            for e in self.entries(since):
                if predicate(e):
                    return e
            return None

        try:
            return wait_for(found, timeout, what)
        except Timeout as e:
            seen = "\n  ".join(json.dumps(x, ensure_ascii=False) for x in self.entries(since))
            raise Timeout(f"{e}; {self.path} had:\n  {seen or '(nothing)'}") from None


class StubLog(JsonLines):
    """The stub's requests; what happened later in an answer comes apart, as events."""

    def __init__(self, path=STUB_LOG):
        super().__init__(path)

    def entries(self, since=0):
        return [e for e in super().entries(since) if "event" not in e]

    def events(self, since=0):
        return [e for e in super().entries(since) if "event" in e]

    @staticmethod
    def header(entry, name):
        for k, v in entry["headers"]:
            if k.lower() == name.lower():
                return v
        return None

    @staticmethod
    def bare_path(entry):
        return entry["path"].split("?", 1)[0]

    def wait_request(self, method, path, since=0, timeout=STEP_S):
        return self.wait_for(lambda e: e["method"] == method and self.bare_path(e) == path,
                             since, timeout, f"{method} {path} at the stub")


class ConnectionLog(JsonLines):
    """The stub's ended connections, each with the targets asked for on it."""

    def __init__(self, path=STUB_LOG + ".connections"):
        super().__init__(path)

    def wait_closed(self, path, since=0, timeout=STEP_S):
        return self.wait_for(lambda e: any(t.split("?", 1)[0] == path for t in e["targets"]),
                             since, timeout, f"the end of a connection that asked for {path}")


def peak_memory_kib(pid):
    """The process's peak resident set so far, from /proc."""
    with open(f"/proc/{pid}/status", encoding="utf-8") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise AssertionError(f"no VmHWM for process {pid}")


def script_answers(path, answers):
    """Sets the stub's answers for a path (with or without a query); see stub_service.py."""
    final = os.path.join(STUB_CONTROL, urllib.parse.quote(path, safe="") + ".json")
    fd, tmp = tempfile.mkstemp(dir=STUB_CONTROL, prefix=".pending-")
    with os.fdopen(fd, "w", encoding="utf-8") as f:
        json.dump({"answers": answers}, f)
    os.replace(tmp, final)


def clear_answers(path):
    try:
        os.unlink(os.path.join(STUB_CONTROL, urllib.parse.quote(path, safe="") + ".json"))
    except FileNotFoundError:
        pass


def browser_log(since=0):
    """What the recording default browser was handed; local files arrive as paths."""
    try:
        with open(BROWSER_LOG, encoding="utf-8") as f:
            return f.read().split("\n")[:-1][since:]
    except FileNotFoundError:
        return []


# --- the program ------------------------------------------------------------------------------

class App:
    """The real binary, its output captured to <name>.stdout/.stderr in the artefact dir."""

    def __init__(self, name, args=(), env=None, without_display=False, user=None, program=None):
        """env adds to the sandbox's environment (None removes a name); user runs it as
        that user id (and group id) instead of root; program runs another build of it."""
        if not BINARY or not os.access(BINARY, os.X_OK):
            raise unittest.SkipTest(f"KAVRO_DESKTOP is not an executable: {BINARY!r}")
        if program is not None and not os.access(program, os.X_OK):
            raise unittest.SkipTest(f"not an executable: {program!r}")
        self.name = name
        self.stdout_path = artifact(f"{name}.stdout")
        self.stderr_path = artifact(f"{name}.stderr")
        environment = dict(os.environ)
        if without_display:
            environment.pop("DISPLAY", None)
            environment.pop("WAYLAND_DISPLAY", None)
        for key, value in (env or {}).items():
            if value is None:
                environment.pop(key, None)
            else:
                environment[key] = value
        as_user = {} if user is None else {"user": user, "group": user, "extra_groups": []}
        binary = program or (BINARY if user is None else binary_for_any_user())
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            # Own session: its WebKit children can be ended with it, by its group id.
            self.proc = subprocess.Popen([binary, *args], stdin=subprocess.DEVNULL, stdout=out,
                                         stderr=err, env=environment, start_new_session=True,
                                         **as_user)
        self.pid = self.proc.pid

    def running(self):
        return self.proc.poll() is None

    def wait_exit(self, timeout=STEP_S):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise Timeout(f"{self.name}: still running {timeout:g}s later; stderr in "
                          f"{self.stderr_path}") from None

    def stderr(self):
        with open(self.stderr_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def stop(self):
        """Ends whatever is left of the program and its children."""
        if self.running():
            try:
                os.killpg(self.pid, signal.SIGTERM)
                self.proc.wait(5)
            except (ProcessLookupError, subprocess.TimeoutExpired):
                pass
        try:
            os.killpg(self.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.proc.wait()

    def windows(self, title=None):
        """Top-level windows the window manager manages for this process: [(id, title)]."""
        # wmctrl gives up on BadWindow when a listed window goes away while it reads; ask again.
        (listing,) = wait_for(_managed_windows, STEP_S, "a window list from wmctrl")
        found = []
        for line in listing.splitlines():
            parts = line.split(None, 4)
            if len(parts) < 4 or parts[2] != str(self.pid):
                continue
            name = parts[4] if len(parts) > 4 else ""
            if title is None or name == title:
                found.append((int(parts[0], 16), name))
        return found

    def wait_window(self, title, timeout=STARTUP_S):
        def shown():
            if not self.running():
                raise AssertionError(f"{self.name} ended ({self.proc.returncode}) before showing "
                                     f"a window; stderr in {self.stderr_path}")
            return self.windows(title)

        return wait_for(shown, timeout, f"a window titled {title!r} from {self.name}")[0][0]


def _managed_windows():
    r = subprocess.run(["wmctrl", "-lp"], capture_output=True, text=True, timeout=STEP_S)
    return (r.stdout,) if r.returncode == 0 else None


def stat_fields(pid):
    """The fields of /proc/<pid>/stat after the command name, from the state on."""
    with open(f"/proc/{pid}/stat", encoding="ascii", errors="replace") as f:
        text = f.read()
    # The command name may hold spaces and parentheses; everything after the last ')' is fixed.
    return text[text.rindex(")") + 2:].split()


def process_tree(root):
    """root and all its living descendants."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            ppid = int(stat_fields(entry)[1])
        except (OSError, ValueError, IndexError):
            continue
        children.setdefault(ppid, []).append(int(entry))
    tree, todo = [], [root]
    while todo:
        pid = todo.pop()
        tree.append(pid)
        todo.extend(children.get(pid, ()))
    return tree


# --- X ------------------------------------------------------------------------------------------

def xprop(window, prop):
    return run("xprop", "-id", str(window), prop).strip()


def xprop_text(window, prop):
    """The value of a text property such as WM_NAME, or None when unset."""
    m = re.search(r'= "(.*)"$', xprop(window, prop))
    return m.group(1) if m else None


def client_geometry(window):
    """Absolute (x, y, width, height) of the client window, without decorations."""
    info = run("xwininfo", "-id", str(window))
    field = lambda label: int(re.search(rf"{label}:\s+(-?\d+)", info).group(1))
    return (field("Absolute upper-left X"), field("Absolute upper-left Y"),
            field("Width"), field("Height"))


def map_state(window):
    for line in run("xwininfo", "-id", str(window)).splitlines():
        if "Map State:" in line:
            return line.split(":", 1)[1].strip()
    return None


def active_window():
    result = subprocess.run(["xdotool", "getactivewindow"], capture_output=True, text=True)
    return int(result.stdout) if result.returncode == 0 and result.stdout.strip() else None


def minimise(window):
    run("xdotool", "windowminimize", "--sync", str(window))
    wait_for(lambda: map_state(window) != "IsViewable", STEP_S, "the window minimised")


def wait_raised(window):
    wait_for(lambda: map_state(window) == "IsViewable", STEP_S, "the window mapped again")
    wait_for(lambda: active_window() == window, STEP_S, "the window active again")


def close_window(window):
    """Asks politely, as the window manager's close button does."""
    run("wmctrl", "-i", "-c", hex(window))


def move_pointer(x, y):
    # --sync waits for the pointer to move, which it never does when it is there already.
    where = dict(item.split(":") for item in run("xdotool", "getmouselocation").split()[:2])
    if (int(where["x"]), int(where["y"])) != (x, y):
        run("xdotool", "mousemove", "--sync", str(x), str(y))


def click(x, y, button=1):
    move_pointer(x, y)
    run("xdotool", "click", str(button))


# --- screenshots --------------------------------------------------------------------------------

class Image:
    def __init__(self, width, height, rgb):
        self.width, self.height, self.rgb = width, height, rgb

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.rgb[i:i + 3])

    def row(self, y, x0=0, x1=None):
        x1 = self.width if x1 is None else x1
        return self.rgb[(y * self.width + x0) * 3:(y * self.width + x1) * 3]

    def find_rects(self, colour, box, min_size=(1, 1), tolerance=0, min_run=8):
        """Bounding boxes (x0, y0, x1, y1), end-exclusive, of connected areas of one colour in box.

        Rows are cut into runs of at least min_run matching pixels and runs that overlap
        on consecutive rows are joined; text or icons inside an area do not split it."""
        bx0, by0, bx1, by1 = box
        tables = [_band(c, tolerance) for c in colour]
        run_re = re.compile(rb"\x01{%d,}" % min_run)
        parent, boxes, previous = [], [], []

        def root(i):
            while parent[i] != i:
                parent[i] = parent[parent[i]]
                i = parent[i]
            return i

        for y in range(by0, by1):
            row = self.row(y, bx0, bx1)
            masks = [int.from_bytes(row[c::3].translate(tables[c]), "big") for c in range(3)]
            width = len(row) // 3
            hits = (masks[0] & masks[1] & masks[2]).to_bytes(width, "big")
            current = []
            for m in run_re.finditer(hits):
                i = len(parent)
                parent.append(i)
                boxes.append([bx0 + m.start(), y, bx0 + m.end(), y + 1])
                for j, s, e in previous:
                    if s < m.end() and m.start() < e:
                        a, b = root(i), root(j)
                        if a != b:
                            parent[a] = b
                current.append((i, m.start(), m.end()))
            previous = current

        merged = {}
        for i, b in enumerate(boxes):
            r = root(i)
            if r in merged:
                m = merged[r]
                m[0], m[1], m[2], m[3] = min(m[0], b[0]), min(m[1], b[1]), max(m[2], b[2]), max(m[3], b[3])
            else:
                merged[r] = list(b)
        return sorted((tuple(b) for b in merged.values()
                       if b[2] - b[0] >= min_size[0] and b[3] - b[1] >= min_size[1]),
                      key=lambda b: (b[1], b[0]))


def _band(value, tolerance):
    return bytes(1 if abs(v - value) <= tolerance else 0 for v in range(256))


def screenshot(name):
    """The whole screen as <name>.png in the artefact dir; returns (path, Image)."""
    path = artifact(f"{name}.png")
    # png24: keeps 8-bit RGB even for a plain screen; quality 90 = zlib 9, no row filters.
    run("import", "-window", "root", "-depth", "8", "-quality", "90", f"png24:{path}")
    return path, read_png(path)


def read_png(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path}: not a PNG")
    pos, idat, header = 8, [], None
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat.append(body)
        elif kind == b"IEND":
            break
    width, height, depth, colour_type, _, _, interlace = header
    channels = {2: 3, 6: 4}.get(colour_type)
    if depth != 8 or channels is None or interlace:
        raise ValueError(f"{path}: only 8-bit non-interlaced RGB/RGBA, got {header}")
    raw = zlib.decompress(b"".join(idat))
    stride = width * channels
    rows, prior = [], bytes(stride)
    for y in range(height):
        start = y * (stride + 1)
        line = _unfilter(raw[start], raw[start + 1:start + 1 + stride], prior, channels)
        rows.append(line)
        prior = line
    pixels = b"".join(rows)
    if channels == 4:
        pixels = b"".join(pixels[i:i + 3] for i in range(0, len(pixels), 4))
    return Image(width, height, pixels)


def _unfilter(kind, line, prior, bpp):
    if kind == 0:
        return bytes(line)
    if kind == 2:
        return bytes((a + b) & 0xFF for a, b in zip(line, prior))
    out = bytearray(line)
    for i in range(len(out)):
        left = out[i - bpp] if i >= bpp else 0
        up = prior[i]
        if kind == 1:
            out[i] = (out[i] + left) & 0xFF
        elif kind == 3:
            out[i] = (out[i] + ((left + up) >> 1)) & 0xFF
        elif kind == 4:
            corner = prior[i - bpp] if i >= bpp else 0
            p = left + up - corner
            pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
            pred = left if pa <= pb and pa <= pc else up if pb <= pc else corner
            out[i] = (out[i] + pred) & 0xFF
        else:
            raise ValueError(f"PNG row filter {kind}")
    return bytes(out)


def near(colour, expected, tolerance=4):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, expected))


def hex_colour(value):
    value = value.lstrip("#")
    return tuple(int(value[i:i + 2], 16) for i in (0, 2, 4))


# --- test case base ---------------------------------------------------------------------------

class AppTestCase(unittest.TestCase):
    """Ends every program a test started, even when the test fails."""

    def start(self, name=None, **kwargs):
        app = App(name or self.id(), **kwargs)
        self.addCleanup(app.stop)
        return app
