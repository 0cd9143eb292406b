#!/bin/sh
# Builds the locales that the tests switch between into $1 (used as LOCPATH).
set -eu
dir=$1
mkdir -p "$dir"
build() {  # name source charset
    [ -e "$dir/$1/LC_CTYPE" ] && return 0
    # localedef exits 1 on mere warnings; the locale is there all the same.
    localedef --no-archive -i "$2" -f "$3" "$dir/$1" 2>/dev/null || [ -e "$dir/$1/LC_CTYPE" ]
}
build fr_FR.UTF-8 fr_FR UTF-8
build fr_FR.ISO-8859-1 fr_FR ISO-8859-1
build en_US.UTF-8 en_US UTF-8
build en_US.ISO-8859-1 en_US ISO-8859-1
build en_US en_US ISO-8859-1
build ja_JP.EUC-JP ja_JP EUC-JP
