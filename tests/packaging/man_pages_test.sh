#!/bin/sh
# The man pages format without a warning, hold the sections a reader looks
# for, and brenval(1) describes every command of the command table.
# Usage: man_pages_test.sh MAN_DIR COMMAND_TABLE_SOURCE
set -eu
man_dir=$1
command_table=$2
failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# page, then the sections it must have besides NAME, SYNOPSIS, DESCRIPTION,
# EXIT STATUS, EXAMPLES and SEE ALSO
pages='
brenval.1|COMMANDS|RIGHTS|DIGITAL_OUTPUT_PORT|DIAGNOSTICS|ENVIRONMENT|FILES
brenvalfile.1|THE RESULT FILE|RIGHTS
esao3-sim.1|OPTIONS|CONTROL FILES|ENVIRONMENT
esao3-doctor.1
esao3-plot.1|OPTIONS
esao3-live.1|OPTIONS|ENVIRONMENT
esao3-record.1|RIGHTS
'

while IFS='|' read -r page sections; do
    [ -n "$page" ] || continue
    file=$man_dir/$page
    warnings=$(LC_ALL=C.UTF-8 groff -ww -man -z -Tutf8 "$file" 2>&1) || fail "$page: groff failed"
    [ -z "$warnings" ] || fail "$page: groff: $warnings"
    if command -v man >/dev/null; then
        warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$file" 2>&1 >/dev/null) ||
            fail "$page: man failed"
        [ -z "$warnings" ] || fail "$page: man: $warnings"
    fi
    old_ifs=$IFS
    IFS='|'
    for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" EXAMPLES "SEE ALSO" $sections; do
        grep -qx "\.SH $section" "$file" || fail "$page: no section $section"
    done
    IFS=$old_ifs
done <<END
$pages
END

# Each command name of the table, without the std aliases, which the page
# covers as a prefix, must head an entry of COMMANDS.
commands=$(sed -n 's/^ *{"\([a-z]*\)", .*/\1/p' "$command_table" | grep -v '^std')
[ -n "$commands" ] || fail "no command names found in $command_table"
entries=$(sed -n '/^\.SH COMMANDS/,/^\.SH /{/^\.TP/{n;p}}' "$man_dir/brenval.1")
for command in $commands; do
    echo "$entries" | grep -qw -- "$command" || fail "brenval.1: no entry for the command $command"
done
grep -q '^\.B std$' "$man_dir/brenval.1" || fail "brenval.1: the std prefix is not described"

[ "$failures" -eq 0 ]
