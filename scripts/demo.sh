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

stop_demo() {
  if grep -qs " $mnt fuse" /proc/self/mounts; then fusermount -u "$mnt" || umount -l "$mnt" || true; fi
  if [ -f "$state/appliance.pid" ]; then
    local pid
    pid=$(cat "$state/appliance.pid")
    kill "$pid" 2>/dev/null || true
    # Stopped means gone: wait for it (a few seconds at most), then insist.
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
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
bash scripts/build.sh build -DVT_TESTS=OFF >build.log 2>&1 || { tail -50 build.log; exit 1; }
stop_demo

# The demo storage: a few files the appliance serves.
mkdir -p "$state/storage/documents" "$state/storage/photos"
[ -f "$state/storage/README.txt" ] || echo "Files on the simulated kesta storage." >"$state/storage/README.txt"
[ -f "$state/storage/documents/report.txt" ] || printf 'Quarterly report\nAll figures preserved.\n' >"$state/storage/documents/report.txt"
[ -f "$state/storage/photos/sample.bin" ] || head -c 65536 /dev/urandom >"$state/storage/photos/sample.bin"

# The simulated appliance, on loopback, for at most a day.
rm -f "$state/ready"
setsid /usr/bin/python3 testing/appliance/appliance.py --root "$state/storage" --port 0 \
  --control-port 0 --lifetime 86400 >"$state/ready" 2>"$state/appliance.log" </dev/null &
echo $! >"$state/appliance.pid"
for _ in $(seq 100); do grep -q '^READY' "$state/ready" 2>/dev/null && break; sleep 0.1; done
read -r _ port control <"$state/ready" || { echo "The simulated appliance did not start:"; cat "$state/appliance.log"; exit 1; }
echo "Simulated appliance listening on 127.0.0.1:$port (control port $control)."

mkdir -p /var/log/vtworm "$mnt"
./build/vtworm -mount "$mnt" -addr 127.0.0.1 -port "$port"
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
