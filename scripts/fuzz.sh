#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and UndefinedBehaviorSanitizer,
# writes their seeds and fuzzes each for a while.
#   scripts/fuzz.sh [TARGET] [seconds]   (all targets in turn without TARGET, whose "_fuzzer"
#                                         may be left off; extra libFuzzer options in
#                                         KV_FUZZ_OPTIONS)
# Targets:
#   tiff_jpeg_fuzzer         the TIFF reader and the JPEG parser; seeds are structures that
#                            point into themselves or nest deeply, tool-made pictures and,
#                            when present, the shared corpus's TIFFs and JPEGs
#   all_formats_fuzzer       every content recognizer (verify, then size) and every
#                            identifier handler whose signature matches the input; seeds are
#                            the other targets' seeds, small files made here by ImageMagick,
#                            sox, lame, ffmpeg and zip, and small corpus files of every kind.
#                            KV_FUZZ_TYPE=NAME fuzzes one format: a content type's index or
#                            name, or a handler's name (FileTypePCX)
#   integrity_checks_fuzzer  the checks formats carry, walked from their table's rows, each
#                            with every content type and file type it covers (a JPEG decoded
#                            to its end of image, PNG and ZIP CRCs, a film's atoms, tables
#                            and samples decoded, RIFF chunks and an AVI's index, an MP3's
#                            chain of frames, a PDF's revisions, objects and compressed
#                            streams, TIFF offsets) and each row's cost, at the input's length
#                            and at half of it; seeds are the TIFF and
#                            JPEG target's and small files of each checked kind made by
#                            ImageMagick, jpegtran, zip, ffmpeg, sox, lame, Ghostscript, qpdf
#                            and exiftool (PDFs with incremental updates), and a phone-like
#                            photo whose multi-picture index names a preview
#   content_analyzer_fuzzer  the content analyzer, every recognizer at every offset, with a
#                            cancel part-way; seeds are media that once kept a scan from
#                            ending or made it quadratic, and small corpus files of every kind
#   branding_file_fuzzer     the branding file reader and writer; seeds are the default
#                            KV5.OEM, the minimal file, deep nesting and huge lengths
#   partition_table_fuzzer   the MBR/EBR analyzer and the FAT boot-sector components over
#                            small disk images; seeds are a table made by sfdisk with a chain
#                            of extended boot records, and FAT boot sectors made by mkfs.vfat
#   fat_parsers_fuzzer       every FAT sector analyzer and the MBR analyzer on every sector,
#                            then a FAT table and chain walks for each boot sector found,
#                            and the volume analyzer with its FAT scanners over the
#                            volumes those boot sectors describe; seeds are crafted volumes
#                            whose chains loop or leave the volume and small mkfs.vfat
#                            images filled by mtools
#   scsi_sense_fuzzer        SCSI sense decoding and the ATA registers a pass-through takes
#                            from it; seeds are fixed and descriptor sense as SAT layers
#                            return it, sg_decode_sense's own examples and short or
#                            overlong descriptors
#   language_file_fuzzer     language files through the XML layer and the translation parser,
#                            every string evaluated; seeds are the English texts, deep
#                            element and template nesting, and strings that refer in loops
#   image_map_fuzzer         the copy map a scan reads beside an image: its text read and
#                            written back, and the checks against an image whose size and
#                            digest the input's first nine bytes give; seeds are maps as
#                            kvtool image writes them (finished, with a digest, part-way,
#                            with an escaped source), cut, with runs that pass the end and
#                            with huge numbers
#   rtf_reader_fuzzer        the rich-text reader of the About window's agreement text;
#                            seeds are the RTF pandoc writes for the GPL of Debian's common
#                            licences and for a small styled text, deep group nesting, huge
#                            \bin and \u parameters, and a colour table past its bound
#   image_kit_fuzzer         the image kit adapter: the picture size reader, the toolkit's
#                            PNG, GIF, BMP and TIFF decoders and the JPEG decoder at a
#                            thumbnail's and a preview's scale; seeds are small pictures made
#                            by ImageMagick and cjpeg, pictures that claim huge sizes, and
#                            small corpus pictures
# Seconds default to 300. Findings land in build-fuzz/findings/<target>/; the grown corpus
# stays in build-fuzz/corpus/<target>/. KV_FUZZ_SKIP_SETUP=1 skips scripts/setup.sh;
# KV_FUZZ_JOBS sets the build's parallel jobs.
set -euo pipefail
cd "$(dirname "$0")/.."

all_targets="all_formats_fuzzer tiff_jpeg_fuzzer integrity_checks_fuzzer content_analyzer_fuzzer branding_file_fuzzer partition_table_fuzzer fat_parsers_fuzzer language_file_fuzzer scsi_sense_fuzzer rtf_reader_fuzzer image_kit_fuzzer image_map_fuzzer"
targets=$all_targets
if [ $# -gt 0 ] && ! [[ $1 =~ ^[0-9]+$ ]]; then
  targets=${1%_fuzzer}_fuzzer
  shift
fi
for t in $targets; do
  case " $all_targets " in *" $t "*) ;; *) echo "unknown fuzz target: $t (one of: $all_targets)" >&2; exit 2 ;; esac
done
seconds=${1:-300}
build=build-fuzz
[ "${KV_FUZZ_SKIP_SETUP:-0}" = 1 ] || scripts/setup.sh

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" \
  -DKV_FUZZ=ON -DKV_SANITIZE=ON -DKV_BUILD_TESTS=OFF -DKV_BUILD_BENCH=OFF >/dev/null
jobs=${KV_FUZZ_JOBS:-$(nproc)}
corpus=../shared/corpus

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
run() {
  if command -v setarch >/dev/null && setarch "$(uname -m)" -R true 2>/dev/null; then
    setarch "$(uname -m)" -R "$@"
  else
    "$@"
  fi
}

seeds_tiff_jpeg() {
  local seeds=$1
  "$build/bin/make_fuzz_seeds" "$seeds"
  # Pictures made by real encoders.
  if command -v cjpeg >/dev/null && command -v tiffcp >/dev/null && [ -x /usr/bin/convert ]; then
    local tmp
    tmp=$(mktemp -d)
    /usr/bin/convert -size 48x32 gradient:red-blue "$tmp/a.ppm"
    /usr/bin/convert -size 48x32 gradient:red-blue "$tmp/a.tif"
    cjpeg -progressive -restart 1 -outfile "$seeds/cjpeg-progressive.jpg" "$tmp/a.ppm"
    cjpeg -outfile "$seeds/cjpeg-baseline.jpg" "$tmp/a.ppm"
    tiffcp -t -w 16 -l 16 "$tmp/a.tif" "$tmp/a.tif" "$seeds/tiffcp-tiled.tif"
    rm -rf "$tmp"
  fi
  # Real camera structures from the shared corpus (small files only; never copied into the project).
  if [ -d "$corpus" ]; then
    find "$corpus/format-samples" "$corpus/camera-jpeg" -type f \
      \( -name '*.jpg' -o -name '*.tif' -o -name '*.tiff' -o -name '*.nef' -o -name '*.cr2' -o -name '*.dng' \
         -o -name '*.rw2' -o -name '*.raf' -o -name '*.mrw' \) -size -64k -exec cp -t "$seeds" {} + 2>/dev/null || true
  fi
}

seeds_all_formats() {
  local seeds=$1 tmp
  seeds_tiff_jpeg "$seeds"
  mkdir -p "$seeds/analyzer"
  "$build/bin/make_fuzz_seeds" "$seeds/analyzer" content_analyzer_fuzzer
  # The analyzer seeds start with two control bytes; here the file starts at byte 0.
  for f in "$seeds"/analyzer/*; do tail -c +3 "$f" >"$seeds/analyzer-$(basename "$f")"; done
  rm -rf "$seeds/analyzer"
  tmp=$(mktemp -d)
  if [ -x /usr/bin/convert ] || command -v convert >/dev/null; then
    for ext in gif png bmp pcx ico psd wmf tif; do
      convert -size 24x16 gradient:red-blue "$seeds/im.$ext" 2>/dev/null || true
    done
  fi
  if command -v sox >/dev/null; then
    sox -n -r 8000 -c 1 "$seeds/sox.wav" synth 0.05 sine 440 2>/dev/null || true
    sox -n -r 8000 -c 1 "$seeds/sox.aiff" synth 0.05 sine 440 2>/dev/null || true
    sox -n -r 8000 -c 1 "$seeds/sox.amr" synth 0.05 sine 440 2>/dev/null || true
    if command -v lame >/dev/null; then lame --quiet -b 32 "$seeds/sox.wav" "$seeds/lame.mp3" || true; fi
  fi
  if command -v ffmpeg >/dev/null; then
    for ext in mp4 mov avi flv asf mpg ts mxf swf rm; do
      ffmpeg -loglevel quiet -f lavfi -i testsrc=size=32x24:rate=5:duration=0.4 -y "$seeds/ffmpeg.$ext" || true
    done
    find "$seeds" -name 'ffmpeg.*' -size +60k -delete
  fi
  if command -v zip >/dev/null; then
    printf 'hello\n' >"$tmp/a.txt"
    (cd "$tmp" && zip -q "$OLDPWD/$seeds/zip.zip" a.txt) || true
  fi
  rm -rf "$tmp"
  if [ -d "$corpus/format-samples" ]; then
    find "$corpus/format-samples" -type f -size -60k -exec cp -t "$seeds" {} + 2>/dev/null || true
  fi
}

seeds_integrity_checks() {
  local seeds=$1 tmp
  seeds_tiff_jpeg "$seeds"
  tmp=$(mktemp -d)
  if [ -x /usr/bin/convert ] || command -v convert >/dev/null; then
    convert -size 32x24 plasma:fractal -seed 3 "$seeds/im.png" 2>/dev/null || true
    convert -size 32x24 plasma:fractal -seed 4 -compress none "$seeds/im.tif" 2>/dev/null || true
    convert -size 48x32 plasma:fractal -seed 5 -interlace Plane "$seeds/progressive.jpg" 2>/dev/null || true
    convert -size 48x32 plasma:fractal -seed 6 -quality 60 "$seeds/baseline.jpg" 2>/dev/null || true
  fi
  if command -v jpegtran >/dev/null && [ -f "$seeds/baseline.jpg" ]; then
    jpegtran -restart 1 -outfile "$seeds/restart.jpg" "$seeds/baseline.jpg" || true
    jpegtran -arithmetic -outfile "$seeds/arithmetic.jpg" "$seeds/baseline.jpg" || true
  fi
  if command -v zip >/dev/null; then
    printf 'hello\n' >"$tmp/a.txt"
    seq 1 400 >"$tmp/b.txt"
    (cd "$tmp" && zip -q -X "$OLDPWD/$seeds/deflated.zip" a.txt b.txt && zip -q -X -0 "$OLDPWD/$seeds/stored.zip" a.txt) || true
  fi
  if command -v ffmpeg >/dev/null; then
    for ext in mp4 mov avi; do
      ffmpeg -loglevel quiet -f lavfi -i testsrc=size=32x24:rate=5:duration=0.4 -y "$seeds/ffmpeg.$ext" || true
    done
    ffmpeg -loglevel quiet -f lavfi -i testsrc=size=32x24:rate=5:duration=0.4 -c:v mjpeg -y "$seeds/mjpeg.avi" || true
    ffmpeg -loglevel quiet -f lavfi -i testsrc=size=32x24:rate=5:duration=0.4 -c:v mjpeg -y "$seeds/mjpeg.mov" || true
    ffmpeg -loglevel quiet -f lavfi -i testsrc=size=32x24:rate=5:duration=0.4 -c:v mpeg4 -y "$seeds/mpeg4.mp4" || true
    ffmpeg -loglevel quiet -f lavfi -i testsrc=size=32x24:rate=5:duration=0.4 -pix_fmt yuv420p -c:v libx265 \
      -x265-params log-level=none -tag:v hvc1 -y "$seeds/hevc.mp4" || true
    ffmpeg -loglevel quiet -f lavfi -i testsrc=size=32x24:rate=5:duration=0.4 -movflags +faststart \
      -y "$seeds/faststart.mp4" || true
    # H.264 as a byte stream of start codes, as AVIs hold it.
    ffmpeg -loglevel quiet -f lavfi -i testsrc=size=32x24:rate=5:duration=0.4 -pix_fmt yuv420p -c:v libx264 \
      -y "$seeds/h264.avi" || true
    find "$seeds" -name 'ffmpeg.*' -size +60k -delete
  fi
  if command -v sox >/dev/null; then
    sox -n -r 8000 -c 1 "$seeds/sox.wav" synth 0.05 sine 440 2>/dev/null || true
    if command -v lame >/dev/null; then
      lame --quiet -b 32 "$seeds/sox.wav" "$seeds/cbr.mp3" || true
      lame --quiet -V 6 --tt Seed --add-id3v2 "$seeds/sox.wav" "$seeds/vbr.mp3" || true
    fi
  fi
  if command -v gs >/dev/null; then
    printf '%%!PS\n72 600 moveto 300 600 lineto stroke showpage\n' >"$tmp/page.ps"
    gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=pdfwrite -sOutputFile="$seeds/gs.pdf" "$tmp/page.ps" 2>/dev/null || true
    if command -v qpdf >/dev/null && [ -f "$seeds/gs.pdf" ]; then
      qpdf --object-streams=generate "$seeds/gs.pdf" "$seeds/streams.pdf" || true
      qpdf --linearize "$seeds/gs.pdf" "$seeds/linearized.pdf" || true
    fi
    # Edits saved as incremental updates (a second cross-reference section with /Prev).
    if command -v exiftool >/dev/null; then
      for pdf in gs streams; do
        [ -f "$seeds/$pdf.pdf" ] || continue
        cp "$seeds/$pdf.pdf" "$seeds/$pdf-updated.pdf"
        exiftool -q -overwrite_original -Title=Edited "$seeds/$pdf-updated.pdf" || true
      done
    fi
  fi
  # A phone's photo: a multi-picture index (APP2 "MPF") naming a preview behind the primary.
  if [ -f "$seeds/baseline.jpg" ] && [ -f "$seeds/progressive.jpg" ]; then
    python3 - "$seeds/baseline.jpg" "$seeds/progressive.jpg" "$seeds/multi-picture.jpg" <<'PY' || true
import struct, sys
primary, preview = open(sys.argv[1], 'rb').read(), open(sys.argv[2], 'rb').read()
at = 2
while primary[at] == 0xFF and 0xE0 <= primary[at + 1] <= 0xEF:
    at += 2 + struct.unpack('>H', primary[at + 2:at + 4])[0]
index_bytes = 8 + 2 + 3 * 12 + 4 + 32
first = len(primary) + 8 + index_bytes
index = b'MM\x00*' + struct.pack('>IH', 8, 3) + struct.pack('>HHI4s', 0xB000, 7, 4, b'0100')
index += struct.pack('>HHII', 0xB001, 4, 1, 2) + struct.pack('>HHII', 0xB002, 7, 32, 50) + struct.pack('>I', 0)
index += struct.pack('>IIIHH', 0x20030000, first, 0, 0, 0)
index += struct.pack('>IIIHH', 0x00010001, len(preview), first - (at + 8), 0, 0)
segment = b'\xff\xe2' + struct.pack('>H', 6 + index_bytes) + b'MPF\x00' + index
open(sys.argv[3], 'wb').write(primary[:at] + segment + primary[at:] + preview)
PY
  fi
  rm -rf "$tmp"
}

seeds_content_analyzer() {
  local seeds=$1
  "$build/bin/make_fuzz_seeds" "$seeds" content_analyzer_fuzzer
  # Small files of every kind from the shared corpus, behind the fuzzer's two control
  # bytes (overlapping mode, an early cancel).
  if [ -d "$corpus/format-samples" ]; then
    find "$corpus/format-samples" -type f -size -60k -print0 | while IFS= read -r -d '' f; do
      { printf '\0\0'; cat "$f"; } >"$seeds/corpus-$(basename "$f")"
    done
  fi
}

seeds_branding_file() {
  local seeds=$1
  "$build/bin/make_branding_seeds" "$seeds"
  cp "$build/bin/KV5.OEM" "$seeds/default.oem"
}

seeds_partition_table() {
  local seeds=$1
  truncate -s 64K "$seeds/sfdisk-chain.img"
  printf 'label: dos\nstart=2, size=10, type=6\nstart=20, type=5\nstart=22, size=10, type=e\nstart=40, size=10, type=c\n' |
    sfdisk -q "$seeds/sfdisk-chain.img"
  for fat in 12 16 32; do
    truncate -s 40M "$seeds/fat$fat.full"
    mkfs.vfat -F "$fat" "$seeds/fat$fat.full" >/dev/null
    head -c 4096 "$seeds/fat$fat.full" >"$seeds/fat$fat.img"
    rm "$seeds/fat$fat.full"
  done
}

seeds_fat_parsers() {
  local seeds=$1 tmp
  # Crafted volumes: chains that loop or leave the volume, a deleted file, long names, a
  # partition table, a first FAT destroyed.
  "$build/bin/make_fuzz_seeds" "$seeds" fat_parsers_fuzzer
  # Small mkfs.vfat images with a few files and a folder, cut after their tables and first
  # directory sectors (FAT12 whole).
  tmp=$(mktemp -d)
  printf 'seed\n' >"$tmp/short.txt"
  head -c 3000 /dev/zero | tr '\0' 'k' >"$tmp/long name.txt"
  for fat in 12 16; do
    truncate -s "$([ $fat = 12 ] && echo 256K || echo 4M)" "$tmp/fat$fat.full"
    mkfs.vfat -F "$fat" -s 1 "$tmp/fat$fat.full" >/dev/null
    if command -v mcopy >/dev/null; then
      MTOOLS_SKIP_CHECK=1 mmd -i "$tmp/fat$fat.full" ::/folder
      MTOOLS_SKIP_CHECK=1 mcopy -i "$tmp/fat$fat.full" "$tmp/short.txt" "$tmp/long name.txt" ::/folder/
      MTOOLS_SKIP_CHECK=1 mcopy -i "$tmp/fat$fat.full" "$tmp/long name.txt" ::/
      MTOOLS_SKIP_CHECK=1 mdel -i "$tmp/fat$fat.full" "::/folder/short.txt"
    fi
    head -c 65536 "$tmp/fat$fat.full" >"$seeds/fat$fat.img"
  done
  rm -rf "$tmp"
}

seeds_language_file() {
  local seeds=$1 head
  cp settings/data/lng/en.lng "$seeds/en.lng"
  cp settings/data/lng/de.lng "$seeds/de.lng"
  head='<Translation ISOLanguageID="en" ISOCountryID="" EnglishLanguageName="E" EnglishCountryName="" LocalLanguageName="E" LocalCountryName="" WindowsLocaleID="0x409">'
  printf '%s<Strings><String ID="A" Value="$[B]"/><String ID="B" Value="$[A]"/><String ID="S" Value="${return expand(\x27S\x27)}"/><String ID="W" Value="${while true do end}"/></Strings></Translation>' "$head" >"$seeds/loops.lng"
  { printf '%s<Strings><String ID="N" Value="' "$head"; for _ in $(seq 70); do printf '$('; done; printf 'x'; for _ in $(seq 70); do printf ')'; done; printf '"/></Strings></Translation>'; } >"$seeds/template-nesting.lng"
  { printf '%s<Strings>' "$head"; for _ in $(seq 300); do printf '<a>'; done; for _ in $(seq 300); do printf '</a>'; done; printf '</Strings></Translation>'; } >"$seeds/element-nesting.lng"
  # Pattern functions whose backtracking the instruction limit must reach, and an element
  # with more attributes than the reader takes.
  printf '%s<Strings><String ID="P" Value="${return string.find(string.rep(\x27a\x27, 5000), \x27.-.-.-.-.-.-.-.-b\x27)}"/><String ID="G" Value="${return (string.gsub(\x27x = 1\x27, \x27(%%w+) = (%%d)\x27, \x27%%2%%1\x27))}"/><String ID="M" Value="${for w in string.gmatch(\x27a b\x27, \x27%%a\x27) do end return (\x27ab\x27):match(\x27()b\x27)}"/></Strings></Translation>' "$head" >"$seeds/patterns.lng"
  { printf '%s<Strings><String ID="A"' "$head"; for i in $(seq 1100); do printf ' a%d="v"' "$i"; done; printf ' Value="x"/></Strings></Translation>'; } >"$seeds/attributes.lng"
}

seeds_scsi_sense() {
  local seeds=$1 i=0 hex
  for hex in \
    "70 00 05 00 00 00 00 0a 00 00 00 00 24 00 00 00 00 00" \
    "71 00 03 00 00 00 00 0a 00 00 00 00 11 00 00 80 12 34 01 02" \
    "72 01 00 1d 00 00 00 0e 09 0c 01 00 00 01 02 03 04 05 06 07 40 50" \
    "72 0b 00 00 00 00 00 0e 09 0c 00 04 00 01 00 02 00 03 00 04 e0 51" \
    "72 05 24 00 00 00 00 16 02 06 00 00 80 12 34 00 09 0c 01 00 12 34 56 78 9a bc de f0 40 50" \
    "72 00 00 00 00 00 00 06 02 30 00 00 00 00" \
    "72 00 00 00 00 00 00 12 0a 02 ff ff 09 0c 00 00 00 01 00 02 00 03 00 04 40 50" \
    "73 02 00 00 00 00 00 04 02 02 80 ff" \
    "7f 00 05 00"; do
    # shellcheck disable=SC2086
    printf "$(printf '\\x%s' $hex)" >"$seeds/sense-$i.bin"
    i=$((i + 1))
  done
}

seeds_rtf_reader() {
  local seeds=$1 i
  if command -v pandoc >/dev/null; then
    if [ -r /usr/share/common-licenses/GPL-3 ]; then
      { echo "**GNU GENERAL PUBLIC LICENSE**"; tail -n +2 /usr/share/common-licenses/GPL-3 | sed 's/^[ \t]*//'; } |
        pandoc -s -f markdown -t rtf >"$seeds/pandoc-gpl.rtf"
    fi
    printf '# Title\n\n*italic* **bold** [link](https://example.org) caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x98\x80\n\n    code\n' |
      pandoc -s -f markdown -t rtf >"$seeds/pandoc-styles.rtf"
  fi
  printf '{\\rtf1{\\colortbl;\\red255\\green0\\blue0;}\\cf1\\b red\\plain\\uc2\\u233XY\\'"'"'e9\\bin3 {}x\\par}' >"$seeds/styles.rtf"
  { printf '{\\rtf1 '; for i in $(seq 300); do printf '{\\b x'; done; for i in $(seq 300); do printf '}'; done; printf '}'; } >"$seeds/nesting.rtf"
  printf '{\\rtf1 a\\bin2147483647 {}\\u-99999999999? \\uc99999 \\u55357?}' >"$seeds/parameters.rtf"
  { printf '{\\rtf1{\\colortbl;'; for i in $(seq 300); do printf '\\red%d\\green0\\blue0;' $((i % 256)); done; printf '}\\cf299 x}'; } >"$seeds/colours.rtf"
}

seeds_image_map() {
  local seeds=$1 head digest
  # Nine bytes first: the image's size (little endian) and how it is taken (1 partial, 2 its
  # digest matches, 4 its size fits the map).
  head='Kelvane image map 1\nsource /dev/sdb\nblock-size 512\nblock-count 2049\n'
  digest='image-digest 5f0c2b3c1e0f4d5a6b7c8d9e0f1a2b3c4d5e6f708192a3b4c5d6e7f8091a2b3c\n'
  printf '\0\0\0\0\0\0\0\0\6'"$head$digest"'copied 0 1000\nunreadable 1000 1\ncopied 1001 1047\nunreadable 2048 1\n' >"$seeds/finished.map"
  printf '\0\x02\x10\0\0\0\0\0\5'"$head"'copied 0 1024\nfailed 1024 512\nuntried 1536 513\n' >"$seeds/partial.map"
  printf '\0\x02\x10\0\0\0\0\0\4Kelvane image map 1\nsource d%%0Air%%25\x7f\nblock-size 4096\nblock-count 3\ncopied 0 3\n' >"$seeds/escaped.map"
  printf '\0\0\0\0\0\0\0\0\4'"$head"'copied 0 1000\nunread' >"$seeds/cut.map"
  printf '\xff\xff\xff\xff\xff\xff\xff\x7f\4Kelvane image map 1\nsource s\nblock-size 4294967295\nblock-count 18446744073709551615\ncopied 0 18446744073709551614\nunreadable 18446744073709551614 1\n' >"$seeds/huge.map"
  printf '\0\0\0\0\0\0\0\0\4'"$head"'copied 0 2048\ncopied 2048 2\n' >"$seeds/past-the-end.map"
}

seeds_image_kit() {
  local seeds=$1 tmp ext
  tmp=$(mktemp -d)
  if [ -x /usr/bin/convert ] || command -v convert >/dev/null; then
    for ext in png gif bmp tif jpg; do
      convert -size 40x30 gradient:red-blue "$seeds/im.$ext" 2>/dev/null || true
    done
    convert -size 40x30 gradient:red-blue -interlace PNG "$seeds/interlaced.png" 2>/dev/null || true
    convert -size 40x30 gradient:red-blue -compress lzw "$seeds/lzw.tif" 2>/dev/null || true
    convert -size 40x30 gradient:red-blue "$tmp/a.ppm" 2>/dev/null || true
  fi
  if command -v cjpeg >/dev/null && [ -f "$tmp/a.ppm" ]; then
    cjpeg -progressive -outfile "$seeds/cjpeg-progressive.jpg" "$tmp/a.ppm"
    cjpeg -grayscale -outfile "$seeds/cjpeg-gray.jpg" "$tmp/a.ppm"
  fi
  rm -rf "$tmp"
  # Headers that claim pictures far beyond any memory budget.
  printf '\x89PNG\r\n\x1a\n\0\0\0\rIHDR\x7f\xff\xff\xff\x7f\xff\xff\xff\x08\x02\0\0\0' >"$seeds/huge.png"
  printf 'GIF89a\xff\xff\xff\xff\0\0\0' >"$seeds/huge.gif"
  printf 'BM\0\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0\xff\xff\xff\x7f\xff\xff\xff\x7f\x01\0\x18\0' >"$seeds/huge.bmp"
  if [ -d "$corpus" ]; then
    find "$corpus/format-samples" "$corpus/camera-jpeg" -type f \
      \( -iname '*.jpg' -o -iname '*.png' -o -iname '*.gif' -o -iname '*.bmp' -o -iname '*.tif' \) -size -64k \
      -exec cp -t "$seeds" {} + 2>/dev/null || true
  fi
}

for target in $targets; do
  case $target in
    all_formats_fuzzer) extra=(make_fuzz_seeds); max_len=65536 ;;
    tiff_jpeg_fuzzer) extra=(make_fuzz_seeds); max_len=65536 ;;
    integrity_checks_fuzzer) extra=(make_fuzz_seeds); max_len=65536 ;;
    content_analyzer_fuzzer) extra=(make_fuzz_seeds); max_len=65536 ;;
    branding_file_fuzzer) extra=(make_branding_seeds branding_file); max_len=262144 ;;
    partition_table_fuzzer) extra=(); max_len=65536 ;;
    fat_parsers_fuzzer) extra=(make_fuzz_seeds); max_len=65536 ;;
    language_file_fuzzer) extra=(); max_len=65536 ;;
    scsi_sense_fuzzer) extra=(); max_len=512 ;;
    rtf_reader_fuzzer) extra=(); max_len=65536 ;;
    image_kit_fuzzer) extra=(); max_len=65536 ;;
    image_map_fuzzer) extra=(); max_len=65536 ;;
  esac
  cmake --build "$build" -j"$jobs" --target "$target" "${extra[@]}"
  seeds="$build/seeds/$target"
  corpusDir="$build/corpus/$target"
  findings="$build/findings/$target"
  rm -rf "$seeds"
  mkdir -p "$seeds" "$corpusDir" "$findings"
  case $target in
    all_formats_fuzzer) seeds_all_formats "$seeds" ;;
    tiff_jpeg_fuzzer) seeds_tiff_jpeg "$seeds" ;;
    integrity_checks_fuzzer) seeds_integrity_checks "$seeds" ;;
    content_analyzer_fuzzer) seeds_content_analyzer "$seeds" ;;
    branding_file_fuzzer) seeds_branding_file "$seeds" ;;
    partition_table_fuzzer) seeds_partition_table "$seeds" ;;
    fat_parsers_fuzzer) seeds_fat_parsers "$seeds" ;;
    language_file_fuzzer) seeds_language_file "$seeds" ;;
    scsi_sense_fuzzer) seeds_scsi_sense "$seeds" ;;
    rtf_reader_fuzzer) seeds_rtf_reader "$seeds" ;;
    image_kit_fuzzer) seeds_image_kit "$seeds" ;;
    image_map_fuzzer) seeds_image_map "$seeds" ;;
  esac
  # shellcheck disable=SC2086
  run "$build/bin/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$max_len" \
    -artifact_prefix="$findings/" ${KV_FUZZ_OPTIONS:-} "$corpusDir" "$seeds"
done
