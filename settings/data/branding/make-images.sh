#!/usr/bin/env bash
# Makes the default branding's pictures in images/ with ImageMagick: plain shapes and
# gradients in the program's colours, no text (labels are drawn by the program). The
# PNGs are committed; run this again only to change them. Output is deterministic (no
# time chunks), so an unchanged run leaves git clean.
set -euo pipefail
cd "$(dirname "$0")/images"
convert=/usr/bin/convert
[ -x "$convert" ] || convert=convert

make() {
  local out=$1; shift
  "$convert" "$@" -strip -define png:exclude-chunks=date,time "PNG8:$out"
}

# Push-button states: a rounded bar, 120 x 36.
button() {
  local out=$1 fill=$2 edge=$3
  make "$out" -size 120x36 xc:none -fill "$fill" -stroke "$edge" -strokewidth 2 -draw "roundrectangle 1,1 118,34 10,10"
}
button button-normal.png '#b572dc' '#7a3fa0'
button button-hover.png '#c894e6' '#7a3fa0'
button button-pushing.png '#8e4fb8' '#5a2a7a'
button button-disabled.png '#c8c8c8' '#9a9a9a'
button toggle-down.png '#5a2a7a' '#3a1a50'
button toggle-down-hover.png '#6e3896' '#3a1a50'

# Thumbnail strip scroll buttons and check boxes.
arrow() {
  local out=$1 fill=$2 points=$3
  make "$out" -size 16x48 xc:none -fill "$fill" -draw "polygon $points"
}
arrow scroll-left-normal.png '#7a3fa0' '13,4 3,24 13,44'
arrow scroll-left-hover.png '#b572dc' '13,4 3,24 13,44'
arrow scroll-left-disabled.png '#c8c8c8' '13,4 3,24 13,44'
arrow scroll-right-normal.png '#7a3fa0' '3,4 13,24 3,44'
arrow scroll-right-hover.png '#b572dc' '3,4 13,24 3,44'
arrow scroll-right-disabled.png '#c8c8c8' '3,4 13,24 3,44'
box() {
  local out=$1 edge=$2 mark=$3
  make "$out" -size 16x16 xc:white -fill none -stroke "$edge" -strokewidth 2 -draw "rectangle 1,1 14,14" \
    ${mark:+-fill "$mark" -stroke none -draw "rectangle 5,5 10,10"}
}
box check-unchecked.png '#7a3fa0' ''
box check-checked.png '#7a3fa0' '#7a3fa0'
box check-hover-unchecked.png '#b572dc' ''
box check-hover-checked.png '#b572dc' '#b572dc'

# Pictures of windows and pages.
make logo.png -size 200x60 gradient:'#b572dc-#5a2a7a'
make splash.png -size 400x300 gradient:'#f4ecf9-#b572dc'
make step.png -size 64x64 xc:none -fill '#b572dc' -draw "circle 32,32 32,4"
make about-icon.png -size 48x48 xc:none -fill '#7a3fa0' -draw "roundrectangle 2,2 45,45 8,8"
make page-image.png -size 96x96 gradient:'#ffffff-#b572dc'
make list-footer.png -size 240x8 gradient:'#b572dc-#ffffff' -rotate 90 -resize 240x8!
make burn-image.png -size 64x64 xc:none -fill '#d0d0d0' -stroke '#808080' -draw "circle 32,32 32,2" \
  -fill white -draw "circle 32,32 32,26"

# Symbols of the file categories and the destination, 32 x 32.
symbol() { make "$1" -size 32x32 xc:none -fill "$2" -draw "roundrectangle 2,2 29,29 6,6"; }
symbol symbol-image.png '#3f8fd2'
symbol symbol-video.png '#d2573f'
symbol symbol-music.png '#3fd27a'
symbol symbol-other.png '#a0a0a0'
symbol symbol-destination.png '#d2b13f'

# Device icons, 32 x 32.
make device-disk.png -size 32x32 xc:none -fill '#707070' -draw "rectangle 3,8 28,24"
make device-removable.png -size 32x32 xc:none -fill '#3f8fd2' -draw "rectangle 8,3 23,28"
make device-optical.png -size 32x32 xc:none -fill '#c0c0c0' -stroke '#606060' -draw "circle 16,16 16,2"
make device-image.png -size 32x32 xc:none -fill '#d2b13f' -draw "polygon 6,2 20,2 26,8 26,29 6,29"

# Placeholders of the thumbnail and preview tables, 96 x 72.
placeholder() { make "$1" -size 96x72 xc:'#f0f0f0' -fill none -stroke "$2" -strokewidth 3 -draw "$3"; }
placeholder placeholder-failed.png '#c03030' "line 30,18 66,54 line 66,18 30,54"
placeholder placeholder-generating.png '#b572dc' "circle 48,36 48,20"
placeholder placeholder-unsupported.png '#909090' "rectangle 28,16 68,56"
