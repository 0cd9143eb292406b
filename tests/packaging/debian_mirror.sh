#!/bin/sh
# Prints the Debian mirror this machine's apt uses: the first of its sources
# that is not the security mirror, whose suites lag behind for some
# architectures. Fails, saying so, where there is none.
set -eu
mirror=$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null | sed -n 's/^URIs:[[:space:]]*//p' |
    tr ' ' '\n' | grep -v -e '-security' -e '^$' | head -n 1)
[ -n "$mirror" ] || mirror=$(awk '$1 == "deb" { i = 2; if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ } print $i }' \
    /etc/apt/sources.list 2>/dev/null | grep -v -e '-security' | head -n 1)
[ -n "$mirror" ] || { echo "no Debian mirror in this machine's apt sources" >&2; exit 1; }
echo "$mirror"
