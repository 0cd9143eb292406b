/* What both benchmarks share: a mount namespace of their own whose /dev is a
 * tmpfs holding a plain 65536-byte file as /dev/port, and /dev/null, so that
 * no card, real or virtual, is part of what is measured. */
#ifndef ESAO3_BENCH_PRIVATE_DEV_H
#define ESAO3_BENCH_PRIVATE_DEV_H

#include <stddef.h>

/* The exit status of a benchmark that cannot build its namespace. */
#define SKIPPED 77

#define PORT_FILE_SIZE 65536

typedef struct {
    int port;
    unsigned char value;
} PortPreset;

/* Named in the messages of Die. */
extern const char *benchmark_name;

/* Prints the message, and errno's when set, then exits with the status. */
void Die(int status, const char *format, ...);

/* CLOCK_MONOTONIC in microseconds. */
double NowUs(void);

/* As root a mount namespace, otherwise a user namespace with one too. */
void EnterPrivateNamespace(void);

/* Mounts the tmpfs on /dev with /dev/port, its bytes preset, and /dev/null;
 * returns a descriptor open on that /dev/null. */
int BuildPrivateDev(const PortPreset *presets, size_t count);

#endif
