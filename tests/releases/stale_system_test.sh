#!/bin/sh
# A kept build system that has fallen behind its release: scripts/build-packages
# must bring it up to date before it builds, and keep it so, or, when it cannot
# reach the mirrors, build nothing and say why. The system is a copy of the one
# the release's packages were built in, in which CMake is marked as an older
# version than the release has (a package that no other one needs at its exact
# version, as g++ needs the C++ library).
#
# Usage: stale_system_test.sh BUILD_PACKAGES RELEASE ARCHITECTURE SYSTEMS_DIR WORK_DIR
set -eu
build_packages=$1
release=$2
architecture=$3
systems=$4
work=$5
[ "$(id -u)" -eq 0 ] || { echo "SKIP: the build systems are made and entered as root"; exit 77; }
system="Debian $release $architecture"

failures=0
fail() {
    echo "FAIL: $system: $*"
    failures=$((failures + 1))
}

rm -rf "$work"
mkdir -p "$work/systems" "$work/edit"
original=$(ls "$systems/$release-$architecture-"*.tar)
tarball=$work/systems/$(basename "$original")

status=./var/lib/dpkg/status
version_in() {  # tarball package
    tar -xOf "$1" "$status" | awk -v package="$2" '
        $1 == "Package:" { this = $2 == package } this && $1 == "Version:" { print $2 }'
}
tool=cmake
current=$(version_in "$original" "$tool")
# The whole system is unpacked and packed again: tar --delete spoils some archives.
tar -C "$work/edit" -xf "$original"
awk -v package="$tool" '
    $1 == "Package:" { this = $2 == package }
    this && $1 == "Version:" { $0 = "Version: 0~stale" }
    { print }' "$work/edit/$status" >"$work/status" && cat "$work/status" >"$work/edit/$status"
tar -C "$work/edit" --numeric-owner -cf "$tarball" .
rm -rf "$work/edit"
[ "$(version_in "$tarball" "$tool")" = 0~stale ] || fail "the copy of the system was not made stale"
stale=$(md5sum <"$tarball")

# Without a network: no build, a message that says why, the system as it was.
result=0
unshare --net "$build_packages" --output "$work" "$release/$architecture" >"$work/out" 2>"$work/err" || result=$?
[ "$result" = 1 ] || fail "without a network, build-packages ended with $result, not 1"
grep -q "^FAIL: the $release $architecture build system cannot be brought up to date" "$work/err" ||
    fail "without a network, build-packages did not say that the system cannot be brought up to date: $(cat "$work/err")"
! ls "$work/$release/$architecture/"*.deb >/dev/null 2>&1 ||
    fail "without a network, packages were built in the stale system"
[ "$(md5sum <"$tarball")" = "$stale" ] || fail "without a network, the kept system was changed"

# With the mirrors: upgraded, built, and kept upgraded.
result=0
"$build_packages" --output "$work" "$release/$architecture" >"$work/out" 2>"$work/err" || result=$?
[ "$result" = 0 ] || fail "build-packages ended with $result: $(cat "$work/err")"
case $(cat "$work/out") in
*"$release $architecture: the build system brought up to date ("*"$tool "*"), and kept so"*) ;;
*) fail "build-packages did not tell that $tool was brought up to date: $(cat "$work/out")" ;;
esac
ls "$work/$release/$architecture/esao3_"*.deb >/dev/null 2>&1 || fail "no package was built"
kept=$(version_in "$tarball" "$tool")
[ "$kept" != 0~stale ] && [ -n "$kept" ] ||
    fail "the kept system still holds $tool '$kept', not the release's ($current or later)"

[ "$failures" -eq 0 ] || exit 1
rm -rf "$work"
echo "$system: a stale build system was brought up to date ($tool 0~stale -> $kept), and none was built in without a network"
