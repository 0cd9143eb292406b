#pragma once

// What the cases of esao3-sim share: running the simulator for real, with port-probe (or a shell)
// as the command, and reading what it left.

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace sim_test {

namespace fs = std::filesystem;

using Words = std::vector<std::string>;

struct Outcome {
    int status = -1;  // as a shell shows it: 128+N for a signal N
    std::string out;
    std::string err;
};

std::string ReadFile(const fs::path& path);
std::string Quoted(const std::string& word);

struct LogLine {
    long long microseconds;
    std::string event;
};

// The lines of an access log; fails the test on a line that is not "MICROSECONDS EVENT" or on a
// time that goes back.
std::vector<LogLine> LogLines(const std::string& log);
// The events alone, without their times.
Words Events(const std::string& log);

bool IsRoot();
bool HaveProgram(const char* path);

class SimTest : public testing::Test {
   protected:
    void SetUp() override;
    void TearDown() override;

    Outcome Run(const Words& argv);
    Outcome Sim(const Words& options, const Words& command);
    Outcome Probe(const Words& options, const Words& steps);
    // A copy of a program that other users may run whatever the build directory's modes.
    std::string Shared(const char* program);
    std::string LogPath() const { return directory_ / "access.log"; }

    fs::path directory_;
};

struct ProbeCase {
    const char* name;
    Words options;
    Words steps;
    const char* expected;
};

// Every table's rows have a name, which becomes the test's; GoogleTest shows it for the row
// (through PrintTo) instead of the row's bytes.
template <typename Case>
std::string CaseName(const testing::TestParamInfo<Case>& row) {
    return row.param.name;
}

void PrintTo(const ProbeCase& row, std::ostream* out);

// Runs port-probe with the row's options and steps, and expects its output; the tables of
// several files instantiate it.
class ProbeTest : public SimTest, public testing::WithParamInterface<ProbeCase> {};

}  // namespace sim_test
