#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

namespace fs = std::filesystem;

namespace {

struct Outcome {
    std::string out;
    int status = -1;
};

// The paths given come from mkdtemp and the build: nothing in them needs more than single quotes.
Outcome Shell(const std::string& command) {
    Outcome outcome;
    FILE* pipe = popen(("LC_ALL=C.UTF-8 " + command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return outcome;
    char buffer[4096];
    for (std::size_t size; (size = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        outcome.out.append(buffer, size);
    const int status = pclose(pipe);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

// The report wraps its sentences; a sentence is looked for as if on one line.
std::string OneLine(const std::string& text) {
    return std::regex_replace(text, std::regex("\\s+"), " ");
}

bool GrantsRights(const std::string& report) {
    for (const char* command : {"setcap", "chown", "chmod", "chgrp", "mknod", "adduser", "udev"})
        if (report.find(command) != std::string::npos) return true;
    return false;
}

// The doctor gives fixes that grant rights only to programs whose folders no one but root may
// change: a build under /tmp, say, gets none, wherever the doctor runs.
bool OnlyRootMayWriteUpTo(const fs::path& folder) {
    for (fs::path at = fs::canonical(folder);; at = at.parent_path()) {
        struct stat status;
        if (stat(at.c_str(), &status) != 0 || status.st_uid != 0 ||
            (status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
            return false;
        if (at == at.root_path()) return true;
    }
}

// A program without rights in a folder of the build, whose name holds an accented letter and a
// C1 control (CSI, U+009B): run by root, the build's folders are root's alone, so the doctor in
// the PC's own namespace gives the commands that install it.
class ProgramsFolder : public ::testing::Test {
   public:
    void SetUp() override {
        std::string name = std::string(PROGRAMS_PARENT) +
                           "/\xC3\xA9l\xC3\xA8ve\xC2\x9B"
                           "2J-XXXXXX";
        ASSERT_NE(mkdtemp(name.data()), nullptr);
        folder_ = name;
        std::ofstream(folder_ + "/brenval") << "#!/bin/sh\n";
        fs::permissions(folder_ + "/brenval", fs::perms(0755));
    }
    void TearDown() override { fs::remove_all(folder_); }

    Outcome Doctor(const std::string& before = "") const {
        return Shell(before + "'" + ESAO3_DOCTOR + "' --programs '" + folder_ + "'");
    }

    std::string folder_;
};

}  // namespace

TEST_F(ProgramsFolder, InAPupilsUserNamespaceTheDoctorSaysWhyItGrantsNothing) {
    if (Shell("unshare -Ur true").status != 0) GTEST_SKIP() << "no user namespace for this user";
    const Outcome outside = Doctor();
    if (geteuid() == 0 && OnlyRootMayWriteUpTo(PROGRAMS_PARENT)) {
        EXPECT_TRUE(GrantsRights(outside.out)) << outside.out;
    }

    const Outcome inside = Doctor("unshare -Ur ");
    const std::string report = OneLine(inside.out);
    EXPECT_NE(report.find("PROBLEM The doctor runs in a user namespace of its own, not the PC's "
                          "(uid map \"0 " +
                          std::to_string(getuid()) +
                          " 1\": the owners and users it "
                          "sees are translated): no run from here can open /dev/port, and the "
                          "doctor gives no fix that grants rights."),
              std::string::npos)
        << inside.out;
    EXPECT_EQ(report.find("You run the doctor as root"), std::string::npos) << inside.out;
    EXPECT_FALSE(GrantsRights(inside.out)) << inside.out;
    EXPECT_NE(report.find("Found " + std::string(PROGRAMS_PARENT) + "/\xC3\xA9l\xC3\xA8ve?2J-"),
              std::string::npos)
        << inside.out;
    EXPECT_EQ(inside.out.find("\x9B"), std::string::npos);
    EXPECT_EQ(inside.status, 1);
}
