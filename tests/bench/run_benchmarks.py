"""Measures (never judges) what a user sees of the shell beside a bare WebKitGTK window and
Chromium showing the same page: exec to the window's mapping and to its first painted page,
memory of the whole process tree, CPU while idle, and close to exit. The bare window paints the
way the shell does on this machine (the 1.00 of every ratio); when that is without compositing,
a bare window that composites stands beside it.

Run it through tests/bench/run.sh, which puts it in the e2e sandbox (so the shell's background
requests reach the stub service, on a private display and session bus):

  tests/bench/run.sh --program build/default/app/kavro-desktop \
      --minimal build/default/tests/bench/minimal-webview [--runs 10] [--idle 30]
"""

import argparse
import glob
import json
import os
import pwd
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
PAGE_DIR = os.path.join(REPO, "src")
sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))

from kavro_e2e import process_tree, stat_fields  # noqa: E402

# The page paints this behind everything; black or white means nothing has been drawn yet.
CREAM = (0xF5, 0xF0, 0xE5)
TOLERANCE = 4
CORNER_INSET = 20  # clear of the page's cards and of any scrollbar
POLL_S = 0.01
STARTUP_S = 40
EXIT_S = 20
TICKS = os.sysconf("SC_CLK_TCK")
QUIET_LOAD = 1.0
WIDTH, HEIGHT = 1280, 800
BARE = "bare"
BARE_COMPOSITED = "bare-composited"
# WebKit's own switch; the shell leaves the choice to it whenever it is set.
COMPOSITING_VARIABLE = "WEBKIT_DISABLE_COMPOSITING_MODE"

MEASURES = (  # key, heading, unit, format
    ("mapped_s", "exec to window mapped", "s", "{:.3f}"),
    ("first_paint_s", "exec to first paint", "s", "{:.3f}"),
    ("pss_mib", "PSS of the process tree", "MiB", "{:.0f}"),
    ("pss_ui_mib", "  of it the UI process", "MiB", "{:.1f}"),
    ("pss_web_mib", "  the web process", "MiB", "{:.1f}"),
    ("pss_network_mib", "  the network process", "MiB", "{:.1f}"),
    ("pss_other_mib", "  the rest (sandbox, D-Bus proxy; Chromium's helpers)", "MiB", "{:.1f}"),
    ("private_dirty_mib", "private dirty memory of the process tree", "MiB", "{:.0f}"),
    ("idle_cpu_ms", "idle CPU", "ms", "{:.0f}"),
    ("exit_s", "close to exit", "s", "{:.3f}"),
)


class NotMeasured(Exception):
    pass


# --- /proc ------------------------------------------------------------------------------------

def comm(pid):
    try:
        with open(f"/proc/{pid}/comm", encoding="utf-8", errors="replace") as f:
            return f.read().strip()
    except OSError:
        return "?"


# comm is cut at 15 characters
ROLES = {"WebKitWebProces": "web", "WebKitNetworkPr": "network"}


def tree_memory_kib(root):
    """PSS of the tree by role: the process started ("ui"), WebKit's web and network processes,
    and every other one; and the pages the tree has written to itself (Private_Dirty)."""
    pss = {"ui": 0, "web": 0, "network": 0, "other": 0}
    written = 0
    for pid in process_tree(root):
        try:
            with open(f"/proc/{pid}/smaps_rollup", encoding="ascii") as f:
                fields = dict(line.split()[:2] for line in f if line.endswith("kB\n"))
        except OSError:
            continue  # gone between listing and reading
        role = "ui" if pid == root else ROLES.get(comm(pid), "other")
        pss[role] += int(fields.get("Pss:", 0))
        written += int(fields.get("Private_Dirty:", 0))
    return pss, written


def tree_cpu_ticks(root):
    # cutime/cstime too: a child that ends and is reaped mid-interval keeps its time in the sum.
    total = 0
    for pid in process_tree(root):
        try:
            total += sum(int(v) for v in stat_fields(pid)[11:15])
        except (OSError, ValueError, IndexError):
            continue
    return total


def load_average():
    with open("/proc/loadavg", encoding="ascii") as f:
        return float(f.read().split()[0])


# --- X ----------------------------------------------------------------------------------------

def window_of(pids):
    """The first managed window that belongs to one of pids."""
    r = subprocess.run(["wmctrl", "-lp"], capture_output=True, text=True, timeout=10)
    if r.returncode != 0:
        return None  # a window went away while wmctrl read the list
    for line in r.stdout.splitlines():
        parts = line.split(None, 4)
        if len(parts) >= 3 and parts[2].isdigit() and int(parts[2]) in pids:
            return int(parts[0], 16)
    return None


def _corner_format():
    xs = (f"{CORNER_INSET}", f"w-{CORNER_INSET}")
    ys = (f"{CORNER_INSET}", f"h-{CORNER_INSET}")
    fields = [f"%[fx:int(255*p{{{x},{y}}}.{c}+0.5)]" for x in xs for y in ys for c in "rgb"]
    return " ".join(fields)


CORNERS = _corner_format()


def painted(window):
    """Whether all four corners of the window's client area show the page's background."""
    # ImageMagick reads the window and prints the corner pixels; no file, no decoding here.
    try:
        r = subprocess.run(["import", "-silent", "-window", str(window), "-depth", "8",
                            "-format", CORNERS, "info:"], capture_output=True, text=True,
                           timeout=10)
    except subprocess.TimeoutExpired:
        return False  # the X server was too busy to answer; the next poll asks again
    if r.returncode != 0:
        return False  # not viewable yet
    try:
        values = [int(v) for v in r.stdout.split()]
    except ValueError:
        return False
    if len(values) != 12:
        return False
    corners = [values[i:i + 3] for i in range(0, 12, 3)]
    return all(all(abs(a - b) <= TOLERANCE for a, b in zip(c, CREAM)) for c in corners)


# --- candidates -------------------------------------------------------------------------------

class Candidate:
    def __init__(self, name, argv, user=None, env=None):
        self.name, self.argv, self.user, self.env = name, argv, user, env or {}
        self.runs = []

    def launch(self, scratch, log_out, log_err):
        options = {"env": dict(os.environ, **self.env), **self._as_user(scratch)}
        return subprocess.Popen(self.argv(scratch), stdin=subprocess.DEVNULL, stdout=log_out,
                                stderr=log_err, start_new_session=True, **options)

    def _as_user(self, scratch):
        if self.user is None:
            return {}
        home = os.path.join(scratch, "home")
        os.makedirs(home, exist_ok=True)
        os.chown(home, self.user.pw_uid, self.user.pw_gid)
        env = dict(os.environ, **self.env, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_CACHE_HOME=os.path.join(home, ".cache"),
                   XDG_DATA_HOME=os.path.join(home, ".local/share"))
        # The private session bus admits only its owner; Chromium runs without one.
        for name in ("DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"):
            env.pop(name, None)
        return {"user": self.user.pw_uid, "group": self.user.pw_gid, "extra_groups": [],
                "env": env}


def shell_composites():
    """How the shell paints here: as WebKit's switch says when it is set, else composited only
    on a GPU, a DRM render node this user may open."""
    choice = os.environ.get(COMPOSITING_VARIABLE)
    if choice is not None:
        return choice == "0"
    return any(os.access(node, os.R_OK | os.W_OK) for node in glob.glob("/dev/dri/renderD*"))


def bare_candidates(binary):
    """The bare window in the shell's own rendering mode, and beside it, when that mode does not
    composite, the bare window compositing (WebKit's default, on Mesa's software renderer)."""
    if shell_composites():
        return [Candidate(BARE, lambda _scratch: [binary])]
    return [Candidate(BARE, lambda _scratch: [binary, "--no-compositing"]),
            Candidate(BARE_COMPOSITED, lambda _scratch: [binary], env={COMPOSITING_VARIABLE: "0"})]


def chromium_candidate(binary):
    """Chromium's --app window on the page's own files, with a fresh profile at every start.

    As root Chromium refuses its sandbox, so it runs as an unprivileged user with it on."""
    try:
        user = pwd.getpwnam("nobody") if os.geteuid() == 0 else None
    except KeyError:
        user = None
    url = "file://" + os.path.join(PAGE_DIR, "index.html")

    def argv(scratch):
        profile = os.path.join(scratch, "chromium-profile")
        os.makedirs(profile, exist_ok=True)
        if user is not None:
            os.chown(profile, user.pw_uid, user.pw_gid)
        flags = [f"--user-data-dir={profile}", "--no-first-run", "--no-default-browser-check",
                 "--password-store=basic", f"--window-size={WIDTH},{HEIGHT}", f"--app={url}"]
        if os.geteuid() == 0 and user is None:
            flags.insert(0, "--no-sandbox")
        return [binary, *flags]

    return Candidate("chromium", argv, user)


# --- one start --------------------------------------------------------------------------------

def measure(candidate, label, settle_s, idle_s, logs):
    out_path = os.path.join(logs, f"{label}.stdout")
    err_path = os.path.join(logs, f"{label}.stderr")
    result = {"load": load_average()}
    with tempfile.TemporaryDirectory(prefix=f"kavro-bench-{candidate.name}-") as scratch:
        os.chmod(scratch, 0o755)
        with open(out_path, "wb") as out, open(err_path, "wb") as err:
            start = time.monotonic()
            # Own session, so whatever children outlive it can be ended by group id.
            proc = candidate.launch(scratch, out, err)
        try:
            deadline = start + STARTUP_S
            window = None
            while True:
                if proc.poll() is not None:
                    raise NotMeasured(f"ended ({proc.returncode}) before painting; see {err_path}")
                if window is None:
                    window = window_of(set(process_tree(proc.pid)))
                    if window is not None:
                        result["mapped_s"] = time.monotonic() - start
                if window is not None and painted(window):
                    result["first_paint_s"] = time.monotonic() - start
                    break
                if time.monotonic() >= deadline:
                    state = "no window" if window is None else "window never showed the page"
                    raise NotMeasured(f"{state} after {STARTUP_S}s; see {err_path}")
                time.sleep(POLL_S)

            time.sleep(settle_s)
            by_role, written = tree_memory_kib(proc.pid)
            result["pss_mib"] = sum(by_role.values()) / 1024
            for role, kib in by_role.items():
                result[f"pss_{role}_mib"] = kib / 1024
            result["private_dirty_mib"] = written / 1024

            wall0, ticks0 = time.monotonic(), tree_cpu_ticks(proc.pid)
            time.sleep(idle_s)
            wall1, ticks1 = time.monotonic(), tree_cpu_ticks(proc.pid)
            # Scaled to exactly idle_s, so runs whose sleep overslept compare alike.
            result["idle_cpu_ms"] = 1000 * (ticks1 - ticks0) / TICKS * idle_s / (wall1 - wall0)

            closed = time.monotonic()
            subprocess.run(["wmctrl", "-i", "-c", hex(window)], capture_output=True, timeout=10)
            try:
                proc.wait(EXIT_S)
                result["exit_s"] = time.monotonic() - closed
                result["exit_code"] = proc.returncode
            except subprocess.TimeoutExpired:
                result["error"] = f"still running {EXIT_S}s after the window was closed"
        except NotMeasured as e:
            result["error"] = str(e)
        finally:
            end_group(proc)
    return result


def end_group(proc):
    for sig in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.killpg(proc.pid, sig)
        except ProcessLookupError:
            break
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            continue
    if proc.poll() is None:
        proc.wait()


# --- report -----------------------------------------------------------------------------------

def summarise(runs):
    summary = {}
    for key, *_ in MEASURES + (("load", "", "", ""),):
        values = [r[key] for r in runs if key in r]
        if values:
            summary[key] = {"median": statistics.median(values), "min": min(values),
                            "max": max(values), "n": len(values)}
    return summary


def table(candidates):
    """A Markdown table: median (min..max) and the median's ratio to the bare window's."""
    bare = next((c for c in candidates if c.name == BARE), None)
    heading = ["measure", "unit"]
    for c in candidates:
        heading += [c.name, "ratio"]
    rows = [heading]
    for key, label, unit, fmt in MEASURES:
        row = [label, unit]
        base = bare.summary.get(key) if bare else None
        for c in candidates:
            s = c.summary.get(key)
            if s is None:
                row += ["-", "-"]
                continue
            row.append(f"{fmt.format(s['median'])} ({fmt.format(s['min'])}..{fmt.format(s['max'])})")
            row.append(f"{s['median'] / base['median']:.2f}" if base and base["median"] else "-")
        rows.append(row)
    row = ["load average at launch", "1 min"]
    for c in candidates:
        s = c.summary.get("load")
        row += ["-" if s is None else f"{s['median']:.2f} ({s['min']:.2f}..{s['max']:.2f})", ""]
    rows.append(row)
    widths = [max(len(r[i]) for r in rows) for i in range(len(heading))]
    lines = ["| " + " | ".join(c.ljust(w) for c, w in zip(r, widths)) + " |" for r in rows]
    lines.insert(1, "|" + "|".join("-" * (w + 2) for w in widths) + "|")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", required=True, help="the shell, kavro-desktop")
    parser.add_argument("--minimal", required=True, help="the bare window, minimal-webview")
    parser.add_argument("--also", action="append", default=[], metavar="NAME=PATH",
                        help="one more build of the shell to measure beside, e.g. an older one")
    parser.add_argument("--chromium", default=shutil.which("chromium"),
                        help="Chromium, started as --app on the page's files (default: on PATH)")
    parser.add_argument("--runs", type=int, default=10, help="counted starts of each")
    parser.add_argument("--warmup", type=int, default=1, help="uncounted starts of each first")
    parser.add_argument("--settle", type=float, default=3.0,
                        help="seconds after first paint before memory is read")
    parser.add_argument("--idle", type=float, default=30.0, help="seconds of idle CPU sampling")
    parser.add_argument("--output", default=os.path.join(REPO, "build", "bench", "results.json"))
    args = parser.parse_args()

    if "DISPLAY" not in os.environ:
        parser.error("no DISPLAY: run this through tests/bench/run.sh")
    candidates = []
    others = [tuple(reversed(a.split("=", 1))) for a in args.also if "=" in a]
    if len(others) != len(args.also):
        parser.error("--also takes NAME=PATH")
    for path, name in ((args.program, "kavro-desktop"), *others, (args.minimal, BARE)):
        path = os.path.abspath(path)
        if not os.access(path, os.X_OK):
            parser.error(f"not an executable: {path}")
        if name == BARE:
            candidates += bare_candidates(path)
        else:
            candidates.append(Candidate(name, lambda _scratch, path=path: [path]))
    if args.chromium:
        candidates.append(chromium_candidate(args.chromium))
    else:
        print("warning: no chromium on PATH; measuring without it", file=sys.stderr)

    output = os.path.abspath(args.output)
    logs = os.path.join(os.path.dirname(output), "logs")
    os.makedirs(logs, exist_ok=True)
    unmeasured = 0
    # Interleaved, and each round starts with the next candidate, so a slow patch of the
    # machine and any first-in-round effect fall on all of them alike.
    for i in range(args.warmup + args.runs):
        counted = i >= args.warmup
        order = candidates[i % len(candidates):] + candidates[:i % len(candidates)]
        for c in order:
            label = f"{c.name}.{i - args.warmup + 1}" if counted else f"{c.name}.warmup{i + 1}"
            r = measure(c, label, args.settle, args.idle, logs)
            if r["load"] > QUIET_LOAD:
                print(f"warning: load average {r['load']:.2f} at the launch of {label}",
                      file=sys.stderr)
            shown = ", ".join(f"{k}={v:.3f}" if isinstance(v, float) else f"{k}={v}"
                              for k, v in r.items())
            print(f"{label}: {shown}", file=sys.stderr, flush=True)
            if counted:
                c.runs.append(r)
                unmeasured += "first_paint_s" not in r

    for c in candidates:
        c.summary = summarise(c.runs)
    document = {
        "runs": args.runs, "warmup": args.warmup, "settle_s": args.settle, "idle_s": args.idle,
        "measures": {key: {"label": label, "unit": unit} for key, label, unit, _ in MEASURES},
        "candidates": {c.name: {"runs": c.runs, "summary": c.summary} for c in candidates},
    }
    os.makedirs(os.path.dirname(output), exist_ok=True)
    with open(output, "w", encoding="utf-8") as f:
        json.dump(document, f, indent=2)
        f.write("\n")

    print(table(candidates))
    print(f"median (min..max) of {args.runs} starts after {args.warmup} warm-up; "
          f"idle CPU over {args.idle:g} s; JSON in {output}")
    return 1 if unmeasured else 0


if __name__ == "__main__":
    sys.exit(main())
