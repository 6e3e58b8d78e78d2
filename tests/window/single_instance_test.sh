#!/usr/bin/env bash
# Single-instance test: one running Orvane per session bus. Starts the real
# executable with an empty home folder on a private session bus, waits for
# its window, then starts second launches on the same bus and checks that
# each ends at once with status 0, leaves exactly one window titled "Orvane"
# and the first process running:
#   - "--mcp-background" (an agent's launch) leaves the window alone: the
#     window, hidden from outside beforehand, stays hidden;
#   - a plain launch brings the hidden window back;
#   - a launch from another, empty home folder creates nothing there (the
#     second launch hands over before the store start-up);
# and last, that without a session bus the application says so in one line
# and still starts.
#
#   single_instance_test.sh <orvane executable> <orvane_x_unmap helper> <artifact folder>
#
# Without DISPLAY it skips (exit 77), unless ORVANE_REQUIRE_DISPLAY=1.
set -euo pipefail

orvane=$1
unmap_helper=$2
artifacts=$3
readonly bus_wait_seconds=10
readonly window_wait_seconds=30
readonly hand_over_wait_seconds=15
readonly map_wait_seconds=10
readonly exit_wait_seconds=15
readonly identifier=app.orvane.desktop
# Where GLib exports the application on the bus: the identifier as a path.
readonly object_path=/${identifier//./\/}
readonly test_label="single instance"
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

require_display
require_tools xwininfo dbus-daemon gdbus setsid import convert
[[ -x "$orvane" ]] || fail "no executable at $orvane"
[[ -x "$unmap_helper" ]] || fail "no helper at $unmap_helper"

mkdir -p "$artifacts"
rm -f "$artifacts"/*.log
make_work orvane-single-instance
other_home=$work/other-home
mkdir -m 700 "$other_home"

bus_group=""  # the private session bus and what it started
groups=()     # every app launch: each runs in a process group of its own

cleanup() {
  local group
  for group in "${groups[@]}"; do stop_group "$group"; done
  [[ -z "$bus_group" ]] || stop_group "$bus_group"
  rm -rf "$work"
}
trap cleanup EXIT

# A private session bus, so that nothing of ours meets another Orvane or
# reaches a bus outside the test.
(
  exec setsid dbus-daemon --session --nofork --nopidfile --print-address=3 3>"$work/bus-address"
) </dev/null >/dev/null 2>"$artifacts/bus.log" &
bus_group=$!
for ((tick = 0; tick < bus_wait_seconds * 10; tick++)); do
  [[ -s "$work/bus-address" ]] && break
  kill -0 "$bus_group" 2>/dev/null || break
  sleep 0.1
done
bus_address=$(head -n 1 "$work/bus-address" 2>/dev/null || true)
[[ -n "$bus_address" ]] || { cat "$artifacts/bus.log" >&2; fail "the private session bus did not start"; }

# launch LOG HOME BUS [ARGS...]: starts the app in the background in a
# process group of its own; its pid is in $launched.
launched=""
launch() {
  local log=$1 home_dir=$2 bus=$3
  shift 3
  (
    app_environment "$home_dir"
    export DBUS_SESSION_BUS_ADDRESS=$bus
    exec setsid "$orvane" "$@"
  ) </dev/null >"$artifacts/$log.stdout.log" 2>"$artifacts/$log.stderr.log" &
  launched=$!
  groups+=("$launched")
}

# Waits until the first process has handled everything sent to it so far:
# a call on the bus that its main thread answers, after the hand-overs it
# already took (and the window requests they made went to the X server).
settle_first() {
  DBUS_SESSION_BUS_ADDRESS=$bus_address gdbus call --session --dest "$identifier" \
    --object-path "$object_path" --method org.gtk.Actions.List >/dev/null ||
    fail "the first process did not answer on the bus"
}

# second_launch LOG HOME [ARGS...]: a second launch must end with status 0
# within the limit, and leave the first process and its one window.
second_launch() {
  local log=$1 home_dir=$2
  shift 2
  launch "$log" "$home_dir" "$bus_address" "$@"
  local pid=$launched status=0 shown="${*:-no arguments}"
  if ! wait_for "$hand_over_wait_seconds" eval "! kill -0 $pid 2>/dev/null"; then
    fail "the second launch ($shown) still runs after ${hand_over_wait_seconds}s"
  fi
  wait "$pid" || status=$?
  [[ $status == 0 ]] || { cat "$artifacts/$log.stderr.log" >&2; fail "the second launch ($shown) ended with status $status"; }
  kill -0 "$first" 2>/dev/null || fail "the first process ended after the second launch ($shown)"
  settle_first
  local windows
  windows=$(orvane_windows)
  [[ "$windows" == "$window_id" ]] ||
    fail "after the second launch ($shown) the windows titled Orvane are [${windows//$'\n'/ }], not [$window_id]"
  say "second launch ($shown) ended with status 0; one window, first process running"
}

hide_window() {
  "$unmap_helper" "$window_id" || fail "could not unmap the window"
  wait_for "$map_wait_seconds" eval "! viewable $window_id" || fail "the window stayed mapped"
}

# --- the first launch --------------------------------------------------------
say "starting $orvane"
launch first "$home" "$bus_address"
first=$launched
window_id=""
wait_for "$window_wait_seconds" find_visible_window "$first" "$artifacts/first.stderr.log" || fail "no visible window titled Orvane within ${window_wait_seconds}s"
say "first window $window_id is visible"
# A bring-forward before the page has loaded is left to the page's reveal;
# the second launches below test the one after it.
wait_for 30 page_answered "$window_id" || fail "the page never answered (see $work/page.png)"
sleep 0.5  # the reveal follows the answer

# --- second launches ---------------------------------------------------------
hide_window
second_launch agent "$home" --mcp-background
viewable "$window_id" && fail "a launch with --mcp-background brought the window forward"
say "the agent's launch left the hidden window hidden"

second_launch plain "$home"
wait_for "$map_wait_seconds" viewable "$window_id" || fail "a plain second launch did not bring the window forward"
say "the plain second launch brought the window forward"

hide_window
second_launch other-home "$other_home" /tmp/does-not-matter.sql
wait_for "$map_wait_seconds" viewable "$window_id" || fail "a second launch with a file did not bring the window forward"
leftovers=$(find "$other_home" -mindepth 1 | head -n 5)
[[ -z "$leftovers" ]] || fail "the second launch created files in its home folder: ${leftovers//$'\n'/ }"
say "the second launch from another home folder created nothing there"

stop_group "$first"
kill -0 "$first" 2>/dev/null && fail "the first process did not end"

# --- no session bus ----------------------------------------------------------
launch no-bus "$home" "unix:path=$work/no-such-bus"
first=$launched
window_id=""
wait_for "$window_wait_seconds" find_visible_window "$first" "$artifacts/no-bus.stderr.log" || fail "without a session bus no window appeared"
expected="Orvane could not check for a running instance: "
[[ $(grep -c "^$expected" "$artifacts/no-bus.stderr.log" || true) == 1 ]] ||
  { cat "$artifacts/no-bus.stderr.log" >&2; fail "without a session bus stderr does not hold one line \"$expected...\""; }
say "without a session bus: one line on stderr, and the window appears"
say "passed"
