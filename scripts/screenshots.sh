#!/usr/bin/env bash
# Pictures of the operator window on a virtual screen (Xvfb). First the real server in
# window mode: the splash, then the whole screen with the main window after a little
# traffic (and a second start ends silently, SIGTERM ends the first). Then every dialog,
# opened as the operator opens it over a running server core (the ui-screenshots program),
# one picture each, named after its form.
#   scripts/screenshots.sh [OUTPUT_DIR] [BUILD_DIR]      (docs/screenshots, build)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
outdir="${1:-$root/docs/screenshots}"
build="${2:-$root/build}"
binary="$build/bin/roadwise-server"
gallery="$build/bin/ui-screenshots"
source "$here/packages.sh"
source "$here/xvfb.sh"
ensure_packages xvfb imagemagick
cmake --build "$build" --target roadwise-server ui-screenshots -j"$(nproc)" >/dev/null
mkdir -p "$outdir"
out="$outdir/main-window.png"

work="$(mktemp -d)"
xvfb_pid="" server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  stop_xvfb
  rm -rf "$work"
}
trap cleanup EXIT

# A block of free ports, so this never meets another server.
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
client=$(( ( $(free_port) / 10 ) * 10 ))
mkdir -p "$work/config" "$work/data"
cat > "$work/config/Kestrel_ServerV5.ini" <<INI
[Network]
CLI1_Socket=$client
CDPD1_Socket=$((client + 5))
FS_Socket=$((client + 6))
THRD_Socket=$((client + 7))
Airlink_Socket=$((client + 8))
Tolva_Socket=$((client + 9))
Console_Socket=$(free_port)
INI

start_xvfb "$work/xvfb.log"
display="${DISPLAY#:}"

env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=":$display" \
  XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" \
  "$binary" >"$work/server.log" 2>&1 &
server_pid=$!

# The splash shows for two seconds; then it hands over and the listeners come up.
sleep 0.8
DISPLAY=":$display" import -window root "$outdir/frmSplash.png"
for _ in $(seq 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$client") 2>/dev/null && break
  sleep 0.1
done
# A little traffic for the lists: a client command and a Tolva modem that says something.
{ exec 3<>"/dev/tcp/127.0.0.1/$client"; printf 'HELLO FROM A MAPPING CLIENT\r\n' >&3; sleep 0.5; exec 3>&-; } 2>/dev/null || true
{ exec 4<>"/dev/tcp/127.0.0.1/$((client + 9))"; printf 'TOLVA TEST LINE\r\n' >&4; sleep 0.5; exec 4>&-; } 2>/dev/null || true
sleep 1.5
kill -0 "$server_pid" 2>/dev/null || { echo "the server ended early:" >&2; cat "$work/server.log" >&2; exit 1; }
DISPLAY=":$display" import -window root "$out"
echo "saved $out and $outdir/frmSplash.png"

# While it runs, a second start ends at once and silently; SIGTERM then ends the first
# without a question.
second_status=0
env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=":$display" \
  XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" timeout 10 "$binary" >"$work/second.log" 2>&1 \
  || second_status=$?
[ "$second_status" -eq 0 ] || { echo "second start ended with status $second_status" >&2; exit 1; }
kill -TERM "$server_pid"
for _ in $(seq 100); do kill -0 "$server_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$server_pid" 2>/dev/null; then echo "the server did not end on SIGTERM" >&2; exit 1; fi
first_status=0; wait "$server_pid" || first_status=$?
server_pid=""
[ "$first_status" -eq 0 ] || { echo "SIGTERM ended the server with status $first_status" >&2; exit 1; }
echo "second start ended silently; SIGTERM ended the server with status 0"

# Every dialog, and the main window itself, one picture each.
env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=":$display" "$gallery" "$outdir"
