#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Tavel needs.
# Idempotent and non-interactive; safe to run on every build.
set -euo pipefail

PACKAGES=(
  build-essential g++ cmake ninja-build ccache pkg-config git python3
  libspdlog-dev libfmt-dev libtomlplusplus-dev libzstd-dev zlib1g-dev
  libstb-dev libpng-dev libjpeg-dev libjpeg-turbo-progs
  libvulkan-dev libvulkan-volk-dev vulkan-tools mesa-vulkan-drivers
  vulkan-validationlayers glslang-tools spirv-tools
  libxxhash-dev xxhash zstd python3-xxhash python3-zstandard
  libsdl2-dev libimgui-dev libavcodec-dev libavutil-dev
  libgtest-dev libgmock-dev libbenchmark-dev libeigen3-dev libccd-dev
  sox liblzma-dev clang libclang-rt-dev lld
  xvfb xauth util-linux
  imagemagick x11-utils xfonts-base fonts-dejavu-core
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -y -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
