#!/bin/sh
# Installs the packages with dpkg into a throwaway root and checks the rights
# that their maintainer scripts set up, on the virtual card standing for
# /dev/port as the udev rule leaves it (root:esao3, 0660): a member of the
# group esao3 runs brenval and brenvalfile; a user outside it cannot start
# them, and a copy of their own is refused /dev/port without a port touched.
# Then the setuid alternative, a file system that refuses capabilities, and
# the purge.
#
# The root is an overlay of this machine's file system inside a private mount
# namespace, whatever is written going to a tmpfs that ends with the
# namespace; the test checks at the end that the machine was left as it was.
#
# Usage: throwaway_install_test.sh PACKAGE_DIR SIM_PROGRAM WORK_DIR
set -eu
packages=$1
sim=$2
work=$3
skipped=77

if [ "${4:-}" != inside ]; then
    [ "$(id -u)" -eq 0 ] || { echo "SKIP: installing a package needs root"; exit $skipped; }
    [ -x "$sim" ] || { echo "SKIP: no virtual card"; exit $skipped; }
    unshare --mount true 2>/dev/null || { echo "SKIP: no mount namespace"; exit $skipped; }
    # What the install in the root would change here if it leaked: the group, the accounts, the
    # packages' state and overrides, their files and folders, the stand-in setcap. Not the whole
    # of /etc/group or dpkg's status, which another apt run on the machine may change meanwhile.
    host_state() {
        getent group esao3 || true
        getent passwd member outsider || true
        dpkg-query -W -f '${Package} ${Status} ${Version}\n' esao3 esao3-sim python3-esao3 2>/dev/null || true
        for deb in "$packages"/*.deb; do dpkg-deb --fsys-tarfile "$deb" | tar -t; done | sed 's,^\.,,' | sort -u |
            while read -r path; do
                if [ -d "$path" ]; then
                    echo "$path"
                elif [ -e "$path" ] || [ -L "$path" ]; then
                    stat -c '%n %U:%G %a %s %Y' "$path"
                    dpkg-statoverride --list "$path" || true
                fi
            done
        ls -l /usr/local/sbin/setcap 2>/dev/null || true
    }
    before=$(host_state)
    mkdir -p "$work"
    status=0
    unshare --mount --propagation private sh "$0" "$packages" "$sim" "$work" inside || status=$?
    if [ "$(host_state)" != "$before" ]; then
        echo "FAIL: the machine itself was changed"
        exit 1
    fi
    exit $status
fi

mount -t tmpfs tmpfs "$work"
mkdir "$work/upper" "$work/scratch" "$work/root"
root=$work/root
if ! mount -t overlay overlay -o "lowerdir=/,upperdir=$work/upper,workdir=$work/scratch" "$root"; then
    echo "SKIP: no overlay file system"
    exit $skipped
fi
# Fresh /run and /tmp: the machine's udev must not hear of the package.
mount -t tmpfs tmpfs "$root/run"
mount -t tmpfs tmpfs "$root/tmp"
mount --rbind /dev "$root/dev"
mount -t proc proc "$root/proc"
# Spares each install the rebuild of the whole man-db index.
rm -f "$root/var/lib/man-db/auto-update"

in_root() {
    chroot "$root" env -i LC_ALL=C.UTF-8 PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"
}

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

cp "$packages"/*.deb "$root/tmp/"
cp "$sim" "$root/tmp/esao3-sim"
install_driver() {
    in_root sh -c 'dpkg -i /tmp/esao3_*.deb' >"$root/tmp/dpkg.out" 2>"$root/tmp/dpkg.err" ||
        fail "dpkg -i esao3: $(cat "$root/tmp/dpkg.out" "$root/tmp/dpkg.err")"
}

# mode, then the capability every program must have ("" for none)
expect_program_rights() {
    for program in /usr/bin/brenval /usr/bin/brenvalfile /usr/bin/esao3-record; do
        rights=$(in_root stat -c '%U:%G %a' "$program")
        [ "$rights" = "root:esao3 $1" ] || fail "$program is $rights, not root:esao3 $1"
        capability=$(in_root getcap "$program" | cut -d ' ' -f 2)
        [ "$capability" = "$2" ] || fail "$program has the capability '$capability', not '$2'"
    done
}

analog_read="open O_RDWR write 0x0309 0x00 close open O_RDWR read 0x030D 0xFE close open O_RDWR read 0x030C 0x00 close"
# esao3-record holds /dev/port open for the whole recording.
recorded_row="time_s,ea0 0.000000,512"
recorded_read="open O_RDWR write 0x0309 0x00 read 0x030D 0xFE read 0x030C 0x00 close"
record_run="esao3-record --analog 0 --rate 10 --samples 1"

# Runs a table of commands on the virtual card, whose analog input 0 reads
# 512 and whose port file is root:esao3 0660, each through the user's own
# shell. A row is
#   user|status|standard output|end of standard error|accesses|command
# with output lines joined by spaces, an empty column for no output, and *
# where a column is not checked.
expect_card_runs() {
    while IFS='|' read -r user status out err accesses command; do
        [ -n "$user" ] || continue
        actual_status=0
        # setpriv holds its capabilities until it starts the shell, which has none.
        in_root setpriv --regid=esao3 --clear-groups /tmp/esao3-sim --analog 0=512 --log /tmp/log -- \
            setpriv --reuid="$user" --regid="$user" --init-groups --reset-env -- sh -c "$command" \
            </dev/null >"$root/tmp/out" 2>"$root/tmp/err" || actual_status=$?
        actual_out=$(tr '\n' ' ' <"$root/tmp/out" | sed 's/ $//')
        actual_accesses=$(cut -d ' ' -f 2- "$root/tmp/log" | tr '\n' ' ' | sed 's/ $//')
        row="$user: $command"
        [ "$status" = '*' ] || [ "$actual_status" = "$status" ] ||
            fail "$row: status $actual_status, not $status; $(cat "$root/tmp/err")"
        [ "$out" = '*' ] || [ "$actual_out" = "$out" ] || fail "$row: printed '$actual_out', not '$out'"
        actual_err=$(cat "$root/tmp/err")
        case $err in
        '*') ;;
        '') [ -z "$actual_err" ] || fail "$row: reported '$actual_err'" ;;
        *) case $actual_err in *"$err") ;; *) fail "$row: reported '$actual_err', not '$err'" ;; esac ;;
        esac
        [ "$accesses" = '*' ] || [ "$actual_accesses" = "$accesses" ] ||
            fail "$row: made the accesses '$actual_accesses', not '$accesses'"
    done
}

# brenvalfile through a link in the user's home, which then holds the result
# file; the file's owner tells whose rights wrote it.
result_file_run="cd && ln -sf /usr/bin/brenvalfile brenvalfile && ./brenvalfile ea 0 && cat fdll32.txt && stat -c %U fdll32.txt"

install_driver
[ -z "$(ls "$root"/tmp/esao3-sim_*.deb 2>/dev/null)" ] ||
    in_root sh -c 'dpkg -i /tmp/esao3-sim_*.deb' >"$root/tmp/dpkg.out" 2>&1 ||
    fail "dpkg -i esao3-sim: $(cat "$root/tmp/dpkg.out")"
# A package for all architectures has its dependencies met by packages of the
# machine's own architecture only, as on a lab PC whose dpkg is i386's: the
# i386 driver package on this machine leaves the Python package out.
python_package=no
if [ "$(dpkg-deb -f "$(ls "$root"/tmp/esao3_*.deb)" Architecture)" = "$(in_root dpkg --print-architecture)" ]; then
    in_root sh -c 'dpkg -i /tmp/python3-esao3_*.deb' >"$root/tmp/dpkg.out" 2>&1 ||
        fail "dpkg -i python3-esao3: $(cat "$root/tmp/dpkg.out")"
    python_package=yes
fi
in_root useradd --create-home --groups esao3 member
in_root useradd --create-home outsider
cp "$root/usr/bin/brenval" "$root/tmp/brenval-copy"
chmod 0755 "$root/tmp/brenval-copy"

echo "- installed"
expect_program_rights 750 cap_sys_rawio=ep
gid=$(in_root getent group esao3 | cut -d : -f 3)
[ "$gid" -lt 1000 ] || fail "esao3 is not a system group: gid $gid"
[ -f "$root/usr/lib/udev/rules.d/60-esao3.rules" ] || fail "no udev rule"
writable=$(in_root dpkg -L esao3 | while read -r path; do
    [ -L "$root$path" ] || [ -z "$(find "$root$path" -maxdepth 0 -perm -0002)" ] || echo "$path"
done)
[ -z "$writable" ] || fail "installed writable by others: $writable"
expect_card_runs <<END
member|0|512||$analog_read|brenval ea 0
member|0|512 member||$analog_read|$result_file_run
outsider|127||brenval: Permission denied||brenval ea 0
outsider|1||Erreur E/S 13.||/tmp/brenval-copy ea 0
member|0|$recorded_row|*|$recorded_read|$record_run
outsider|127||esao3-record: Permission denied||$record_run
END
if [ "$python_package" = yes ]; then
    expect_card_runs <<END
member|0|512||$analog_read|python3 -c 'import esao3; print(esao3.read_analog(0))'
member|0|||*|cd && printf 'time_s,ea0\n0,1\n' >r.csv && esao3-plot r.csv -o r.svg && test -s r.svg
END
fi
if [ -x "$root/usr/bin/esao3-doctor" ]; then
    expect_card_runs <<END
member|0|*|*|*|esao3-doctor
END
fi

echo "- installed where setcap fails"
printf '#!/bin/sh\nexit 1\n' >"$root/usr/local/sbin/setcap"
chmod 0755 "$root/usr/local/sbin/setcap"
install_driver
grep -q "dpkg-statoverride --update --add root esao3 4750 /usr/bin/brenval$" "$root/tmp/dpkg.err" ||
    fail "no way out told when setcap fails: $(cat "$root/tmp/dpkg.err")"
expect_program_rights 750 ""
rm "$root/usr/local/sbin/setcap"

echo "- made setuid root, then upgraded"
for program in /usr/bin/brenval /usr/bin/brenvalfile /usr/bin/esao3-record; do
    in_root dpkg-statoverride --remove "$program"
    in_root dpkg-statoverride --update --add root esao3 4750 "$program"
done
install_driver
expect_program_rights 4750 ""
expect_card_runs <<END
member|0|512||$analog_read|brenval ea 0
member|0|512 member||$analog_read|$result_file_run
outsider|127||brenval: Permission denied||brenval ea 0
member|0|$recorded_row|*|$recorded_read|$record_run
END

echo "- purged"
[ "$python_package" = no ] || in_root dpkg --purge python3-esao3 >/dev/null 2>&1 ||
    fail "dpkg --purge python3-esao3"
in_root dpkg --purge esao3 >/dev/null 2>&1 || fail "dpkg --purge esao3"
! in_root getent group esao3 >/dev/null || fail "the group esao3 is left after the purge"
for program in /usr/bin/brenval /usr/bin/brenvalfile /usr/bin/esao3-record; do
    ! in_root dpkg-statoverride --list "$program" >/dev/null || fail "the override of $program is left"
    [ ! -e "$root$program" ] || fail "$program is left"
done
[ ! -e "$root/usr/lib/udev/rules.d/60-esao3.rules" ] || fail "the udev rule is left"

[ "$failures" -eq 0 ]
