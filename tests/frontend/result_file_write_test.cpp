// The result file's one write, against a system that stores less of it than
// it was given: write is wrapped at link time (-Wl,--wrap=write), so the sink
// meets the short counts that a full disk or a FUSE file system may return.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "failure.hpp"
#include "result_file_sink.hpp"

extern "C" ssize_t __real_write(int descriptor, const void* data, std::size_t size);

namespace {

std::size_t bytes_stored_per_write = 0;
int write_calls = 0;

}  // namespace

extern "C" ssize_t __wrap_write(int descriptor, const void* data, std::size_t size) {
    // A sink that kept repeating would hang the test: it fails instead.
    if (++write_calls > 100) {
        errno = EIO;
        return -1;
    }
    const std::size_t stored = std::min(size, bytes_stored_per_write);
    if (stored == 0) return 0;
    return __real_write(descriptor, data, stored);
}

namespace {

struct Outcome {
    std::string file;
    int failure_code;  // 0: the close succeeded
    int write_calls;
};

// The sink holds one run's line, so each run is a process of its own, as a
// program's is. The child tells its failure code and its count of writes.
Outcome RunSink(std::size_t stored_per_write, const std::string& line) {
    char folder[] = "/tmp/esao3-write-XXXXXX";
    if (mkdtemp(folder) == nullptr) throw std::runtime_error("mkdtemp");
    const std::string program = std::string(folder) + "/brenvalfile";
    const std::string file = std::string(folder) + "/fdll32.txt";
    int report[2];
    if (pipe(report) != 0) throw std::runtime_error("pipe");
    const pid_t child = fork();
    if (child == 0) {
        close(report[0]);
        bytes_stored_per_write = stored_per_write;
        int code = 0;
        try {
            esao3::ResultFileSink.open(program.c_str());
            esao3::ResultFileSink.write(line);
            esao3::ResultFileSink.close();
        } catch (const esao3::Failure& failure) {
            code = failure.code;
        }
        const int told[] = {code, write_calls};
        bytes_stored_per_write = sizeof told;
        _exit(write(report[1], told, sizeof told) == sizeof told ? 0 : 1);
    }
    close(report[1]);
    int told[2] = {-1, -1};
    const bool read_all = read(report[0], told, sizeof told) == sizeof told;
    close(report[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(read_all && WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::ifstream in(file, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    unlink(file.c_str());
    rmdir(folder);
    return {content.str(), told[0], told[1]};
}

TEST(ResultFileWrite, WhatTheSystemDoesNotStoreIsWrittenAgain) {
    const std::string line = "ESAO3 (et ESAO4 ?)\n";
    const Outcome outcome = RunSink(3, line);
    EXPECT_EQ(outcome.file, line);
    EXPECT_EQ(outcome.failure_code, 0);
    EXPECT_EQ(outcome.write_calls, 7);  // 19 bytes, 3 at a time
}

// Repeating a write that stores nothing would never end.
TEST(ResultFileWrite, WriteThatStoresNothingEndsTheRunWith101) {
    const Outcome outcome = RunSink(0, "512\n");
    EXPECT_EQ(outcome.file, "");
    EXPECT_EQ(outcome.failure_code, esao3::WriteWithoutByte);
    EXPECT_EQ(outcome.write_calls, 1);
}

}  // namespace
