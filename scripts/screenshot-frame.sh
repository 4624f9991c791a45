#!/usr/bin/env bash
# Helper of screenshots.sh, run on its X server: starts the program with a fresh home in
# the caller's LANG (en_US.UTF-8 when unset), waits for its frame (the title "Kelvane 5",
# the same in every language), writes OUT_DIR/frame-welcome.png (with a window manager's
# title bar and borders where one runs) and ends the program with SIGTERM (its normal exit).
set -euo pipefail
out="$1"; program="$2"
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" LANG="${LANG:-en_US.UTF-8}" \
  "$program" >"$home/program.log" 2>&1 &
pid=$!
shot=false
for _ in $(seq 1 60); do
  if ! kill -0 "$pid" 2>/dev/null; then
    # The program ended before its frame was taken (for example another instance runs).
    status=0
    wait "$pid" || status=$?
    echo "screenshot-frame: $program ended with status $status before its frame showed:" >&2
    tail -n 20 "$home/program.log" >&2
    exit 1
  fi
  # Only once the frame exists: an import started while the program still opens its
  # display can make that connection fail.
  # The start-up picture (a window named "WindowSplash") stays above the frame for its
  # seconds: the frame is taken once it has gone.
  if xwininfo -name "Kelvane 5" >/dev/null 2>&1 && ! xwininfo -name "WindowSplash" >/dev/null 2>&1 &&
    timeout 5 import -frame -window "Kelvane 5" "$out/frame-welcome.png" 2>/dev/null; then
    echo "$out/frame-welcome.png"
    shot=true
    break
  fi
  sleep 0.5
done
kill -TERM "$pid"
wait "$pid"
$shot || { echo "screenshot-frame: no frame titled \"Kelvane 5\" within the wait" >&2; exit 1; }
