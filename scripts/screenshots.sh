#!/usr/bin/env bash
# Writes PNG screenshots of every page and dialog of the program, on virtual X servers, in
# three runs: at scale 1, at scale 2 (GDK_SCALE=2) and in German (LANG=de_DE.UTF-8), each
# once under a window manager (openbox, as on every desktop: the windows with their title
# bars and borders, placed and focused by the manager) and once without one:
#   scripts/screenshots.sh OUT_DIR [BUILD_DIR]
# into OUT_DIR/wm-scale1, OUT_DIR/wm-scale2 and OUT_DIR/wm-de (with the manager) and
# OUT_DIR/scale1, OUT_DIR/scale2 and OUT_DIR/de (without). BUILD_DIR defaults to build/ in
# the checkout (ninja -C build builds every program below). Each run has a fresh HOME and
# XDG folders, so no user setting chooses the language. The programs and what they write:
#   kelvane             frame-welcome.png (the main frame on the welcome page;
#                       scripts/screenshot-frame.sh)
#   kv_page_gallery     page-welcome-kept.png (the welcome page naming where the finds of a
#                       run stopped before its save were kept, and counting on one line the
#                       folders of earlier runs past its rows), page-welcome-kept-saving.png
#                       and page-welcome-kept-saved.png (its first row's kept finds saved:
#                       under way, then done), page-typebrand.png,
#                       page-device.png, page-review.png (the frame on pages 1 to 3), page-review-long.png (an image file and a destination
#                       deep in long folder names), page-scan-running.png (the scan at work
#                       past its first finds), page-scan-end.png (the scan of an image
#                       file) and page-scan-not-verified.png (a find not verified, marked on
#                       its picture), dialog-save.png (the device image dialog during a copy),
#                       dialog-folder.png (the toolkit's folder chooser of the review page
#                       over the frame, in the run's language)
#   kv_page_shots       page-save-running.png (a save of six files at work, into a folder
#                       deep in long folder names),
#                       save-question.png (the question when the destination is full, over
#                       the files saved so far), page-save-ended.png (the save's end),
#                       page-completed.png, window-burn.png (a stdio: recorder),
#                       page-completed-early.png (two finds left unsaved); then on a disk
#                       that syncs only when let: page-save-writing.png (three files of a
#                       batch written, none saved yet), save-close-question.png (a close of
#                       the frame during that save), save-stop-question.png,
#                       page-save-stopping.png (the files in hand being finished),
#                       page-save-stopped.png, page-save-stopped-whole.png (a stop while the
#                       last files were in flight: every file saved), page-completed-language.png
#                       (the language changed on the completed page) and page-save-nothing.png
#                       (a scan that found nothing)
#   kv_window_shots     splash.png (the start-up picture), options.png (the Options
#                       dialog), about.png (the About window)
#   kv_widget_gallery   message-window.png (the scan's stop question),
#                       message-paused-record.png (the scan's notice of its pause when the
#                       list of found files cannot be written),
#                       message-paused-record-nothing-let-go.png (the same when no find was
#                       let go for it), message-work-folder-full.png
#                       and message-no-work-folder.png (its notices when no work folder takes
#                       a find: each folder tried, and why), message-close-scan.png (a close
#                       of the frame during a scan), message-let-kept-go.png (the first page's
#                       question before kept finds go), gallery.png (the widget kit)
#   pages_tests         the wizard walked by mouse through a tool-made card image
#                       (WizardWalk.ByMouse): page-1-welcome.png ... page-7-completed.png,
#                       the scan paused (its Pause button) as page-5-scan-paused.png and
#                       page-5-scan-ended.png, the save stopped by a full destination
#                       (page-6-save-stopped.png), and
#                       the second run's scan that finds nothing (page-5-scan-nothing.png),
#                       its save of nothing (page-6-save-nothing.png) and its last page
#                       (page-7-completed-nothing.png); at
#                       scale 1 and in German (its clicks go through XTest in logical
#                       pixels, so it is not walked at scale 2); and, driven by events in every
#                       run, a copy of a card cut before its volume's end scanned and saved
#                       (CutImagePages): page-5-scan-cut, page-6-save-cut and
#                       page-7-completed-cut, each in English and German (-en.png, -de.png)
# Under the window manager every picture of a window holds the manager's frame around it.
# The script ends listing the files and fails when one of them is missing.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:?usage: scripts/screenshots.sh OUT_DIR [BUILD_DIR]}"
build="${2:-$here/build}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
bin="$build/bin"

command -v xvfb-run >/dev/null || { echo "screenshots: xvfb-run is missing (scripts/setup.sh installs xvfb)" >&2; exit 1; }
command -v openbox >/dev/null || { echo "screenshots: openbox is missing (scripts/setup.sh installs it)" >&2; exit 1; }
for program in kelvane kv_page_gallery kv_page_shots kv_window_shots kv_widget_gallery pages_tests; do
  [ -x "$bin/$program" ] || { echo "screenshots: $bin/$program is not built (ninja -C $build $program)" >&2; exit 1; }
done

expected=(frame-welcome.png page-welcome-kept.png page-typebrand.png page-device.png page-review.png page-review-long.png
  page-completed-early.png page-scan-running.png
  page-scan-end.png page-save-running.png save-question.png page-save-ended.png page-completed.png splash.png options.png about.png
  message-window.png message-paused-record.png message-paused-record-nothing-let-go.png message-work-folder-full.png message-no-work-folder.png
  message-close-scan.png message-let-kept-go.png dialog-save.png dialog-folder.png window-burn.png gallery.png
  page-save-writing.png save-close-question.png save-stop-question.png page-save-stopping.png page-save-stopped.png
  page-save-stopped-whole.png page-completed-language.png page-save-nothing.png
  page-5-scan-cut-en.png page-5-scan-cut-de.png page-6-save-cut-en.png page-6-save-cut-de.png
  page-7-completed-cut-en.png page-7-completed-cut-de.png)
walk_expected=(page-1-welcome.png page-2-typebrand.png page-3-device.png page-4-review.png
  page-5-scan-paused.png page-5-scan-ended.png page-6-save-stopped.png page-6-save.png page-7-completed.png
  page-5-scan-nothing.png page-6-save-nothing.png page-7-completed-nothing.png)
walked=(scale1 de wm-scale1 wm-de)

export GTK_THEME=Adwaita GDK_BACKEND=x11 NO_AT_BRIDGE=1
unset LC_ALL LC_MESSAGES LANGUAGE

# run NAME SCALE LOCALE SCREEN MANAGER [walk]: every program once on its own X server of that
# size, under the window manager when MANAGER is "wm"; with "walk" the wizard walk too.
run() {
  local name="$1" scale="$2" locale="$3" screen="$4" manager="$5" walk="${6:-}"
  local folder="$out/$name" home
  local under=()
  [ "$manager" = wm ] && under=("$here/scripts/with-window-manager.sh")
  rm -rf "$folder"
  mkdir -p "$folder"
  home="$(mktemp -d)"
  echo "screenshots: $name (GDK_SCALE=$scale, LANG=$locale${under:+, window manager})"
  local status=0
  (
    export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share"
    export XDG_CACHE_HOME="$home/.cache" LANG="$locale" GDK_SCALE="$scale"
    xvfb="-screen 0 $screen -nolisten tcp"
    xvfb-run -a -s "$xvfb" "${under[@]}" "$here/scripts/screenshot-frame.sh" "$folder" "$bin/kelvane"
    xvfb-run -a -s "$xvfb" "${under[@]}" "$bin/kv_page_gallery" "$folder"
    xvfb-run -a -s "$xvfb" "${under[@]}" "$bin/kv_page_shots" "$folder"
    xvfb-run -a -s "$xvfb" "${under[@]}" "$bin/kv_window_shots" "$folder"
    xvfb-run -a -s "$xvfb" "${under[@]}" "$bin/kv_widget_gallery" "$folder"
    KV_SCREENSHOTS="$folder" xvfb-run -a -s "$xvfb" "${under[@]}" "$bin/pages_tests" \
      --gtest_filter=CutImagePages.TheScanSaveAndCompletedPagesSayTheDeviceEndsBeforeItsVolume
    if [ "$walk" = walk ]; then
      KV_SCREENSHOTS="$folder" xvfb-run -a -s "$xvfb" "${under[@]}" "$bin/pages_tests" --gtest_filter=WizardWalk.ByMouse
    fi
  ) >"$home/run.log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    echo "screenshots: the $name run failed (status $status):" >&2
    tail -n 30 "$home/run.log" >&2
  fi
  rm -rf "$home"
  return "$status"
}

failed=0
run wm-scale1 1 en_US.UTF-8 2400x1800x24 wm walk || failed=1
run wm-scale2 2 en_US.UTF-8 2400x1800x24 wm || failed=1
run wm-de 1 de_DE.UTF-8 2400x1800x24 wm walk || failed=1
run scale1 1 en_US.UTF-8 2400x1800x24 bare walk || failed=1
run scale2 2 en_US.UTF-8 2400x1800x24 bare || failed=1
run de 1 de_DE.UTF-8 2400x1800x24 bare walk || failed=1

# check_files NAME FILE...: says which of the files the run NAME did not write (or wrote
# empty); sets missing=1 when one is.
missing=0
check_files() {
  local name="$1" file
  shift
  for file in "$@"; do
    if [ ! -s "$out/$name/$file" ]; then
      echo "screenshots: missing $out/$name/$file" >&2
      missing=1
    fi
  done
}
for name in wm-scale1 wm-scale2 wm-de scale1 scale2 de; do
  check_files "$name" "${expected[@]}"
done
for name in "${walked[@]}"; do
  check_files "$name" "${walk_expected[@]}"
done
find "$out" -name '*.png' | sort
if [ "$missing" -ne 0 ] || [ "$failed" -ne 0 ]; then
  exit 1
fi
