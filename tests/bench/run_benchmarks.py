"""Measures (never judges) the shell against a bare WebKitGTK window: time from exec to the first
painted page, memory of the whole process tree, and CPU while idle.

Run inside tests/e2e/sandbox.sh so the shell's background requests reach the stub service:

  tests/e2e/sandbox.sh /usr/bin/python3 tests/bench/run_benchmarks.py \
      --program build/default/app/kavro-desktop \
      --minimal build/default/tests/bench/minimal-webview [--runs 5]
"""

import argparse
import json
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))

from kavro_e2e import hex_colour, near, read_png  # noqa: E402

# Both pages paint this behind everything; black or white means WebKit has not drawn yet.
CREAM = hex_colour("#F5F0E5")
CORNER_INSET = 20  # clear of the page's cards and of any scrollbar
POLL_S = 0.02
STARTUP_S = 30
EXIT_S = 20
TICKS = os.sysconf("SC_CLK_TCK")

MEASURES = (  # key, heading, unit, format
    ("first_paint_s", "exec to first paint", "s", "{:.3f}"),
    ("pss_mib", "memory (Pss, tree)", "MiB", "{:.1f}"),
    ("idle_cpu_pct", "idle CPU", "% of a core", "{:.2f}"),
    ("processes", "processes in tree", "", "{:.0f}"),
    ("exit_s", "close to exit", "s", "{:.3f}"),
)


class NotMeasured(Exception):
    pass


# --- /proc ------------------------------------------------------------------------------------

def _stat_fields(pid):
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
            ppid = int(_stat_fields(entry)[1])
        except (OSError, ValueError, IndexError):
            continue
        children.setdefault(ppid, []).append(int(entry))
    tree, todo = [], [root]
    while todo:
        pid = todo.pop()
        tree.append(pid)
        todo.extend(children.get(pid, ()))
    return tree


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm", encoding="utf-8", errors="replace") as f:
            return f.read().strip()
    except OSError:
        return "?"


def tree_pss_kib(root):
    total, counted = 0, []
    for pid in process_tree(root):
        try:
            with open(f"/proc/{pid}/smaps_rollup", encoding="ascii") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
                        counted.append(comm(pid))
                        break
        except OSError:
            continue  # gone between listing and reading
    return total, counted


def tree_cpu_ticks(root):
    # cutime/cstime too: a child that ends and is reaped mid-interval keeps its time in the sum.
    total = 0
    for pid in process_tree(root):
        try:
            total += sum(int(v) for v in _stat_fields(pid)[11:15])
        except (OSError, ValueError, IndexError):
            continue
    return total


# --- X ----------------------------------------------------------------------------------------

def window_of(pid, title):
    r = subprocess.run(["wmctrl", "-lp"], capture_output=True, text=True, timeout=10)
    if r.returncode != 0:
        return None  # a window went away while wmctrl read the list
    for line in r.stdout.splitlines():
        parts = line.split(None, 4)
        if len(parts) == 5 and parts[2] == str(pid) and parts[4] == title:
            return int(parts[0], 16)
    return None


def painted(window, shot_path):
    """Whether all four corners of the window's client area show the page's background."""
    r = subprocess.run(["import", "-window", str(window), "-depth", "8", "-quality", "90",
                        f"png24:{shot_path}"], capture_output=True, timeout=10)
    if r.returncode != 0:
        return False  # not mapped yet
    try:
        image = read_png(shot_path)
    except (OSError, ValueError):
        return False
    if image.width <= 2 * CORNER_INSET or image.height <= 2 * CORNER_INSET:
        return False
    xs = (CORNER_INSET, image.width - CORNER_INSET)
    ys = (CORNER_INSET, image.height - CORNER_INSET)
    return all(near(image.pixel(x, y), CREAM) for x in xs for y in ys)


# --- one run ----------------------------------------------------------------------------------

def measure(binary, title, name, settle_s, idle_s, logs, scratch):
    out_path = os.path.join(logs, f"{name}.stdout")
    err_path = os.path.join(logs, f"{name}.stderr")
    shot_path = os.path.join(scratch, f"{name}.png")
    result = {}
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        start = time.monotonic()
        # Own session, so whatever WebKit children outlive it can be ended by group id.
        proc = subprocess.Popen([binary], stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                start_new_session=True)
    try:
        deadline = start + STARTUP_S
        window = None
        while True:
            if proc.poll() is not None:
                raise NotMeasured(f"ended ({proc.returncode}) before painting; see {err_path}")
            if window is None:
                window = window_of(proc.pid, title)
            if window is not None and painted(window, shot_path):
                result["first_paint_s"] = time.monotonic() - start
                break
            if time.monotonic() >= deadline:
                state = "no window" if window is None else "window never showed the page"
                raise NotMeasured(f"{state} after {STARTUP_S}s; see {err_path}")
            time.sleep(POLL_S)

        time.sleep(settle_s)
        pss, processes = tree_pss_kib(proc.pid)
        result["pss_mib"] = pss / 1024
        result["processes"] = len(processes)
        result["tree"] = sorted(processes)

        wall0, ticks0 = time.monotonic(), tree_cpu_ticks(proc.pid)
        time.sleep(idle_s)
        wall1, ticks1 = time.monotonic(), tree_cpu_ticks(proc.pid)
        result["idle_cpu_pct"] = 100 * (ticks1 - ticks0) / TICKS / (wall1 - wall0)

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
    for key, *_ in MEASURES:
        values = [r[key] for r in runs if key in r]
        if values:
            summary[key] = {"median": statistics.median(values), "min": min(values),
                            "max": max(values), "n": len(values)}
    return summary


def table(results):
    heading = ("measure", "unit", *results)
    rows = [heading]
    for key, label, unit, fmt in MEASURES:
        row = [label, unit]
        for entry in results.values():
            s = entry["summary"].get(key)
            row.append("-" if s is None else
                       f"{fmt.format(s['median'])} ({fmt.format(s['min'])}..{fmt.format(s['max'])})")
        rows.append(row)
    widths = [max(len(r[i]) for r in rows) for i in range(len(heading))]
    lines = ["  ".join(c.ljust(w) for c, w in zip(r, widths)).rstrip() for r in rows]
    lines.insert(1, "  ".join("-" * w for w in widths))
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", required=True, help="the shell (window titled Kavro)")
    parser.add_argument("--minimal", required=True, help="minimal-webview (window titled Minimal)")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--settle", type=float, default=3.0,
                        help="seconds after first paint before memory is read")
    parser.add_argument("--idle", type=float, default=10.0, help="seconds of idle CPU sampling")
    parser.add_argument("--output", default=os.path.join(REPO, "build", "bench", "results.json"))
    args = parser.parse_args()

    if "DISPLAY" not in os.environ:
        parser.error("no DISPLAY: run this through tests/e2e/sandbox.sh")
    binaries = {}
    for path, title in ((args.program, "Kavro"), (args.minimal, "Minimal")):
        path = os.path.abspath(path)
        if not os.access(path, os.X_OK):
            parser.error(f"not an executable: {path}")
        binaries[os.path.basename(path)] = {"path": path, "title": title, "runs": []}

    output = os.path.abspath(args.output)
    logs = os.path.join(os.path.dirname(output), "logs")
    os.makedirs(logs, exist_ok=True)
    unmeasured = 0
    with tempfile.TemporaryDirectory(prefix="kavro-bench-") as scratch:
        # Interleaved, so a slow patch of the machine falls on both binaries alike.
        for i in range(args.runs):
            for name, entry in binaries.items():
                r = measure(entry["path"], entry["title"], f"{name}.{i + 1}", args.settle,
                            args.idle, logs, scratch)
                entry["runs"].append(r)
                shown = ", ".join(f"{k}={v:.3f}" if isinstance(v, float) else f"{k}={v}"
                                  for k, v in r.items())
                print(f"{name} run {i + 1}: {shown}", file=sys.stderr, flush=True)
                if "first_paint_s" not in r:
                    unmeasured += 1

    results = {}
    for name, entry in binaries.items():
        results[name] = {"path": entry["path"], "runs": entry["runs"],
                         "summary": summarise(entry["runs"])}
    document = {
        "runs": args.runs, "settle_s": args.settle, "idle_s": args.idle,
        "measures": {key: {"label": label, "unit": unit} for key, label, unit, _ in MEASURES},
        "binaries": results,
    }
    os.makedirs(os.path.dirname(output), exist_ok=True)
    with open(output, "w", encoding="utf-8") as f:
        json.dump(document, f, indent=2)
        f.write("\n")

    print(table(results))
    print(f"median (min..max) of {args.runs} runs; JSON in {output}")
    return 1 if unmeasured else 0


if __name__ == "__main__":
    sys.exit(main())
