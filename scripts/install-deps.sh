#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build, run and test the app.
# Idempotent: packages already present are skipped, npm ci only runs when the lockfile changed.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(
  build-essential cmake pkg-config git ca-certificates
  libgtk-3-dev libwebkit2gtk-4.1-dev libx11-dev
  nlohmann-json3-dev libcurl4-openssl-dev libspdlog-dev libsqlite3-dev
  libbrotli-dev libssl-dev libminizip-dev zlib1g-dev
  libxtst-dev libxrandr-dev libxext-dev libpng-dev libwebp-dev libtiff-dev libstb-dev
  libtesseract-dev libleptonica-dev tesseract-ocr tesseract-ocr-eng
  # Opened at run time by soname, not linked: named so they stay without the -dev packages.
  libcurl4 libtesseract5
  libatspi2.0-dev at-spi2-core
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xdotool dbus webkit2gtk-driver python3 iproute2 util-linux
  # A window manager and classic X programs on the test desktop (openbox, xmessage,
  # xprop, xwininfo); sqlite3 and openssl write benchmark and test fixtures.
  openbox x11-utils sqlite3 openssl
  # A system tray on the test X server, for the app's tray icon and menu.
  trayer
  python3-gi python3-gi-cairo gir1.2-gtk-3.0 gir1.2-atspi-2.0 x11-xserver-utils xserver-xorg-core xserver-xorg-video-dummy
  unzip poppler-utils bubblewrap
  # The sandbox's user-mode network; the sandbox tests' desktop session and ordinary work.
  slirp4netns openssh-client python3-venv python3-pip
  chromium
  nodejs npm
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# A machine with a newer Node.js from elsewhere keeps it.
if command -v node >/dev/null && command -v npm >/dev/null; then
  missing=("${missing[@]/nodejs}"); missing=("${missing[@]/npm}")
fi
filtered=()
for p in "${missing[@]}"; do [ -n "$p" ] && filtered+=("$p"); done

if [ ${#filtered[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${filtered[@]}"
fi

# Page dependencies from the committed lockfile.
cd "$here/web"
stamp="node_modules/.lock-stamp"
if [ ! -f "$stamp" ] || ! cmp -s package-lock.json "$stamp"; then
  NEXT_TELEMETRY_DISABLED=1 npm ci --no-audit --no-fund
  cp package-lock.json "$stamp"
fi
