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
manager=
stop_manager() {
  [ -n "$manager" ] && kill -TERM "$manager" 2>/dev/null && wait "$manager" 2>/dev/null
  rm -rf "$config"
}
trap stop_manager EXIT

# Starts openbox and waits until it manages the screen (the root window names its check
# window); false when it ends first or does not within 10 s.
start_manager() {
  XDG_CONFIG_HOME="$config" XDG_CACHE_HOME="$config" openbox --sm-disable >>"$config/openbox.log" 2>&1 &
  manager=$!
  for _ in $(seq 1 200); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && return 0
    if ! kill -0 "$manager" 2>/dev/null; then
      local code=0
      wait "$manager" || code=$?
      echo "openbox ended with status $code" >>"$config/openbox.log"
      manager=
      return 1
    fi
    sleep 0.05
  done
  echo "openbox did not take the screen within 10 s" >>"$config/openbox.log"
  kill -TERM "$manager" 2>/dev/null
  wait "$manager" 2>/dev/null
  manager=
  return 1
}

managed=false
for _ in 1 2 3; do
  if start_manager; then
    managed=true
    break
  fi
done
if ! $managed; then
  echo "with-window-manager: openbox did not take the screen $DISPLAY:" >&2
  cat "$config/openbox.log" >&2
  exit 1
fi

status=0
"$@" || status=$?
exit "$status"
