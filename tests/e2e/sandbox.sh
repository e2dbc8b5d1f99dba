#!/bin/bash
# Runs a command (as root) in a private mount and network namespace holding everything the
# end-to-end tests need: kavro.ir on loopback behind a test CA, the stub service, an X server
# with a window manager, and a private session bus with a recording notification daemon and a
# recording default browser. The command's exit code is ours; everything is torn down after it.
#
#   tests/e2e/sandbox.sh <command...>
#
# Artefacts (screenshots, logs) go to $KAVRO_E2E_ARTIFACTS, default <repo>/build/e2e-artifacts.
# Functions here run from traps and wait_until, which shellcheck cannot follow.
# shellcheck disable=SC2317
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

if [[ "${1:-}" != --inside ]]; then
  if [[ $# -eq 0 ]]; then
    echo "usage: $0 <command...>" >&2
    exit 2
  fi
  if [[ $EUID -ne 0 ]]; then
    echo "sandbox.sh: needs root (unshare -mn, bind mounts, port 443)" >&2
    exit 2
  fi
  exec unshare --mount --net --propagation private -- "$0" --inside "$@"
fi
shift

readonly DISPLAY_FIRST=90 DISPLAY_LAST=189 SCREEN=1920x1200x24
readonly PYTHON=/usr/bin/python3
readonly HOSTS_NAMES="kavro.ir www.kavro.ir kavrocdn.com"

tag=${KAVRO_E2E_TAG:-$(basename -- "${!#}")}
tag=${tag//[^A-Za-z0-9._-]/_}
tag=${tag:0:60}
artifacts=${KAVRO_E2E_ARTIFACTS:-$(cd "$here/../.." && pwd)/build/e2e-artifacts}
mkdir -p "$artifacts"
artifacts=$(cd "$artifacts" && pwd)

# A sandbox killed outright (CTest's timeout) leaves its directory; its owner is gone.
for stale in /tmp/kavro-e2e.*/owner.pid; do
  [[ -f $stale ]] || continue
  kill -0 "$(tr -dc 0-9 <"$stale")" 2>/dev/null || rm -rf "$(dirname "$stale")"
done
work=$(mktemp -d /tmp/kavro-e2e.XXXXXX)
chmod 755 "$work"
echo $$ >"$work/owner.pid"
declare -a daemons=()
cmd_pid=
display_lock_fd=

log() { echo "sandbox: $*" >&2; }
die() {
  log "$*"
  exit 125
}

# Every process left in this network namespace was started from here; end them all by pid so
# no stray WebKit child keeps CTest's pipes open.
end_namespace_processes() {
  local me p ns pids=()
  me=$(readlink /proc/$$/ns/net)
  for p in /proc/[0-9]*; do
    p=${p#/proc/}
    [[ $p == "$$" ]] && continue
    ns=$(readlink "/proc/$p/ns/net" 2>/dev/null) || continue
    [[ $ns == "$me" ]] && pids+=("$p")
  done
  ((${#pids[@]})) || return 0
  kill -TERM "${pids[@]}" 2>/dev/null || true
  local deadline=$((SECONDS + 3)) alive
  while ((SECONDS < deadline)); do
    alive=()
    for p in "${pids[@]}"; do kill -0 "$p" 2>/dev/null && alive+=("$p"); done
    ((${#alive[@]})) || return 0
    sleep 0.1
  done
  kill -KILL "${alive[@]}" 2>/dev/null || true
}

cleanup() {
  local rc=$?
  trap - EXIT INT TERM HUP
  set +e
  if [[ -n $cmd_pid ]] && kill -0 "$cmd_pid" 2>/dev/null; then
    kill -TERM "$cmd_pid" 2>/dev/null
  fi
  local i
  for ((i = ${#daemons[@]} - 1; i >= 0; i--)); do
    kill -TERM "${daemons[i]}" 2>/dev/null
  done
  end_namespace_processes
  local saved="$artifacts/sandbox/$tag"
  rm -rf "$saved" && mkdir -p "$saved"
  cp -f "$work"/*.log "$work"/*.jsonl "$saved"/ 2>/dev/null
  rm -rf "$work"
  [[ -n $display_lock_fd ]] && exec {display_lock_fd}>&-
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# wait_until <seconds> <what> <command...>
wait_until() {
  local limit=$1 what=$2
  shift 2
  local deadline=$((SECONDS + limit))
  until "$@" >/dev/null 2>&1; do
    ((SECONDS < deadline)) || die "timed out after ${limit}s waiting for $what"
    sleep 0.05
  done
}

port_open() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# --- network: loopback, names, trust ------------------------------------------------------
ip link set lo up
# glibc's AI_ADDRCONFIG does not count 127.0.0.1 as configured IPv4; without a second address
# GLib's resolver returns nothing for any name.
ip addr add 127.0.0.2/8 dev lo

cat >"$work/hosts" <<EOF
127.0.0.1 localhost $(cat /proc/sys/kernel/hostname)
::1 localhost ip6-localhost ip6-loopback
127.0.0.1 $HOSTS_NAMES
EOF
mount --bind "$work/hosts" /etc/hosts

pki="$work/pki"
mkdir -m 700 "$pki"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 7 \
  -subj "/CN=Kavro E2E Test CA $$" -keyout "$pki/ca.key" -out "$pki/ca.crt" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  2>"$work/openssl.log" || die "could not make the test CA (see $work/openssl.log)"
openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=kavro.ir" \
  -keyout "$pki/server.key" -out "$pki/server.csr" 2>>"$work/openssl.log" || die "server key"
cat >"$pki/server.ext" <<EOF
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=DNS:kavro.ir,DNS:*.kavro.ir,DNS:kavrocdn.com
EOF
openssl x509 -req -in "$pki/server.csr" -CA "$pki/ca.crt" -CAkey "$pki/ca.key" -CAcreateserial \
  -days 7 -extfile "$pki/server.ext" -out "$pki/server.crt" 2>>"$work/openssl.log" || die "server cert"
rm -f "$work/openssl.log"

bundle=/etc/ssl/certs/ca-certificates.crt
cat "$bundle" "$pki/ca.crt" >"$work/ca-certificates.crt"
mount --bind "$work/ca-certificates.crt" "$bundle"

# --- private user: nothing touches the real user's settings -------------------------------
export HOME="$work/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share"
export XDG_CACHE_HOME="$HOME/.cache" XDG_STATE_HOME="$HOME/.local/state"
export XDG_RUNTIME_DIR="$work/run"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME/applications" "$XDG_CACHE_HOME" "$XDG_STATE_HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"
export GSETTINGS_BACKEND=memory
export PYTHONDONTWRITEBYTECODE=1  # keep the source tree clean
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS SESSION_MANAGER DESKTOP_SESSION XDG_CURRENT_DESKTOP
unset http_proxy https_proxy ftp_proxy all_proxy no_proxy HTTP_PROXY HTTPS_PROXY FTP_PROXY ALL_PROXY NO_PROXY

export E2E_ARTIFACTS="$artifacts"
export E2E_STUB_LOG="$work/stub-requests.jsonl"
export E2E_STUB_CONTROL="$work/stub-control"
export E2E_NOTIFY_LOG="$work/notifications.jsonl"
export E2E_BROWSER_LOG="$work/browser.log"
: >"$E2E_NOTIFY_LOG"
: >"$E2E_BROWSER_LOG"
mkdir -p "$E2E_STUB_CONTROL"

# --- the stub Kavro service ----------------------------------------------------------------
"$PYTHON" "$here/stub_service.py" --cert "$pki/server.crt" --key "$pki/server.key" \
  --log "$E2E_STUB_LOG" --control "$E2E_STUB_CONTROL" --https-port 443 --http-port 80 \
  >"$work/stub.log" 2>&1 &
daemons+=($!)
wait_until 15 "the stub service on :443" port_open 443
wait_until 5 "the stub service on :80" port_open 80
curl -fsS --max-time 10 -o /dev/null https://kavro.ir/__sandbox_check ||
  die "https://kavro.ir/ does not verify inside the sandbox (see $work/stub.log)"
: >"$E2E_STUB_LOG"

# --- X server and window manager ---------------------------------------------------------
# Abstract X sockets are per network namespace but /tmp/.X11-unix is shared, so parallel
# sandboxes claim a display number by lock instead of letting Xvfb pick.
mkdir -p /tmp/kavro-e2e-displays
display=
for ((n = DISPLAY_FIRST; n <= DISPLAY_LAST; n++)); do
  exec {fd}>"/tmp/kavro-e2e-displays/$n.lock"
  if flock -n "$fd"; then
    if [[ -e /tmp/.X$n-lock ]] && kill -0 "$(tr -dc 0-9 </tmp/.X$n-lock)" 2>/dev/null; then
      exec {fd}>&-
      continue
    fi
    display=$n
    display_lock_fd=$fd
    break
  fi
  exec {fd}>&-
done
[[ -n $display ]] || die "no free display number in $DISPLAY_FIRST..$DISPLAY_LAST"
export DISPLAY=":$display"

Xvfb "$DISPLAY" -screen 0 "$SCREEN" -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
daemons+=($!)
wait_until 20 "Xvfb on $DISPLAY" xdpyinfo -display "$DISPLAY"

openbox --sm-disable >"$work/openbox.log" 2>&1 &
daemons+=($!)
wait_until 20 "openbox" wmctrl -m

# --- private session bus -----------------------------------------------------------------
mkdir -p "$work/dbus-services"
cat >"$work/session-bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:path=$XDG_RUNTIME_DIR/bus</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$work/dbus-services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
# Not --fork: a bus that stays our child is ended with us even when CTest kills the tree.
dbus-daemon --config-file="$work/session-bus.conf" --nofork --print-address=3 \
  3>"$work/bus.address" >"$work/dbus.log" 2>&1 &
daemons+=($!)
wait_until 15 "the session bus" test -S "$XDG_RUNTIME_DIR/bus"
wait_until 5 "the session bus address" grep -q . "$work/bus.address"
DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$work/bus.address")
export DBUS_SESSION_BUS_ADDRESS

bus_has_owner() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q 'boolean true'
}

"$PYTHON" "$here/notification_recorder.py" "$E2E_NOTIFY_LOG" >"$work/notifier.log" 2>&1 &
daemons+=($!)
wait_until 15 "the notification recorder on the bus" bus_has_owner org.freedesktop.Notifications

# --- recording default browser -----------------------------------------------------------
mkdir -p "$work/bin"
cat >"$work/bin/record-browser" <<EOF
#!/bin/sh
for arg in "\$@"; do printf '%s\n' "\$arg"; done >>'$E2E_BROWSER_LOG'
EOF
chmod 755 "$work/bin/record-browser"
# GIO hands a file: URL to whatever owns the file's type, so the recorder owns every type a URL
# could turn into, not just the schemes.
browser_types=(
  x-scheme-handler/http x-scheme-handler/https x-scheme-handler/mailto x-scheme-handler/file
  x-scheme-handler/ftp x-scheme-handler/tel x-scheme-handler/sms x-scheme-handler/about
  x-scheme-handler/unknown text/plain text/html application/xhtml+xml text/xml application/xml
  application/json application/octet-stream application/pdf application/zip inode/directory
  text/css text/javascript application/javascript image/png image/jpeg image/gif image/svg+xml
  image/webp
)
desktop_id=kavro-e2e-browser.desktop
cat >"$XDG_DATA_HOME/applications/$desktop_id" <<EOF
[Desktop Entry]
Type=Application
Name=Kavro E2E Recording Browser
Exec=$work/bin/record-browser %u
NoDisplay=true
Terminal=false
MimeType=$(printf '%s;' "${browser_types[@]}")
EOF
{
  echo "[Default Applications]"
  for t in "${browser_types[@]}"; do echo "$t=$desktop_id"; done
  echo
  echo "[Added Associations]"
  for t in "${browser_types[@]}"; do echo "$t=$desktop_id;"; done
} >"$XDG_CONFIG_HOME/mimeapps.list"
export BROWSER="$work/bin/record-browser"

# --- the command ---------------------------------------------------------------------------
set +e
"$@" &
cmd_pid=$!
wait "$cmd_pid"
rc=$?
cmd_pid=
exit "$rc"
