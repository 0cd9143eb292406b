#!/bin/sh
# Makes the Debian packages of a build, as a developer would with
# `cpack -G DEB`, into a folder of their own.
# Usage: build_packages.sh CPACK BUILD_DIR PACKAGE_DIR
set -eu
cpack=$1
build=$2
packages=$3
rm -rf "$packages"
mkdir -p "$packages"
"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$packages"
