#!/usr/bin/env bash
# The main window's life across starts, with the real executable:
#   1. a saved "window-state.json" puts the window at its place and size;
#   2. after the page has revealed the window, a close request from outside
#      (WM_DELETE_WINDOW) is held back and put to the front end as
#      "request-application-quit"; the workbench confirms it with
#      close_application, and the app ends by itself within 5 seconds with
#      status 0, having saved the geometry the window was moved to (that the
#      close is held while the page has not confirmed is shown with a page of
#      the test's own in orvane_window_lifecycle_tests);
#   3. the next start puts the window there;
#   4. a launch in the background for an agent ("--mcp-background") shows no
#      window, not even after the 8-second reveal fallback;
#   5. a data folder path that names a regular file ends the start-up with
#      "failed to build the Orvane desktop application".
#
#   window_state_test.sh <orvane executable> <orvane_x_window helper> <artifact folder>
#
# Without DISPLAY it skips (exit 77), unless ORVANE_REQUIRE_DISPLAY=1.
set -euo pipefail

orvane=$1
x_window=$2
artifacts=$3
readonly window_wait_seconds=30
readonly reveal_wait_seconds=30
readonly geometry_wait_seconds=10
readonly exit_wait_seconds=15
readonly background_watch_seconds=10
readonly identifier=app.orvane.desktop
readonly test_label="window state"
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

require_display
require_tools xwininfo import convert dbus-run-session setsid pgrep
[[ -x "$orvane" ]] || fail "no executable at $orvane"
[[ -x "$x_window" ]] || fail "no helper at $x_window"

mkdir -p "$artifacts"
rm -f "$artifacts"/*.log
make_work orvane-window-state
data=$home/.local/share/$identifier
state_file=$data/window-state.json

group=""  # process group of the current launch and its private bus
app=""    # the current app process

cleanup() {
  [[ -z "$group" ]] || stop_group "$group"
  rm -rf "$work"
}
trap cleanup EXIT

# launch NAME [ARGS...]: starts the app on a private session bus with $home.
launch() {
  local name=$1 tick
  shift
  (
    app_environment "$home"
    unset DBUS_SESSION_BUS_ADDRESS
    exec setsid dbus-run-session -- "$orvane" "$@"
  ) </dev/null >"$artifacts/$name.out.log" 2>"$artifacts/$name.err.log" &
  group=$!
  app=""
  for ((tick = 0; tick < 50; tick++)); do
    app=$(pgrep -P "$group" -x "$(basename "$orvane")" || true)
    [[ -z "$app" ]] || break
    kill -0 "$group" 2>/dev/null || break
    sleep 0.1
  done
  [[ -n "$app" ]] || { cat "$artifacts/$name.err.log" >&2; fail "$name: the app did not start"; }
}

finish() {
  stop_group "$group"
  group=""
  app=""
}

# geometry_is X Y WIDTH HEIGHT: the window's place and size on the display.
geometry_is() {
  local info
  info=$(xwininfo -id "$window_id" 2>/dev/null) || return 1
  [[ $(sed -n 's/^ *Absolute upper-left X: *\(-*[0-9]*\).*/\1/p' <<<"$info") == "$1" &&
     $(sed -n 's/^ *Absolute upper-left Y: *\(-*[0-9]*\).*/\1/p' <<<"$info") == "$2" &&
     $(sed -n 's/^ *Width: *\([0-9]*\).*/\1/p' <<<"$info") == "$3" &&
     $(sed -n 's/^ *Height: *\([0-9]*\).*/\1/p' <<<"$info") == "$4" ]]
}


saved_state() { tr -d ' \n' <"$state_file" 2>/dev/null; }

# 1. The saved geometry is restored.
mkdir -p "$(dirname "$data")"
mkdir -m 700 "$data"
printf '{"version":1,"x":100,"y":60,"width":1000,"height":700,"maximized":false}' >"$state_file"
launch first
window_id=""
wait_for "$window_wait_seconds" find_visible_window "$app" "$artifacts/first.err.log" ||
  fail "no visible window within ${window_wait_seconds}s"
wait_for "$geometry_wait_seconds" geometry_is 100 60 1000 700 ||
  fail "the window is not at 100,60 1000x700: $(xwininfo -id "$window_id" | grep -E 'Absolute|Width|Height' | tr -s ' \n' ' ')"
say "the saved geometry was restored"

# 2. Held close request, geometry saved.
wait_for "$reveal_wait_seconds" page_answered "$window_id" || fail "the page never answered (see $work/page.png)"
sleep 0.5  # the reveal follows the answer
"$x_window" move "$window_id" 240 130
wait_for "$geometry_wait_seconds" geometry_is 240 130 1000 700 || fail "the window did not move"
"$x_window" close "$window_id"
closed_at=$(date +%s%N)
for ((tick = 0; tick < 50; tick++)); do
  kill -0 "$app" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$app" 2>/dev/null && fail "the app did not end within 5 s of the confirmed close"
status=0
wait "$group" || status=$?
group=""
[[ $status == 0 ]] || { cat "$artifacts/first.err.log" >&2; fail "the app ended with status $status"; }
say "close_application ended the app in $(( ($(date +%s%N) - closed_at) / 1000000 )) ms"
[[ $(saved_state) == '{"version":1,"x":240,"y":130,"width":1000,"height":700,"maximized":false}' ]] ||
  fail "unexpected window state: $(saved_state)"
[[ $(tail -c 1 "$state_file") == "}" ]] || fail "the file does not end with its closing brace"
say "the confirmed close saved the geometry"
finish

# 3. The next start comes back there.
launch second
window_id=""
wait_for "$window_wait_seconds" find_visible_window "$app" "$artifacts/second.err.log" ||
  fail "no visible window on the second start"
wait_for "$geometry_wait_seconds" geometry_is 240 130 1000 700 || fail "the second start is not at 240,130 1000x700"
say "the next start restored the saved geometry"
finish

# 4. A background launch stays hidden past the fallback.
launch background --mcp-background
for ((tick = 0; tick < background_watch_seconds * 5; tick++)); do
  kill -0 "$app" 2>/dev/null || { cat "$artifacts/background.err.log" >&2; fail "the background launch ended"; }
  for candidate in $(orvane_windows); do
    viewable "$candidate" && fail "a background launch showed its window"
  done
  sleep 0.2
done
say "a background launch kept its window hidden for ${background_watch_seconds}s"
finish

# 5. A data folder that cannot be made ends the start-up.
rm -rf "$data"
printf 'not a folder' >"$data"
launch blocked
for ((tick = 0; tick < exit_wait_seconds * 5; tick++)); do
  kill -0 "$app" 2>/dev/null || break
  sleep 0.2
done
kill -0 "$app" 2>/dev/null && fail "the app kept running without its data folder"
grep -q "failed to build the Orvane desktop application" "$artifacts/blocked.err.log" ||
  { cat "$artifacts/blocked.err.log" >&2; fail "no start-up failure message"; }
finish
say "passed"
