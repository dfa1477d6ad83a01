# Shared by the scripts that build, test and demo the launcher (sourced, never run): naming a
# missing tool's package up front, and running a command on a loopback of its own so that
# whatever else listens on 127.0.0.1 cannot take the fixed ports of the tests and the demo.

# A normal user's PATH on Debian leaves out the sbin folders, where nginx lives.
case ":$PATH:" in *:/usr/sbin:*) ;; *) PATH=$PATH:/usr/sbin:/sbin ;; esac

# require_tools COMMAND:PACKAGE...: stops with the packages to install when a command is missing.
require_tools() {
  local missing=() pair
  for pair in "$@"; do
    command -v "${pair%%:*}" >/dev/null 2>&1 || missing+=("${pair#*:} (for ${pair%%:*})")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "missing Debian packages: ${missing[*]}; run: bash scripts/setup.sh" >&2
    exit 1
  fi
}

# as_root SCRIPT ARGS...: re-runs the calling script (SCRIPT: its path from the project root)
# through sudo, unless it already runs as root.
as_root() {
  [ "$(id -u)" -eq 0 ] && return 0
  command -v sudo >/dev/null 2>&1 || { echo "$1 needs root: run it as root (sudo is not installed)" >&2; exit 1; }
  echo "$1 needs root (a test runs the launcher as another user): asking sudo" >&2
  exec sudo bash "$@"
}

# on_exit COMMAND: runs COMMAND (shell text) when the script ends, after those added before.
exit_actions=()
on_exit() {
  exit_actions+=("$1")
  trap 'for action in "${exit_actions[@]}"; do eval "$action"; done' EXIT
}

# install_packages PACKAGE...: installs, with apt and without their recommendations, those of the
# Debian packages that dpkg does not list as installed; through sudo when not root. apt's index
# is refreshed once per run, before the first install: a fresh image's index may be stale or
# empty, and a run that installs in several steps should not pay for it each time. A run is the
# outermost script that sourced this file; the scripts it starts share its stamp.
if [ -z "${TAVRIN_APT_STAMP:-}" ]; then
  export TAVRIN_APT_STAMP="${TMPDIR:-/tmp}/tavrin-apt-updated.$$"
  rm -f "$TAVRIN_APT_STAMP"  # left by an earlier process that had this id
  on_exit "rm -f '$TAVRIN_APT_STAMP'"
fi
install_packages() {
  local need=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need+=("$p")
  done
  [ ${#need[@]} -gt 0 ] || return 0
  command -v apt-get >/dev/null 2>&1 ||
    { echo "these scripts install with apt-get (Debian 12); missing: ${need[*]}" >&2; exit 1; }
  local apt=(env DEBIAN_FRONTEND=noninteractive apt-get -q -o DPkg::Lock::Timeout=600)
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null 2>&1 ||
      { echo "installing ${need[*]} needs root: run this as root (sudo is not installed)" >&2; exit 1; }
    apt=(sudo "${apt[@]}")
  fi
  echo "installing Debian packages: ${need[*]}" >&2
  # apt's output goes to stderr: some callers print a result on stdout (scripts/windows-deps.sh).
  if [ ! -e "$TAVRIN_APT_STAMP" ]; then
    "${apt[@]}" update >&2
    : >"$TAVRIN_APT_STAMP"
  fi
  "${apt[@]}" install -y --no-install-recommends "${need[@]}" >&2
}

# hand_back DIR...: when this runs through sudo in a checkout that belongs to the user who
# called sudo, gives DIR back to that user on exit, so that a later run as that user (the demo)
# can still write its build folder.
hand_back() {
  [ -n "${SUDO_UID:-}" ] && [ "$SUDO_UID" != 0 ] && [ "$(stat -c %u .)" = "$SUDO_UID" ] || return 0
  local dirs=() d
  for d in "$@"; do dirs+=("$(realpath -m "$d")"); done
  on_exit "chown -R $SUDO_UID:$SUDO_GID $(printf '%q ' "${dirs[@]}")2>/dev/null || true"
}

# private_net_mode: how this user can get a network namespace of its own.
#   root      unshare -n (root, or sudo)
#   userns    unshare -rn: a user namespace with its own network, this user inside it
#   none      neither: the command shares the machine's loopback
private_net_mode() {
  if [ "$(id -u)" -eq 0 ]; then
    unshare -n true 2>/dev/null && { echo root; return; }
  elif unshare -rn true 2>/dev/null; then
    echo userns
    return
  fi
  echo none
}

# in_private_net COMMAND...: runs COMMAND with a loopback of its own (every port free, nothing
# else on the machine reachable over the network), or, when the system allows no namespace, as
# it is with a note saying so. X11 and other Unix-socket files still work inside; a display
# reached over TCP does not, and the caller decides what to do about that.
in_private_net() {
  local up='ip link set lo up && exec "$@"'
  require_tools ip:iproute2 unshare:util-linux
  case "$(private_net_mode)" in
    root) unshare -n -- sh -c "$up" sh "$@" ;;
    # Only root in the new user namespace may bring its loopback up; a second namespace then
    # makes the command this user again, so that it runs as itself (nginx, for one, would
    # otherwise try to hand its workers to a user that does not exist in there).
    userns)
      unshare -rn -- sh -c "ip link set lo up && exec unshare --map-user=$(id -u) --map-group=$(id -g) -- \"\$@\"" \
        sh "$@"
      ;;
    *)
      echo "note: no private network namespace could be made here (as root: unshare -n; else: unshare -rn):" \
        "running on the machine's loopback, so another program on a port this uses will break it" >&2
      "$@"
      ;;
  esac
}

# bench_on_private_net BUILD "PACKAGES" "TARGETS" SCRIPT ARGS...: a benchmark's first pass. Runs
# setup.sh, installs the extra PACKAGES, configures BUILD when it has never been, builds TARGETS,
# then runs SCRIPT ARGS again on a loopback of its own (TAVRIN_BENCH_NET set) and exits with it:
# whatever else listens here neither holds the benchmark's port nor sees its traffic. Inside that
# second pass it returns at once.
bench_on_private_net() {
  [ -z "${TAVRIN_BENCH_NET:-}" ] || return 0
  local build=$1 packages=$2 targets=$3 project
  shift 3
  project=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  bash "$project/scripts/setup.sh"
  # shellcheck disable=SC2086  # word lists on purpose
  install_packages $packages
  if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$project" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  fi
  # shellcheck disable=SC2086
  ninja -C "$build" $targets >/dev/null
  export TAVRIN_BENCH_NET=1
  in_private_net bash "$@"
  exit
}
