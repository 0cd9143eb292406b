#!/bin/sh
# Makes a minimal Debian system of one release and architecture, as a tarball
# in CACHE_DIR, from the main suite of the mirror this machine's apt uses. It
# holds those of the Debian packages the built packages depend on that the
# release has, by the names their control fields give (at install, dpkg checks
# the versions and tells which are missing), and the release's own locales,
# built with its own localedef. A tarball made earlier for the same names is
# reused; one for other names is replaced.
# Usage: make_chroot.sh RELEASE ARCHITECTURE PACKAGE_DIR CACHE_DIR
set -eu
release=$1
architecture=$2
packages=$3
cache=$4
[ "$(id -u)" -eq 0 ] || { echo "SKIP: the system is made as root, for the owners of its files"; exit 77; }

# The packages of the architecture: esao3, and esao3-sim where it is built.
debs=$(ls "$packages"/esao3*_"$architecture".deb)
# The first alternative of each dependency, without its version or
# architecture; the project's own packages come from the build.
for deb in $debs; do
    dpkg-deb -f "$deb" Package >/dev/null
done
dependencies=$(for deb in $debs; do dpkg-deb -f "$deb" Depends; done |
    tr ',' '\n' | sed 's/|.*//; s/(.*//; s/:.*//; s/[[:space:]]//g' |
    grep -v -x -e '' -e 'esao3.*' | sort -u | tr '\n' ',')
included="${dependencies}locales"
key=$(echo "$included" | md5sum | cut -c 1-12)
tarball=$cache/$release-$architecture-$key.tar
[ -s "$tarball" ] && { echo "reused $tarball ($included)"; exit 0; }

mirror=$("$(dirname "$0")/../../scripts/debian-mirror")

# Each locale as name, source and charset: those the tests switch between.
locales="fr_FR.UTF-8 fr_FR UTF-8
fr_FR.ISO-8859-1 fr_FR ISO-8859-1
en_US.UTF-8 en_US UTF-8
ru_RU.KOI8-R ru_RU KOI8-R"
build_locales=$(echo "$locales" | while read -r name source charset; do
    # localedef ends with 1 on mere warnings: the test looks for the locales themselves.
    printf 'chroot "$1" localedef -i %s -f %s %s || true; ' "$source" "$charset" "$name"
done)

# A dependency the release lacks matches nothing, rather than failing the system.
set --
for dependency in $(echo "$dependencies" | tr ',' ' '); do
    set -- "$@" --include="?exact-name($dependency)"
done

mkdir -p "$cache"
rm -f "$cache/$release-$architecture-"*.tar "$tarball.partial"
# The essential variant is the smallest system dpkg installs into. The qemu
# check is skipped: an amd64 kernel runs i386 programs itself. A download
# that fails is tried again.
if ! mmdebstrap --quiet --variant=essential --skip=check/qemu --architectures="$architecture" \
        --aptopt='Acquire::Retries "3"' \
        "$@" --include=locales --customize-hook="$build_locales" --format=tar \
        "$release" "$tarball.partial" "deb $mirror $release main" >"$cache/$release-$architecture.log" 2>&1; then
    cat "$cache/$release-$architecture.log"
    echo "FAIL: no $release $architecture system with $included from $mirror"
    rm -f "$tarball.partial"
    exit 1
fi
mv "$tarball.partial" "$tarball"
rm -f "$cache/$release-$architecture.log"
echo "made $tarball ($included)"
