#!/usr/bin/env bash
# Writes PNG screenshots of the program's windows into a folder, on a virtual X server:
#   scripts/screenshots.sh OUT_DIR [BUILD_DIR]
# BUILD_DIR defaults to build/ in the checkout. Each program below writes its own files:
#   kv_widget_gallery   gallery.png (the widget kit on the default branding),
#                       message-window.png (a Yes/No question)
#   kelvane             frame-welcome.png (the main frame on the welcome page;
#                       scripts/screenshot-frame.sh)
#   kv_page_shots       page-save-running.png, page-save-ended.png (a save of three
#                       files), page-completed.png, window-burn.png (a stdio: recorder)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:?usage: scripts/screenshots.sh OUT_DIR [BUILD_DIR]}"
build="${2:-$here/build}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
command -v xvfb-run >/dev/null || { echo "screenshots: xvfb-run is missing (scripts/setup.sh installs xvfb)" >&2; exit 1; }
gallery="$build/bin/kv_widget_gallery"
[ -x "$gallery" ] || { echo "screenshots: $gallery is not built (ninja -C $build kv_widget_gallery)" >&2; exit 1; }
export GTK_THEME=Adwaita GDK_BACKEND=x11
xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$gallery" "$out"
page_shots="$build/bin/kv_page_shots"
if [ -x "$page_shots" ]; then
  xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$page_shots" "$out"
fi
kelvane="$build/bin/kelvane"
if [ -x "$kelvane" ]; then
  xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$here/scripts/screenshot-frame.sh" "$out" "$kelvane"
fi
