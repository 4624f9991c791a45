#!/usr/bin/env bash
# Makes the default branding's pictures in images/ with ImageMagick, from shapes drawn here,
# text and symbols in the DejaVu fonts (fonts-dejavu-core) and icons of the Adwaita icon
# theme (adwaita-icon-theme, CC-BY-SA 3.0 or LGPL 3; see README). The PNGs are committed;
# run this again only to change them. Output is deterministic (no time chunks, fixed fonts
# and sources), so an unchanged run leaves git clean.
#
# Sizes are bound to branding.txt: a button picture must fit the box the branding and the
# layout give it (UI/Config/ButtonBar/ButtonLabelWidth for the top bar's pictures, the
# Completed page's area widths for its three tiles); the page layout test checks both.
set -euo pipefail
cd "$(dirname "$0")/images"
convert=/usr/bin/convert
[ -x "$convert" ] || convert=convert
fonts=/usr/share/fonts/truetype/dejavu
sans="$fonts/DejaVuSans.ttf"
bold="$fonts/DejaVuSans-Bold.ttf"
adwaita=/usr/share/icons/Adwaita
for need in "$sans" "$bold" "$adwaita/48x48/places/folder.png"; do
  [ -e "$need" ] || { echo "make-images: $need is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done
rm -f ./*.png

# The palette (the branding's colours, 0x00BBGGRR there).
accent='#7a3fa0'     # buttons, selected states
accentHover='#9457bd'
accentDark='#5a2a7a'
light='#f4ecf9'
lighter='#faf6fd'
edge='#b28bcf'
grey='#c8c4cc'
greyDark='#8c8890'

make() {
  local out=$1; shift
  "$convert" "$@" -strip -define png:exclude-chunks=date,time "PNG32:$out"
}

# makeOpaque OUT ARGS...: a picture without transparency, as an 8-bit palette PNG.
makeOpaque() {
  local out=$1; shift
  "$convert" "$@" -strip -define png:exclude-chunks=date,time +dither -colors 128 "PNG8:$out"
}

# icon NAME SIZE: the Adwaita icon's path at the nearest size it ships (PNG).
icon() {
  local name=$1 size=$2 found
  for dir in "${size}x${size}" 48x48 512x512; do
    found=$(find "$adwaita/$dir" -name "$name.png" -not -name '*symbolic*' 2>/dev/null | sort | head -n 1)
    if [ -n "$found" ]; then
      echo "$found"
      return
    fi
  done
  echo "make-images: no Adwaita icon $name" >&2
  exit 1
}

# adwaita OUT NAME SIZE: the icon at SIZE x SIZE.
adwaita() { make "$1" "$(icon "$2" "$3")" -filter Lanczos -resize "$3x$3" -background none -gravity center -extent "$3x$3"; }

# greyed IN OUT: the disabled form of a picture (grey, faded).
greyed() { make "$2" "$1" -colorspace Gray -channel A -evaluate multiply 0.55 +channel -colorspace sRGB; }

# ---- Round icon buttons of the top bar: a symbol in a circle, 40 x 40 -------------------
# state fills: normal, hover, pushing, disabled.
roundButton() {
  local base=$1 glyphFont=$2 glyph=$3 size=$4
  local state fill
  for state in normal hover pushing disabled; do
    case $state in
      normal) fill=$accent ;; hover) fill=$accentHover ;; pushing) fill=$accentDark ;; disabled) fill=$grey ;;
    esac
    make "$base-$state.png" -size 40x40 xc:none -fill "$fill" -stroke white -strokewidth 2 -draw "circle 20,20 20,2" \
      -stroke none -fill white -font "$glyphFont" -pointsize "$size" -gravity center -annotate +0+0 "$glyph"
  done
}
roundButton top-options "$sans" '⚙' 24
roundButton top-about "$bold" 'i' 22
roundButton top-help "$bold" '?' 22

# ---- Navigation buttons of the footer: an arrow inside a white rounded button, 48 x 36 -----
navButton() {
  local base=$1 points=$2 state fill arrow border
  for state in normal hover pushing disabled; do
    case $state in
      normal) fill=white arrow=$accent border=$accentDark ;;
      hover) fill=$light arrow=$accentHover border=$accentDark ;;
      pushing) fill='#e2cdef' arrow=$accentDark border=$accentDark ;;
      disabled) fill='#d9d4dd' arrow='#a8a2ad' border='#a8a2ad' ;;
    esac
    make "$base-$state.png" -size 48x36 xc:none -fill "$fill" -stroke "$border" -strokewidth 2 \
      -draw "roundrectangle 1,1 46,34 9,9" -stroke none -fill "$arrow" -draw "polygon $points"
  done
}
navButton nav-previous '29,8 15,18 29,28'
navButton nav-next '19,8 33,18 19,28'

# ---- Text buttons (the label is drawn in by the program): a rounded bar, 140 x 34 ---------
textButton() {
  local out=$1 fill=$2 border=$3 shine=$4
  make "$out" -size 140x34 xc:none -fill "$fill" -stroke "$border" -strokewidth 2 -draw "roundrectangle 1,1 138,32 9,9" \
    -stroke none -fill "$shine" -draw "roundrectangle 4,4 135,15 6,6"
}
textButton button-normal.png "$accent" "$accentDark" '#8a52b0'
textButton button-hover.png "$accentHover" "$accentDark" '#a46cc8'
textButton button-pushing.png "$accentDark" '#3e1a56' "$accentDark"
textButton button-disabled.png '#dcd8e0' "$greyDark" '#e6e2ea'

# ---- Icon tiles (the caption is a label below): a rounded tile with a picture --------------
# tile BASE SYMBOL W H: BASE-normal, -hover, -pushing, -disabled from the symbol picture.
tile() {
  local base=$1 symbol=$2 w=$3 h=$4
  local r=$((w - 2)) b=$((h - 2))
  local state fill border
  for state in normal hover pushing; do
    case $state in
      normal) fill=white border=$edge ;; hover) fill=$light border=$accent ;; pushing) fill='#e2cdef' border=$accentDark ;;
    esac
    make "$base-$state.png" -size "${w}x${h}" xc:none -fill "$fill" -stroke "$border" -strokewidth 2 \
      -draw "roundrectangle 1,1 $r,$b 10,10" "$symbol" -gravity center -compose Over -composite
  done
  greyed "$base-normal.png" "${base%-up}-disabled.png"
}
# toggleTile BASE SYMBOL: the seven states of a category toggle, 96 x 72. Down is a filled
# tile in the accent colour with a check mark, so that a chosen category stands out.
toggleTile() {
  local base=$1 symbol=$2
  tile "$base-up" "$symbol" 96 72
  local state fill
  for state in normal hover pushing; do
    case $state in
      normal) fill=$accent ;; hover) fill=$accentHover ;; pushing) fill=$accentDark ;;
    esac
    make "$base-down-$state.png" -size 96x72 xc:none -fill "$fill" -stroke "$accentDark" -strokewidth 2 \
      -draw "roundrectangle 1,1 94,70 10,10" \
      \( -size 56x56 xc:none -fill white -draw "roundrectangle 0,0 55,55 10,10" \) -gravity center -composite \
      "$symbol" -gravity center -composite \
      -gravity northeast -fill white -stroke none -draw "circle 84,12 84,3" \
      -fill "$accent" -font "$bold" -pointsize 13 -annotate +5+2 '✓'
  done
}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for name in image-x-generic video-x-generic audio-x-generic text-x-generic folder media-optical \
  drive-harddisk drive-removable-media media-flash document-open document-save; do
  adwaita "$tmp/$name-48.png" "$name" 48
  adwaita "$tmp/$name-32.png" "$name" 32
done
# Restart: a round arrow (DejaVu's U+21BB) in the accent colour.
make "$tmp/restart-48.png" -size 48x48 xc:none -fill "$accent" -font "$bold" -pointsize 44 -gravity center \
  -annotate +0+2 '↻'

toggleTile toggle-image "$tmp/image-x-generic-48.png"
toggleTile toggle-video "$tmp/video-x-generic-48.png"
toggleTile toggle-music "$tmp/audio-x-generic-48.png"
toggleTile toggle-other "$tmp/text-x-generic-48.png"
tile tile-open-folder "$tmp/folder-48.png" 96 72
tile tile-restart "$tmp/restart-48.png" 96 72
tile tile-burn "$tmp/media-optical-48.png" 96 72
tile tile-open-image "$tmp/document-open-48.png" 72 60
tile tile-save-image "$tmp/document-save-48.png" 72 60
tile tile-destination "$tmp/folder-48.png" 72 60
# The About window's Close, the device image dialog's Cancel and the burn window's Start and
# Cancel: a symbol tile, the caption below.
make "$tmp/close-32.png" -size 32x32 xc:none -stroke "$accent" -strokewidth 5 -draw "line 7,7 25,25 line 25,7 7,25"
make "$tmp/start-32.png" -size 32x32 xc:none -fill "$accent" -draw "polygon 9,5 27,16 9,27"
tile tile-close "$tmp/close-32.png" 56 44
tile tile-start "$tmp/start-32.png" 56 44

# ---- The thumbnail strip's scroll buttons and check boxes --------------------------------
arrow() {
  local out=$1 fill=$2 points=$3
  make "$out" -size 20x48 xc:none -fill "$fill" -stroke none -draw "roundrectangle 0,0 19,47 6,6" \
    -fill white -draw "polygon $points"
}
arrow scroll-left-normal.png "$accent" '14,12 5,24 14,36'
arrow scroll-left-hover.png "$accentHover" '14,12 5,24 14,36'
arrow scroll-left-disabled.png "$grey" '14,12 5,24 14,36'
arrow scroll-right-normal.png "$accent" '6,12 15,24 6,36'
arrow scroll-right-hover.png "$accentHover" '6,12 15,24 6,36'
arrow scroll-right-disabled.png "$grey" '6,12 15,24 6,36'
box() {
  local out=$1 edge=$2 fill=$3 mark=$4
  make "$out" -size 18x18 xc:none -fill "$fill" -stroke "$edge" -strokewidth 2 -draw "roundrectangle 1,1 16,16 3,3" \
    ${mark:+-fill none -stroke "$mark" -strokewidth 2.5 -draw "polyline 4,9 7.5,12.5 14,5"}
}
box check-unchecked.png "$accent" white ''
box check-checked.png "$accent" "$accent" white
box check-hover-unchecked.png "$accentHover" "$light" ''
box check-hover-checked.png "$accentHover" "$accentHover" white

# ---- The program's mark: a memory card with a photo on it ---------------------------------
# mark OUT SIZE: drawn at 256 and scaled down.
mark() {
  make "$1" -size 256x256 xc:none \
    -fill "$accentDark" -draw "polygon 40,16 180,16 216,52 216,240 40,240" \
    -fill "$accent" -draw "polygon 48,24 176,24 208,56 208,232 48,232" \
    -fill '#f0c040' -draw "rectangle 70,32 84,66 rectangle 94,32 108,66 rectangle 118,32 132,66 rectangle 142,32 156,66" \
    -fill white -draw "roundrectangle 66,96 230,216 8,8" \
    -fill '#8fc8f0' -draw "rectangle 76,106 220,206" \
    -fill '#f8d048' -draw "circle 190,132 190,120" \
    -fill '#4a9a50' -draw "polygon 76,206 120,150 150,184 172,162 220,206" \
    -filter Lanczos -resize "$2x$2"
}
mark "$tmp/mark-256.png" 256
mark about-icon.png 48
mark device-page.png 96

# Logo of the welcome page: the mark above the program's name, 200 x 200.
make logo.png -size 200x200 xc:none \( "$tmp/mark-256.png" -filter Lanczos -resize 150x150 \) -gravity north -geometry +0+2 \
  -composite \
  -fill "$accentDark" -font "$bold" -pointsize 30 -gravity south -annotate +0+6 'Kelvane'
# Logo of the About window: the mark beside the name, 200 x 60.
make about-logo.png -size 200x60 xc:none \( "$tmp/mark-256.png" -filter Lanczos -resize 56x56 \) -gravity west -geometry +2+0 \
  -composite -fill "$accentDark" -font "$bold" -pointsize 28 -gravity west -annotate +66+0 'Kelvane'
# Splash: the mark and the name, 400 x 300. The program draws the subtitle (what it does, in
# the user's language) below the name (UI/Config/Splash/SubtitleTop).
# (Opaque, so a palette picture: it stays below 8 KiB, the size from which the program's
# allocator maps every block of its own, and the branding file reads fast.)
makeOpaque splash.png -size 400x300 gradient:"$lighter-#dcc3ee" -fill none -stroke "$accent" -strokewidth 4 \
  -draw "rectangle 2,2 397,297" -stroke none \
  \( "$tmp/mark-256.png" -filter Lanczos -resize 140x140 \) -gravity north -geometry +0+34 -composite \
  -fill "$accentDark" -font "$bold" -pointsize 40 -gravity north -annotate +0+180 'Kelvane'

# Step indicator: a badge in the accent colour, 88 x 56 (the step text is drawn on it, on
# one line in English and on two in German).
make step.png -size 88x56 xc:none -fill "$accent" -stroke "$accentDark" -strokewidth 2 -draw "roundrectangle 1,1 86,54 14,14" \
  -fill none -stroke '#c9a4e0' -strokewidth 1.5 -draw "roundrectangle 5,5 82,50 10,10"

# The device list's footer symbol: an information sign, 24 x 24.
make list-footer.png -size 24x24 xc:none -fill "$accent" -draw "circle 12,12 12,1" -fill white -font "$bold" \
  -pointsize 16 -gravity center -annotate +0+1 'i'
# The burn window's picture: an optical disc, 64 x 64.
adwaita burn-image.png media-optical 64

# ---- Symbols of the file categories and the destination (review page), 32 x 32 -----------
cp "$tmp/image-x-generic-32.png" symbol-image.png
cp "$tmp/video-x-generic-32.png" symbol-video.png
cp "$tmp/audio-x-generic-32.png" symbol-music.png
cp "$tmp/text-x-generic-32.png" symbol-other.png
cp "$tmp/folder-32.png" symbol-destination.png
# The catch-all entry of the brand list: the three kinds of files stacked, 22 x 22 (the
# list's rows are 26 high).
make brand-all.png -size 22x22 xc:none \( "$tmp/audio-x-generic-32.png" -resize 15x15 \) -gravity northwest -geometry +7+0 \
  -composite \( "$tmp/video-x-generic-32.png" -resize 15x15 \) -geometry +3+3 -composite \
  \( "$tmp/image-x-generic-32.png" -resize 15x15 \) -geometry +0+7 -composite

# ---- Device icons by kind, 32 x 32 ---------------------------------------------------------
cp "$tmp/drive-harddisk-32.png" device-disk.png
cp "$tmp/drive-removable-media-32.png" device-removable.png
cp "$tmp/media-flash-32.png" device-card.png
cp "$tmp/media-optical-32.png" device-optical.png
# Image file: a document with a small disk on it.
make device-image.png -size 32x32 xc:none -fill white -stroke "$greyDark" -strokewidth 1.5 \
  -draw "polygon 6,2 20,2 27,9 27,30 6,30" -fill "$light" -draw "polygon 20,2 20,9 27,9" \
  \( "$tmp/drive-harddisk-32.png" -resize 18x18 \) -gravity southwest -geometry +8+3 -composite

# ---- Placeholders of the thumbnail and preview tables, 96 x 72 ----------------------------
placeholder() {
  make "$1" -size 96x72 xc:"$lighter" -fill none -stroke "$edge" -strokewidth 1 -draw "rectangle 0,0 95,71" \
    -stroke none -fill "$2" -font "$bold" -pointsize 30 -gravity center -annotate +0+0 "$3"
}
placeholder placeholder-failed.png '#c03030' '✕'
placeholder placeholder-generating.png "$accent" '…'
placeholder placeholder-unsupported.png "$greyDark" '?'
