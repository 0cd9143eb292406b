#!/bin/sh
# `cmake --install` into a DESTDIR, under the most permissive umask, puts
# exactly the expected files where a lab PC looks for them, none of them or
# of their folders writable by others.
# Usage: install_tree_test.sh BUILD_DIR WORK_DIR MAN_SOURCE_DIR BINDIR MANDIR DATAROOTDIR WITH_SIM WITH_DOCTOR PYTHON_SOURCE_DIR
set -eu
build=$1
work=$2
man_source=$3
bindir=$4
mandir=$5
datarootdir=$6
with_sim=$7
with_doctor=$8
python_source=$9
prefix=/usr/local
failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

rm -rf "$work"
(umask 000 && DESTDIR="$work" cmake --install "$build" --prefix "$prefix" >/dev/null)
root=$work$prefix

# mode and path under the prefix
expected="755 $bindir/brenval
755 $bindir/brenvalfile
755 $bindir/esao3-record
644 $mandir/man1/brenval.1.gz
644 $mandir/man1/brenvalfile.1.gz
644 $mandir/man1/esao3-record.1.gz
644 lib/udev/rules.d/60-esao3.rules
644 $datarootdir/doc/esao3/copyright
644 $datarootdir/doc/esao3/changelog.gz
644 $datarootdir/locale/fr/LC_MESSAGES/esao3.mo
755 $bindir/esao3-plot
644 $mandir/man1/esao3-plot.1.gz
755 $bindir/esao3-live
644 $mandir/man1/esao3-live.1.gz
644 $datarootdir/doc/python3-esao3/copyright
644 $datarootdir/doc/python3-esao3/changelog.gz
$(cd "$python_source/esao3" && find . -name __pycache__ -prune -o -type f \( -name '*.py' -o -name '*.html' \
      -o -name '*.js' -o -name '*.css' \) -printf '644 lib/python3/dist-packages/esao3/%P\n')"
if [ "$with_doctor" = 1 ]; then
    expected="$expected
755 $bindir/esao3-doctor
644 $mandir/man1/esao3-doctor.1.gz"
fi
if [ "$with_sim" = 1 ]; then
    expected="$expected
755 $bindir/esao3-sim
644 $mandir/man1/esao3-sim.1.gz
644 $datarootdir/doc/esao3-sim/copyright
644 $datarootdir/doc/esao3-sim/changelog.gz"
fi

installed=$(cd "$root" && find . ! -type d -printf '%m %P\n' | sort)
expected=$(echo "$expected" | sort)
if [ "$installed" != "$expected" ]; then
    fail "the installed files are not the expected ones (-expected +installed):"
    printf '%s\n' "$expected" >"$work.expected"
    printf '%s\n' "$installed" | diff -u "$work.expected" - || true
    rm -f "$work.expected"
fi

writable=$(find "$work" -perm -0002 ! -type l)
[ -z "$writable" ] || fail "writable by others: $writable"

for page in "$root/$mandir"/man1/*.gz; do
    name=$(basename "$page" .gz)
    gzip -dc "$page" | cmp -s - "$man_source/$name" || fail "$name.gz is not the page $name"
done

rule=$root/lib/udev/rules.d/60-esao3.rules
grep -q '^SUBSYSTEM=="mem", KERNEL=="port", GROUP="esao3", MODE="0660"$' "$rule" ||
    fail "the udev rule does not give /dev/port to esao3 with mode 0660"

[ "$failures" -eq 0 ]
