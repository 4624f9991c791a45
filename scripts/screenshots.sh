#!/usr/bin/env bash
# Writes PNG screenshots of the program's windows into a folder, on a virtual X server:
#   scripts/screenshots.sh OUT_DIR [BUILD_DIR]
# BUILD_DIR defaults to build/ in the checkout. Each program below writes its own files:
#   kv_widget_gallery   gallery.png (the widget kit on the default branding),
#                       message-window.png (a Yes/No question)
#   kelvane             frame-welcome.png (the main frame on the welcome page;
#                       scripts/screenshot-frame.sh)
#   kv_window_shots     options.png (the Options dialog), about.png (the About window)
#   pages_tests         page-review.png (the review page), page-scan-running.png and
#                       page-scan-end.png (the scan page during and after a scan of a card)
#   kv_page_gallery     page-typebrand.png, page-device.png (the frame on pages 1 and 2),
#                       dialog-save.png (the device image dialog during a copy)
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
shots="$build/bin/kv_window_shots"
if [ -x "$shots" ]; then
  home="$(mktemp -d)"
  HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" LANG=en_US.UTF-8 \
    xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$shots" "$out"
  rm -rf "$home"
fi
pages_tests="$build/bin/pages_tests"
if [ -x "$pages_tests" ]; then
  KV_SCREENSHOTS="$out" xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$pages_tests" \
    --gtest_filter='ReviewTest.CategoriesAreJoined*:ScanPageTest.ARealScan*' >/dev/null
  ls "$out"/page-*.png
fi
pages="$build/bin/kv_page_gallery"
if [ -x "$pages" ]; then
  home="$(mktemp -d)"
  HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" LANG=en_US.UTF-8 \
    xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$pages" "$out" || { rm -rf "$home"; exit 1; }
  rm -rf "$home"
fi
