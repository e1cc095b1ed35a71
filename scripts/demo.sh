#!/usr/bin/env bash
# The main job: builds vtworm, starts the simulated appliance on a demo folder,
# mounts its storage with `vtworm -mount` and lists the mounted files.
#   bash scripts/demo.sh        start (again) and list
#   bash scripts/demo.sh stop   unmount and stop the simulated appliance
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
state=/var/tmp/vtworm-demo
mnt=/mnt/vtworm-demo
# A tree of its own: the hand build in build/ never takes its settings.
build="build-demo"

# The start time the kernel gave process $1 (field 22 of /proc/PID/stat);
# nothing once it has ended (a zombie included).
started_at() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  # shellcheck disable=SC2086  # the fields after the command name
  set -- ${stat##*) }
  [ "$1" = Z ] || echo "${20}"
}

# appliance.pid holds the id and the start time of the appliance the demo
# started: a signal goes to that id only while that same process runs, never
# to a process that took the id over after it ended.
stop_demo() {
  if grep -qs " $mnt fuse" /proc/self/mounts; then fusermount -u "$mnt" || umount -l "$mnt" || true; fi
  if [ -f "$state/appliance.pid" ]; then
    local pid since
    read -r pid since <"$state/appliance.pid" || true
    # A file of an earlier demo holds the id alone: the command line tells.
    if [ -n "${pid:-}" ] && [ -z "${since:-}" ] &&
       tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -q "appliance.py --root $state/storage "; then
      since=$(started_at "$pid")
    fi
    if [ -n "${pid:-}" ] && [ -n "${since:-}" ]; then
      running() { [ "$(started_at "$pid")" = "$since" ]; }
      if running; then kill "$pid" 2>/dev/null || true; fi
      # Stopped means gone: wait for it (a few seconds at most), then insist.
      for _ in $(seq 50); do running || break; sleep 0.1; done
      if running; then
        kill -KILL "$pid" 2>/dev/null || true
        for _ in $(seq 50); do running || break; sleep 0.1; done
      fi
    fi
    rm -f "$state/appliance.pid"
  fi
}

if [ "${1:-}" = stop ]; then
  stop_demo
  echo "Unmounted $mnt and stopped the simulated appliance."
  exit 0
fi

bash scripts/deps.sh
echo "Building..."
bash scripts/build.sh "$build" -DVT_TESTS=OFF >"$build.log" 2>&1 || { tail -50 "$build.log"; exit 1; }
stop_demo

# The demo storage: a few files the appliance serves.
mkdir -p "$state/storage/documents" "$state/storage/photos"
[ -f "$state/storage/README.txt" ] || echo "Files on the simulated kesta storage." >"$state/storage/README.txt"
[ -f "$state/storage/documents/report.txt" ] || printf 'Quarterly report\nAll figures preserved.\n' >"$state/storage/documents/report.txt"
[ -f "$state/storage/photos/sample.bin" ] || head -c 65536 /dev/urandom >"$state/storage/photos/sample.bin"

# The simulated appliance, on loopback, for at most a day. Its READY line
# goes to a fresh file (one still open in an earlier appliance is another
# file); the wait ends early when the appliance ends.
rm -f "$state/ready"
setsid /usr/bin/python3 testing/appliance/appliance.py --root "$state/storage" --port 0 \
  --control-port 0 --lifetime 86400 >"$state/ready" 2>"$state/appliance.log" </dev/null &
pid=$!
since=$(started_at "$pid")
echo "$pid $since" >"$state/appliance.pid"
for _ in $(seq 300); do
  grep -q '^READY' "$state/ready" 2>/dev/null && break
  if [ -z "$since" ] || [ "$(started_at "$pid")" != "$since" ]; then break; fi
  sleep 0.1
done
ready='' port='' control=''
read -r ready port control <"$state/ready" || true
if [ "$ready" != READY ]; then
  echo "The simulated appliance did not start:"; cat "$state/appliance.log"; stop_demo; exit 1
fi
echo "Simulated appliance listening on 127.0.0.1:$port (control port $control)."

mkdir -p /var/log/vtworm "$mnt"
"./$build/vtworm" -mount "$mnt" -addr 127.0.0.1 -port "$port"
for _ in $(seq 50); do grep -qs " $mnt fuse" /proc/self/mounts && break; sleep 0.1; done
echo
echo "Mounted files (ls -la $mnt):"
ls -la "$mnt"
echo
echo "ls -la $mnt/documents:"
ls -la "$mnt/documents"
echo
echo "To unmount and stop the simulated appliance: bash scripts/demo.sh stop"
echo "(or unmount alone with: fusermount -u $mnt)"
