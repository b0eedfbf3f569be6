#!/bin/sh
# Installs the Debian packages a target needs, when run as root; otherwise prints
# the one command that would install them and fails.
set -e
firmware="cmake ninja-build gcc-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib"
host="$firmware g++ pkg-config libelf-dev libpng-dev libunicorn-dev libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev libsdl2-dev libyaml-cpp-dev sigrok-cli gdb-multiarch"
# The sanitizer build uses clang for its libFuzzer; the runtimes come with
# libclang-rt-dev.
sanitize="$host clang libclang-rt-dev"
case "$1" in
  firmware) wanted=$firmware ;;
  sanitize) wanted=$sanitize ;;
  *) wanted=$host ;;
esac
missing=""
for p in $wanted; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" = 0 ]; then
  echo "installing:$missing"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q >/dev/null
  apt-get install -y -q $missing >/dev/null
else
  echo "missing Debian packages; install them with:" >&2
  echo "  sudo apt-get install -y$missing" >&2
  exit 1
fi
