#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Kelvane needs.
# Idempotent: when everything is present it does nothing (no apt-get update).
set -euo pipefail

packages=(
  # toolchain
  g++ cmake ninja-build pkg-config git ca-certificates
  # a fast linker (CMake uses it when present: KV_LINKER)
  lld
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # fuzzing (scripts/fuzz.sh): clang with libFuzzer's runtime
  clang libclang-rt-14-dev
  # libraries
  libwxgtk3.2-dev liblua5.1-0-dev libpcre3-dev libtinyxml-dev zlib1g-dev
  libjpeg-dev libpng-dev libtiff-dev libblkid-dev libraw-dev libburn-dev libisofs-dev
  # the film check decodes films' samples
  libavcodec-dev libavutil-dev
  # SHA-256 of kvtool's manifests (libcrypto)
  libssl-dev
  # reading burned disc images back (isoinfo, xorriso -osirrox)
  xorriso genisoimage
  # GUI tests: a virtual X server, the font the widget tests measure with, and the X
  # library the text resolution (Xft.dpi) is read through
  xvfb xauth x11-utils fonts-dejavu-core libx11-dev
  # the window manager the window tests and the screenshots run under, as on every desktop
  openbox
  # the desktop's opener (xdg-open) of the save folder, the help page and the About links
  xdg-utils
  # tools that make test data, and reference tools tests compare with
  dosfstools e2fsprogs mtools fdisk util-linux ffmpeg imagemagick libimage-exiftool-perl sleuthkit
  libjpeg-turbo-progs libtiff-tools sox zip pigz locales unicode-data python3 tzdata
  abcmidi pandoc fp-utils arj gcab ghostscript qpdf libgsf-bin unzip openjdk-17-jdk-headless
  lame id3v2 eyed3 python3-mutagen
  # NTFS volumes (mkntfs, ntfs-3g) for the file systems a save or scratch folder may lie on
  ntfs-3g
  # a slow writer or destination for the stop tests (each write made late by strace)
  strace
  # XML checks of saved settings files, and real XML files to load and save
  libxml2-utils iso-codes
  # message catalogues turned back into text (msgunfmt) for the language-file tests
  gettext
  # GTK's own message catalogues (its dialogs in German; the locale tests read them)
  libgtk-3-common
  # an icon theme whose pictures the branding tools round-trip
  adwaita-icon-theme
  # ATA and SCSI reference tools the device-operation tests compare with (sg_sat_identify,
  # sg_decode_sense, sg_inq, hdparm --Istdin)
  sg3-utils hdparm
  # the standalone Lua interpreter and compiler, which the Lua bridge tests compare with
  lua5.1
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" = 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

# Locale tests run under German as well as C, and the wizard walks (ctest -L e2e) under
# en_US.UTF-8 and de_DE.UTF-8: make sure both locales exist.
for wanted in de_DE en_US; do
  locale -a 2>/dev/null | grep -qi "^${wanted}\.utf-\?8\$" && continue
  SUDO=""
  [ "$(id -u)" = 0 ] || SUDO="sudo"
  if [ -f /etc/locale.gen ]; then
    $SUDO sed -i "s/^# *${wanted}.UTF-8 UTF-8/${wanted}.UTF-8 UTF-8/" /etc/locale.gen
    grep -q "^${wanted}.UTF-8 UTF-8" /etc/locale.gen || echo "${wanted}.UTF-8 UTF-8" | $SUDO tee -a /etc/locale.gen >/dev/null
  fi
  $SUDO locale-gen >/dev/null || true
done
