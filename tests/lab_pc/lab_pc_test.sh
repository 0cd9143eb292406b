#!/bin/sh
# The i386 package installed as on a lab PC, on the old PC itself: QEMU's isapc machine (ISA
# only, no PCI, no ACPI) with a Pentium II and 96 MB boots Debian's 686 kernel and a Debian 12
# i386 system from a disk. lab_pc_guest.sh runs there as the system's first process, installs
# the package with dpkg, checks what it set up and what a pupil gets, removes and purges it, and
# reports each check on the PC's second serial port.
#
# The Debian system is made once with mmdebstrap from the mirror this machine's apt uses, and
# kept in WORK_DIR: a later run only copies its disk image.
#
# Usage: lab_pc_test.sh KERNEL_DIR PACKAGE GUEST_SCRIPT WORK_DIR
# KERNEL_DIR: what tests/pc/fetch_kernel.sh 686 put there, for the PC suite's isapc too.
set -eu
kernel=$1
package=$2
guest_script=$3
work=$4
skipped=77

# mmdebstrap and mke2fs keep the system's owners and modes only when run by root.
[ "$(id -u)" -eq 0 ] || { echo "SKIP: making the lab PC's Debian system needs root"; exit $skipped; }
[ -f "$package" ] || { echo "FAIL: no package $package"; exit 1; }
mkdir -p "$work"
work=$(cd "$work" && pwd)
started=$(date +%s)
elapsed() { echo "$(($(date +%s) - started)) s"; }

[ -f "$kernel/bzImage" ] || { echo "FAIL: no 686 kernel in $kernel"; exit 1; }
kernel=$(cd "$kernel" && pwd)

# The system a lab PC needs for the package: apt and dpkg, udev, setcap, adduser. Without
# documentation, except the package's own once the system is made; with the pupils' accounts
# the PC had before the package: eleve, who joins the group, and camarade, who does not.
# The machine's own apt sources name the mirror; the system is Debian 12 whatever this one is.
mirror=$(sed -n 's/^URIs:[[:space:]]*//p' /etc/apt/sources.list.d/*.sources 2>/dev/null |
             tr ' ' '\n' | grep -v security | head -n 1)
[ -n "$mirror" ] ||
    mirror=$(awk '$1 == "deb" && $0 !~ /security/ { print ($2 ~ /^\[/ ? $3 : $2); exit }' \
                 /etc/apt/sources.list 2>/dev/null)
[ -n "$mirror" ] || { echo "FAIL: no mirror in this machine's apt sources"; exit 1; }
# The options that make it, which name its image: a changed recipe makes a new one.
# shellcheck disable=SC2016 # $1 is the hooks' own, the system's folder
set -- --variant=minbase --architectures=i386 --include=udev,libcap2-bin,adduser,passwd \
    --dpkgopt='path-exclude=/usr/share/man/*' --dpkgopt='path-exclude=/usr/share/doc/*' \
    --dpkgopt='path-exclude=/usr/share/info/*' --dpkgopt='path-exclude=/usr/share/locale/*' \
    --customize-hook='rm "$1"/etc/dpkg/dpkg.cfg.d/99mmdebstrap' \
    --customize-hook='chroot "$1" useradd --create-home eleve' \
    --customize-hook='chroot "$1" useradd --create-home camarade'
system=$work/debian12-i386-$(printf '%s\n' "$@" | cksum | cut -d ' ' -f 1).ext4
if [ ! -s "$system" ]; then
    rm -rf "$work/system-tree" "$system.new" "$work"/debian12-i386-*.ext4
    # The amd64 kernel runs i386 programs itself: no emulator to check for.
    mmdebstrap --quiet --skip=check/qemu "$@" bookworm "$work/system-tree" "deb $mirror bookworm main"
    mke2fs -q -F -t ext4 -L lab-pc -d "$work/system-tree" "$system.new" 512M
    rm -rf "$work/system-tree"
    mv "$system.new" "$system"
    echo "Debian 12 i386 made from $mirror after $(elapsed)"
fi

run=$work/run
rm -rf "$run"
mkdir -p "$run/initramfs/bin" "$run/initramfs/modules" "$run/initramfs/dev" "$run/initramfs/newroot"

# Every run starts from the system as it was made, with this build's package on it.
cp --sparse=always "$system" "$run/disk.ext4"
debugfs -w -R "write $package /root/esao3_i386.deb" "$run/disk.ext4" >/dev/null 2>&1
debugfs -w -R "write $guest_script /root/lab_pc_guest.sh" "$run/disk.ext4" >/dev/null 2>&1
for file in esao3_i386.deb lab_pc_guest.sh; do
    debugfs -R "stat /root/$file" "$run/disk.ext4" 2>/dev/null | grep -q '^Inode:' ||
        { echo "FAIL: /root/$file not written to the disk image"; exit 1; }
done

# The disk and ext4 are modules in Debian's 686 kernel: they go into the initramfs with what
# they depend on, each after its dependencies. ext4 asks the crypto API for crc32c when it
# mounts, by the algorithm's name, which no module's dependencies list.
modules=$(ls -d "$kernel"/lib/modules/*)
load_order=""
add_module() {
    case " $load_order " in *" $1 "*) return ;; esac
    for dependency in $(tr '\0' '\n' <"$(module_file "$1")" | sed -n 's/^depends=//p' | tr ',' ' '); do
        add_module "$dependency"
    done
    cp "$(module_file "$1")" "$run/initramfs/modules/$1.ko"
    load_order="$load_order $1"
}
module_file() {
    file=$(find "$modules" -name "$1.ko" | head -n 1)
    [ -n "$file" ] || { echo "FAIL: no module $1 in $modules" >&2; exit 1; }
    echo "$file"
}
# sd_mod before the controller's driver, so that the disk is there once that driver is loaded.
for module in sd_mod pata_legacy crc32c_generic ext4; do add_module "$module"; done
echo "$load_order" >"$run/initramfs/modules/order"
cp "$kernel/busybox" "$run/initramfs/bin/busybox"
cat >"$run/initramfs/init" <<'END'
#!/bin/busybox sh
# Loads the disk's drivers and hands the PC over to the Debian system on the disk. A module
# loads when insmod returns, with the devices it probed: the disk is /dev/sda then.
set -e
/bin/busybox --install -s /bin
mount -t devtmpfs devtmpfs /dev
for module in $(cat /modules/order); do insmod /modules/$module.ko; done
mount -t ext4 /dev/sda /newroot
mount --move /dev /newroot/dev
exec switch_root /newroot /bin/sh /root/lab_pc_guest.sh
END
chmod 0755 "$run/initramfs/init" "$run/initramfs/bin/busybox"
(cd "$run/initramfs" && find . | cpio --quiet -o -H newc -R 0:0) >"$run/initramfs.cpio"

# Nothing answers at the card's ports but two debugcons, at the analog input's data registers:
# the high register reads 0x81 (of which the count keeps the low two bits) and the low one 0x2C,
# so that every channel reads 300.
echo "booting the lab PC after $(elapsed)"
boot_started=$(date +%s)
status=0
# A safety net far beyond a boot, under software emulation on a loaded machine.
timeout --kill-after=10 1500 qemu-system-i386 \
    -machine isapc -cpu pentium2 -m 96 -accel tcg \
    -nodefaults -display none -no-reboot \
    -kernel "$kernel/bzImage" -initrd "$run/initramfs.cpio" \
    -append "console=ttyS0 noapic nolapic panic=-1 quiet" \
    -drive file="$run/disk.ext4",format=raw,if=ide \
    -serial file:"$run/console.log" -serial file:"$run/report.log" \
    -chardev null,id=analog-high -device isa-debugcon,chardev=analog-high,iobase=0x30D,readback=0x81 \
    -chardev null,id=analog-low -device isa-debugcon,chardev=analog-low,iobase=0x30C,readback=0x2C ||
    status=$?
echo "the lab PC ran for $(($(date +%s) - boot_started)) s; the whole test took $(elapsed)"

tr -d '\r' <"$run/report.log" >"$run/report.txt"
cat "$run/report.txt"
passed=$(grep -c '^ok ' "$run/report.txt" || true)
failed=$(grep -c '^not ok ' "$run/report.txt" || true)
if [ "$status" -ne 0 ] || ! grep -qx '@@ end' "$run/report.txt"; then
    echo "FAIL: the lab PC did not run to its end (QEMU's status $status); its console ends with:"
    tail -n 30 "$run/console.log"
    failed=$((failed + 1))
fi
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
