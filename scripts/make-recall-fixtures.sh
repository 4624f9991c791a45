#!/usr/bin/env bash
# Makes small files of every format the content scan recognizes with the real tools that
# write them (ffmpeg, lame, sox, ImageMagick, exiftool, cjpeg, zip, arj, gcab, ghostscript,
# qpdf, abc2midi, pandoc, tar, gsf), into OUTDIR. The recall tests carve them back out of
# card images. A file whose tool is missing is left out and named in OUTDIR/missing.txt.
#
# usage: make-recall-fixtures.sh OUTDIR
set -uo pipefail

out=${1:?usage: make-recall-fixtures.sh OUTDIR}
mkdir -p "$out"
cd "$out" || exit 1
rm -f ./*.* missing.txt
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

missing() { echo "$1" >>missing.txt; }
have() { command -v "$1" >/dev/null 2>&1; }
# Runs a tool quietly; a failure leaves no file behind and is noted.
make() {
  local name=$1
  shift
  if ! "$@" >/dev/null 2>"$work/err" || [ ! -s "$name" ]; then
    rm -f "$name"
    missing "$name: $* failed: $(head -c 300 "$work/err")"
  fi
}

ff() { ffmpeg -nostdin -v error -y "$@"; }
video="testsrc=size=64x48:rate=10"
tone="sine=frequency=440:sample_rate=8000"

if have ffmpeg; then
  # RIFF: WAV and AVI (MJPEG, and MPEG-4 part 2 with PCM sound).
  make wav-pcm.wav ff -f lavfi -i "$tone" -t 0.4 -fflags +bitexact wav-pcm.wav
  make avi-mjpeg.avi ff -f lavfi -i "$video" -t 1 -fflags +bitexact -c:v mjpeg avi-mjpeg.avi
  make avi-mpeg4.avi ff -f lavfi -i "$video" -f lavfi -i "$tone" -t 1 -fflags +bitexact -c:v mpeg4 -c:a pcm_s16le \
    avi-mpeg4.avi
  # QuickTime family, the index before and after the media data.
  make mov-tail.mov ff -f lavfi -i "$video" -t 1 -fflags +bitexact -c:v mjpeg mov-tail.mov
  make mov-fast.mov ff -f lavfi -i "$video" -t 1 -fflags +bitexact -c:v mjpeg -movflags +faststart mov-fast.mov
  make mp4-tail.mp4 ff -f lavfi -i "$video" -f lavfi -i "$tone" -t 1 -fflags +bitexact -c:v mpeg4 -c:a aac \
    mp4-tail.mp4
  make mp4-fast.mp4 ff -f lavfi -i "$video" -t 1 -fflags +bitexact -c:v mpeg4 -movflags +faststart mp4-fast.mp4
  make m4a-aac.m4a ff -f lavfi -i "$tone" -t 0.5 -fflags +bitexact -c:a aac m4a-aac.m4a
  make 3gp-h263.3gp ff -f lavfi -i "testsrc=size=128x96:rate=10" -t 1 -fflags +bitexact -c:v h263 3gp-h263.3gp
  # MPEG program and transport streams.
  make mpg-ps.mpg ff -f lavfi -i "testsrc=size=64x48:rate=25" -f lavfi -i "$tone" -t 1 -fflags +bitexact -c:v mpeg1video -c:a mp2 \
    -f mpeg mpg-ps.mpg
  make vob-ps.vob ff -f lavfi -i "$video" -t 1 -fflags +bitexact -c:v mpeg2video -f vob vob-ps.vob
  make ts-mpeg2.ts ff -f lavfi -i "$video" -t 1 -fflags +bitexact -c:v mpeg2video -f mpegts ts-mpeg2.ts
  make m2ts-mpeg2.m2ts ff -f lavfi -i "$video" -t 1 -fflags +bitexact -c:v mpeg2video -f mpegts \
    -mpegts_m2ts_mode 1 m2ts-mpeg2.m2ts
  # Flash video and Shockwave Flash.
  make flv-spark.flv ff -f lavfi -i "$video" -t 1 -fflags +bitexact -c:v flv flv-spark.flv
  make swf-spark.swf ff -f lavfi -i "$video" -t 1 -fflags +bitexact -c:v flv swf-spark.swf
  # ASF, MXF, RealMedia.
  make wmv-wmv2.wmv ff -f lavfi -i "$video" -t 1 -fflags +bitexact -c:v wmv2 wmv-wmv2.wmv
  make wma-wmav2.wma ff -f lavfi -i "$tone" -t 0.5 -fflags +bitexact -c:a wmav2 wma-wmav2.wma
  make mxf-mpeg2.mxf ff -f lavfi -i "testsrc=size=64x48:rate=25" -t 0.4 -fflags +bitexact -c:v mpeg2video \
    mxf-mpeg2.mxf
  make rm-rv10.rm ff -f lavfi -i "$video" -t 1 -fflags +bitexact -c:v rv10 rm-rv10.rm
  make ra-144.ra ff -f lavfi -i "$tone" -t 0.5 -fflags +bitexact -c:a real_144 -f rm ra-144.ra
  # MPEG audio without a tag, as ffmpeg writes it.
  make mp3-ffmpeg.mp3 ff -f lavfi -i "$tone" -t 0.5 -fflags +bitexact -c:a libmp3lame -write_xing 0 \
    -id3v2_version 0 mp3-ffmpeg.mp3
else
  missing "ffmpeg"
fi

if have sox; then
  make aiff-sox.aiff sox -n -r 8000 -b 16 aiff-sox.aiff synth 0.3 sine 440
  make aifc-sox.aifc sox -n -r 8000 -b 16 -e signed-integer aifc-sox.aifc synth 0.3 sine 330
  make amr-nb.amr sox -n -r 8000 -c 1 -t amr-nb amr-nb.amr synth 1.5 sine 440
  make wav-sox.wav sox -n -r 11025 -b 8 wav-sox.wav synth 0.2 sine 550
else
  missing "sox"
fi

if have lame && have sox; then
  sox -n -r 22050 -b 16 "$work/tone.wav" synth 0.6 sine 440
  make mp3-lame.mp3 lame --quiet -b 32 "$work/tone.wav" mp3-lame.mp3
  make mp3-id3.mp3 lame --quiet -b 32 --tt Tone --ta Kelvane --add-id3v2 "$work/tone.wav" mp3-id3.mp3
  make mp3-vbr.mp3 lame --quiet -V 6 "$work/tone.wav" mp3-vbr.mp3
else
  missing "lame"
fi

if have convert; then
  # Reducing to a palette (GIF, -colors, -type Palette) dithers by default, which costs
  # ImageMagick 6 seconds of CPU per picture, most of it clearing a table: +dither, a plain
  # nearest-colour palette, makes the same kind of file in a tenth of a second.
  im() { local name=$1; shift; make "$name" convert "$@"; }
  im bmp-v2.bmp -size 40x30 gradient:red-blue -type TrueColor BMP2:bmp-v2.bmp
  im bmp-v3.bmp -size 40x30 gradient:red-blue -type TrueColor BMP3:bmp-v3.bmp
  im bmp-v5.bmp -size 41x29 plasma:fractal -seed 4 BMP:bmp-v5.bmp
  im bmp-pal.bmp +dither -size 48x33 plasma:fractal -seed 6 -colors 16 -type Palette BMP3:bmp-pal.bmp
  im ico-32.ico -size 32x32 gradient:white-blue ico-32.ico
  im ico-multi.ico -size 48x48 plasma:fractal -seed 7 -define icon:auto-resize=48,32,16 ico-multi.ico
  im ico-plasma16.ico +dither -seed 8 -size 32x32 plasma: -colors 16 ico-plasma16.ico
  im cur-32.cur -size 32x32 gradient:yellow-black cur-32.cur
  im gif-plasma.gif +dither -size 64x48 plasma:fractal -seed 5 gif-plasma.gif
  im gif-anim.gif +dither -size 24x24 -delay 10 xc:red xc:green xc:blue -loop 0 gif-anim.gif
  im png-gradient.png -size 64x48 gradient:green-yellow png-gradient.png
  im png-alpha.png -size 40x40 xc:none -fill red -draw "circle 20,20 20,5" png-alpha.png
  im pcx-rgb.pcx -size 33x21 plasma:fractal -seed 3 pcx-rgb.pcx
  im pcx-pal.pcx +dither -size 32x20 plasma:fractal -seed 9 -colors 16 -type Palette pcx-pal.pcx
  im tif-rgb.tif -size 48x32 gradient:blue-white tif-rgb.tif
  im tif-be.tif -size 40x30 plasma:fractal -seed 2 -endian MSB -compress lzw tif-be.tif
  im psd-8.psd -size 32x24 gradient:blue-white psd-8.psd
  im psd-16.psd -seed 10 -size 100x80 plasma: psd-16.psd
  im jpg-baseline.jpg -size 96x64 plasma:fractal -seed 11 -quality 85 jpg-baseline.jpg
  im jpg-progressive.jpg -size 96x64 plasma:fractal -seed 12 -interlace Plane -quality 80 jpg-progressive.jpg
  if have exiftool; then
    im jpg-exif.jpg -size 120x80 plasma:fractal -seed 13 -quality 85 jpg-exif.jpg
    exiftool -q -overwrite_original -Make=Kelvane -Model=Recall -DateTimeOriginal="2024:05:01 10:00:00" \
      jpg-exif.jpg || missing "exiftool on jpg-exif.jpg"
    im jpg-generic.jpg -size 80x60 plasma:fractal -seed 14 -quality 80 jpg-generic.jpg
    exiftool -q -overwrite_original "-JFIF:all=" jpg-generic.jpg || missing "exiftool on jpg-generic.jpg"
  else
    missing "exiftool"
  fi
  if have cjpeg; then
    convert -size 64x48 plasma:fractal -seed 15 "$work/c.ppm"
    make jpg-cjpeg.jpg cjpeg -quality 75 -outfile jpg-cjpeg.jpg "$work/c.ppm"
  fi
else
  missing "convert"
fi

# Documents and archives.
printf 'Notes on a recovered card.\n' >"$work/notes.txt"
for i in $(seq 1 40); do printf 'Line %d of a small text file.\n' "$i"; done >>"$work/notes.txt"
# Text that compresses poorly, so that the archives are larger than the smallest file the
# scan takes (512 bytes).
for i in $(seq 1 24); do printf '%s\n' "$(printf 'entry %d' "$i" | sha256sum | cut -c1-64)"; done >"$work/digests.txt"
if have gs; then
  cat >"$work/page.ps" <<'EOF'
%!PS
0.2 0.4 0.8 setrgbcolor 72 650 200 80 rectfill
newpath 72 600 moveto 300 600 lineto 200 500 lineto closepath stroke
showpage
EOF
  make ps-gs.ps gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=ps2write -sOutputFile=ps-gs.ps "$work/page.ps"
  make eps-gs.eps gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=eps2write -sOutputFile=eps-gs.eps "$work/page.ps"
  make pdf-gs.pdf gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=pdfwrite -sOutputFile=pdf-gs.pdf "$work/page.ps"
  if have qpdf; then
    make pdf-qpdf-linear.pdf qpdf --linearize pdf-gs.pdf pdf-qpdf-linear.pdf
    make pdf-qpdf-objstm.pdf qpdf --object-streams=generate pdf-gs.pdf pdf-qpdf-objstm.pdf
  else
    missing "qpdf"
  fi
else
  missing "gs"
fi
if have zip; then
  (cd "$work" && zip -q -X zip-deflate.zip notes.txt digests.txt page.ps 2>/dev/null) && cp "$work/zip-deflate.zip" . ||
    missing "zip"
  (cd "$work" && zip -q -X -0 zip-stored.zip notes.txt) && cp "$work/zip-stored.zip" . || missing "zip -0"
fi
if have arj; then
  (cd "$work" && arj a -y arj-notes.arj notes.txt digests.txt >/dev/null 2>&1) && cp "$work/arj-notes.arj" . || missing "arj"
fi
if have gcab; then
  (cd "$work" && gcab -c -n cab-notes.cab notes.txt >/dev/null 2>&1) && cp "$work/cab-notes.cab" . || missing "gcab"
  (cd "$work" && gcab -c -z -n cab-mszip.cab notes.txt digests.txt >/dev/null 2>&1) && cp "$work/cab-mszip.cab" . ||
    missing "gcab -z"
fi
if have tar; then
  (cd "$work" && tar --format=ustar -cf tar-notes.tar notes.txt) && cp "$work/tar-notes.tar" . || missing "tar"
fi
if have pandoc; then
  make rtf-pandoc.rtf pandoc -s "$work/notes.txt" -f markdown -t rtf -o rtf-pandoc.rtf
fi
if have abc2midi; then
  printf 'X:1\nT:Test\nM:4/4\nL:1/8\nK:C\nCDEF GABc|c2B2 A2G2|\n' >"$work/tune.abc"
  make mid-abc.mid abc2midi "$work/tune.abc" -o mid-abc.mid
fi
if have gsf; then
  (cd "$work" && gsf createole ole-notes.doc notes.txt >/dev/null 2>&1) && cp "$work/ole-notes.doc" . ||
    missing "gsf createole"
fi
true
