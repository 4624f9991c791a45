#!/usr/bin/env bash
# Runs a command on the X server of $DISPLAY with a window manager (openbox, its default
# settings) managing it, as every desktop has one: windows get title bars and borders
# around their client area, and the manager places and focuses them. Starts openbox, waits
# until it manages the screen, runs the command, stops openbox and ends with the command's
# status. Usage (on a virtual X server): xvfb-run -a scripts/with-window-manager.sh PROGRAM [ARG...]
# Without openbox or xprop (scripts/setup.sh installs both) it fails under CI=true; elsewhere
# it says so and runs the command without a window manager.
set -uo pipefail
[ $# -ge 1 ] || { echo "usage: with-window-manager.sh PROGRAM [ARG...]" >&2; exit 2; }
[ -n "${DISPLAY:-}" ] || { echo "with-window-manager: no X display" >&2; exit 1; }
for tool in openbox xprop; do
  if ! command -v "$tool" >/dev/null; then
    echo "with-window-manager: $tool is missing (scripts/setup.sh installs it)" >&2
    [ "${CI:-}" = true ] && exit 1
    echo "with-window-manager: running without a window manager" >&2
    exec "$@"
  fi
done

# Its own settings folder: no user's or earlier run's openbox settings apply, and the
# session's configuration (autostart, menu) is not read.
config="$(mktemp -d)"
XDG_CONFIG_HOME="$config" openbox --sm-disable >"$config/openbox.log" 2>&1 &
manager=$!
stop_manager() {
  kill -TERM "$manager" 2>/dev/null
  wait "$manager" 2>/dev/null
  rm -rf "$config"
}
trap stop_manager EXIT

# The manager has taken the screen once the root window names its check window.
managed=false
for _ in $(seq 1 200); do
  if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; then
    managed=true
    break
  fi
  kill -0 "$manager" 2>/dev/null || break
  sleep 0.05
done
if ! $managed; then
  echo "with-window-manager: openbox did not take the screen:" >&2
  cat "$config/openbox.log" >&2
  exit 1
fi

status=0
"$@" || status=$?
exit "$status"
