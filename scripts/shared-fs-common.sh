# What scripts/shared-fs-cluster and scripts/shared-fs-net share: the checks that decide whether a
# cluster can run here, the machine's lock, glusterd with folders of its own, the volume, its
# mounts, the game folder the command sees, and the teardown by pid. Sourced, not run.
#
# The script sets before it calls these: `top` (its fresh temporary folder), `volume`, and
# `logs_kept` (where the logs go when the run fails or skips). It may define `cleanup_more`, run
# by the teardown after glusterd has stopped, for what it made itself.

log() { echo "shared-fs: $*" >&2; }
keep_logs=0
skip() {
  keep_logs=1
  if [ "${FLIPO_SHARED_FS_REQUIRED:-0}" = 1 ]; then
    log "FAILED: $* (FLIPO_SHARED_FS_REQUIRED=1)"
    exit 1
  fi
  echo "shared-fs: SKIPPED: $*"
  exit 0
}

# need_root_and_fuse WHY_ROOT: skips unless this is root on a machine with FUSE.
need_root_and_fuse() {
  [ "$(id -u)" -eq 0 ] || skip "needs root to $1"
  [ -c /dev/fuse ] || skip "no /dev/fuse on this machine"
  grep -qw fuse /proc/filesystems 2>/dev/null || skip "the kernel has no FUSE file system"
}

# need_tools PACKAGES TOOL...: skips when a tool is missing, naming the packages that bring them.
need_tools() {
  local packages="$1" tool
  shift
  for tool in "$@"; do
    command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed (scripts/setup installs $packages)"
  done
}

# One cluster at a time on this machine, whichever script starts it: glusterd's port is the
# machine's. The lock is held on descriptor 9 until the script ends.
take_machine_lock() {
  local lock_dir=/run/lock
  [ -d "$lock_dir" ] && [ -w "$lock_dir" ] || lock_dir=/tmp
  exec 9>"$lock_dir/flipo-shared-fs.lock"
  flock -w 900 9 || skip "another shared-fs cluster has held the machine's lock for 15 minutes"
}

glusterd_pid=""
command_pid=""
mount_pids=()
mounts=()

cli() { timeout 120 gluster --mode=script --glusterd-sock="$top/run/glusterd.socket" \
  --log-file="$top/log/cli.log" "$@"; }
# From /proc/mounts: asking the mount itself would hang on a FUSE client that no longer answers.
mounted() { awk -v m="$1" '$2 == m { found = 1 } END { exit !found }' /proc/mounts; }

cleanup() {
  local status=$?
  trap - EXIT INT TERM
  # A command cut short (a signal to this script) goes first, with the processes it started.
  if [ -n "$command_pid" ] && kill -0 "$command_pid" 2>/dev/null; then
    kill -TERM -- "-$command_pid" 2>/dev/null
    sleep 1
    kill -KILL -- "-$command_pid" 2>/dev/null
  fi
  # Detached at once, and their clients stopped, so that nothing waits on them any more.
  for m in "${mounts[@]}"; do mounted "$m" && umount -l "$m" 2>/dev/null; done
  for p in "${mount_pids[@]}"; do [ -n "$p" ] && kill "$p" 2>/dev/null; done
  if [ -n "$glusterd_pid" ] && kill -0 "$glusterd_pid" 2>/dev/null; then
    cli volume stop "$volume" force >/dev/null 2>&1
    cli volume delete "$volume" >/dev/null 2>&1
  fi
  # Bricks and the self-heal daemon that a failed stop left: only those this glusterd recorded.
  if [ -d "$top/run" ]; then
    while IFS= read -r pidfile; do
      p="$(cat "$pidfile" 2>/dev/null)"
      [ -n "$p" ] && [ "$p" != "$glusterd_pid" ] && kill "$p" 2>/dev/null
    done < <(find "$top/run" -name '*.pid' 2>/dev/null)
  fi
  if [ -n "$glusterd_pid" ]; then
    kill "$glusterd_pid" 2>/dev/null
    for _ in $(seq 1 20); do kill -0 "$glusterd_pid" 2>/dev/null || break; sleep 0.5; done
    kill -KILL "$glusterd_pid" 2>/dev/null
    wait "$glusterd_pid" 2>/dev/null
  fi
  declare -F cleanup_more >/dev/null && cleanup_more
  if { [ "$status" -ne 0 ] || [ "$keep_logs" = 1 ]; } && [ -d "$top/log" ]; then
    cp -r "$top/log" "$logs_kept" 2>/dev/null && log "logs kept in $logs_kept"
  fi
  mounted "$top/a" || mounted "$top/b" || mounted "$top/c" || rm -rf "$top"
  exit "$status"
}

make_folders() {
  mkdir -p "$top/work" "$top/run" "$top/log" "$top/bricks/one" "$top/bricks/two" "$top/a" \
    "$top/b" "$top/c"
}

# start_glusterd WHERE [RUNNER...]: glusterd with its own working, run and log folders and CLI
# socket, on the standard port (bricks fetch their volume file from it), run through RUNNER (a
# namespace's nsenter) when given; RUNNER must exec it, so that the pid is glusterd's own. WHERE
# ends the skip's reason when it does not come up.
start_glusterd() {
  local where="$1"
  shift
  cat >"$top/glusterd.vol" <<EOF
volume management
    type mgmt/glusterd
    option working-directory $top/work
    option run-directory $top/run
    option logging-directory $top/log
    option glusterd-sockfile $top/run/glusterd.socket
    option transport-type socket
    option transport.socket.listen-port 24007
    option ping-timeout 0
    option event-threads 1
end-volume
EOF
  "$@" glusterd -N -f "$top/glusterd.vol" -l "$top/log/glusterd.log" --log-level=WARNING \
    >"$top/log/glusterd.out" 2>&1 9>&- &
  glusterd_pid=$!
  local ready=0
  for _ in $(seq 1 60); do
    kill -0 "$glusterd_pid" 2>/dev/null || break
    if cli pool list >/dev/null 2>&1; then ready=1; break; fi
    sleep 0.5
  done
  if [ "$ready" -ne 1 ]; then
    tail -n 5 "$top/log/glusterd.log" >&2 2>/dev/null
    skip "glusterd does not start $where (log above)"
  fi
}

# The client-side caches that keep one machine from seeing another's locked writes in time are
# off, and so is the replicas' eager locking, which makes two machines writing one file wait a
# second for each other; as the sysop's guide asks (docs/SHARED_GAME_DIRECTORY.md).
guide_options="performance.quick-read off
performance.stat-prefetch off
performance.write-behind off
cluster.eager-lock off"

# make_volume SERVER OPTIONS: the replica-2 volume on the two bricks of SERVER (replicated, so
# that every lock and write goes to both bricks as it would to two servers; on the root file
# system, which needs "force"), with OPTIONS (one "key value" a line) set, started.
make_volume() {
  local server="$1" key value
  if ! cli volume create "$volume" replica 2 "$server:$top/bricks/one" "$server:$top/bricks/two" \
      force >"$top/log/create.out" 2>&1; then
    cat "$top/log/create.out" >&2
    skip "glusterd would not create a volume here"
  fi
  while read -r key value; do
    [ -n "$key" ] || continue
    cli volume set "$volume" "$key" "$value" >/dev/null || { log "cannot set $key $value"; exit 1; }
  done <<<"$2"
  cli volume start "$volume" >"$top/log/start.out" 2>&1 ||
    { cat "$top/log/start.out" >&2; skip "the volume's bricks do not start here"; }
}

# mount_one NAME CLIENT...: mounts the volume at $top/NAME with CLIENT (the glusterfs command and
# its server options, after a runner when the client lives elsewhere), its log and pid file
# named after NAME; answers once the mount answers.
mount_one() {
  local name="$1" where="$top/$1"
  shift
  "$@" -l "$top/log/mount-$name.log" -p "$top/run/mount-$name.pid" "$where" 9>&- || return 1
  mounts+=("$where")
  mount_pids+=("$(cat "$top/run/mount-$name.pid" 2>/dev/null)")
  for _ in $(seq 1 60); do
    mounted "$where" && timeout 10 test -d "$where/." && return 0
    sleep 0.5
  done
  return 1
}

# A folder of the volume, seen through the three mounts, for the command.
share_game_folder() {
  mkdir "$top/a/game" || { log "cannot write to the volume"; exit 1; }
  for _ in $(seq 1 20); do [ -d "$top/b/game" ] && [ -d "$top/c/game" ] && break; sleep 0.5; done
  [ -d "$top/b/game" ] && [ -d "$top/c/game" ] ||
    { log "a folder made on one mount does not show on the others"; exit 1; }
  export FLIPO_SHARED_MOUNT_A="$top/a/game"
  export FLIPO_SHARED_MOUNT_B="$top/b/game"
  export FLIPO_SHARED_MOUNT_C="$top/c/game"
  FLIPO_SHARED_MOUNT_C_PID="$(cat "$top/run/mount-c.pid" 2>/dev/null)"
  export FLIPO_SHARED_MOUNT_C_PID
}

# run_command COMMAND...: in its own process group, so that a signal to the script can stop it
# and its children; the script's exit code is the command's.
run_command() {
  setsid "$@" 9>&- &
  command_pid=$!
  wait "$command_pid"
  local status=$?
  command_pid=""
  exit "$status"
}
