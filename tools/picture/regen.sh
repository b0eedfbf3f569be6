#!/bin/sh
# Rebuilds the splash picture: renders assets/pic01.png, then converts it to
# firmware/DemoApp/src/pic01.cpp. Run from anywhere; needs g++ and libpng.
set -e
root=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
png_flags=$(pkg-config --cflags --libs libpng)
g++ -std=c++20 -O2 -Wall -Wextra -Werror -I"$root/firmware/lib_VeskDev/inc" \
    "$root/tools/picture/splash_art.cpp" "$root/firmware/lib_VeskDev/src/font5x7.cpp" \
    -o "$tmp/splash_art" $png_flags
g++ -std=c++20 -O2 -Wall -Wextra -Werror "$root/tools/picture/pic2c.cpp" -o "$tmp/pic2c" $png_flags
cd "$root"
"$tmp/splash_art" assets/pic01.png
"$tmp/pic2c" assets/pic01.png firmware/DemoApp/src/pic01.cpp pic01 pic01.h
echo "wrote assets/pic01.png and firmware/DemoApp/src/pic01.cpp"
