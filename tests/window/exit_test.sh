#!/usr/bin/env bash
# Window exit test: the real executable on a private session bus with a
# stand-in session manager.
#
#   1. The session asks to end (QueryEndSession): the shell holds the quit
#      back and sends "request-application-quit" to the page, which confirms
#      with close_application; the application must then end by itself
#      within about 4 s, with status 0.
#   2. A second run ends on SIGTERM: status 0, within about 4 s, and the
#      local store's write-ahead log folded back (no -wal file left with
#      data).
#
#   exit_test.sh <orvane executable> <fake session manager> <artifact folder>
#
# Without DISPLAY it skips (exit 77), unless ORVANE_REQUIRE_DISPLAY=1.
set -euo pipefail

orvane=$1
session_manager=$2
artifacts=$3
readonly window_wait_seconds=30
readonly exit_limit_seconds=4
readonly exit_wait_seconds=15
readonly identifier=app.orvane.desktop
readonly test_label="window exit"
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

require_display
require_tools xwininfo import convert dbus-run-session setsid pgrep
[[ -x "$orvane" ]] || fail "no executable at $orvane"
[[ -x "$session_manager" ]] || fail "no session manager at $session_manager"

mkdir -p "$artifacts"
make_work orvane-window-exit

group=""  # process group of the run: private bus, session manager, app
app=""
cleanup() {
  [[ -z "$group" ]] || stop_group "$group"
  rm -rf "$work"
}
trap cleanup EXIT

# start_run NAME: starts the private bus with the session manager and then
# the app; sets $group, $app, $manager and $run_log (the app's stderr).
start_run() {
  local name=$1
  run_log=$artifacts/$name-stderr.log
  manager_log=$artifacts/$name-manager.log
  : >"$manager_log"
  (
    app_environment "$home"
    unset DBUS_SESSION_BUS_ADDRESS
    # The session manager must own its name before GTK looks for it.
    exec setsid dbus-run-session -- bash -c '
      "$1" >"$2" &
      for _ in $(seq 100); do grep -q ^ready "$2" && break; sleep 0.05; done
      exec "$3" 2>"$4"
    ' run "$session_manager" "$manager_log" "$orvane" "$run_log"
  ) </dev/null >"$artifacts/$name-stdout.log" 2>"$work/$name-bus.log" &
  group=$!
  app=""
  manager=""
  for ((tick = 0; tick < 100; tick++)); do
    app=$(pgrep -s "$group" -x "$(basename "$orvane")" || true)
    [[ -z "$app" ]] || break
    kill -0 "$group" 2>/dev/null || break
    sleep 0.1
  done
  [[ -n "$app" ]] || { cat "$work/$name-bus.log" >&2; fail "$name: the app did not start"; }
  manager=$(pgrep -s "$group" -f -x "$session_manager" || true)
  [[ -n "$manager" ]] || fail "$name: the session manager is not running"
  window_id=""
  wait_for "$window_wait_seconds" find_visible_window "$app" "$run_log" ||
    fail "$name: no visible window titled Orvane within ${window_wait_seconds}s"
}

# await_exit NAME: the app's exit status once it has ended, within the limit.
# The app's parent (bash, exec'd into it) is the bus's child, so the status
# is read from the bus session's own exit: dbus-run-session passes it on.
await_exit() {
  local name=$1 began
  began=$(date +%s%N)
  for ((tick = 0; tick < exit_limit_seconds * 20 + 20; tick++)); do
    kill -0 "$app" 2>/dev/null || break
    sleep 0.05
  done
  if kill -0 "$app" 2>/dev/null; then
    ps -o pid,ppid,stat,etime,comm -s "$group" >&2 || true
    fail "$name: the app did not exit within $((exit_limit_seconds + 1))s"
  fi
  local status=0
  wait "$group" || status=$?
  group=""
  say "$name: the app ended $((($(date +%s%N) - began) / 1000000)) ms after the request, with status $status"
  [[ $status == 0 ]] || { cat "$run_log" >&2; fail "$name: exit status $status, not 0"; }
}

# 1. The session's end, confirmed by the page with close_application.
start_run session-end
grep -q "^registered $identifier" "$manager_log" ||
  wait_for 5 grep -q "^registered $identifier" "$manager_log" ||
  fail "session-end: the app did not register with the session manager"
wait_for 30 page_answered "$window_id" || fail "session-end: the page never showed the back end's answer"
kill -USR1 "$manager"
await_exit session-end
grep -q "^query-end sent" "$manager_log" || fail "session-end: the query was not sent"

# 2. SIGTERM, in a fresh home, so the store's first opening leaves its log.
home=$work/home-sigterm
mkdir -m 700 "$home"
start_run sigterm
data=$home/.local/share/$identifier
wait_for 30 test -s "$data/orvane-metadata.sqlite3-wal" || fail "sigterm: the store never opened"
kill -TERM "$app"
await_exit sigterm
wal=$data/orvane-metadata.sqlite3-wal
if [[ -s "$wal" ]]; then
  fail "sigterm: the store's write-ahead log still holds $(stat -c %s "$wal") bytes"
fi
say "passed"
