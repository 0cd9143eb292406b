/* The least a run of brenval (or, built with RESULT_FILE, of brenvalfile) can
 * do for the commands the benchmark times: the same locale set-up, the same
 * accesses to /dev/port, the same pause and the same one write of the same
 * line, and nothing else. It is the yardstick the programs are timed against,
 * not a second driver: it knows only those commands and the one failure the
 * benchmark provokes.
 *
 * Plain C on the C library alone, so that its start costs no more than a
 * program linked to nothing else can cost. */

#include <fcntl.h>
#include <langinfo.h>
#include <limits.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum {
    DigitalInputs0To7 = 0x304,
    AnalogChannelSelect = 0x309,
    AnalogDataLow = 0x30C,
    AnalogDataHigh = 0x30D,
    AnalogOutputData = 0x310,
};

static const char *program_path = "";

static void Fail(const char *parameter) {
    /* The message is ASCII, which every locale's character set holds as it is. */
    const char *slash = strrchr(program_path, '/');
    const char *module = slash != NULL ? slash + 1 : program_path;
    char report[1024];
    const int length = snprintf(report, sizeof report,
                                "Exception EConvertError dans le module %s dans 00000000.\n"
                                "'%s' n'est pas une valeur en virgule flottante correcte.\n",
                                *module != '\0' ? module : "<unknown>", parameter);
    const ssize_t written =
        write(2, report, length < (int)sizeof report ? (size_t)length : sizeof report - 1);
    (void)written; /* nothing is left to do when standard error refuses it */
    _exit(1);
}

static void Exit(void) { _exit(1); }

static int OpenPort(int port) {
    const int descriptor = open("/dev/port", O_RDWR);
    if (descriptor < 0 || lseek(descriptor, port, SEEK_SET) < 0) Exit();
    return descriptor;
}

static int ReadPort(int port) {
    const int descriptor = OpenPort(port);
    unsigned char byte = 0;
    if (read(descriptor, &byte, 1) != 1 || close(descriptor) != 0) Exit();
    return byte;
}

static void WritePort(int port, long long value) {
    const unsigned char byte = (unsigned char)(value & 0xFF);
    const int descriptor = OpenPort(port);
    if (write(descriptor, &byte, 1) != 1 || close(descriptor) != 0) Exit();
}

/* strtod follows LC_NUMERIC, which setlocale took from the environment. */
static double Parameter(const char *text) {
    char *end;
    const double value = strtod(text, &end);
    if (end == text || *end != '\0') Fail(text);
    return value;
}

/* Nearest, ties to even, without the maths library. */
static long long Round(long double value) {
    long long whole = (long long)value;
    long double rest = value - (long double)whole;
    if (rest > 0.5L || (rest == 0.5L && (whole & 1))) ++whole;
    if (rest < -0.5L || (rest == -0.5L && (whole & 1))) --whole;
    return whole;
}

/* "%10.5f" with a point whatever the locale, for the values the benchmark gives. */
static int FormatReal(char *line, size_t size, double value) {
    const int negative = value < 0;
    const unsigned long long scaled =
        (unsigned long long)((negative ? -value : value) * 100000 + 0.5);
    char digits[32];
    snprintf(digits, sizeof digits, "%s%llu.%05llu", negative ? "-" : "", scaled / 100000,
             scaled % 100000);
    return snprintf(line, size, "%10s\n", digits);
}

#ifdef RESULT_FILE
static int result_file = -1;

static void OpenResultFile(void) {
    char path[PATH_MAX + 16];
    const char *slash = strrchr(program_path, '/');
    size_t length = 0;
    if (program_path[0] != '/') {
        if (getcwd(path, PATH_MAX) == NULL) Exit();
        length = strlen(path);
        path[length++] = '/';
    }
    const size_t directory = slash != NULL ? (size_t)(slash - program_path) : 0;
    if (length + directory >= PATH_MAX) Exit();
    memcpy(path + length, program_path, directory);
    strcpy(path + length + directory, "/fdll32.txt");
    /* A link or a FIFO that a classmate planted must be checked before use:
       the regular file, the usual case, is known by one fstat. */
    result_file = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK, 0666);
    struct stat status;
    if (result_file < 0 || fstat(result_file, &status) != 0 || !S_ISREG(status.st_mode)) Exit();
}

static void WriteLine(const char *line, int length) {
    if (length > 0 && write(result_file, line, (size_t)length) != length) Exit();
    if (close(result_file) != 0) Exit();
}
#else
static void OpenResultFile(void) {}

static void WriteLine(const char *line, int length) {
    if (length > 0 && write(1, line, (size_t)length) < 0) Exit();
}
#endif

int main(int argc, char **argv) {
    setlocale(LC_ALL, "");
    if (strcmp(nl_langinfo(CODESET), "ANSI_X3.4-1968") == 0) setlocale(LC_CTYPE, "en_US");
    if (argc > 0) program_path = argv[0];

    const char *command = argc > 1 ? argv[1] : "";
    double first = 11, second = 22;
    if (argc > 2) first = Parameter(argv[2]);
    if (argc > 3) second = Parameter(argv[3]);
    const long long channel = Round(first), value = Round(second);

    OpenResultFile();
    char line[128];
    int length = 0;
    if (strcmp(command, "titre") == 0) {
        length = snprintf(line, sizeof line, "ESAO3 (et ESAO4 ?)\n");
    } else if (strcmp(command, "nea") == 0) {
        length = channel >= 0 && channel <= 3
                     ? snprintf(line, sizeof line, "entr\xE9" "e analogique %lld\n", channel)
                     : snprintf(line, sizeof line, "\n");
    } else if (strcmp(command, "ea") == 0) {
        int count = -777;
        if (channel >= 0 && channel <= 7) {
            WritePort(AnalogChannelSelect, channel << 5);
            usleep(1000);
            const int high = ReadPort(AnalogDataHigh) & 0x03;
            count = high * 256 + ReadPort(AnalogDataLow);
        }
        length = snprintf(line, sizeof line, "%d\n", count);
    } else if (strcmp(command, "eb") == 0) {
        const int bit = channel >= 0 && channel <= 7 ? (ReadPort(DigitalInputs0To7) >> channel) & 1
                                                     : -777;
        length = snprintf(line, sizeof line, "%d\n", bit);
    } else if (strcmp(command, "sa") == 0) {
        if (channel == 0) WritePort(AnalogOutputData, value);
        length = snprintf(line, sizeof line, "%lld\n", channel == 0 ? value : -777);
    } else if (strcmp(command, "sad") == 0) {
        if (channel == 0) WritePort(AnalogOutputData, Round((long double)second / 0.04L));
        length = FormatReal(line, sizeof line, channel == 0 ? second : -777.0);
    } else if (strcmp(command, "sb") == 0) {
#ifdef DIGITAL_OUTPUT_PORT
        static const unsigned char masks[] = {0x01, 0x02, 0x10, 0x20};
        if (channel >= 0 && channel <= 3) {
            const int current = ReadPort(DIGITAL_OUTPUT_PORT);
            WritePort(DIGITAL_OUTPUT_PORT,
                      value == 1 ? current | masks[channel] : current & ~masks[channel]);
            length = snprintf(line, sizeof line, "%lld\n", channel * 100 + value);
        } else {
            length = snprintf(line, sizeof line, "-777\n");
        }
#else
        length = snprintf(line, sizeof line, "-777\n");
#endif
    }
    WriteLine(line, length);
    return 0;
}
