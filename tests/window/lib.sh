# Shell helpers shared by the window tests that drive the real executable
# (smoke_test.sh, single_instance_test.sh); sourced, not run. They cover the
# messages, the display and tool checks, the run's temporary folder and empty
# home folder, the environment the app starts in, stopping process groups,
# and finding the main window on the display.
#
# The sourcing script sets, before it calls any of them:
#   test_label         the prefix of its messages
#   exit_wait_seconds  how long a process group may take to end once asked
# Each script keeps its own clean-up and its own EXIT trap: what it started
# differs, and so does the order in which it must stop.

# The two above come from the sourcing script; $work, $home and $window_id
# go back to it.
# shellcheck shell=bash disable=SC2034,SC2154

say() { printf '%s: %s\n' "$test_label" "$*"; }
fail() {
  printf '%s: FAILED: %s\n' "$test_label" "$*" >&2
  exit 1
}

# Without DISPLAY the test skips (exit 77), unless ORVANE_REQUIRE_DISPLAY=1.
require_display() {
  if [[ -z "${DISPLAY:-}" ]]; then
    [[ "${ORVANE_REQUIRE_DISPLAY:-}" != 1 ]] || fail "DISPLAY is not set but ORVANE_REQUIRE_DISPLAY=1"
    say "skipped: no X display (DISPLAY is not set)"
    exit 77
  fi
}

# require_tools TOOL...: fails unless every TOOL is on the PATH.
require_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || fail "$tool is not installed"
  done
}

# make_work NAME: a fresh temporary folder in $work, with an empty home folder
# (mode 700) in $home. The caller's clean-up removes $work.
make_work() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
  home=$work/home
  mkdir -m 700 "$home"
}

# app_environment HOME_DIR: for the subshell that starts the app, so that it
# sees only HOME_DIR (no XDG folders of the person running the tests) and
# starts no accessibility bus.
app_environment() {
  unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME XDG_STATE_HOME XDG_RUNTIME_DIR
  export HOME=$1 NO_AT_BRIDGE=1
}

# end_group GROUP: waits up to exit_wait_seconds for the process group GROUP
# to end, kills what is left, and reaps its leader.
end_group() {
  local group=$1 tick
  for ((tick = 0; tick < exit_wait_seconds * 5; tick++)); do
    kill -0 -- "-$group" 2>/dev/null || break
    sleep 0.2
  done
  kill -KILL -- "-$group" 2>/dev/null || true
  wait "$group" 2>/dev/null || true
}

# stop_group GROUP: TERM to the whole group, then end_group.
stop_group() {
  kill -TERM -- "-$1" 2>/dev/null || return 0
  end_group "$1"
}

# wait_for SECONDS COMMAND...: polls COMMAND every 0.1 s.
wait_for() {
  local seconds=$1 tick
  shift
  for ((tick = 0; tick < seconds * 10; tick++)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

# The windows titled "Orvane" on the display, one id per line.
orvane_windows() {
  xwininfo -root -tree 2>/dev/null | sed -n 's/^ *\(0x[0-9a-f]*\) "Orvane": .*/\1/p'
}
viewable() { xwininfo -id "$1" 2>/dev/null | grep -q 'Map State: IsViewable'; }

# find_visible_window PID STDERR_LOG: puts a viewable window titled "Orvane"
# in $window_id; returns 1 while there is none. Fails the test (showing
# STDERR_LOG) once the app PID has ended. The main window is shown early by
# the setup step (hidden in a background launch). For wait_for.
find_visible_window() {
  kill -0 "$1" 2>/dev/null || { cat "$2" >&2; fail "the app exited before showing its window"; }
  local candidate
  for candidate in $(orvane_windows); do
    if viewable "$candidate"; then
      window_id=$candidate
      return 0
    fi
  done
  return 1
}

# page_answered WINDOW_ID: the workbench's script has run: it paints its
# status bar (the bottom 28 px) green once get_system_info has answered, and
# reveals the window right after. Takes a screenshot into $work.
readonly page_status_ok=1F9D55
page_answered() {
  local info left top width height
  info=$(xwininfo -id "$1" 2>/dev/null) || return 1
  left=$(sed -n 's/^ *Absolute upper-left X: *\([0-9-]*\).*/\1/p' <<<"$info")
  top=$(sed -n 's/^ *Absolute upper-left Y: *\([0-9-]*\).*/\1/p' <<<"$info")
  width=$(sed -n 's/^ *Width: *\([0-9]*\).*/\1/p' <<<"$info")
  height=$(sed -n 's/^ *Height: *\([0-9]*\).*/\1/p' <<<"$info")
  import -window root "$work/page.png" 2>/dev/null || return 1
  [[ $(convert "$work/page.png" -format "%[hex:p{$((left + width / 2)),$((top + height - 5))}]" info: \
    2>/dev/null | cut -c1-6) == "$page_status_ok" ]]
}
