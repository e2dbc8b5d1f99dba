"""Where start-up time goes: runs one program under `strace -f` (system calls only, nothing in
the product), watches its window as the benchmark does, and prints the moments of each step of
start-up in milliseconds from exec, in order.

  tests/bench/run.sh is not needed; run it in the e2e sandbox directly:
  tests/e2e/sandbox.sh /usr/bin/python3 tests/bench/timeline.py <program>... [--runs 3]

strace makes system calls slower, so the times are longer than the benchmark's; the order and
the gaps between the steps are what to read.
"""

import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from run_benchmarks import STARTUP_S, end_group, painted, process_tree, window_of  # noqa: E402

SYSCALLS = "execve,connect,openat,prctl,clone,clone3"

LINE = re.compile(r"^(\d+)\s+(\d+\.\d+)\s+(.*)$")
CHILD = re.compile(r"= (\d+)$")

# step, pattern on a trace line (first match wins). Order here is only the order of the table.
STEPS = (
    ("exec", r"execve\("),
    ("context thread named", r'prctl\(PR_SET_NAME, "Creating the'),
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
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            m = LINE.match(line)
            if not m:
                continue
            pid, stamp, call = int(m.group(1)), float(m.group(2)), m.group(3)
            if call.startswith("execve("):
                # A busy process's exec shows as "<unfinished ...>", then "resumed".
                execs[pid] = os.path.basename(call.split('"')[1])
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
                    found[step] = ((stamp - t0) * 1000, who)
    return found


def one_run(binary, scratch, index):
    trace = os.path.join(scratch, f"trace.{index}")
    argv = ["strace", "-f", "-ttt", "-qq", "--seccomp-bpf", "-e", f"trace={SYSCALLS}",
            "-s", "200", "-o", trace, binary]
    start_wall = time.time()
    proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True)
    marks = {}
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
        time.sleep(4)
    finally:
        end_group(proc)
    with open(trace, encoding="utf-8", errors="replace") as f:
        first = LINE.match(f.readline())
    t0 = float(first.group(2)) if first else start_wall
    found = parse(trace, t0)
    for step, wall in marks.items():
        found[step] = ((wall - t0) * 1000, "screen")
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("programs", nargs="+", help="run in turn, one column each")
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    if "DISPLAY" not in os.environ:
        parser.error("no DISPLAY: run this through tests/e2e/sandbox.sh")
    binaries = [os.path.abspath(p) for p in args.programs]

    # steps[step][binary] = [ms, ...]; who[step] = the process it happened in
    steps, who = {}, {}
    with tempfile.TemporaryDirectory(prefix="kavro-timeline-") as scratch:
        for i in range(args.runs):
            for b, binary in enumerate(binaries):
                for step, (ms, process) in one_run(binary, scratch, f"{b}.{i}").items():
                    steps.setdefault(step, {}).setdefault(binary, []).append(ms)
                    who.setdefault(step, process)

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
    names = [os.path.basename(b) for b in binaries]
    if len(set(names)) < len(names):
        names = [os.path.join(os.path.basename(os.path.dirname(b)), n) for b, n in zip(binaries, names)]
    print(f"ms from exec, median of {args.runs} runs under strace")
    print("| step | process | " + " | ".join(names) + " |")
    print("|---|---|" + "---|" * len(names))
    for step in order:
        print(f"| {step} | {who[step]} | " + " | ".join(cell(step, b) for b in binaries) + " |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
