#!/usr/bin/env bash
# Makes the Debian package from a build folder (the server must be built there) and checks
# it: its file name, what it holds, its maintainer scripts, the unit (systemd-analyze
# verify, where systemd is installed), and that the packaged binary starts from the
# packaged default settings, answers on every port and ends cleanly on SIGTERM.
#
# With --install (as root, on a machine without the package) it also installs it with
# dpkg -i, checks the user, folders and settings file the package makes, sets a support
# password the way the README says, runs the installed binary as the service would (its
# user, its folders, the console port below 1024 through the bind capability), then purges
# the package and removes the user and data folder it made.
#
#   packaging/check-package.sh [--install] [BUILD_DIR]     (BUILD_DIR default: build)
set -euo pipefail
cd "$(dirname "$0")/.."

install_too=0
if [ "${1:-}" = "--install" ]; then install_too=1; shift; fi
build=$(cd "${1:-build}" && pwd)
[ -x "$build/bin/roadwise-server" ] || { echo "FAIL: $build/bin/roadwise-server is not built"; exit 1; }

work=$(mktemp -d)
server_pid=""
cleanup() {
  [ -z "$server_pid" ] || kill -KILL "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL: $*"; exit 1; }
step() { echo "== $*"; }

# ---- helpers -------------------------------------------------------------------------
# True when something accepts connections on 127.0.0.1:$1.
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# Nine ports in a row that nobody listens on: the mapping-client port and the two after it
# (back-fill, Airlink link clients), then the six other listeners.
free_ports() {
  local base p ok
  for _ in $(seq 1 50); do
    base=$((20000 + RANDOM % 40000))
    ok=1
    for p in $(seq "$base" $((base + 8))); do listening "$p" && { ok=0; break; }; done
    [ "$ok" = 1 ] && { echo "$base"; return 0; }
  done
  return 1
}

# Settings file $2 made from the packaged default $1, with every port moved to base $3 on.
settings_with_ports() {
  local b=$3
  sed -e "s/^CLI1_Socket=.*/CLI1_Socket=$b/" -e "s/^CDPD1_Socket=.*/CDPD1_Socket=$((b + 3))/" \
      -e "s/^FS_Socket=.*/FS_Socket=$((b + 4))/" -e "s/^THRD_Socket=.*/THRD_Socket=$((b + 5))/" \
      -e "s/^Airlink_Socket=.*/Airlink_Socket=$((b + 6))/" -e "s/^Tolva_Socket=.*/Tolva_Socket=$((b + 7))/" \
      -e "s/^Console_Socket=.*/Console_Socket=$((b + 8))/" "$1" >"$2"
}

# Starts "$@" in the background (server_pid), waits until each port in $PORTS listens and
# the console on $CONSOLE greets, then stops it with SIGTERM and expects exit status 0.
serve_and_stop() {
  local log=$work/server.log p greeting
  "$@" >"$log" 2>&1 &
  server_pid=$!
  for p in $PORTS; do
    for _ in $(seq 1 300); do
      listening "$p" && break
      kill -0 "$server_pid" 2>/dev/null || { cat "$log"; fail "the server ended before port $p listened"; }
      sleep 0.1
    done
    listening "$p" || { cat "$log"; fail "nothing listens on port $p after 30 s"; }
  done
  exec 3<>"/dev/tcp/127.0.0.1/$CONSOLE"
  IFS= read -r -t 10 greeting <&3 || true
  exec 3<&-
  [ "${greeting%$'\r'}" = "Connected To Server" ] || fail "console on $CONSOLE greeted '${greeting}'"
  echo "listening on $PORTS; console greets"
  kill -TERM "$server_pid"
  local status=0
  for _ in $(seq 1 100); do kill -0 "$server_pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$server_pid" 2>/dev/null && fail "the server still runs 10 s after SIGTERM"
  wait "$server_pid" || status=$?
  server_pid=""
  [ "$status" = 0 ] || { cat "$log"; fail "the server ended with status $status after SIGTERM"; }
  echo "SIGTERM: ended with status 0"
}

# systemd-analyze verify prints a line for every problem it finds (and still exits 0 for
# unknown keys): any output fails.
verify_unit() {
  if ! command -v systemd-analyze >/dev/null; then
    echo "systemd-analyze is not installed: unit not verified"
    return 0
  fi
  local out
  out=$(systemd-analyze verify "$1" 2>&1) || fail "systemd-analyze verify: $out"
  [ -z "$out" ] || fail "systemd-analyze verify: $out"
  echo "systemd-analyze verify: no complaint"
}

# ---- the package -----------------------------------------------------------------------
step "package"
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
arch=$(dpkg --print-architecture)
deb="$build/package/roadwise-server_${version}_${arch}.deb"
rm -f "$deb"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$build/package" >"$work/cpack.log" 2>&1 \
  || { cat "$work/cpack.log"; fail "cpack"; }
[ -f "$deb" ] || fail "expected $deb; cpack made: $(ls "$build/package")"
echo "$deb"

dpkg-deb -c "$deb" >"$work/contents"
for f in ./usr/bin/roadwise-server ./usr/lib/systemd/system/roadwise-server.service \
         ./usr/share/roadwise-server/Kestrel_ServerV5.ini ./usr/share/doc/roadwise-server/README.md; do
  grep -q " $f\$" "$work/contents" || fail "the package lacks $f"
done
[ "$(grep -vc '/$' "$work/contents")" = 4 ] || { cat "$work/contents"; fail "the package holds other files"; }
for s in postinst prerm postrm; do
  dpkg-deb -I "$deb" "$s" >/dev/null 2>&1 || fail "the package lacks its $s script"
done
echo "holds the binary, the unit, the default settings, the README; postinst, prerm, postrm"
for field in Package Version Architecture Depends; do
  echo "  $field: $(dpkg-deb -f "$deb" "$field")"
done

root=$work/root
dpkg-deb -x "$deb" "$root"
unit=$root/usr/lib/systemd/system/roadwise-server.service
grep -qx 'ExecStart=/usr/bin/roadwise-server --headless' "$unit" || fail "the unit does not start /usr/bin/roadwise-server"

step "unit"
# Verified as it will be installed, with the binary taken from the unpacked package.
mkdir -p "$work/unit"
sed "s|^ExecStart=/usr/bin/|ExecStart=$root/usr/bin/|" "$unit" >"$work/unit/roadwise-server.service"
verify_unit "$work/unit/roadwise-server.service"

step "the packaged binary, from the packaged default settings"
base=$(free_ports) || fail "no free ports"
mkdir -p "$work/xdg/config" "$work/xdg/data"
settings_with_ports "$root/usr/share/roadwise-server/Kestrel_ServerV5.ini" "$work/xdg/config/Kestrel_ServerV5.ini" "$base"
PORTS="$(seq -s ' ' "$base" $((base + 8)))" CONSOLE=$((base + 8)) \
  serve_and_stop env XDG_CONFIG_HOME="$work/xdg/config" XDG_DATA_HOME="$work/xdg/data" \
                 "$root/usr/bin/roadwise-server" --headless
[ -f "$work/xdg/data/Kestrel_ServerV5/history.db" ] || fail "no history.db in the data folder"

[ "$install_too" = 1 ] || { echo "PASS (package not installed; --install does that, as root)"; exit 0; }

# ---- installed -------------------------------------------------------------------------
step "dpkg -i"
[ "$(id -u)" = 0 ] || fail "--install needs root"
if dpkg-query -W -f='${Status}' roadwise-server 2>/dev/null | grep -q installed; then
  fail "roadwise-server is already installed here: not touching it"
fi
user_before=0; getent passwd roadwise >/dev/null && user_before=1
data_before=0; [ -e /var/lib/roadwise-server ] && data_before=1
undo() {
  [ -z "$server_pid" ] || kill -KILL "$server_pid" 2>/dev/null || true
  server_pid=""
  dpkg -P roadwise-server >/dev/null 2>&1 || true
  if [ "$user_before" = 0 ] && getent passwd roadwise >/dev/null; then
    deluser --system roadwise >/dev/null 2>&1 || true
    delgroup --system roadwise >/dev/null 2>&1 || true
  fi
  [ "$data_before" = 1 ] || rm -rf /var/lib/roadwise-server
  rm -rf "$work"
}
trap undo EXIT
dpkg -i "$deb"

[ "$(getent passwd roadwise | cut -d: -f6,7)" = "/var/lib/roadwise-server:/usr/sbin/nologin" ] \
  || fail "user roadwise: $(getent passwd roadwise)"
owner() { stat -c '%U:%G %a' "$1"; }
[ "$(owner /etc/roadwise-server)" = "roadwise:roadwise 750" ] || fail "/etc/roadwise-server: $(owner /etc/roadwise-server)"
[ "$(owner /var/lib/roadwise-server)" = "roadwise:roadwise 750" ] || fail "/var/lib/roadwise-server: $(owner /var/lib/roadwise-server)"
ini=/etc/roadwise-server/Kestrel_ServerV5.ini
[ "$(owner $ini)" = "roadwise:roadwise 640" ] || fail "$ini: $(owner $ini)"
cmp -s $ini /usr/share/roadwise-server/Kestrel_ServerV5.ini || fail "$ini is not the default settings file"
echo "user roadwise, /etc/roadwise-server and /var/lib/roadwise-server (0750), default settings (0640)"
verify_unit /usr/lib/systemd/system/roadwise-server.service

step "support password"
# What the unit gives the server: its user and groups, its folders, the bind capability.
as_service=(setpriv --reuid=roadwise --regid=roadwise --init-groups
            --inh-caps=+net_bind_service --ambient-caps=+net_bind_service --
            env XDG_CONFIG_HOME=/etc/roadwise-server XDG_DATA_HOME=/var/lib/roadwise-server)
printf '%s\n' 'check-package secret' | "${as_service[@]}" /usr/bin/roadwise-server --set-support-password
grep -q '^SupportPassword=\$argon2id\$' $ini || fail "no SupportPassword hash in $ini"
grep -q 'check-package secret' $ini && fail "the password is in the file in clear"
[ "$(owner $ini)" = "roadwise:roadwise 640" ] || fail "$ini after the write: $(owner $ini)"
echo "stored as an Argon2id hash; the file stays roadwise's, 0640"

step "the installed binary as the service runs it (default ports, console on 1000)"
default_ports="5200 5201 5202 5250 5251 5252 5253 5255 1000"
for p in $default_ports; do listening "$p" && fail "port $p is taken here: cannot run on the default ports"; done
PORTS=$default_ports CONSOLE=1000 serve_and_stop "${as_service[@]}" /usr/bin/roadwise-server --headless
[ "$(owner /var/lib/roadwise-server/Kestrel_ServerV5/history.db | cut -d' ' -f1)" = roadwise:roadwise ] \
  || fail "history.db is not roadwise's"
grep -q '^SupportPassword=\$argon2id\$' $ini || fail "the server lost the support password"

step "dpkg -P"
dpkg -P roadwise-server
for f in /usr/bin/roadwise-server /usr/lib/systemd/system/roadwise-server.service /etc/roadwise-server; do
  [ ! -e "$f" ] || fail "$f is still there after the purge"
done
[ -d /var/lib/roadwise-server/Kestrel_ServerV5 ] || fail "the purge removed the history"
echo "purged: binary, unit and settings gone; the history stays in /var/lib/roadwise-server"
echo "PASS (installed, run, purged; the user and data folder this check made are removed)"
