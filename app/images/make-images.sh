#!/usr/bin/env bash
# Rebuilds the images in this directory from make-images.cc (needs qt6-base-dev).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
g++ -std=c++20 -O1 -fPIC -Wall -Wextra "$here/make-images.cc" -o "$tmp/make-images" \
    $(pkg-config --cflags --libs Qt6Gui)
"$tmp/make-images" "$here"
