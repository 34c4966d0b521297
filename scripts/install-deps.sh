#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when any is missing.
#
#   scripts/install-deps.sh          everything: the build, all tests and test.sh's stages
#   scripts/install-deps.sh --demo   only what scripts/demo.sh builds and runs (krdx, krdx-sim)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/wine-env.sh
krdx_i386_probe

# krdx and krdx-sim: the driver library, the CLI, the web service and the photo encoder.
demo_packages=(cmake g++ make pkg-config libjpeg62-turbo-dev libpng-dev libcli11-dev
               nlohmann-json3-dev libcpp-httplib-dev
               python3 iso-codes)  # iso-codes: the foreign cards' nationality names, made at build time

test_packages=(libgtest-dev libgmock-dev libbenchmark-dev python3 libopenjp2-7-dev
          dpkg-dev
          libpcsclite-dev pcscd pcsc-tools python3-pyscard opensc  # the PC/SC driver and its tests
          python3-venv python3-pip  # installing the Python binding as a package
          chromium chromium-driver python3-selenium fonts-wqy-zenhei  # the service's page in a browser
          clang-14 libclang-rt-14-dev valgrind   # fuzzing and memcheck stages of test.sh
          llvm-14                               # scripts/coverage.sh: llvm-cov and llvm-profdata
          # Both Windows DLLs under Wine, and the zip that holds them
          g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine wine64 zip unzip
          wixl msitools  # the MSI (scripts/windows-msi.sh)
          mono-mcs mono-runtime default-jdk-headless libjna-java)  # the C# and Java samples
# Wine's 32-bit loader only where 32-bit programs run. Elsewhere it would install (and
# pull in the i386 architecture and its libraries) but could never start, and Debian's
# wine wrapper would then pick it for 64-bit programs too; the 32-bit DLL's stand-in
# there is a 32-bit Linux build under qemu-i386 (scripts/linux-i386-suite.sh).
if [ "$KRDX_I386_RUNS" = yes ]; then
  packages+=(wine32:i386)
else
  echo "install-deps: no wine32:i386 ($KRDX_I386_WHY); g++-multilib, lib32z1-dev and qemu-user instead" >&2
  packages+=(g++-multilib lib32z1-dev qemu-user)
fi

case "${1:-}" in
  --demo) packages=("${demo_packages[@]}") ;;
  "") packages=("${demo_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: scripts/install-deps.sh [--demo]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages: ${missing[*]} (run as root to install them)" >&2
    exit 1
  fi
  # wine32 is an i386 package: the machine must take that architecture first.
  if [[ " ${missing[*]} " == *:i386* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
  fi
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi
