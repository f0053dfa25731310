#!/usr/bin/env bash
# Installs every Debian package that the build and the tests need.
# Only what is missing is installed; running it again changes nothing.
set -euo pipefail

PACKAGES=(
  cmake ninja-build ccache pkg-config g++ clang
  libboost1.81-dev nlohmann-json3-dev libsqlite3-dev sqlite3
  libssl-dev libargon2-dev zlib1g-dev libzstd-dev libcurl4-openssl-dev
  libspdlog-dev libfmt-dev libgtest-dev libgmock-dev libbenchmark-dev
  libhowardhinnant-date-dev tzdata iproute2 zstd liblz4-dev
  libwebp-dev libpng-dev libjpeg62-turbo-dev libgif-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libfontconfig-dev libx11-dev libxss-dev xvfb xauth
  # TLS for the windows' https pages (the sign-in window's test loads one).
  glib-networking
  libfreetype-dev fonts-noto-mono
  # QR codes on receipts, tickets and table cards.
  libqrencode-dev
  # PDF reader of the print-file probe child (Debian 12: qpdf 11.3).
  libqpdf-dev
  # HTML reports rendered to PDF (run off screen, no display needed).
  wkhtmltopdf
  # Tests only: the PDF font map is read back against the DejaVu fonts.
  fonts-dejavu-core
  # Voice messages: capture and playback through ALSA, decoding of the
  # imported audio files.
  libasound2-dev libsndfile1-dev
  # Tests only: ffprobe reads the remote-view recordings back.
  ffmpeg
  # Screenshots of the server PC's own screen (X11).
  libxcb1-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
