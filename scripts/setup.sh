#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the program need.
# Quick when everything is already there: it asks dpkg first and only calls apt-get for what is missing.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build ccache pkg-config
  llvm-16-dev llvm-16-tools clang-16 libclang-rt-16-dev
  # libraries
  libsdl2-dev libvulkan-dev libpng-dev libfreetype-dev libzstd-dev libmpg123-dev
  libsodium-dev libcurl4-openssl-dev libqrcodegencpp-dev libsecret-1-dev zlib1g-dev libcli11-dev
  # GPU on CI machines: lavapipe and the validation layer, shader compiler
  mesa-vulkan-drivers vulkan-validationlayers glslc spirv-tools
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev libeigen3-dev
  # reference tools the tests check against
  binutils-powerpc-linux-gnu gcc-powerpc-linux-gnu binutils-m68k-linux-gnu gcc-m68k-linux-gnu qemu-user gdb
  python3 python3-pil python3-numpy python3-scipy locales zip unzip p7zip-full zstd pngcheck mpg123 twolame lame sox xvfb xauth chromium librsvg2-bin
  zbar-tools xdotool x11-utils zenity xclip python3-psutil
  # a window manager for the fullscreen test (bare Xvfb has none to set the state)
  openbox
  # the network tests: a TURN server they start themselves, an X25519/ChaCha20 oracle, namespaces with veth pairs
  coturn python3-cryptography iproute2
  # the report tests: the code host's Markdown as it renders it
  cmark-gfm
  # the lobby tests: a WebSocket server of their own over TLS
  python3-websockets openssl
  # the update tests: kills at chosen system calls, a Secret Service of their own on a session bus
  strace gnome-keyring libsecret-tools dbus
  # the sound tests: a PulseAudio of their own with null sinks, in a private runtime folder
  pulseaudio pulseaudio-utils
  # the overlay tests read the overlays' texts off the window's pixels
  tesseract-ocr
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup: installing ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
# The tests start their own turnserver; where systemd runs, the package's service must never start.
if [ -d /run/systemd/system ] && [[ " ${missing[*]} " == *" coturn "* ]]; then
  $sudo systemctl mask coturn.service
fi
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
