#!/bin/sh
# fetch_kernel.sh DIR: puts Debian's stock amd64 kernel at DIR/vmlinux, uncompressed so that QEMU
# starts it at its PVH entry, skipping the decompressor. Done once per build folder: a later
# run finds it there. The package is only unpacked here, never installed.
set -eu
mkdir -p "$1"
dir=$(cd "$1" && pwd)
[ -s "$dir/vmlinux" ] && exit 0

download="$dir/download"
rm -rf "$download"
mkdir -p "$download"
cd "$download"

# A package list older than the mirror names versions it no longer has.
fetch() {
    apt-get download -q "$1" && return 0
    [ "$(id -u)" -eq 0 ] || return 1
    apt-get update -q && apt-get download -q "$1"
}

fetch linux-image-amd64
image=$(dpkg-deb -f linux-image-amd64_*.deb Depends | sed -n 's/^\(linux-image-[^ ,]*\).*/\1/p')
[ -n "$image" ] || { echo "linux-image-amd64 names no kernel image" >&2; exit 1; }
fetch "$image"
# The modules are not needed: everything the tests use is built in.
dpkg-deb --fsys-tarfile "$image"_*.deb | tar -x ./boot

config=$(ls boot/config-*)
for option in CONFIG_PVH CONFIG_DEVPORT CONFIG_IA32_EMULATION CONFIG_SECURITY_LOCKDOWN_LSM \
              CONFIG_SERIAL_8250_CONSOLE CONFIG_DEVTMPFS CONFIG_BLK_DEV_INITRD CONFIG_KERNEL_XZ; do
    grep -qx "$option=y" "$config" || { echo "$image is built without $option" >&2; exit 1; }
done

# The compressed kernel is an xz stream inside the bzImage, after the decompressor.
image_file=$(ls boot/vmlinuz-*)
offset=$(LC_ALL=C grep -obUaP '\xfd7zXZ\x00' "$image_file" | head -n 1 | cut -d: -f1)
[ -n "$offset" ] || { echo "$image_file holds no xz stream" >&2; exit 1; }
tail -c +$((offset + 1)) "$image_file" | xz -dc --single-stream > vmlinux
[ "$(head -c 4 vmlinux | od -An -tx1 | tr -d ' ')" = 7f454c46 ] ||
    { echo "$image_file does not unpack to an ELF kernel" >&2; exit 1; }

mv vmlinux "$dir/vmlinux"
cd "$dir"
rm -rf "$download"
echo "$image ready at $dir/vmlinux"
