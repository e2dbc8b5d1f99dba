"""Where start-up time goes: runs each program under `strace -f` (a few system calls) with the
start-up probe preloaded (the GTK and WebKit calls of its UI process), watches its window as the
benchmark does, and prints the moments of each step of start-up in milliseconds from exec, in
order, then the memory of each of its processes once it has painted. Nothing in the product is
instrumented.

  tests/e2e/sandbox.sh /usr/bin/python3 tests/bench/timeline.py \
      build/default/app/kavro-desktop "build/default/tests/bench/minimal-webview --no-compositing" \
      [--runs 3] [--probe build/default/tests/bench/libstartup-probe.so]

A program is one argument, split as the shell would. strace makes system calls slower, so the
times are longer than the benchmark's; the order and the gaps between the steps are what to read.
"""

import argparse
import os
import re
import shlex
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from run_benchmarks import (REPO, STARTUP_S, end_group, painted, process_tree,  # noqa: E402
                            tree_memory_kib, window_of)

SYSCALLS = "execve,connect,bind,openat,prctl,clone,clone3"
DEFAULT_PROBE = os.path.join(REPO, "build", "default", "tests", "bench", "libstartup-probe.so")
# As the benchmark reads memory: this long after first paint.
SETTLE_S = 3

LINE = re.compile(r"^(\d+)\s+(\d+\.\d+)\s+(.*)$")
CHILD = re.compile(r"= (\d+)$")

# Steps that only count in the program's own process (its threads included), not in WebKit's.
UI_ONLY = {"context thread named", "run-time workers started", "single-instance socket bound"}

# step, pattern on a trace line (first match wins). Order here is only the order of the table.
STEPS = (
    ("exec", r"execve\("),
    ("context thread named", r'prctl\(PR_SET_NAME, "Creating the'),
    ("run-time workers started", r'prctl\(PR_SET_NAME, "shell-worker"'),
    ("single-instance socket bound", r'bind\(.*sun_path="[^"]*/[^"]*"'),
    ("display connected", r"connect\(.*X11-unix/X"),
    ("session bus connected", r"connect\(.*/run/bus\""),
    ("accessibility bus connected", r"connect\(.*at-spi"),
    ("GL driver loaded (UI process)", r"openat\(.*(swrast_dri|libgallium|_dri\.so)"),
    ("network process exec", r"execve\(.*WebKitNetworkProcess"),
    ("web process exec", r"execve\(.*WebKitWebProcess"),
    ("D-Bus proxy exec (sandbox)", r"execve\(.*xdg-dbus-proxy"),
    ("web extension opened", r"openat\(.*kavro-shell-bridge\.so"),
    ("cookie storage opened", r"openat\(.*cookies\.sqlite\""),
    ("emoji font opened", r"openat\(.*(NotoColorEmoji|Emoji)"),
    ("first connection to the service", r'connect\(.*htons\(443\)'),
)


def parse(path, t0):
    """{step: ms from exec} for the first line that matches each step, and per pid its exec."""
    found, programs, execs = {}, {}, {}
    program = None  # the UI process's: the first one exec'd
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            m = LINE.match(line)
            if not m:
                continue
            pid, stamp, call = int(m.group(1)), float(m.group(2)), m.group(3)
            if call.startswith("execve("):
                # A busy process's exec shows as "<unfinished ...>", then "resumed".
                execs[pid] = os.path.basename(call.split('"')[1])
                program = program or execs[pid]
            if (call.startswith("execve(") or call.startswith("<... execve resumed")) and \
                    call.endswith("= 0") and pid in execs:
                programs[pid] = execs[pid]
            elif call.startswith(("clone", "vfork")):
                # A new thread or process runs its parent's program until it execs.
                child = CHILD.search(call)
                if child:
                    programs.setdefault(int(child.group(1)), programs.get(pid, "?"))
            for step, pattern in STEPS:
                if step not in found and re.search(pattern, call):
                    who = execs.get(pid) if step.endswith("exec") else programs.get(pid, "?")
                    if step in UI_ONLY and who != program:
                        continue
                    found[step] = ((stamp - t0) * 1000, who)
    return found


def probe_notes(path, t0):
    """{note: ms from exec} for the first time the probe wrote each; of the scheme's requests
    only the page's own counts, not its style sheet's or icon's."""
    found = {}
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            lines = f.read().splitlines()
    except OSError:
        return found
    for line in lines:
        stamp, _, rest = line.partition(" ")
        what, _, detail = rest.partition("\t")
        if what.startswith("scheme request"):
            path_part = detail.split("://", 1)[-1].partition("/")[2]
            if path_part not in ("", "index.html"):
                continue
            what = {"scheme request": "first request for the page (scheme handler)",
                    "scheme request answered": "page answered"}[what]
        found.setdefault(what, ((float(stamp) - t0) * 1000, "UI process"))
    return found


def one_run(command, scratch, index, probe):
    trace = os.path.join(scratch, f"trace.{index}")
    notes = os.path.join(scratch, f"probe.{index}")
    # The probe goes to the program only, not to strace.
    preload = ["-E", f"LD_PRELOAD={probe}", "-E", f"STARTUP_PROBE_LOG={notes}"] if probe else []
    argv = ["strace", "-f", "-ttt", "-qq", "--seccomp-bpf", "-e", f"trace={SYSCALLS}",
            "-s", "200", *preload, "-o", trace, *command]
    start_wall = time.time()
    proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True)
    marks, memory = {}, {}
    try:
        deadline = time.monotonic() + STARTUP_S * 2
        window = None
        while time.monotonic() < deadline:
            if window is None:
                window = window_of(set(process_tree(proc.pid)))
                if window is not None:
                    marks["window mapped"] = time.time()
            if window is not None and painted(window):
                marks["first paint"] = time.time()
                break
            time.sleep(0.01)
        # Long enough for the update check, which starts 3 s after the set-up hook.
        time.sleep(SETTLE_S)
        # strace is the root of the tree; the program is its one child.
        children = [p for p in process_tree(proc.pid) if p != proc.pid]
        program = min(children) if children else proc.pid
        memory, _ = tree_memory_kib(program)
        time.sleep(1)
    finally:
        end_group(proc)
    with open(trace, encoding="utf-8", errors="replace") as f:
        first = LINE.match(f.readline())
    t0 = float(first.group(2)) if first else start_wall
    found = parse(trace, t0)
    found.update(probe_notes(notes, t0))
    for step, wall in marks.items():
        found[step] = ((wall - t0) * 1000, "screen")
    return found, memory


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("programs", nargs="+", help="run in turn, one column each")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--probe", default=DEFAULT_PROBE,
                        help="the start-up probe to preload; '' runs without it")
    args = parser.parse_args()
    if "DISPLAY" not in os.environ:
        parser.error("no DISPLAY: run this through tests/e2e/sandbox.sh")
    probe = os.path.abspath(args.probe) if args.probe else ""
    if probe and not os.path.exists(probe):
        parser.error(f"no start-up probe at {probe}; build the bench folder or pass --probe ''")
    commands = [shlex.split(p) for p in args.programs]
    commands = [[os.path.abspath(c[0]), *c[1:]] for c in commands]
    binaries = [" ".join(c) for c in commands]

    # steps[step][binary] = [ms, ...]; who[step] = the process it happened in
    steps, who, memory = {}, {}, {}
    with tempfile.TemporaryDirectory(prefix="kavro-timeline-") as scratch:
        os.chmod(scratch, 0o755)
        for i in range(args.runs):
            # Interleaved, each round led by the next program, as in the benchmark.
            order = list(enumerate(commands))
            order = order[i % len(order):] + order[:i % len(order)]
            for b, command in order:
                found, kib = one_run(command, scratch, f"{b}.{i}", probe)
                for step, (ms, process) in found.items():
                    steps.setdefault(step, {}).setdefault(binaries[b], []).append(ms)
                    who.setdefault(step, process)
                for role, value in kib.items():
                    memory.setdefault(role, {}).setdefault(binaries[b], []).append(value / 1024)

    def median(step, binary):
        values = steps[step].get(binary)
        return statistics.median(values) if values else None

    def cell(step, binary):
        values = steps[step].get(binary)
        if not values:
            return "-"
        seen = "" if len(values) == args.runs else f" ({len(values)} of {args.runs})"
        return f"{statistics.median(values):.0f}{seen}"

    order = sorted(steps, key=lambda s: next(m for b in binaries
                                             if (m := median(s, b)) is not None))
    # As much of each program's path as tells them apart.
    for depth in range(1, max(len(c[0].split(os.sep)) for c in commands) + 1):
        names = [" ".join([os.path.join(*c[0].split(os.sep)[-depth:]), *c[1:]])
                 for c in commands]
        if len(set(names)) == len(names):
            break
    print(f"ms from exec, median of {args.runs} runs under strace")
    print("| step | process | " + " | ".join(names) + " |")
    print("|---|---|" + "---|" * len(names))
    for step in order:
        print(f"| {step} | {who[step]} | " + " | ".join(cell(step, b) for b in binaries) + " |")
    print()
    print(f"PSS in MiB {SETTLE_S} s after first paint, median of {args.runs} runs under strace")
    print("| process | " + " | ".join(names) + " |")
    print("|---|" + "---|" * len(names))
    for role in memory:
        values = [statistics.median(memory[role].get(b, [0])) for b in binaries]
        print(f"| {role} | " + " | ".join(f"{v:.1f}" for v in values) + " |")
    totals = [sum(statistics.median(memory[r].get(b, [0])) for r in memory) for b in binaries]
    print("| total | " + " | ".join(f"{v:.1f}" for v in totals) + " |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
