#!/usr/bin/env bash
# Helper of screenshots.sh, run on its X server: starts the program with a fresh home,
# waits for its frame (the English title "Kelvane 5"), writes OUT_DIR/frame-welcome.png and
# ends the program with SIGTERM (its normal exit).
set -euo pipefail
out="$1"; program="$2"
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" LANG=en_US.UTF-8 \
  "$program" >/dev/null 2>&1 &
pid=$!
for _ in $(seq 1 60); do
  if timeout 5 import -window "Kelvane 5" "$out/frame-welcome.png" 2>/dev/null; then
    echo "$out/frame-welcome.png"
    break
  fi
  sleep 0.5
done
kill -TERM "$pid"
wait "$pid"
