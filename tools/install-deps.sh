#!/usr/bin/env bash
# Installs every Debian package the build, the client and the tests need. Idempotent; run as root.
set -euo pipefail

packages=(
  # build
  cmake g++ ninja-build pkg-config make
  qt6-base-dev qt6-webengine-dev qt6-webengine-dev-tools qt6-webchannel-dev libqt6opengl6-dev
  libbrotli-dev libsodium-dev nlohmann-json3-dev libicu-dev libgtest-dev libx11-dev
  libxcb1-dev libxcb-xinput-dev libxcb-screensaver0-dev
  clang libclang-rt-dev
  # Windows-only sources: cross compiler, and Wine to run their tests
  g++-mingw-w64-x86-64-posix wine64
  # running on a virtual display and end-to-end tests
  xvfb xauth openbox xcompmgr x11-utils x11-apps x11-xserver-utils xdotool wmctrl imagemagick trayer
  python3 python3-websocket fonts-dejavu-core
  # audio: a private sound server with a null sink for the branding test
  pulseaudio pulseaudio-utils
  # signing test update packages with an independent implementation
  minisign
  # the default-browser hand-off of the URL opener (it honours $BROWSER)
  xdg-utils
  # the login test's HTTPS service: a test authority, trusted in the client's certificate store
  openssl libnss3-tools
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
export DEBIAN_FRONTEND=noninteractive
if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages (${missing[*]}); run as root" >&2
  exit 1
fi
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
