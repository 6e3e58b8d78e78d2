#!/usr/bin/env bash
# Window smoke test: starts the real executable with an empty home folder,
# waits for the main window, takes a screenshot and checks from it that the
# page's call to the back end came back (the workbench paints its status bar
# green when get_system_info answered with the expected record, red when it
# failed), checks the data folder the start-up created, then closes the app.
#
#   smoke_test.sh <orvane executable> <artifact folder>
#
# The screenshot stays in the artifact folder (screenshot.png) for a person
# to look at. Without DISPLAY it skips (exit 77), unless
# ORVANE_REQUIRE_DISPLAY=1.
set -euo pipefail

orvane=$1
artifacts=$2
readonly window_wait_seconds=30
readonly page_wait_seconds=30
readonly store_wait_seconds=30
readonly exit_wait_seconds=15
# The workbench's status bar: green after a good answer, red after a failure.
readonly status_ok=1F9D55
readonly status_failed=D64545
# The data folder: XDG data home (unset here, so ~/.local/share) joined with
# the application identifier.
readonly identifier=app.orvane.desktop
readonly test_label="window smoke"
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

require_display
require_tools xwininfo import convert dbus-run-session setsid pgrep
[[ -x "$orvane" ]] || fail "no executable at $orvane"

mkdir -p "$artifacts"
rm -f "$artifacts/screenshot.png" "$artifacts/stdout.log" "$artifacts/stderr.log"
make_work orvane-window-smoke

group=""  # process group of the app and its private session bus
app=""    # the app itself

# Stops everything the test started: TERM to the app first, so that the
# private bus (and whatever it started) winds down with it, then the group.
cleanup() {
  if [[ -n "$app" ]] && kill -0 "$app" 2>/dev/null; then
    kill -TERM "$app" 2>/dev/null || true
  fi
  [[ -z "$group" ]] || end_group "$group"
  rm -rf "$work"
}
trap cleanup EXIT

# A private session bus: the desktop services that GTK and WebKit start on
# it end with it, and nothing of ours reaches a bus outside the test.
say "starting $orvane"
(
  app_environment "$home"
  unset DBUS_SESSION_BUS_ADDRESS
  exec setsid dbus-run-session -- "$orvane"
) </dev/null >"$artifacts/stdout.log" 2>"$artifacts/stderr.log" &
group=$!

for ((tick = 0; tick < 50; tick++)); do
  app=$(pgrep -P "$group" -x "$(basename "$orvane")" || true)
  [[ -z "$app" ]] || break
  kill -0 "$group" 2>/dev/null || break
  sleep 0.1
done
[[ -n "$app" ]] || { cat "$artifacts/stderr.log" >&2; fail "the app did not start"; }

window_id=""
wait_for "$window_wait_seconds" find_visible_window "$app" "$artifacts/stderr.log" ||
  fail "no visible window titled Orvane within ${window_wait_seconds}s"

geometry=$(xwininfo -id "$window_id")
field() { sed -n "s/^ *$1: *\([0-9-]*\).*/\1/p" <<<"$geometry"; }
left=$(field 'Absolute upper-left X')
top=$(field 'Absolute upper-left Y')
width=$(field 'Width')
height=$(field 'Height')
say "window $window_id at ${left},${top}, ${width}x${height}"
[[ "$width" == 1200 && "$height" == 800 ]] || fail "the window is ${width}x${height}, not 1200x800"

# Three points inside the status bar along the bottom edge (28 px high),
# below its text.
points=("$((left + width / 2)),$((top + height - 5))"
        "$((left + width / 4)),$((top + height - 5))"
        "$((left + width * 3 / 4)),$((top + height - 5))")
colours() {
  local format="" point
  for point in "${points[@]}"; do format+="%[hex:p{$point}] "; done
  convert "$1" -format "$format" info: 2>/dev/null
}

shot=$artifacts/screenshot.png
verdict=""
for ((tick = 0; tick < page_wait_seconds * 2; tick++)); do
  import -window root "$shot" 2>/dev/null || true
  seen=$(colours "$shot" || true)
  # hex: may print 6 or 8 digits (with alpha); compare the colour part.
  if [[ $(tr ' ' '\n' <<<"$seen" | cut -c1-6 | grep -c "^$status_ok$" || true) -eq ${#points[@]} ]]; then
    verdict=ok
    break
  fi
  if grep -q "$status_failed" <<<"$seen"; then
    verdict=failed
    break
  fi
  sleep 0.5
done
say "status bar colours: $seen"
case "$verdict" in
  ok) say "the page shows the back end's answer (green)" ;;
  failed) fail "the page's call to get_system_info failed (red status bar); see $shot" ;;
  *) fail "the page never showed the status bar within ${page_wait_seconds}s; see $shot" ;;
esac

# The data folder the store start-up made.
data=$home/.local/share/$identifier
store=$data/orvane-metadata.sqlite3
bootstrap=$data/metadata.bootstrap
for ((tick = 0; tick < store_wait_seconds * 5; tick++)); do
  [[ -s "$store" && -s "$bootstrap" ]] && break
  sleep 0.2
done
[[ -d "$data" ]] || fail "no data folder at ~/.local/share/$identifier"
[[ $(stat -c %a "$data") == 700 ]] || fail "the data folder has mode $(stat -c %a "$data"), not 700"
[[ -s "$store" ]] || fail "the data folder holds no orvane-metadata.sqlite3"
if cmp -s -n 16 "$store" <(printf 'SQLite format 3\0'); then
  fail "orvane-metadata.sqlite3 is a plain SQLite file"
fi
[[ -f "$bootstrap" ]] || fail "the data folder holds no metadata.bootstrap"
[[ $(stat -c %s "$bootstrap") == 33 ]] || fail "metadata.bootstrap has $(stat -c %s "$bootstrap") bytes, not 33"
[[ $(stat -c %a "$bootstrap") == 600 ]] || fail "metadata.bootstrap has mode $(stat -c %a "$bootstrap"), not 600"
say "data folder: 0700, encrypted store, 33-byte bootstrap file (0600)"

# Close: TERM must end the app promptly.
kill -TERM "$app"
for ((tick = 0; tick < exit_wait_seconds * 5; tick++)); do
  kill -0 "$app" 2>/dev/null || break
  sleep 0.2
done
! kill -0 "$app" 2>/dev/null || fail "the app did not exit within ${exit_wait_seconds}s of SIGTERM"
app=""
say "passed; screenshot at $shot"
