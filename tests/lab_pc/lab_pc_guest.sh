#!/bin/sh
# The lab PC's first process, on its Debian 12 system: starts udev as a boot does, then installs
# the package with dpkg as an administrator would, checks what its maintainer scripts and udev
# rule set up and what pupils get, and removes then purges it. Each check goes to the second
# serial port as "ok - WHAT" or "not ok - WHAT" with what was expected, then what the PC showed,
# indented; "@@ end" follows the last. The PC then restarts, which ends QEMU.
#
# udev is started here rather than by systemd as PID 1: the checks need udevd and nothing else
# of a boot, and systemd would add most of a minute of emulated boot before the first check.
#
# The card's analog data registers read 300 on every channel (see lab_pc_test.sh).
set -u
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C
export DEBIAN_FRONTEND=noninteractive
exec 3>/dev/ttyS1 </dev/null

say() { echo "$*" >&3; }
indent() { [ -z "$1" ] || echo "$1" | sed 's/^/    | /' >&3; }

check() {  # WHAT EXPECTED ACTUAL: the PC shows exactly what was expected
    if [ "$3" = "$2" ]; then
        say "ok - $1"
    else
        say "not ok - $1"
        say "  expected:"
        indent "$2"
        say "  got:"
    fi
    indent "$3"
}

check_matches() {  # WHAT PATTERN ACTUAL: as check, with a shell pattern
    # shellcheck disable=SC2254 # the pattern is one
    case $3 in
    $2) say "ok - $1" ;;
    *)
        say "not ok - $1"
        say "  expected a match of:"
        indent "$2"
        say "  got:"
        ;;
    esac
    indent "$3"
}

outcome() {  # COMMAND...: its status, standard output, and standard error when it wrote any
    "$@" >/tmp/lab-out 2>/tmp/lab-err
    echo "status $?"
    cat /tmp/lab-out
    if [ -s /tmp/lab-err ]; then
        echo "stderr:"
        cat /tmp/lab-err
    fi
}

port_state() { stat -c '%U:%G %a' /dev/port; }
since_boot() { echo "$(cut -d ' ' -f 1 /proc/uptime) s after the kernel started"; }

programs="/usr/bin/brenval /usr/bin/brenvalfile /usr/bin/esao3-record"

# What the package may change on the PC, with /dev/port as udev sets it at the next boot, when
# it applies the rules to an "add" of the device. Left out: the file systems of the running
# system, root's home (this test's own files), the logs and caches, apt's package lists (made
# by its first run), the shadow tools' and dpkg's backups, which hold the previous version, and
# dpkg's file of overrides, which dpkg-statoverride leaves empty and which its listing shows.
lab_state() {
    udevadm trigger --action=add --subsystem-match=mem --sysname-match=port --settle
    echo "/dev/port: $(port_state)"
    echo "group esao3: $(getent group esao3)"
    echo "statoverrides:"
    dpkg-statoverride --list
    echo "file capabilities:"
    getcap -r /usr /etc
    echo "package: $(dpkg-query -W -f='${db:Status-Abbrev}' esao3 2>&1)"
    echo "files:"
    find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /run -o -path /tmp \
        -o -path /root -o -path /var/log -o -path /var/cache -o -path /var/lib/apt/lists \
        -o -path '/var/lib/dpkg/*-old' -o -path /var/lib/dpkg/statoverride \) -prune \
        -o -printf '%p %M %u:%g\n' | sort
    echo "contents of /etc:"
    find /etc -xdev -type f ! -name '*-' -exec md5sum {} + | sort -k 2
}

mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t tmpfs -o mode=0755,nosuid,nodev tmpfs /run
mkdir -p /dev/pts
mount -t devpts -o gid=5,mode=0620 devpts /dev/pts
/lib/systemd/systemd-udevd --daemon
udevadm trigger --type=subsystems --action=add
udevadm trigger --type=devices --action=add
udevadm settle
say "@@ udev started, $(since_boot)"

check "/dev/port as Debian's udev rules leave it" "root:kmem 640" "$(port_state)"
lab_state >/root/state-before

# Installed.
check_matches "dpkg installs the package" "status 0
*Setting up esao3 (*" "$(outcome dpkg -i /root/esao3_i386.deb)"
check "the maintainer scripts warn of nothing" "" "$(cat /tmp/lab-err)"
check_matches "postinst made the system group esao3" "esao3:x:[1-9][0-9][0-9]:" "$(getent group esao3)"
check "postinst recorded the programs' owner and mode" "root esao3 750 /usr/bin/brenval
root esao3 750 /usr/bin/brenvalfile
root esao3 750 /usr/bin/esao3-record" "$(dpkg-statoverride --list | sort -k 4)"
# shellcheck disable=SC2086 # the list of programs
check "dpkg gave the programs that owner and mode" "root:esao3 750 /usr/bin/brenval
root:esao3 750 /usr/bin/brenvalfile
root:esao3 750 /usr/bin/esao3-record" "$(stat -c '%U:%G %a %n' $programs)"
# shellcheck disable=SC2086
check "postinst gave the programs CAP_SYS_RAWIO alone" "/usr/bin/brenval cap_sys_rawio=ep
/usr/bin/brenvalfile cap_sys_rawio=ep
/usr/bin/esao3-record cap_sys_rawio=ep" "$(getcap $programs)"
# postinst asked udev to apply the rules again; settle waits until udev has.
udevadm settle
check "udev gave /dev/port to the group by the package's rule" "root:esao3 660" "$(port_state)"

# A pupil in the group, as the README tells the administrator to add them, and one outside it.
check "adduser adds eleve to the group" "status 0" "$(outcome adduser --quiet eleve esao3)"
check "a member gets the driver's title" "status 0
ESAO3 (et ESAO4 ?)" "$(outcome runuser -u eleve -- brenval titre)"
check "a member reads analog input 3" "status 0
300" "$(outcome runuser -u eleve -- brenval ea 3)"
install -d -o eleve -g eleve /tmp/mesures
check "a member's brenvalfile writes the reading into fdll32.txt of the current folder" "status 0
eleve    0.30000" "$(cd /tmp/mesures && outcome runuser -u eleve -- brenvalfile ead 5 &&
    echo "$(stat -c %U fdll32.txt) $(cat fdll32.txt)")"
# The second row's time is the emulated PC's, which a loaded machine may delay by seconds.
check_matches "a member records analog input 1" "status 0
time_s,ea1
0.000000,300
*,300
stderr:
esao3-record: 2 samples in *" "$(outcome runuser -u eleve -- esao3-record --analog 1 --rate 20 --samples 2)"
# runuser's status for a program it cannot start is 1 in Debian 12, 126 in later versions.
check_matches "a pupil outside the group cannot start brenval" "status 1*
stderr:
runuser: failed to execute brenval: Permission denied" "$(outcome runuser -u camarade -- brenval ea 3)"
check_matches "a pupil outside the group cannot start brenvalfile" "status 1*
stderr:
runuser: failed to execute brenvalfile: Permission denied" \
    "$(cd /tmp/mesures && outcome runuser -u camarade -- brenvalfile ea 3)"
check "nor open /dev/port" "status 1
stderr:
dd: failed to open '/dev/port': Permission denied" \
    "$(outcome runuser -u camarade -- dd if=/dev/port of=/dev/null bs=1 count=1)"

# Removed: /dev/port goes back once udev has applied the rules without the package's, which
# postrm asks it to.
check_matches "apt removes the package" "status 0
*Removing esao3 (*" "$(outcome apt remove -y esao3)"
udevadm settle
check "/dev/port is back to root:kmem 640 after the remove" "root:kmem 640" "$(port_state)"
# shellcheck disable=SC2086
check "the programs and the rule are gone" "" \
    "$(ls -d $programs /usr/lib/udev/rules.d/60-esao3.rules 2>/dev/null)"
check_matches "the group stays until the purge" "esao3:x:*:eleve" "$(getent group esao3)"

# Purged: the PC as it was before the package.
check_matches "apt purges the package" "status 0
*Purging configuration files for esao3 (*" "$(outcome apt purge -y esao3)"
udevadm settle
check "purge removes the group" "" "$(getent group esao3)"
# Else until the next boot /dev/port stays open to the removed group's number, which the next
# group made may get.
check "/dev/port is root:kmem 640 after the purge" "root:kmem 640" "$(port_state)"
check "purge forgets the programs' owner and mode" "" "$(dpkg-statoverride --list)"
lab_state >/root/state-after
check "the PC is as it was before the package" "" "$(diff /root/state-before /root/state-after)"

say "@@ checks done, $(since_boot)"
say "@@ end"
sync
# No ACPI to power the PC off: a restart, which QEMU's -no-reboot turns into its end.
echo b >/proc/sysrq-trigger
