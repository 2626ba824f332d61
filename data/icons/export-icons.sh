#!/usr/bin/env bash
# Rebuilds the hicolor PNG icons in this directory from the window icon's drawing in
# app/images/make-images.cc (needs qt6-base-dev). The outputs are committed;
# scalable/com.krv.kestrum.svg is the same drawing written by hand.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
g++ -std=c++20 -O1 -fPIC -Wall -Wextra "$here/../../app/images/make-images.cc" -o "$tmp/make-images" \
    $(pkg-config --cflags --libs Qt6Gui)
"$tmp/make-images" --app-icons "$here" com.krv.kestrum
