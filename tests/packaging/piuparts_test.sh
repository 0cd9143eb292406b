#!/bin/sh
# Installs, removes and purges the packages with piuparts, Debian's package
# test tool, in a minimal system of this machine's release: any warning or
# failure fails the test. Its scripts also check that the Python modules are
# compiled at install and gone after the removal.
#
# The system is made once with mmdebstrap, from the mirror this machine's apt
# uses, and kept in WORK_DIR; the packages' dependencies come from that
# mirror, and the packages, which depend on one another, from a repository of
# the build's own that piuparts is given beside it.
#
# Usage: piuparts_test.sh PACKAGE_DIR ARCHITECTURE SCRIPTS_DIR WORK_DIR
set -eu
packages=$1
architecture=$2
scripts=$3
work=$4
skip() {
    echo "SKIP: $*"
    exit 77
}

[ "$(id -u)" -eq 0 ] || skip "piuparts runs as root, for the chroot it makes"
command -v piuparts >/dev/null || skip "piuparts is not installed (scripts/install-dependencies)"
command -v mmdebstrap >/dev/null || skip "mmdebstrap is not installed (scripts/install-dependencies)"
release=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[ -n "$release" ] || skip "this machine's /etc/os-release names no release"
mirror=$("$(dirname "$0")/../../scripts/debian-mirror")
debs=$(ls "$packages"/*.deb)

mkdir -p "$work"
base=$work/$release-$architecture.tar.gz
if [ ! -s "$base" ]; then
    # minbase: the smallest system with apt, which piuparts installs with.
    # A download that fails is tried again.
    if ! mmdebstrap --quiet --variant=minbase --architectures="$architecture" \
            --aptopt='Acquire::Retries "3"' \
            "$release" "$work/partial.tar.gz" "deb $mirror $release main" >"$work/mmdebstrap.log" 2>&1; then
        cat "$work/mmdebstrap.log"
        rm -f "$work/partial.tar.gz"
        echo "FAIL: no $release $architecture system from $mirror"
        exit 1
    fi
    mv "$work/partial.tar.gz" "$base"
    rm -f "$work/mmdebstrap.log"
fi

repository=$work/repository
rm -rf "$repository" "$work/tmp"
mkdir -p "$repository" "$work/tmp"
cp $debs "$repository/"
(cd "$repository" && dpkg-scanpackages --multiversion . /dev/null >Packages 2>/dev/null)

log=$work/piuparts.log
rm -f "$log"
# No upgrade test: the packages are in no archive to upgrade from. The
# documentation of libjs-dygraphs, which esao3-live's page needs, links to
# libjs-bootstrap's files, a package it only suggests: those links are its
# own, broken in every system without bootstrap, and are not looked at.
status=0
piuparts --basetgz="$base" --ignore-regex='/usr/share/doc/libjs-dygraphs/site/\.jslibs/.*' --mirror="$mirror main" --distribution="$release" --arch="$architecture" \
    --no-upgrade-test --tmpdir="$work/tmp" --scriptsdir="$scripts" --log-file="$log" \
    --bindmount="$repository" --extra-repo="deb [trusted=yes] file://$repository ./" \
    "$repository"/*.deb >/dev/null 2>&1 || status=$?
warnings=$(grep -E '^[0-9hms.]+ (WARNING|ERROR|FAIL)|WARN:' "$log" || true)
if [ "$status" -ne 0 ] || [ -n "$warnings" ]; then
    echo "FAIL: piuparts (status $status) on $(echo $debs | tr ' ' '\n' | xargs -n 1 basename | tr '\n' ' ')"
    echo "$warnings"
    tail -n 40 "$log"
    exit 1
fi
grep -q 'INFO: PASS: All tests.' "$log" || { echo "FAIL: piuparts did not say PASS"; tail -n 40 "$log"; exit 1; }
echo "piuparts: $(grep -c 'INFO: PASS' "$log") passes, no warning ($debs)"
