# Sourced by the window benchmarks (bench/window.sh, bench/window_memory.sh), inside their Xvfb.

# Starts openbox, sets wm_pid (the caller's cleanup stops it) and waits until it manages the
# screen, so the window is placed as a player's would be.
start_window_manager() {
  openbox >/dev/null 2>&1 &
  wm_pid=$!
  for _ in $(seq 50); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.1
  done
}

# Prints PID and all its descendants, one a line, found through /proc: the web and network
# processes a launcher starts count with it.
tree_pids() {
  local pids=("$1") seen=" $1 " changed=1
  while [ $changed -eq 1 ]; do
    changed=0
    for stat in /proc/[0-9]*/stat; do
      local line pid ppid
      line=$(cat "$stat" 2>/dev/null) || continue
      pid=${line%% *}
      ppid=$(echo "${line##*) }" | awk '{ print $2 }')
      if [[ "$seen" == *" $ppid "* && "$seen" != *" $pid "* ]]; then
        pids+=("$pid") seen+="$pid " changed=1
      fi
    done
  done
  printf '%s\n' "${pids[@]}"
}
