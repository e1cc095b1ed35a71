#!/usr/bin/env bash
# mount_bench.sh BUILD_DIR: the mount benchmark. Run by run.sh inside a
# private mount namespace of its own (unshare -m), as root: puts fresh tmpfs
# folders over /var/log and /tmp, starts two simulated appliances (file data
# plain, and enciphered), mounts vtworm on each and the null file system,
# runs mount_bench.py against the three and takes everything down again.
# VTWORM=PATH measures another build of the client, APPLIANCE=DIR another
# simulated appliance (a testing/appliance folder), BENCH_APPLIANCE=terse
# appliances that end their answers as early as they may (--terse; the
# default, full, answers with every field).
# The tree, the build and the client may lie anywhere, /tmp included.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd -P)
build=$(cd "$1" && pwd -P)
vtworm=$(realpath -e "${VTWORM:-$build/vtworm}")
appliance=$(cd "${APPLIANCE:-$here/testing/appliance}" && pwd -P)
case "${BENCH_APPLIANCE:-full}" in
  full) appliance_args=() ;;
  terse) appliance_args=(--terse) ;;
  *) echo "BENCH_APPLIANCE is full or terse, not '$BENCH_APPLIANCE'" >&2; exit 2 ;;
esac

# Only inside a namespace of our own: never over the machine's /tmp.
if [ "$(readlink /proc/self/ns/mnt)" = "$(readlink /proc/1/ns/mnt)" ]; then
  echo "mount_bench.sh runs only in a private mount namespace (run.sh starts it so)" >&2
  exit 2
fi
mount --make-rprivate /
# The fresh tmpfs hides the machine's /tmp, where the tree may lie: that
# /tmp stays reachable, read-only, at /tmp/host (bound from a descriptor
# opened before the tmpfs came), and every path below it moves there.
exec 9</tmp
mount -t tmpfs -o size=6g tmpfs /tmp
mkdir /tmp/host
mount --no-canonicalize --bind /proc/self/fd/9 /tmp/host
mount -o remount,bind,ro /tmp/host
exec 9<&-
on_host() { case $1 in /tmp | /tmp/*) echo "/tmp/host${1#/tmp}" ;; *) echo "$1" ;; esac; }
here=$(on_host "$here")
build=$(on_host "$build")
vtworm=$(on_host "$vtworm")
appliance=$(on_host "$appliance")
nullfs=$build/bench/nullfs
mount -t tmpfs tmpfs /var/log
mkdir -p /var/log/vtworm /tmp/work /tmp/store/plain /tmp/store/enc /tmp/mnt/null /tmp/mnt/plain /tmp/mnt/enc

pids=()
cleanup() {
  for m in /tmp/mnt/null /tmp/mnt/plain /tmp/mnt/enc; do
    if grep -qs " $m fuse" /proc/self/mounts; then fusermount -u "$m" 2>/dev/null || umount -l "$m" || true; fi
  done
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  # The FUSE daemons end with their mounts; any still here is ended by id.
  for p in $(daemon_pids); do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

# The ids of the processes serving a mount of this namespace's /tmp/mnt.
daemon_pids() {
  for d in /proc/[0-9]*; do
    tr '\0' ' ' 2>/dev/null <"$d/cmdline" | grep -qE "(vtworm -mount|nullfs) /tmp/mnt/" && basename "$d"
  done
  return 0
}
# The one process serving mount point $1 (once the starter has gone).
daemon_of() {
  for _ in $(seq 50); do
    found=()
    for d in /proc/[0-9]*; do
      if tr '\0' ' ' 2>/dev/null <"$d/cmdline" | grep -qE "^[^ ]*(vtworm -mount|nullfs) $1 "; then
        found+=("$(basename "$d")")
      fi
    done
    if [ "${#found[@]}" = 1 ]; then echo "${found[0]}"; return 0; fi
    sleep 0.1
  done
  echo "no single process serves $1" >&2
  return 1
}

# The READY line of each appliance goes to a file of its own in the fresh
# /tmp; the wait ends early when the appliance ends.
start_appliance() {  # NAME -> "READY port control-port" in /tmp/work/NAME.ready
  /usr/bin/python3 "$appliance/appliance.py" --root "/tmp/store/$1" --port 0 --control-port 0 \
    --lifetime 3600 ${appliance_args[@]+"${appliance_args[@]}"} >"/tmp/work/$1.ready" 2>"/tmp/work/$1.log" </dev/null &
  local pid=$!
  pids+=("$pid")
  for _ in $(seq 300); do
    grep -q '^READY' "/tmp/work/$1.ready" 2>/dev/null && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "the simulated appliance did not start:" >&2; cat "/tmp/work/$1.log" >&2; exit 1
}

wait_mounted() {
  for _ in $(seq 100); do grep -qs " $1 fuse" /proc/self/mounts && return 0; sleep 0.1; done
  echo "$1 was not mounted" >&2; exit 1
}

echo "simulated appliances: ${BENCH_APPLIANCE:-full} answers"
start_appliance plain
start_appliance enc
read -r _ plain_port plain_ctl </tmp/work/plain.ready
read -r _ enc_port enc_ctl </tmp/work/enc.ready
/usr/bin/python3 "$appliance/simctl.py" --control-port "$enc_ctl" \
  set login.encrypt_file_image_transfer=true >/dev/null

"$nullfs" /tmp/mnt/null -o max_write=1048576,big_writes
wait_mounted /tmp/mnt/null
"$vtworm" -mount /tmp/mnt/plain -addr 127.0.0.1 -port "$plain_port" >/tmp/work/plain.mount 2>&1
wait_mounted /tmp/mnt/plain
"$vtworm" -mount /tmp/mnt/enc -addr 127.0.0.1 -port "$enc_port" >/tmp/work/enc.mount 2>&1
wait_mounted /tmp/mnt/enc

null_pid=$(daemon_of /tmp/mnt/null)
plain_pid=$(daemon_of /tmp/mnt/plain)
enc_pid=$(daemon_of /tmp/mnt/enc)
plain_sim=${pids[0]}
enc_sim=${pids[1]}

/usr/bin/python3 "$here/bench/mount_bench.py" \
  --null /tmp/mnt/null:"$null_pid" \
  --plain /tmp/mnt/plain:"$plain_pid":"$plain_sim":"$plain_ctl":/tmp/store/plain \
  --enc /tmp/mnt/enc:"$enc_pid":"$enc_sim":"$enc_ctl":/tmp/store/enc \
  --simctl "$here/testing/appliance/simctl.py" --work /tmp/work ${BENCH_ARGS:-}
