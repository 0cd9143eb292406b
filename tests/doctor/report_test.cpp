#include "report.hpp"

#include <gtest/gtest.h>

using namespace doctor;

TEST(Report, FindingsAreLabelledWrappedAndFollowedByTheirFix) {
    Diagnosis diagnosis;
    diagnosis.findings = {
        {Cause::PortDevicePresent, Severity::Fine, "The kernel provides /dev/port.", {}},
        {Cause::UserNotInGroup,
         Severity::Problem,
         "You (alice) are not in the group esao3, which may read and write /dev/port, and "
         "this sentence goes on past the end of a line.",
         {"sudo adduser alice esao3", "then log out and log in again."}},
        {Cause::NoCardAnswers, Severity::Warning, "No card seems to answer.", {}},
        {Cause::DeviceOwnership, Severity::Info, "/dev/port: owner root.", {}},
    };
    EXPECT_EQ(FormatReport(diagnosis),
              "esao3-doctor: can brenval and brenvalfile reach the ESAO3 card?\n"
              "\n"
              "ok       The kernel provides /dev/port.\n"
              "PROBLEM  You (alice) are not in the group esao3, which may read and write\n"
              "         /dev/port, and this sentence goes on past the end of a line.\n"
              "         fix: sudo adduser alice esao3\n"
              "              then log out and log in again.\n"
              "warning  No card seems to answer.\n"
              "info     /dev/port: owner root.\n"
              "\n"
              "Verdict: a run of brenval or brenvalfile would fail. Fix the PROBLEM lines\n"
              "from the top: each says why, and what to do.\n");
}

TEST(Report, VerdictFollowsTheDiagnosis) {
    Diagnosis diagnosis;
    diagnosis.run_would_work = true;
    EXPECT_TRUE(FormatReport(diagnosis).ends_with(
        "\nVerdict: a run of brenval or brenvalfile would reach the card's ports.\n"));
}

TEST(Report, AWordLongerThanALineStandsAlone) {
    const std::string path = "/" + std::string(90, 'p');
    Diagnosis diagnosis;
    diagnosis.findings = {{Cause::ProgramFound, Severity::Info, "Found " + path + ": fine.", {}}};
    const std::string report = FormatReport(diagnosis);
    EXPECT_NE(report.find("info     Found\n         " + path + ":\n         fine.\n"),
              std::string::npos)
        << report;
}

// A name from outside, such as a directory along PATH, cannot print a line of advice of its own.
TEST(Report, ControlCharactersShowAsQuestionMarks) {
    Diagnosis diagnosis;
    diagnosis.findings = {
        {Cause::ProgramFound,
         Severity::Info,
         "Found /home/alice/a\n         fix: sudo setcap cap_sys_rawio+ep "
         "/home/alice/b\r\x1b[2K/brenval.",
         {"sudo adduser 'x\ny\x7f' esao3"}},
    };
    const std::string report = FormatReport(diagnosis);
    EXPECT_NE(report.find("info     Found /home/alice/a? fix: sudo setcap cap_sys_rawio+ep\n"
                          "         /home/alice/b??[2K/brenval.\n"
                          "         fix: sudo adduser 'x?y?' esao3\n"),
              std::string::npos)
        << report;
}
