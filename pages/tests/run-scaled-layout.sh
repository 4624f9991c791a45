#!/usr/bin/env bash
# The wizard at the display scale 2 against scale 1: runs the page test program's layout
# tests on two virtual X servers, first at GDK_SCALE=1 (the frame test writes its measures),
# then at GDK_SCALE=2 (the layout tests, the frame test comparing its measures with those of
# scale 1). Usage: run-scaled-layout.sh PROGRAM FOLDER [WRAPPER]; WRAPPER runs each on its X
# server (the window manager's, scripts/with-window-manager.sh).
set -euo pipefail
program=$1
folder=$2
wrapper=("${@:3}")
mkdir -p "$folder"
rm -f "$folder/scale1.txt" "$folder/scale2.txt"
screen="-screen 0 2400x1800x24 -nolisten tcp"
settings=(env NO_AT_BRIDGE=1 GDK_BACKEND=x11 GTK_THEME=Adwaita)
xvfb-run -a -s "$screen" "${wrapper[@]}" "${settings[@]}" GDK_SCALE=1 KV_LAYOUT_MEASURES="$folder/scale1.txt" \
  "$program" --gtest_filter='LayoutTest.FrameAndTextsScaleWithTheDisplay'
xvfb-run -a -s "$screen" "${wrapper[@]}" "${settings[@]}" GDK_SCALE=2 KV_LAYOUT_MEASURES="$folder/scale2.txt" \
  KV_LAYOUT_REFERENCE="$folder/scale1.txt" "$program" --gtest_filter='LayoutTest.*'
