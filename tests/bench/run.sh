#!/bin/bash
# One command for the benchmark: brings Chromium in if it is missing (the benchmark only; CI does
# not need it), then measures inside the e2e sandbox. Arguments go to run_benchmarks.py.
#
#   sudo tests/bench/run.sh --program build/default/app/kavro-desktop \
#       --minimal build/default/tests/bench/minimal-webview [--runs 10] [--idle 30]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
if ! command -v chromium >/dev/null; then
  apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends chromium
fi
exec "$here/../e2e/sandbox.sh" /usr/bin/python3 "$here/run_benchmarks.py" "$@"
