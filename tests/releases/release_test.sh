#!/bin/sh
# Installs the packages built for one release with dpkg into a fresh copy of a
# minimal Debian system of that release, its maintainer scripts run there, and
# runs the programs there as a member of the group esao3 on the virtual card:
# the results, brenvalfile's fdll32.txt, a short recording, the doctor, and the
# failure report in the character sets of the release's own locales. The
# programs that hold the rights must load that release's own C library.
#
# The virtual card is this build's, started outside the system: inside its
# mount namespace the system's /dev is the card's private /dev, so the
# system's /dev/port is the card. The card's files belong to the system's
# group esao3, as the udev rule leaves the real /dev/port.
#
# Usage: release_test.sh RELEASE ARCHITECTURE CHROOT_CACHE PACKAGE_DIR SIM_PROGRAM WORK_DIR
set -eu
release=$1
architecture=$2
cache=$3
packages=$4
sim=$5
work=$6
skipped=77
# The expected texts are matched byte by byte.
export LC_ALL=C

[ "$(id -u)" -eq 0 ] || { echo "SKIP: installing packages into a Debian system needs root"; exit $skipped; }
[ -x "$sim" ] || { echo "SKIP: no virtual card"; exit $skipped; }
system="Debian $release $architecture"

failures=0
fail() {
    echo "FAIL: $system: $*"
    failures=$((failures + 1))
}
finish() {
    [ "$failures" -eq 0 ] || exit 1
    # Nothing is mounted there any more: the mounts ended with the card's namespaces.
    rm -rf "$work"
    echo "$system: every case passed"
    exit 0
}

tarball=$(ls "$cache/$release-$architecture-"*.tar)
# esao3, and esao3-sim where it is built (for 64-bit PCs, from Debian 12 on).
debs=$(ls "$packages"/esao3*_"$architecture".deb)

root=$work/root
rm -rf "$work"
mkdir -p "$root"
tar -xf "$tarball" -C "$root"
in_root() {
    chroot "$root" env -i LC_ALL=C PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"
}

# The dependencies are in the system, by name: dpkg checks their versions.
cp $debs "$root/tmp/"
if ! in_root sh -c 'dpkg -i /tmp/*.deb' >"$work/dpkg.log" 2>&1; then
    # The system holds every dependency the release has.
    fail "the packages do not install (a package 'not installed' is one that $release lacks):
$(grep -v -e '^Selecting' -e '^(Reading' -e '^Preparing' -e '^Unpacking' "$work/dpkg.log")"
    # Installed all the same, to tell whether the programs start.
    in_root dpkg --force-depends --configure -a >>"$work/dpkg.log" 2>&1 ||
        fail "the packages do not configure: $(cat "$work/dpkg.log")"
fi

# A program built for a newer C library does not start: the loader says why.
starts() {  # program arguments...
    in_root "$@" >/dev/null 2>"$work/err" && return 0
    fail "$1 does not start: $(cat "$work/err")"
    return 1
}
started=yes
starts brenval titre || started=no
starts esao3-record --help || started=no
starts esao3-doctor --help || started=no
[ "$started" = yes ] || finish

for program in brenval brenvalfile esao3-record; do
    rights="$(in_root stat -c '%U:%G %a' /usr/bin/$program) $(in_root getcap /usr/bin/$program | cut -d ' ' -f 2)"
    [ "$rights" = "root:esao3 750 cap_sys_rawio=ep" ] ||
        fail "the package left /usr/bin/$program as $rights, not root:esao3 750 cap_sys_rawio=ep"
done

# The programs with rights load the release's shared C library, which its
# libc6 updates replace, and no libstdc++: the loader's list of what it loads
# for each, in the system. The package depends on libc6 from some version on.
depends=$(in_root dpkg-query -W -f='${Depends}' esao3)
case $depends in
*"libc6 (>= "[0-9]*) ;;
*) fail "esao3 depends on '$depends': no version of libc6 there" ;;
esac
c_library=$(in_root dpkg -L libc6 | grep '/libc\.so\.6$' | head -n 1)
c_library_version=$(in_root dpkg-query -W -f='${Version}' libc6)
for program in brenval brenvalfile esao3-record; do
    loaded=$(in_root ldd /usr/bin/$program 2>&1) || fail "the loader lists nothing for $program: $loaded"
    resolved=$(echo "$loaded" | awk '$1 == "libc.so.6" { print $3 }')
    if [ -z "$resolved" ] ||
        [ "$(in_root readlink -f "$resolved")" != "$(in_root readlink -f "$c_library")" ]; then
        fail "$program does not load $c_library of libc6 $c_library_version: $(echo "$loaded" | tr '\n\t' '  ')"
    fi
    case $loaded in
    *libstdc++*|*libgcc_s*) fail "$program loads a shared C++ library: $(echo "$loaded" | tr '\n\t' '  ')" ;;
    esac
done

# The release's own locales; a missing one would silently fall back to C.
available=$(in_root locale -a)
for locale in fr_FR.utf8 fr_FR.iso88591 en_US.utf8 ru_RU.koi8r; do
    echo "$available" | grep -qx "$locale" || fail "no locale $locale: $(echo "$available" | tr '\n' ' ')"
done

in_root useradd --create-home --groups esao3 member
member_uid=$(in_root id -u member)
member_groups=$(in_root id -G member | tr ' ' ',')
esao3_gid=$(in_root getent group esao3 | cut -d : -f 3)

# Runs a command as the member, through its own shell in its home, under
# LANG=locale, on the virtual card whose analog input 0 reads 512.
on_card() {  # locale command
    setpriv --regid="$esao3_gid" --clear-groups "$sim" --analog 0=512 -- sh -c '
        root=$1; uid=$2; groups=$3; locale=$4; command=$5
        mount --rbind /dev "$root/dev" && mount -t proc proc "$root/proc" &&
            mount --rbind /sys "$root/sys" || exit 125
        exec chroot --userspec="$uid:${groups%%,*}" --groups="$groups" "$root" \
            env -i HOME=/home/member PATH=/usr/bin:/bin LANG="$locale" ESAO3_SIM="$ESAO3_SIM" \
            sh -c "cd && $command"' \
        on_card "$root" "$member_uid" "$member_groups" "$1" "$2"
}

# A row is
#   locale|status|standard output|standard error|command
# where each output's lines are joined by spaces and matched as a shell
# pattern, after printf has turned its \ooo into bytes: "?" is any byte,
# "[e?]" an e or a question mark.
not_a_number="n'est pas une valeur en virgule flottante correcte."
report="Exception EOverflow dans le module brenval dans ????????."
rows="C.UTF-8|0|512||brenval ea 0
C.UTF-8|0|   0.51200||brenval ead 0
C.UTF-8|0|   2.50000 0x3E||brenval sad 0 2.5 && cat \"\$ESAO3_SIM/analog_output\"
C.UTF-8|0|128 0x80||brenval sa 0 128 && cat \"\$ESAO3_SIM/analog_output\"
C.UTF-8|0|512||brenvalfile ea 0 && cat fdll32.txt
C.UTF-8|0|time_s,ea0 0.000000,512 [0-9]*.??????,512 [0-9]*.??????,512|esao3-record: 3 samples in *|esao3-record --analog 0 --rate 20 --samples 3
C.UTF-8|0|*Verdict: a run of brenval or brenvalfile would reach the card's ports.||esao3-doctor
fr_FR.UTF-8|0|   2.50000||brenval sad 0 2,5
fr_FR.UTF-8|1||Exception EConvertError dans le module brenval dans ????????. '1.5' $not_a_number|brenval ea 1.5
fr_FR.UTF-8|0|time_s;ea0_V 0,000000;0,51200 [0-9]*,??????;0,51200|esao3-record: 2 points en *|esao3-record --analog 0 --volts --rate 20 --samples 2 --spreadsheet
en_US.UTF-8|0|   2.50000||brenval sad 0 2.5
en_US.UTF-8|1||Exception EConvertError dans le module brenval dans ????????. '2,5' $not_a_number|brenval sad 0 2,5
fr_FR.UTF-8|1||$report D\303\251bordement en virgule flottante.|brenval ea 1e400
fr_FR.ISO-8859-1|1||$report D\351bordement en virgule flottante.|brenval ea 1e400
fr_FR.ISO-8859-1|1||Exception EInvalidOp dans le module brenval dans ????????. Op\351ration en virgule flottante incorrecte.|brenval sad 0 1e300
ru_RU.KOI8-R|1||$report D[e?]bordement en virgule flottante.|brenval ea 1e400
C|1||$report D[e?]bordement en virgule flottante.|brenval ea 1e400"

joined() {
    tr '\n' ' ' <"$1" | sed 's/ $//'
}
matches() {  # text pattern
    case $1 in
    $2) return 0 ;;
    esac
    return 1
}
echo "$rows" | while IFS='|' read -r locale status out err command; do
    actual_status=0
    on_card "$locale" "$command" </dev/null >"$work/out" 2>"$work/err" || actual_status=$?
    actual_out=$(joined "$work/out")
    actual_err=$(joined "$work/err")
    # shellcheck disable=SC2059 # the patterns hold the escapes
    out=$(printf "$out")
    # shellcheck disable=SC2059
    err=$(printf "$err")
    if [ "$actual_status" != "$status" ] || ! matches "$actual_out" "$out" || ! matches "$actual_err" "$err"; then
        echo "FAIL: $system: LANG=$locale $command:
  status $actual_status, standard output '$actual_out', standard error '$actual_err'
  not    $status, '$out', '$err'"
    fi
done >"$work/cases"
if [ -s "$work/cases" ]; then
    cat "$work/cases"
    failures=$((failures + $(grep -c '^FAIL' "$work/cases")))
fi

# The packaged virtual card runs in the system too, as root. It makes the
# mounts of its namespace private from /, which must be a mount point.
if ls "$packages"/esao3-sim_*.deb >/dev/null 2>&1 && starts esao3-sim --help; then
    result=$(unshare --mount --propagation private sh -c '
        mount --bind "$1" "$1" && mount --rbind /dev "$1/dev" && mount -t proc proc "$1/proc" || exit 125
        exec chroot "$1" env -i PATH=/usr/bin:/bin esao3-sim --analog 1=700 -- brenval ea 1' \
        packaged_card "$root" 2>&1) || true
    [ "$result" = 700 ] || fail "the packaged esao3-sim --analog 1=700 -- brenval ea 1 gave '$result', not 700"
fi
finish
