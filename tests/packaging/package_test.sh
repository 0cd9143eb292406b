#!/bin/sh
# The Debian packages that cpack made: their control fields, their files and
# maintainer scripts, and what lintian says of them where it is installed.
# Usage: package_test.sh PACKAGE_DIR VERSION ARCHITECTURE WITH_SIM WITH_DOCTOR PYTHON_SOURCE_DIR
set -eu
packages=$1
version=$2
architecture=$3
with_sim=$4
with_doctor=$5
python_source=$6
failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

driver=$packages/esao3_${version}_$architecture.deb
sim=$packages/esao3-sim_${version}_$architecture.deb
python=$packages/python3-esao3_${version}_all.deb
built="$driver $python"
[ "$with_sim" = 1 ] && built="$built $sim"
for deb in $built; do
    [ -f "$deb" ] || { echo "FAIL: no $deb; cpack made: $(ls "$packages")"; exit 1; }
done
[ "$with_sim" = 1 ] || [ ! -e "$sim" ] || fail "esao3-sim packaged although not built"

# package|field|test|value: "is" the whole field, "has" or "lacks" a part
fields="esao3|Package|is|esao3
esao3|Version|is|$version
esao3|Architecture|is|$architecture
esao3|Depends|has|adduser
esao3|Depends|has|libcap2-bin
esao3|Depends|has|libc6 (>= 2.
esao3|Depends|lacks|fuse
esao3|Depends|lacks|lib32
python3-esao3|Package|is|python3-esao3
python3-esao3|Version|is|$version
python3-esao3|Architecture|is|all
python3-esao3|Depends|is|python3, python3-numpy, python3-matplotlib, python3-scipy, python3-tqdm, python3-aiohttp, libjs-dygraphs, esao3"
if [ "$with_sim" = 1 ]; then
    fields="$fields
esao3-sim|Package|is|esao3-sim
esao3-sim|Version|is|$version
esao3-sim|Architecture|is|$architecture
esao3-sim|Depends|has|libc6 (>= 2.
esao3-sim|Depends|has|libfuse3-
esao3-sim|Recommends|is|esao3"
fi
# The dependencies on shared libraries are dpkg-shlibdeps' own, each with the
# least version of the build's release that the programs need: the C library
# for every program, libcap and libstdc++ for the doctor.
if [ "$with_doctor" = 1 ]; then
    fields="$fields
esao3|Depends|has|libcap2 (>=
esao3|Depends|has|libstdc++6 (>="
fi
deb_of() {
    case $1 in
    python3-esao3) echo "$python" ;;
    *) echo "$packages/${1}_${version}_$architecture.deb" ;;
    esac
}
while IFS='|' read -r package field test value; do
    actual=$(dpkg-deb -f "$(deb_of "$package")" "$field")
    case $test in
    is) [ "$actual" = "$value" ] ;;
    has) case $actual in *"$value"*) true ;; *) false ;; esac ;;
    lacks) case $actual in *"$value"*) false ;; *) true ;; esac ;;
    esac || fail "$package: $field '$actual' $test '$value'"
done <<END
$fields
END

# Modes as they are shipped; the group and the capability come at install.
contents() {
    dpkg-deb -c "$1" | awk '$1 !~ /^d/ { print $1, $2, $6 }' | sort
}
expected="-rwxr-xr-x root/root ./usr/bin/brenval
-rwxr-xr-x root/root ./usr/bin/brenvalfile
-rwxr-xr-x root/root ./usr/bin/esao3-record
-rw-r--r-- root/root ./usr/lib/udev/rules.d/60-esao3.rules
-rw-r--r-- root/root ./usr/share/doc/esao3/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/esao3/copyright
-rw-r--r-- root/root ./usr/share/locale/fr/LC_MESSAGES/esao3.mo
-rw-r--r-- root/root ./usr/share/man/man1/brenval.1.gz
-rw-r--r-- root/root ./usr/share/man/man1/brenvalfile.1.gz
-rw-r--r-- root/root ./usr/share/man/man1/esao3-record.1.gz"
if [ "$with_doctor" = 1 ]; then
    expected="$expected
-rwxr-xr-x root/root ./usr/bin/esao3-doctor
-rw-r--r-- root/root ./usr/share/man/man1/esao3-doctor.1.gz"
fi
[ "$(contents "$driver")" = "$(echo "$expected" | sort)" ] ||
    fail "esao3 holds:
$(contents "$driver")"
if [ "$with_sim" = 1 ]; then
    expected="-rwxr-xr-x root/root ./usr/bin/esao3-sim
-rw-r--r-- root/root ./usr/share/doc/esao3-sim/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/esao3-sim/copyright
-rw-r--r-- root/root ./usr/share/man/man1/esao3-sim.1.gz"
    [ "$(contents "$sim")" = "$(echo "$expected" | sort)" ] ||
        fail "esao3-sim holds:
$(contents "$sim")"
fi
# Every module of the Python package and esao3-live's page, and nothing else of its folder.
expected="-rwxr-xr-x root/root ./usr/bin/esao3-plot
-rwxr-xr-x root/root ./usr/bin/esao3-live
-rw-r--r-- root/root ./usr/share/doc/python3-esao3/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/python3-esao3/copyright
-rw-r--r-- root/root ./usr/share/man/man1/esao3-plot.1.gz
-rw-r--r-- root/root ./usr/share/man/man1/esao3-live.1.gz
$(cd "$python_source/esao3" && find . -name __pycache__ -prune -o -type f \( -name '*.py' -o -name '*.html' \
      -o -name '*.js' -o -name '*.css' \) -printf '-rw-r--r-- root/root ./usr/lib/python3/dist-packages/esao3/%P\n')"
[ "$(contents "$python")" = "$(echo "$expected" | sort)" ] ||
    fail "python3-esao3 holds:
$(contents "$python")"
for deb in $built; do
    writable=$(dpkg-deb -c "$deb" | awk 'substr($1, 9, 1) == "w" { print $6 }')
    [ -z "$writable" ] || fail "$deb: writable by others: $writable"
done

control=$packages/control
rm -rf "$control"
dpkg-deb -e "$driver" "$control"
for script in postinst postrm; do
    [ -x "$control/$script" ] || fail "esao3: no executable $script"
    sh -n "$control/$script" || fail "esao3: $script is not valid sh"
done
if [ "$with_sim" = 1 ]; then
    rm -rf "$control"
    dpkg-deb -e "$sim" "$control"
    for script in preinst postinst prerm postrm; do
        [ ! -e "$control/$script" ] || fail "esao3-sim has a $script, yet sets nothing up"
    done
fi
rm -rf "$control"
dpkg-deb -e "$python" "$control"
# The modules compiled at install and their compiled files removed at removal,
# by Debian's own helpers.
for script in postinst prerm; do
    [ -x "$control/$script" ] || fail "python3-esao3: no executable $script"
    sh -n "$control/$script" || fail "python3-esao3: $script is not valid sh"
done
grep -q '^ *py3compile -p python3-esao3$' "$control/postinst" || fail "python3-esao3: postinst does not run py3compile"
grep -q '^ *py3clean -p python3-esao3$' "$control/prerm" || fail "python3-esao3: prerm does not run py3clean"
for script in preinst postrm; do
    [ ! -e "$control/$script" ] || fail "python3-esao3 has a $script, yet undoes nothing there"
done
rm -rf "$control"

if command -v lintian >/dev/null; then
    # Tags are shown whatever their level; only errors fail. Lintian leaves
    # temporary files behind, which go with the folder.
    scratch=$packages/lintian-scratch
    mkdir -p "$scratch"
    TMPDIR=$scratch lintian --fail-on error --no-tag-display-limit $built 2>/dev/null ||
        fail "lintian reports an error"
    rm -rf "$scratch"
else
    echo "lintian is not installed: the packages are not checked with it"
fi

[ "$failures" -eq 0 ]
