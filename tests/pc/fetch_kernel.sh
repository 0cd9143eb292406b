#!/bin/sh
# fetch_kernel.sh FLAVOUR DIR: puts one of Debian's stock kernels in DIR. Done once per build
# folder: a later run finds it there. The packages are only unpacked here, never installed.
#   amd64: DIR/vmlinux, uncompressed so that QEMU starts it at its PVH entry, skipping the
#          decompressor.
#   686:   DIR/bzImage (the 32-bit kernel has no PVH entry), its modules under DIR/lib/modules,
#          DIR/busybox, a static i386 busybox: the old PC's shell, and DIR/setcap, Debian's i386
#          setcap, linked with the i386 libcap that libcap-dev:i386 brings.
set -eu
flavour=$1
mkdir -p "$2"
dir=$(cd "$2" && pwd)
case $flavour in
    amd64) ready="$dir/vmlinux" ;;
    686) ready="$dir/setcap" ;;
    *) echo "fetch_kernel.sh: no kernel flavour $flavour" >&2; exit 2 ;;
esac
[ -s "$ready" ] && exit 0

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

fetch "linux-image-$flavour"
image=$(dpkg-deb -f linux-image-"$flavour"_*.deb Depends | sed -n 's/^\(linux-image-[^ ,]*\).*/\1/p')
[ -n "$image" ] || { echo "linux-image-$flavour names no kernel image" >&2; exit 1; }
fetch "$image"
# The 64-bit PC needs no modules: everything its tests use is built in.
members=./boot
[ "$flavour" = 686 ] && members="$members ./lib/modules"
dpkg-deb --fsys-tarfile "$image"_*.deb | tar -x $members

config=$(ls boot/config-*)
options="CONFIG_DEVPORT CONFIG_SECURITY_LOCKDOWN_LSM CONFIG_SERIAL_8250_CONSOLE CONFIG_DEVTMPFS
         CONFIG_BLK_DEV_INITRD CONFIG_KERNEL_XZ"
[ "$flavour" = amd64 ] && options="$options CONFIG_PVH CONFIG_IA32_EMULATION"
[ "$flavour" = 686 ] && options="$options CONFIG_ISA"
for option in $options; do
    grep -qx "$option=y" "$config" || { echo "$image is built without $option" >&2; exit 1; }
done

image_file=$(ls boot/vmlinuz-*)
if [ "$flavour" = amd64 ]; then
    # The compressed kernel is an xz stream inside the bzImage, after the decompressor.
    offset=$(LC_ALL=C grep -obUaP '\xfd7zXZ\x00' "$image_file" | head -n 1 | cut -d: -f1)
    [ -n "$offset" ] || { echo "$image_file holds no xz stream" >&2; exit 1; }
    tail -c +$((offset + 1)) "$image_file" | xz -dc --single-stream > vmlinux
    [ "$(head -c 4 vmlinux | od -An -tx1 | tr -d ' ')" = 7f454c46 ] ||
        { echo "$image_file does not unpack to an ELF kernel" >&2; exit 1; }
    mv vmlinux "$dir/vmlinux"
else
    mv "$image_file" "$dir/bzImage"
    rm -rf "$dir/lib"
    mkdir -p "$dir/lib"
    mv lib/modules "$dir/lib/modules"
    fetch busybox-static:i386
    dpkg-deb --fsys-tarfile busybox-static_*_i386.deb | tar -x ./bin/busybox
    mv bin/busybox "$dir/busybox"
    fetch libcap2-bin:i386
    dpkg-deb --fsys-tarfile libcap2-bin_*_i386.deb | tar -x ./sbin/setcap
    mv sbin/setcap "$dir/setcap"
fi
cd "$dir"
rm -rf "$download"
echo "$image ready in $dir"
