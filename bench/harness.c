/* Times brenval and brenvalfile against reference programs that do only the
 * system work of a run (reference.c), command by command and locale by
 * locale: median time per run, peak resident memory and system calls of
 * each, then the runs per second a sampling client gets and how long the
 * analog pause really lasts.
 *
 * Everything runs in a private mount namespace whose /dev is a tmpfs holding
 * a plain 65536-byte file as /dev/port, so what is timed is the programs and
 * the kernel's file calls, never a virtual card. The programs are copied into
 * that tmpfs too, so that brenvalfile's result file lands there.
 *
 * Not a test: it prints figures and ends with 0 whatever they are (77 when it
 * cannot build its namespace, which CTest counts as skipped). */

#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <spawn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "private_dev.h"

/* A string literal, so that paths can be pasted onto it. It lies under /dev, so the directory can
   be made only once BuildPrivateDev has mounted the tmpfs there. */
#define WORK "/dev/esao3-bench"

/* The targets of each case: at most this share of the reference's median time,
 * no more peak memory than it, and no more system calls. */
#define TIME_TARGET 0.95

const char *benchmark_name = "esao3-bench";

/* What the stand-in port file holds, so that the lines are not all zeros:
 * analog count 512, digital input 0 set. */
static const PortPreset PortPresets[] = {{0x304, 0x01}, {0x30C, 0x00}, {0x30D, 0x02}};

/* Ours and Reference index every two-sided array, and Sides is their size. MeasureCase swaps sides
   with 1 - first, so the two values have to stay 0 and 1. */
enum { Ours, Reference, Sides };
static const char *const SideNames[Sides] = {"ours", "reference"};

typedef struct {
    const char *label;
    const char *program;   /* brenval or brenvalfile */
    /* Three arguments, as in "sa 0 100", fill the array and leave no place for a NULL, so a reader
       must also stop at index 3, as FormCommand does. */
    const char *args[3];   /* after the program path; NULL-terminated */
    /* A NULL first entry means that args serve for both locales. */
    const char *french[3]; /* the same with the French decimal separator, when it differs */
} Case;

/* The order matters: main takes "eb 0" at index 2 and "ea 0" at index 5 to work out the cost of
   the pause. A case put in before them shifts both indexes. */
static const Case Cases[] = {
    {"titre", "brenval", {"titre"}, {0}},
    {"nea 3", "brenval", {"nea", "3"}, {0}},
    {"eb 0", "brenval", {"eb", "0"}, {0}},
    {"sa 0 100", "brenval", {"sa", "0", "100"}, {0}},
    {"sb 2 1", "brenval", {"sb", "2", "1"}, {0}},
    {"ea 0", "brenval", {"ea", "0"}, {0}},
    {"sad 0 2.5", "brenval", {"sad", "0", "2.5"}, {"sad", "0", "2,5"}},
    {"ea abc (failure)", "brenval", {"ea", "abc"}, {0}},
    {"brenvalfile titre", "brenvalfile", {"titre"}, {0}},
    {"brenvalfile ea 0", "brenvalfile", {"ea", "0"}, {0}},
};
#define CASE_COUNT (sizeof Cases / sizeof Cases[0])

typedef struct {
    const char *name;
    const char *lang;
    /* Set, it adds LOCPATH to the environment, picks the French arguments where a case has them,
       and lets main skip the locale when its files are missing. */
    int needs_locpath;
} Locale;

/* Index 0 has to stay C.UTF-8: the sampling rate and the pause estimate in main use it and print
   that name. */
static const Locale Locales[] = {
    {"C.UTF-8", "LANG=C.UTF-8", 0},
    {"fr_FR.UTF-8", "LANG=fr_FR.UTF-8", 1},
};
#define LOCALE_COUNT (sizeof Locales / sizeof Locales[0])

typedef struct {
    double median_us[Sides];
    long peak_kib[Sides];
    /* -1 when the calls were not counted, because strace was not found or its trace could not be
       opened. */
    long syscalls[Sides];
    int same_output;
    /* Stays 0 in the rows of a skipped locale, which main then leaves out of its totals. */
    int measured;
} Row;

static struct {
    const char *ours_dir;
    const char *reference_dir;
    const char *locpath;
    const char *traces_dir;
    const char *strace;
    int runs;
    double rate_seconds;
    int pause_samples;
    int null_fd;
} options = {.runs = 1000, .rate_seconds = 2.0, .pause_samples = 300, .null_fd = -1};

static Row rows[LOCALE_COUNT][CASE_COUNT];

static int CompareDoubles(const void *a, const void *b) {
    /* Compared, not subtracted: a difference of 0.4 us would become 0 as an int and the two times
       would count as equal. */
    const double x = *(const double *)a, y = *(const double *)b;
    return x < y ? -1 : x > y;
}

static double Quantile(double *values, int count, double q) {
    /* Sorts the caller's array in place, which MeasurePause relies on to find its longest sample
       at the end. The count must be at least 1. */
    qsort(values, (size_t)count, sizeof *values, CompareDoubles);
    /* Rounds to the nearest index: 1000 values at q 0.5 give 499.5 + 0.5 = 500, and 300 values at
       q 0.9 give 269.1 + 0.5, cut to 269. */
    const int at = (int)(q * (count - 1) + 0.5);
    return values[at];
}

static int CompareLongs(const void *a, const void *b) {
    const long x = *(const long *)a, y = *(const long *)b;
    return x < y ? -1 : x > y;
}

/* --- the private /dev ------------------------------------------------------ */

static void CopyFile(const char *from, const char *to) {
    const int in = open(from, O_RDONLY | O_CLOEXEC);
    if (in < 0) Die(1, "cannot open %s", from);
    /* The execute bits are needed, since these copies are the programs that get spawned. */
    const int out = open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
    if (out < 0) Die(1, "cannot create %s", to);
    char buffer[65536];
    for (ssize_t got; (got = read(in, buffer, sizeof buffer)) != 0;) {
        /* A write that takes fewer bytes than were read counts as a failure, so a cut-off program
           is never left to be measured. */
        if (got < 0 || write(out, buffer, (size_t)got) != got) Die(1, "cannot copy %s", from);
    }
    close(in);
    close(out);
}

static void BuildPrivateDevWithPrograms(void) {
    /* Comes first: the directories made below must land in the new tmpfs, and each later run needs
       null_fd. */
    options.null_fd = BuildPrivateDev(PortPresets, sizeof PortPresets / sizeof PortPresets[0]);
    const char *const programs[] = {"brenval", "brenvalfile"};
    /* Listed in the order of the enum, because the loop indexes it by side. */
    const char *const from[Sides] = {options.ours_dir, options.reference_dir};
    if (mkdir(WORK, 0755) != 0) Die(1, "cannot create " WORK);
    for (int side = 0; side < Sides; ++side) {
        char directory[64];
        snprintf(directory, sizeof directory, WORK "/%s", SideNames[side]);
        if (mkdir(directory, 0755) != 0) Die(1, "cannot create %s", directory);
        for (int p = 0; p < 2; ++p) {
            char source[PATH_MAX], target[PATH_MAX + 16];
            snprintf(source, sizeof source, "%s/%s", from[side], programs[p]);
            snprintf(target, sizeof target, "%s/%s", directory, programs[p]);
            CopyFile(source, target);
        }
    }
}

/* --- running one program ---------------------------------------------------- */

typedef struct {
    char path[PATH_MAX];
    /* argv and envp point into this same struct, so a Command must stay where it was formed: the
       pointers of a copy would still lead to the original. */
    char *argv[8];
    char *envp[4];
    char strings[PATH_MAX + 256]; /* what argv and envp point to, past path */
    /* Bytes of strings already taken, which is also where the next text goes. */
    size_t used;
} Command;

static char *Keep(Command *command, const char *text) {
    const size_t length = strlen(text) + 1;
    /* The length includes the NUL, so a text that fits exactly is accepted and one byte more ends
       the run. */
    if (command->used + length > sizeof command->strings) Die(1, "command too long");
    char *kept = memcpy(command->strings + command->used, text, length);
    command->used += length;
    return kept;
}

static void FormCommand(Command *command, int side, const Case *c, const Locale *locale) {
    snprintf(command->path, sizeof command->path, WORK "/%s/%s", SideNames[side], c->program);
    command->used = 0;
    int n = 0;
    command->argv[n++] = command->path;
    /* For "sad 0 2.5" the French locale gives "2,5"; a case without French arguments falls back to
       args. */
    const char *const *args = locale->needs_locpath && c->french[0] ? c->french : c->args;
    for (int i = 0; i < 3 && args[i]; ++i) command->argv[n++] = Keep(command, args[i]);
    command->argv[n] = NULL;
    n = 0;
    /* The environment is built from nothing: LANG, then LOCPATH if needed. No variable of the
       caller's reaches the program, so both sides see the same settings. */
    command->envp[n++] = Keep(command, locale->lang);
    if (locale->needs_locpath) {
        char locpath[PATH_MAX + 16];
        snprintf(locpath, sizeof locpath, "LOCPATH=%s", options.locpath);
        command->envp[n++] = Keep(command, locpath);
    }
    command->envp[n] = NULL;
}

/* Starts the program with its standard streams on the given descriptors; returns its status. */
static int RunWith(const char *path, char *const argv[], char *const envp[], int out, int err,
                   struct rusage *usage) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    /* The descriptors passed in are close-on-exec, but the copies made on 0, 1 and 2 are not, so
       these three are what the program inherits from them. */
    posix_spawn_file_actions_adddup2(&actions, options.null_fd, 0);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, err, 2);
    pid_t child;
    const int error = posix_spawn(&child, path, &actions, NULL, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        /* posix_spawn returns its error number instead of setting errno, and Die prints errno. */
        errno = error;
        Die(1, "cannot start %s", path);
    }
    int status;
    while (waitpid(child, &status, 0) < 0) {
        /* A signal may interrupt the wait, in which case it is simply taken up again. */
        if (errno != EINTR) Die(1, "cannot wait for %s", path);
    }
    /* RUSAGE_CHILDREN covers every child this process has waited for, and its ru_maxrss is the
       largest among them. The figure belongs to one program only if the caller has run no other,
       hence the helper in PeakKiB. */
    if (usage != NULL) getrusage(RUSAGE_CHILDREN, usage);
    /* The raw wait status, not the exit code. A program that ends with a failure is no error here,
       as some cases fail on purpose. */
    return status;
}

static double TimeOneRun(const Command *command) {
    const double start = NowUs();
    /* Output goes to /dev/null, so no terminal or file slows the run. The status is dropped:
       Capture has already recorded it for the same command. */
    RunWith(command->path, command->argv, command->envp, options.null_fd, options.null_fd, NULL);
    return NowUs() - start;
}

/* The peak that a forked helper sends back once its child has ended, in KiB. */
static long PeakFromHelper(pid_t helper, int channel[2]) {
    /* Has to precede the read: while this process holds a write end, a helper that died without
       writing would leave the read waiting forever. With it closed, the read meets the end of the
       pipe and the result is -1. */
    close(channel[1]);
    long peak = -1;
    if (read(channel[0], &peak, sizeof peak) != sizeof peak) peak = -1;
    close(channel[0]);
    waitpid(helper, NULL, 0);
    return peak;
}

/* In a child of its own, so that RUSAGE_CHILDREN holds this one program alone. */
static long PeakKiB(const Command *command) {
    int channel[2];
    if (pipe(channel) != 0) Die(1, "pipe");
    const pid_t helper = fork();
    if (helper < 0) Die(1, "fork");
    if (helper == 0) {
        struct rusage usage;
        RunWith(command->path, command->argv, command->envp, options.null_fd, options.null_fd,
                &usage);
        /* Linux gives ru_maxrss in KiB, so no conversion is needed. */
        const long peak = usage.ru_maxrss;
        /* _exit, not exit: the helper has a copy of the parent's unflushed stdout, which exit
           would print a second time. */
        _exit(write(channel[1], &peak, sizeof peak) == sizeof peak ? 0 : 1);
    }
    return PeakFromHelper(helper, channel);
}

/* What a forked helper holds before it starts anything: no figure can be below it. */
static long PeakFloorKiB(void) {
    int channel[2];
    if (pipe(channel) != 0) Die(1, "pipe");
    const pid_t helper = fork();
    if (helper == 0) {
        /* This inner child ends without starting a program, so its peak is just the memory that a
           fork carries over from the harness. */
        const pid_t child = fork();
        if (child == 0) _exit(0);
        waitpid(child, NULL, 0);
        struct rusage usage;
        getrusage(RUSAGE_CHILDREN, &usage);
        const long peak = usage.ru_maxrss;
        _exit(write(channel[1], &peak, sizeof peak) == sizeof peak ? 0 : 1);
    }
    return PeakFromHelper(helper, channel);
}

static char *ReadWhole(const char *path, size_t *length) {
    /* One buffer shared by all calls: the text is good only until the next call, so callers copy
       or parse it first. It holds 1048575 bytes and the NUL; the rest of a longer file is not
       read. */
    static char text[1 << 20];
    *length = 0;
    const int file = open(path, O_RDONLY | O_CLOEXEC);
    /* NULL tells a file that cannot be opened from an empty one, which gives "" and length 0. */
    if (file < 0) return NULL;
    for (ssize_t got; *length < sizeof text - 1 &&
                      (got = read(file, text + *length, sizeof text - 1 - *length)) > 0;)
        *length += (size_t)got;
    close(file);
    text[*length] = '\0';
    return text;
}

/* The failure report names a code address of its own program: not compared. */
static void MaskAddress(char *text, size_t length) {
    char *end_of_line = memchr(text, '\n', length);
    /* The pattern looked for takes 10 characters before the newline: a space, eight characters and
       a full stop. A shorter line cannot hold it, and address[-1] below would fall before the
       text. */
    if (end_of_line == NULL || end_of_line - text < 10) return;
    char *address = end_of_line - 9;
    /* "at 0040A1B2." becomes "at ########.". The length does not change, so SameOutcome can still
       compare lengths first. */
    if (address[8] == '.' && address[-1] == ' ') memset(address, '#', 8);
}

typedef struct {
    int status;
    char out[256], err[1100], file[256];
    /* Counts of the bytes kept in the arrays above, which have no NUL at the end; (size_t)-1 means
       that the file was absent. */
    size_t out_length, err_length, file_length;
} Outcome;

static void Capture(const Command *command, int side, Outcome *outcome) {
    char result_file[PATH_MAX];
    snprintf(result_file, sizeof result_file, WORK "/%s/fdll32.txt", SideNames[side]);
    /* Removes what an earlier case left, so that a program writing no result file is seen as such
       and not credited with the old one. */
    unlink(result_file);
    const int out = open(WORK "/stdout", O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = open(WORK "/stderr", O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0 || err < 0) Die(1, "cannot create the capture files");
    outcome->status = RunWith(command->path, command->argv, command->envp, out, err, NULL);
    close(out);
    close(err);
    const struct {
        const char *path;
        char *into;
        size_t size, *length;
    } files[] = {{WORK "/stdout", outcome->out, sizeof outcome->out, &outcome->out_length},
                 {WORK "/stderr", outcome->err, sizeof outcome->err, &outcome->err_length},
                 {result_file, outcome->file, sizeof outcome->file, &outcome->file_length}};
    for (size_t i = 0; i < 3; ++i) {
        size_t length;
        const char *text = ReadWhole(files[i].path, &length);
        if (text == NULL) {
            *files[i].length = (size_t)-1;  /* absent */
            continue;
        }
        /* Only what fits the array is kept and later compared, so for standard output that is the
           first 256 bytes. */
        if (length > files[i].size) length = files[i].size;
        memcpy(files[i].into, text, length);
        *files[i].length = length;
    }
    if (outcome->err_length != (size_t)-1) MaskAddress(outcome->err, outcome->err_length);
}

static int SameOutcome(const Outcome *a, const Outcome *b) {
    /* The lengths are compared before the bytes, so each memcmp reads no more than both sides
       hold. Two absent files count as equal, and an absent one differs from an empty one. */
    return a->status == b->status && a->out_length == b->out_length &&
           a->err_length == b->err_length && a->file_length == b->file_length &&
           (a->out_length == (size_t)-1 || memcmp(a->out, b->out, a->out_length) == 0) &&
           (a->err_length == (size_t)-1 || memcmp(a->err, b->err, a->err_length) == 0) &&
           (a->file_length == (size_t)-1 || memcmp(a->file, b->file, a->file_length) == 0);
}

static void ShowBytes(const char *what, const char *text, size_t length) {
    printf("      %s: ", what);
    if (length == (size_t)-1) {
        printf("(absent)\n");
        return;
    }
    putchar('"');
    for (size_t i = 0; i < length; ++i) {
        /* Through unsigned char, since a plain char may be negative: the byte 0xE9 has to print as
           \xE9, not as \xFFFFFFE9. */
        const unsigned char c = (unsigned char)text[i];
        if (c == '\n') printf("\\n");
        else if (c < 0x20 || c >= 0x7F) printf("\\x%02X", c);
        else putchar(c);
    }
    printf("\"\n");
}

/* --- system calls ------------------------------------------------------------ */

#define MAX_NAMES 64
/* The distinct call names in the order first met, with their counts. A name that finds no place,
   being the 65th or longer than 23 characters, is still part of total. */
typedef struct {
    char name[MAX_NAMES][24];
    long count[MAX_NAMES];
    int names;
    long total;
} SyscallCounts;

static void CountSyscalls(const char *trace, SyscallCounts *counts) {
    memset(counts, 0, sizeof *counts);
    size_t length;
    char *text = ReadWhole(trace, &length);
    if (text == NULL) {
        /* Marks the calls as not counted, which makes MeasureCase leave out the listing of
           differences. */
        counts->total = -1;
        return;
    }
    for (char *line = text; line < text + length;) {
        char *end = memchr(line, '\n', (size_t)(text + length - line));
        /* A last line without a newline ends at the NUL that ReadWhole stored, so writing a NUL at
           end stays inside the buffer. */
        if (end == NULL) end = text + length;
        *end = '\0';
        char *call = line;
        while (*call >= '0' && *call <= '9') ++call;  /* the pid -f puts first */
        while (*call == ' ') ++call;
        /* Lines starting with + or - are strace's notes on exits and signals, not calls. A
           "resumed>" line is the second half of a call whose first half was already counted, so
           taking it too would count that call twice. */
        if (*call != '\0' && *call != '+' && *call != '-' && strstr(call, "resumed>") == NULL) {
            /* The name runs up to the parenthesis: "openat(AT_FDCWD, ..." gives 6. */
            const size_t name_length = strcspn(call, "(");
            int at = 0;
            /* The lengths are compared as well because strncmp alone would match "read" with a
               stored "readlink". */
            while (at < counts->names &&
                   !(strlen(counts->name[at]) == name_length &&
                     strncmp(counts->name[at], call, name_length) == 0))
                ++at;
            /* A new name gets its place here with a count of 0, which the line after the block
               raises to 1. If it gets none, at still equals names and only total grows. */
            if (at == counts->names && at < MAX_NAMES && name_length < sizeof counts->name[0]) {
                memcpy(counts->name[at], call, name_length);
                counts->name[at][name_length] = '\0';
                ++counts->names;
            }
            if (at < counts->names) ++counts->count[at];
            ++counts->total;
        }
        line = end + 1;
    }
}

static void Trace(const Command *command, int side, const char *tag, SyscallCounts *counts) {
    if (options.strace == NULL) {
        counts->total = -1;
        return;
    }
    char trace[PATH_MAX];
    /* With --traces each trace keeps a file of its own; otherwise a single file in the tmpfs is
       written over by each trace. */
    if (options.traces_dir != NULL)
        snprintf(trace, sizeof trace, "%s/%s-%s.strace", options.traces_dir, tag, SideNames[side]);
    else
        snprintf(trace, sizeof trace, WORK "/trace");
    /* Writable arrays, because argv holds char * and string literals should not be passed as such. */
    static char follow[] = "-f", quiet[] = "-qq", output[] = "-o", end[] = "--";
    char strace[PATH_MAX];
    snprintf(strace, sizeof strace, "%s", options.strace);
    char *argv[16];
    int n = 0;
    argv[n++] = strace;
    argv[n++] = follow;
    argv[n++] = quiet;
    argv[n++] = output;
    argv[n++] = trace;
    /* Ends strace's own options, so that everything after it belongs to the traced command. */
    argv[n++] = end;
    for (int i = 0; command->argv[i] != NULL; ++i) argv[n++] = command->argv[i];
    argv[n] = NULL;
    /* strace itself gets the command's environment and hands it on, so the traced run has the same
       locale as the timed ones. */
    RunWith(options.strace, argv, command->envp, options.null_fd, options.null_fd, NULL);
    CountSyscalls(trace, counts);
}

static void ShowSyscallDifference(const SyscallCounts *ours, const SyscallCounts *reference) {
    char line[1024] = "";
    size_t used = 0;
    /* First the names that our side used: 3 reads against 5 in the reference add " read-2", and
       equal counts add nothing. */
    for (int i = 0; i < ours->names; ++i) {
        long theirs = 0;
        for (int j = 0; j < reference->names; ++j)
            if (strcmp(ours->name[i], reference->name[j]) == 0) theirs = reference->count[j];
        /* Stops with 40 bytes left, enough for the blank, a name of up to 23 characters, a signed
           count of up to 15 and the NUL. Differences that come later are left out. */
        if (ours->count[i] != theirs && used < sizeof line - 40)
            used += (size_t)snprintf(line + used, sizeof line - used, " %s%+ld", ours->name[i],
                                     ours->count[i] - theirs);
    }
    /* Then the names that only the reference used, which the first loop cannot meet; their whole
       count is shown as negative. */
    for (int j = 0; j < reference->names; ++j) {
        int found = 0;
        for (int i = 0; i < ours->names; ++i)
            if (strcmp(ours->name[i], reference->name[j]) == 0) found = 1;
        if (!found && used < sizeof line - 40)
            used += (size_t)snprintf(line + used, sizeof line - used, " %s%+ld",
                                     reference->name[j], -reference->count[j]);
    }
    if (used > 0) printf("      system calls, ours less the reference:%s\n", line);
}

/* --- the figures ------------------------------------------------------------- */

static void MeasureCase(int l, int k) {
    const Locale *locale = &Locales[l];
    const Case *c = &Cases[k];
    Row *row = &rows[l][k];
    Command commands[Sides];
    /* The pointers set here lead into the commands array, which therefore stays in this frame for
       all the measurements below. */
    for (int side = 0; side < Sides; ++side) FormCommand(&commands[side], side, c, locale);

    Outcome outcomes[Sides];
    /* Output is captured in a run apart from the timed ones, so writing and reading back the files
       costs the figures nothing. */
    for (int side = 0; side < Sides; ++side) Capture(&commands[side], side, &outcomes[side]);
    row->same_output = SameOutcome(&outcomes[Ours], &outcomes[Reference]);

    SyscallCounts counts[Sides];
    char tag[128];
    /* The label becomes part of a file name: "C.UTF-8-ea abc (failure)" turns into
       "C.UTF-8-ea_abc__failure_". */
    snprintf(tag, sizeof tag, "%s-%s", locale->name, c->label);
    for (char *p = tag; *p; ++p)
        if (*p == ' ' || *p == '(' || *p == ')') *p = '_';
    for (int side = 0; side < Sides; ++side) {
        Trace(&commands[side], side, tag, &counts[side]);
        row->syscalls[side] = counts[side].total;
    }

    for (int side = 0; side < Sides; ++side) {
        long peaks[5];
        for (int i = 0; i < 5; ++i) peaks[i] = PeakKiB(&commands[side]);
        qsort(peaks, 5, sizeof peaks[0], CompareLongs);
        /* The median of five sorted peaks, so one or two stray values do not move it. */
        row->peak_kib[side] = peaks[2];
    }

    /* These runs are thrown away, so that the first timed ones do not pay for cold caches. With
       --quick there are 5 rounds instead of 20. */
    const int warm_up = options.runs < 20 ? options.runs : 20;
    for (int i = 0; i < warm_up; ++i)
        for (int side = 0; side < Sides; ++side) TimeOneRun(&commands[side]);
    double *times[Sides];
    for (int side = 0; side < Sides; ++side) {
        times[side] = malloc(sizeof(double) * (size_t)options.runs);
        if (times[side] == NULL) Die(1, "out of memory");
    }
    /* Interleaved, the order swapped every round, so that a drift of the machine's
     * speed reaches both sides alike. */
    for (int i = 0; i < options.runs; ++i) {
        /* Even rounds start with ours and odd ones with the reference; each time is stored under
           its own side whatever the order. */
        const int first = i % 2;
        times[first][i] = TimeOneRun(&commands[first]);
        times[1 - first][i] = TimeOneRun(&commands[1 - first]);
    }
    for (int side = 0; side < Sides; ++side) {
        row->median_us[side] = Quantile(times[side], options.runs, 0.5);
        free(times[side]);
    }
    row->measured = 1;

    /* Below 1 our side is faster: 180 us against 200 gives 0.900 and meets the target, while 196
       against 200 gives 0.980 and is marked with '!'. */
    const double ratio = row->median_us[Ours] / row->median_us[Reference];
    printf("  %-19s %8.1f %8.1f %6.3f%s %7ld %7ld %+7ld%s %6ld %6ld%s  %s\n", c->label,
           row->median_us[Ours], row->median_us[Reference], ratio, ratio <= TIME_TARGET ? " " : "!",
           row->peak_kib[Ours], row->peak_kib[Reference],
           row->peak_kib[Ours] - row->peak_kib[Reference],
           row->peak_kib[Ours] <= row->peak_kib[Reference] ? " " : "!",
           row->syscalls[Ours], row->syscalls[Reference],
           row->syscalls[Ours] <= row->syscalls[Reference] ? " " : "!",
           row->same_output ? "same" : "DIFFERENT");
    if (!row->same_output) {
        for (int side = 0; side < Sides; ++side) {
            printf("    %s: exit status %d\n", SideNames[side], WEXITSTATUS(outcomes[side].status));
            ShowBytes("stdout", outcomes[side].out, outcomes[side].out_length);
            ShowBytes("stderr", outcomes[side].err, outcomes[side].err_length);
            /* Only brenvalfile is expected to leave a result file, so for brenval its absence is
               not worth a line. */
            if (strcmp(c->program, "brenvalfile") == 0)
                ShowBytes("fdll32.txt", outcomes[side].file, outcomes[side].file_length);
        }
    }
    if (counts[Ours].total >= 0 && counts[Reference].total >= 0)
        ShowSyscallDifference(&counts[Ours], &counts[Reference]);
    /* Shows each case as soon as it is done, and leaves no pending text for the next fork to copy. */
    fflush(stdout);
}

/* Runs back to back, as a sampling client makes them: slices of 50 ms of each
 * side in turn, so that a drift of the machine's speed reaches both alike. */
static void RunsPerSecond(const Command commands[Sides], double per_second[Sides]) {
    long runs[Sides] = {0};
    double busy[Sides] = {0};
    /* In microseconds, and never longer than the whole time asked for, so a short --rate-seconds
       does not stretch to a full 50 ms slice. */
    const double slice = options.rate_seconds * 1e6 < 50e3 ? options.rate_seconds * 1e6 : 50e3;
    /* Goes on until both sides have had their time. At the default 2 s and slices of at least 50
       ms, that is 40 rounds at most. */
    while (busy[Ours] < options.rate_seconds * 1e6 || busy[Reference] < options.rate_seconds * 1e6) {
        for (int side = 0; side < Sides; ++side) {
            const double start = NowUs();
            double elapsed;
            do {
                TimeOneRun(&commands[side]);
                ++runs[side];
                elapsed = NowUs() - start;
            } while (elapsed < slice);
            /* The time really spent, including the part of the last run that went past the slice,
               so the rate is not overstated. */
            busy[side] += elapsed;
        }
    }
    for (int side = 0; side < Sides; ++side) per_second[side] = (double)runs[side] / (busy[side] / 1e6);
}

/* usleep(1000) as a program started from here sleeps it: same timer slack, same machine. */
static void MeasurePause(void) {
    int channel[2];
    if (pipe(channel) != 0) Die(1, "pipe");
    const int samples = options.pause_samples;
    /* A forked child takes over this process's timer slack, as a spawned program does, so its
       sleeps run late by as much. */
    const pid_t child = fork();
    if (child == 0) {
        for (int i = 0; i < samples; ++i) {
            const double start = NowUs();
            usleep(1000);
            const double slept = NowUs() - start;
            if (write(channel[1], &slept, sizeof slept) != sizeof slept) _exit(1);
        }
        _exit(0);
    }
    /* Without this the read below would never see the end of the pipe if the child stopped early;
       as it is, the samples received so far are used. */
    close(channel[1]);
    double *slept = malloc(sizeof(double) * (size_t)samples);
    int got = 0;
    while (got < samples && read(channel[0], &slept[got], sizeof slept[0]) == sizeof slept[0]) ++got;
    close(channel[0]);
    waitpid(child, NULL, 0);
    if (got == 0) return;
    const int slack_ns = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    /* Computed before the printf because Quantile sorts slept: by then slept[got - 1] is the
       longest, in whatever order the arguments are evaluated. */
    const double median = Quantile(slept, got, 0.5);
    printf("usleep(1000), %d samples: median %.1f us, 90th percentile %.1f us, longest %.1f us "
           "(timer slack %d ns: %.1f us over the 1000 asked)\n",
           got, median, Quantile(slept, got, 0.9), slept[got - 1], slack_ns, median - 1000);
    free(slept);
}

static const char *FindInPath(const char *name) {
    const char *path = getenv("PATH");
    /* The result lives in this static buffer, which the next call overwrites, so main keeps a
       copy. */
    static char found[PATH_MAX];
    if (path == NULL) path = "/usr/bin:/bin";
    while (*path) {
        /* One directory of the list at a time: "/usr/bin:/bin" gives length 8 and the candidate
           "/usr/bin/strace". */
        const size_t length = strcspn(path, ":");
        snprintf(found, sizeof found, "%.*s/%s", (int)length, path, name);
        if (access(found, X_OK) == 0) return found;
        path += length;
        if (*path == ':') ++path;
    }
    return NULL;
}

static void Usage(void) {
    fprintf(stderr,
            "usage: esao3-bench --ours DIR --reference DIR --locales DIR [--runs N]\n"
            "                   [--rate-seconds S] [--traces DIR] [--quick]\n");
    exit(2);
}

static char *Absolute(const char *path) {
    /* realpath allocates the string. It is not freed, since options refers to it until the program
       ends. */
    char *absolute = realpath(path, NULL);
    if (absolute == NULL) Die(1, "cannot find %s", path);
    return absolute;
}

int main(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        const char *option = argv[i];
        const char *value = i + 1 < argc ? argv[i + 1] : NULL;
        /* Handled before the check for a value because it takes none. Options apply in order:
           "--quick --runs 50" makes 50 runs, "--runs 50 --quick" makes 5. */
        if (strcmp(option, "--quick") == 0) {
            options.runs = 5;
            options.rate_seconds = 0.05;
            options.pause_samples = 20;
            continue;
        }
        if (value == NULL) Usage();
        ++i;
        if (strcmp(option, "--ours") == 0) options.ours_dir = Absolute(value);
        else if (strcmp(option, "--reference") == 0) options.reference_dir = Absolute(value);
        else if (strcmp(option, "--locales") == 0) options.locpath = Absolute(value);
        else if (strcmp(option, "--traces") == 0) options.traces_dir = Absolute(value);
        else if (strcmp(option, "--runs") == 0) options.runs = atoi(value);
        else if (strcmp(option, "--rate-seconds") == 0) options.rate_seconds = atof(value);
        else Usage();
    }
    /* atoi gives 0 for text that is not a number, so a mistyped --runs ends in the usage message
       too. */
    if (!options.ours_dir || !options.reference_dir || !options.locpath || options.runs < 1)
        Usage();
    const char *strace = FindInPath("strace");
    options.strace = strace ? strdup(strace) : NULL;

    char french[PATH_MAX];
    /* LC_NUMERIC stands for the whole locale here, being the part that sets the decimal separator. */
    snprintf(french, sizeof french, "%s/fr_FR.UTF-8/LC_NUMERIC", options.locpath);
    const int have_french = access(french, R_OK) == 0;

    /* Has to come before the private /dev is built, so that the tmpfs covers /dev for this process
       and its children alone. */
    EnterPrivateNamespace();
    BuildPrivateDevWithPrograms();

    struct utsname system;
    uname(&system);
    printf("ESAO3 run cost: ours (%s) against the reference (%s)\n", options.ours_dir,
           options.reference_dir);
    printf("Linux %s %s, %ld processors; %d interleaved runs of each side per case; /dev/port: "
           "a %d-byte file on tmpfs\n",
           system.release, system.machine, sysconf(_SC_NPROCESSORS_ONLN), options.runs,
           PORT_FILE_SIZE);
    printf("time: median of the runs, from posix_spawn to waitpid; memory: ru_maxrss of each "
           "program alone (a helper holds %ld KiB before it starts one); calls: strace -f lines%s\n",
           PeakFloorKiB(), options.strace ? "" : " (no strace found: not counted)");
    printf("targets: time <= %.2f x the reference, memory <= the reference, no more system calls "
           "than the reference; '!' marks a figure past its target\n",
           TIME_TARGET);

    for (size_t l = 0; l < LOCALE_COUNT; ++l) {
        printf("\nLANG=%s%s\n", Locales[l].name,
               Locales[l].needs_locpath ? " (LOCPATH: the locales built for the tests)" : "");
        if (Locales[l].needs_locpath && !have_french) {
            printf("  skipped: %s/fr_FR.UTF-8 is missing (tests/build_test_locales.sh builds it)\n",
                   options.locpath);
            continue;
        }
        printf("  %-19s %8s %8s %7s %7s %7s %8s %6s %6s   %s\n", "case", "ours us", "ref us",
               "ratio", "ours KiB", "ref KiB", "diff", "ours", "ref", "output");
        for (size_t k = 0; k < CASE_COUNT; ++k) MeasureCase((int)l, (int)k);
    }

    printf("\n");
    Command rate[Sides];
    static const Case sampling = {"ea 0", "brenval", {"ea", "0"}, {0}};
    double per_second[Sides];
    for (int side = 0; side < Sides; ++side) FormCommand(&rate[side], side, &sampling, &Locales[0]);
    RunsPerSecond(rate, per_second);
    printf("brenval ea 0 back to back, LANG=C.UTF-8, %.2f s of each, in turns: ours %.0f runs/s, "
           "reference %.0f runs/s (%.3f)\n",
           options.rate_seconds, per_second[Ours], per_second[Reference],
           per_second[Ours] / per_second[Reference]);
    MeasurePause();
    /* Both cases run in C.UTF-8, so the difference of their medians cancels what starting and
       ending a program costs. */
    const Row *ea = &rows[0][5], *eb = &rows[0][2];
    if (ea->measured && eb->measured)
        printf("ea 0 less eb 0 (the pause and two more port accesses), LANG=C.UTF-8: ours %.1f us, "
               "reference %.1f us\n",
               ea->median_us[Ours] - eb->median_us[Ours],
               ea->median_us[Reference] - eb->median_us[Reference]);

    int cases = 0, time_met = 0, memory_met = 0, calls_met = 0, same = 0;
    for (size_t l = 0; l < LOCALE_COUNT; ++l)
        for (size_t k = 0; k < CASE_COUNT; ++k) {
            const Row *row = &rows[l][k];
            if (!row->measured) continue;
            ++cases;
            /* Each comparison gives 0 or 1, so the sums count the cases that met the target. */
            time_met += row->median_us[Ours] <= TIME_TARGET * row->median_us[Reference];
            memory_met += row->peak_kib[Ours] <= row->peak_kib[Reference];
            calls_met += row->syscalls[Ours] <= row->syscalls[Reference];
            same += row->same_output;
        }
    printf("\n%d cases: time <= %.2f x the reference in %d, memory <= the reference in %d, "
           "system calls <= the reference in %d; same output in %d\n",
           cases, TIME_TARGET, time_met, memory_met, calls_met, same);
    return 0;
}
