/* What esao3-record achieves on a /dev/port that costs only the kernel's file
 * calls: the highest analog rate for 1, 2 and 8 channels against the limit
 * the settle pause sets, how late the rows come at 100 Hz and at that highest
 * rate, and how often --edges polls a light gate.
 *
 * As the run-cost harness does, it works in a private mount namespace whose
 * /dev is a tmpfs holding a plain 65536-byte file as /dev/port, so no card,
 * real or virtual, is part of what is measured; the recordings are kept there.
 * The recorder inherits this process's timer slack; --timer-slack NS sets it,
 * to see how much of a reading's time the slack of its usleep(1000) takes.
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
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "private_dev.h"

#define WORK "/dev/esao3-bench-record"

/* The pause the driver sleeps after selecting an analog channel. */
#define SETTLE_PAUSE_US 1000.0
/* Targets: the highest rate reached against the limit, the 99th percentile of
 * lateness at 100 Hz. */
#define RATE_TARGET 0.95
#define P99_TARGET_MS 0.2

const char *benchmark_name = "esao3-bench-record";

/* Analog count 512, so that the rows are not all zeros. */
static const PortPreset PortPresets[] = {{0x30D, 0x02}};

static struct {
    const char *recorder;
    double seconds;       /* each sampled recording */
    double edge_seconds;  /* the light-gate poll */
    int access_readings;
    int pause_samples;
    long timer_slack_ns;  /* what the recorder inherits; 0 keeps this process's */
    int null_fd;
} options = {.seconds = 10, .edge_seconds = 3, .access_readings = 100000, .pause_samples = 300,
             .null_fd = -1};

static int CompareDoubles(const void *a, const void *b) {
    const double x = *(const double *)a, y = *(const double *)b;
    return x < y ? -1 : x > y;
}

/* Of values already sorted. */
static double Quantile(const double *sorted, int count, double q) {
    return sorted[(int)(q * (count - 1) + 0.5)];
}

/* --- the private /dev ------------------------------------------------------ */

/* --- running the recorder ---------------------------------------------------- */

/* Starts esao3-record with these arguments, standard output and error into
 * files of WORK; returns its pid. */
static pid_t Start(const char *const arguments[]) {
    /* posix_spawn takes arguments it may write to: copies of them. */
    char strings[PATH_MAX + 256], *argv[16];
    size_t used = 0;
    int n = 0;
    for (int i = -1; (i < 0 || arguments[i] != NULL) && n < 15; ++i) {
        const char *text = i < 0 ? options.recorder : arguments[i];
        const size_t length = strlen(text) + 1;
        if (used + length > sizeof strings) Die(1, "command too long");
        argv[n++] = memcpy(strings + used, text, length);
        used += length;
    }
    argv[n] = NULL;
    static char lang[] = "LANG=C.UTF-8";
    char *envp[] = {lang, NULL};
    const int out = open(WORK "/stdout", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = open(WORK "/stderr", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0 || err < 0) Die(1, "cannot create the output files");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, options.null_fd, 0);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, err, 2);
    pid_t child;
    const int error = posix_spawn(&child, options.recorder, &actions, NULL, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    close(out);
    close(err);
    if (error != 0) {
        errno = error;
        Die(1, "cannot start %s", options.recorder);
    }
    return child;
}

static int Wait(pid_t child) {
    int status;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) Die(1, "cannot wait for %s", options.recorder);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

/* The whole file, NUL-terminated; the caller frees it. */
static char *ReadWhole(const char *path) {
    const int file = open(path, O_RDONLY | O_CLOEXEC);
    struct stat status;
    if (file < 0 || fstat(file, &status) != 0) Die(1, "cannot read %s", path);
    char *text = malloc((size_t)status.st_size + 1);
    if (text == NULL) Die(1, "out of memory");
    size_t length = 0;
    for (ssize_t got; (got = read(file, text + length, (size_t)status.st_size - length)) > 0;)
        length += (size_t)got;
    close(file);
    text[length] = '\0';
    return text;
}

static void ShowStderr(void) {
    char *text = ReadWhole(WORK "/stderr");
    printf("    its standard error: %s", text[0] ? text : "(empty)\n");
    free(text);
}

static void AnalogList(int channels, char list[16]) {
    if (channels == 1) snprintf(list, 16, "0");
    else snprintf(list, 16, "0-%d", channels - 1);
}

/* The highest rate esao3-record accepts for these channels, from the message
 * that refuses a higher one; 0 when it says none. */
static double HighestRate(int channels) {
    char list[16];
    AnalogList(channels, list);
    const char *const arguments[] = {"--analog", list, "--rate", "1000000", NULL};
    const int status = Wait(Start(arguments));
    char *text = ReadWhole(WORK "/stderr");
    static const char marker[] = "channels and outputs, ";
    const char *at = strstr(text, marker);
    const double rate = status == 2 && at ? strtod(at + strlen(marker), NULL) : 0;
    if (rate <= 0) {
        printf("  %d channel%s: no highest rate in the refusal (status %d)\n", channels,
               channels == 1 ? "" : "s", status);
        ShowStderr();
    }
    free(text);
    return rate;
}

typedef struct {
    long rows;
    long late;      /* the recorder's own count, from its summary line */
    double last_s;  /* time_s of the last row */
    double p50_ms, p99_ms, max_ms;
} Recording;

/* Records the channels at the rate for options.seconds; lateness is each row's
 * time_s less k/rate. Returns 0 when the recording failed. */
static int Record(int channels, const char *rate_text, Recording *result) {
    char list[16], duration[32];
    AnalogList(channels, list);
    snprintf(duration, sizeof duration, "%.0fms", options.seconds * 1000);
    const char *const arguments[] = {"--analog", list, "--rate", rate_text, "--duration", duration,
                                     NULL};
    const int status = Wait(Start(arguments));
    if (status != 0) {
        printf("  %s channel%s at %s Hz: esao3-record ended with %d\n", list,
               channels == 1 ? "" : "s", rate_text, status);
        ShowStderr();
        return 0;
    }
    const double rate = strtod(rate_text, NULL);
    char *csv = ReadWhole(WORK "/stdout");
    long lines = 0;
    for (const char *p = csv; *p; ++p) lines += *p == '\n';
    double *lateness = malloc(sizeof(double) * (size_t)(lines + 1));
    if (lateness == NULL) Die(1, "out of memory");
    memset(result, 0, sizeof *result);
    const char *line = strchr(csv, '\n');  /* past the header */
    for (long k = 0; line != NULL && line[1] != '\0'; ++k) {
        ++line;
        const double time_s = strtod(line, NULL);
        lateness[result->rows++] = (time_s - (double)k / rate) * 1e3;
        result->last_s = time_s;
        line = strchr(line, '\n');
    }
    free(csv);
    if (result->rows < 2) {
        printf("  %s channel%s at %s Hz: %ld rows\n", list, channels == 1 ? "" : "s", rate_text,
               result->rows);
        free(lateness);
        return 0;
    }
    qsort(lateness, (size_t)result->rows, sizeof *lateness, CompareDoubles);
    result->p50_ms = Quantile(lateness, (int)result->rows, 0.5);
    result->p99_ms = Quantile(lateness, (int)result->rows, 0.99);
    result->max_ms = lateness[result->rows - 1];
    free(lateness);

    char *summary = ReadWhole(WORK "/stderr");
    const char *late = strstr(summary, " s, ");
    result->late = late ? strtol(late + 4, NULL, 10) : -1;
    free(summary);
    return 1;
}

static void ShowLateness(const Recording *r) {
    printf("lateness p50 %.3f ms, p99 %.3f ms, max %.3f ms; %ld of %ld late", r->p50_ms, r->p99_ms,
           r->max_ms, r->late, r->rows);
}

/* --- the cost of what the recorder waits on --------------------------------------- */

/* One analog reading's accesses on the held file: select, high byte, low byte. */
static double ReadingAccessesUs(void) {
    const int port = open("/dev/port", O_RDWR | O_CLOEXEC);
    if (port < 0) Die(1, "cannot open /dev/port");
    unsigned char byte = 0;
    const int readings = options.access_readings;
    double best = 0;
    for (int round = 0; round < 5; ++round) {
        const double start = NowUs();
        for (int i = 0; i < readings / 5; ++i) {
            if (pwrite(port, &byte, 1, 0x309) != 1 || pread(port, &byte, 1, 0x30D) != 1 ||
                pread(port, &byte, 1, 0x30C) != 1)
                Die(1, "cannot access /dev/port");
            byte = 0;
        }
        const double each = (NowUs() - start) / (readings / 5);
        if (round == 0 || each < best) best = each;
    }
    close(port);
    return best;
}

/* usleep(1000) as the driver sleeps it, from this process: same timer slack. */
static double PauseMedianUs(void) {
    const int samples = options.pause_samples;
    double *slept = malloc(sizeof(double) * (size_t)samples);
    if (slept == NULL) Die(1, "out of memory");
    for (int i = 0; i < samples; ++i) {
        const double start = NowUs();
        usleep(1000);
        slept[i] = NowUs() - start;
    }
    qsort(slept, (size_t)samples, sizeof *slept, CompareDoubles);
    const double median = Quantile(slept, samples, 0.5);
    free(slept);
    return median;
}

/* --- light gates ------------------------------------------------------------------ */

/* A poll of input 0 reads one register: its pread calls, counted by the kernel. */
static int ReadCalls(pid_t child, long long *calls) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/io", (int)child);
    FILE *io = fopen(path, "re");
    if (io == NULL) return 0;
    char line[128];
    int found = 0;
    while (fgets(line, sizeof line, io))
        if (sscanf(line, "syscr: %lld", calls) == 1) found = 1;
    fclose(io);
    return found;
}

static void LightGate(void) {
    char duration[32];
    snprintf(duration, sizeof duration, "%.0fms", options.edge_seconds * 1000);
    const char *const arguments[] = {"--edges", "--digital", "0", "--duration", duration, NULL};
    const pid_t child = Start(arguments);
    const useconds_t settle = (useconds_t)(options.edge_seconds * 0.2 * 1e6);
    usleep(settle);
    long long calls[2] = {0, 0};
    double at[2];
    int counted = ReadCalls(child, &calls[0]);
    at[0] = NowUs();
    usleep((useconds_t)(options.edge_seconds * 0.6 * 1e6));
    counted = counted && ReadCalls(child, &calls[1]);
    at[1] = NowUs();
    const int status = Wait(child);
    char *text = ReadWhole(WORK "/stderr");
    const char *resolution = strstr(text, "resolution ");
    printf("light gate, --edges --digital 0 for %.1f s without a change: ", options.edge_seconds);
    if (resolution) printf("resolution printed %ld us", strtol(resolution + 11, NULL, 10));
    else printf("no resolution printed (status %d)", status);
    if (counted && calls[1] > calls[0])
        printf("; polls measured (pread calls of /proc/PID/io over %.2f s): %.0f per second, "
               "one every %.3f us\n",
               (at[1] - at[0]) / 1e6, (double)(calls[1] - calls[0]) / ((at[1] - at[0]) / 1e6),
               (at[1] - at[0]) / (double)(calls[1] - calls[0]));
    else printf("; polls not counted (no /proc/PID/io)\n");
    free(text);
}

/* --- the figures ------------------------------------------------------------------- */

static void Usage(void) {
    fprintf(stderr, "usage: esao3-bench-record --recorder PROGRAM [--seconds S] [--timer-slack NS] "
                    "[--quick]\n");
    exit(2);
}

int main(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--quick") == 0) {
            options.seconds = 0.2;
            options.edge_seconds = 0.2;
            options.access_readings = 5000;
            options.pause_samples = 20;
        } else if (strcmp(argv[i], "--recorder") == 0 && i + 1 < argc) {
            options.recorder = realpath(argv[++i], NULL);
            if (options.recorder == NULL) Die(1, "cannot find %s", argv[i]);
        } else if (strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            options.seconds = atof(argv[++i]);
        } else if (strcmp(argv[i], "--timer-slack") == 0 && i + 1 < argc) {
            options.timer_slack_ns = atol(argv[++i]);
        } else {
            Usage();
        }
    }
    if (options.recorder == NULL || options.seconds <= 0) Usage();

    /* A child inherits the timer slack, which lengthens each usleep(1000) of an
     * analog reading: the default (50 us) unless asked otherwise. */
    if (options.timer_slack_ns > 0 &&
        prctl(PR_SET_TIMERSLACK, (unsigned long)options.timer_slack_ns, 0, 0, 0) != 0)
        Die(1, "cannot set the timer slack");

    EnterPrivateNamespace();
    options.null_fd = BuildPrivateDev(PortPresets, sizeof PortPresets / sizeof PortPresets[0]);
    if (mkdir(WORK, 0755) != 0) Die(1, "cannot create " WORK);

    struct utsname system;
    uname(&system);
    const double access_us = ReadingAccessesUs();
    const double pause_us = PauseMedianUs();
    printf("esao3-record (%s) on /dev/port as a %d-byte file on tmpfs\n", options.recorder,
           PORT_FILE_SIZE);
    printf("Linux %s %s, %ld processors; timer slack %d ns, which the recorder inherits\n", system.release, system.machine,
           sysconf(_SC_NPROCESSORS_ONLN), prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0));
    printf("one analog reading's accesses (pwrite, pread, pread on the held file): %.2f us; "
           "usleep(1000) sleeps %.1f us (median)\n",
           access_us, pause_us);
    printf("limit: 1 / (n x (the %.0f us settle pause + %.2f us of accesses)); '!' marks a figure "
           "past its target: rate < %.2f x the limit, p99 lateness at 100 Hz > %.1f ms\n",
           SETTLE_PAUSE_US, access_us, RATE_TARGET, P99_TARGET_MS);
    printf("lateness: each row's time_s less k / rate; late: the recorder's count\n\n");

    static const int Channels[] = {1, 2, 8};
    printf("highest analog rate, %.1f s each:\n", options.seconds);
    for (size_t c = 0; c < sizeof Channels / sizeof Channels[0]; ++c) {
        const int n = Channels[c];
        const double accepted = HighestRate(n);
        if (accepted <= 0) continue;
        char rate_text[32];
        snprintf(rate_text, sizeof rate_text, "%.3f", accepted);
        Recording r;
        if (!Record(n, rate_text, &r)) continue;
        const double achieved = (double)(r.rows - 1) / r.last_s;
        const double limit = 1e6 / (n * (SETTLE_PAUSE_US + access_us));
        const double ratio = achieved / limit;
        printf("  %d channel%s: accepts %s Hz, achieved %.2f rows/s, limit %.2f Hz, ratio %.3f%s "
               "(%.2f Hz with the pause as slept)\n    ",
               n, n == 1 ? " " : "s", rate_text, achieved, limit, ratio,
               ratio >= RATE_TARGET ? " " : "!", 1e6 / (n * (pause_us + access_us)));
        ShowLateness(&r);
        printf("\n");
        fflush(stdout);
    }

    printf("\nat 100 Hz, %.1f s:\n", options.seconds);
    for (int n = 1; n <= 8; n += 7) {
        Recording r;
        if (!Record(n, "100", &r)) continue;
        printf("  %d channel%s: ", n, n == 1 ? " " : "s");
        ShowLateness(&r);
        printf("%s\n", r.p99_ms > P99_TARGET_MS ? " !" : "");
        fflush(stdout);
    }
    printf("\n");
    LightGate();
    return 0;
}
