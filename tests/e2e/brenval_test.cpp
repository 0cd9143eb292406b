/*
 * Runs the built command-line program as a child process on a virtual card and checks its standard
 * output, error report, exit status and port accesses. Most tests are tables: a Row holds the
 * arguments, the card's options and the expected results, and ExpectRow performs one run and
 * compares it. Tests that need raw access logs, timing, several runs in a row or a closed
 * descriptor start the process themselves. Error reports contain an address, which is masked
 * before the comparison.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "card_run.hpp"

using card_run::Accesses;
using card_run::WithoutAddress;
using card_run::Wrapped;
using Strings = std::vector<std::string>;

namespace {

// The message has to be in the character set the run will use, since reports are compared byte by
// byte.
std::string Report(const char* kind, const std::string& message) {
    return std::string("Exception ") + kind + " dans le module brenval dans XXXXXXXX.\n" + message + "\n";
}

// The tables fill these fields by position, so a field added or moved here has to be matched in
// each row.
struct Row {
    Strings arguments;
    Strings card;  // virtual card options
    std::string out;
    std::string err;  // report with its address as XXXXXXXX
    int status;
    Strings transfers;
};

Strings Command(const Strings& arguments) {
    Strings command = {BRENVAL};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

void ExpectRow(const Row& row, const Strings& environment = {}) {
    const card_run::Outcome outcome = card_run::Run(row.card, Command(row.arguments), environment);
    EXPECT_EQ(outcome.out, row.out);
    EXPECT_EQ(WithoutAddress(outcome.err), row.err);
    EXPECT_EQ(outcome.status, row.status);
    // The row lists transfers alone; Wrapped supplies the open and close that the log shows around
    // each one.
    EXPECT_EQ(Accesses(outcome), Wrapped(row.transfers));
}

std::string Trace(const Strings& arguments) {
    std::string text = "brenval";
    for (const std::string& argument : arguments) text += " " + argument;
    return text;
}

#ifdef ESAO3_DIGITAL_OUTPUT_PORT
// The register answers where the programs were built to find it.
const std::string OutputPort = std::to_string(ESAO3_DIGITAL_OUTPUT_PORT);
std::string AtOutputPort(const char* transfer, const char* byte) {
    char text[32];
    std::snprintf(text, sizeof text, "%s 0x%04X %s", transfer, ESAO3_DIGITAL_OUTPUT_PORT, byte);
    return text;
}
#endif

// The high byte arrives with its upper six bits set, so 512 is read as 0xFE and 0x00, and the
// program has to mask them off. Floating results take ten columns with five decimals: 0.256 prints
// as three spaces and 0.25600.
const Row EveryOperation[] = {
    {{"ea", "0"}, {"--analog", "0=512"}, "512\n", "", 0,
     {"write 0x0309 0x00", "read 0x030D 0xFE", "read 0x030C 0x00"}},
    {{"ea", "7"}, {"--analog", "7=1023"}, "1023\n", "", 0,
     {"write 0x0309 0xE0", "read 0x030D 0xFF", "read 0x030C 0xFF"}},
    {{"nea", "3"}, {}, "entr\xE9" "e analogique 3\n", "", 0, {}},
    {{"ead", "3"}, {"--analog", "3=256"}, "   0.25600\n", "", 0,
     {"write 0x0309 0x60", "read 0x030D 0xFD", "read 0x030C 0x00"}},
    {{"nead", "0"}, {}, "EAD 0\n", "", 0, {}},
    {{"sa", "0", "300"}, {}, "300\n", "", 0, {"write 0x0310 0x2C"}},
    {{"nsa", "65536"}, {}, "sortie analogique 0\n", "", 0, {}},
    {{"rsa", "5"}, {}, "-777\n", "", 0, {}},
    {{"sad", "0", "0.06"}, {}, "   0.06000\n", "", 0, {"write 0x0310 0x01"}},
    {{"nsad", "0"}, {}, "sortie 0 (volts)\n", "", 0, {}},
    {{"rsad", "0"}, {}, "-777.00000\n", "", 0, {}},
    {{"eb", "3"}, {"--digital-inputs", "0x0008"}, "1\n", "", 0, {"read 0x0304 0x08"}},
    {{"neb", "15"}, {}, "entr\xE9" "e logique 15\n", "", 0, {}},
#ifdef ESAO3_DIGITAL_OUTPUT_PORT
    {{"sb", "2", "1"}, {"--digital-output-port", OutputPort, "--digital-outputs", "0x01"}, "201\n", "", 0,
     {AtOutputPort("read", "0x01"), AtOutputPort("write", "0x11")}},
#else
    {{"sb", "2", "1"}, {}, "-777\n", "", 0, {}},
#endif
    {{"nsb", "7"}, {}, "sortie logique 7\n", "", 0, {}},
    {{"rsb", "3"}, {}, "-777\n", "", 0, {}},
    {{"titre"}, {}, "ESAO3 (et ESAO4 ?)\n", "", 0, {}},
    {{"detail"}, {}, "pilote ex\xE9" "cutable pour Jeulin ESAO3 (et ESAO4 ?), Torvane, 20-08-2005\n", "", 0, {}},
};

TEST(Brenval, EveryOperationAndItsAliasOnTheCard) {
    for (const Row& row : EveryOperation) {
        SCOPED_TRACE(Trace(row.arguments));
        ExpectRow(row);
        Row alias = row;
        // The prefixed name must behave exactly alike, so the copy keeps the row's other fields.
        // Both traces are in scope during the second run, so a failure there shows the two command
        // lines.
        alias.arguments[0] = "std" + alias.arguments[0];
        SCOPED_TRACE(Trace(alias.arguments));
        ExpectRow(alias);
    }
}

// Channel numbers are rounded to the nearest integer, halves to the even one, then cut to 32 bits:
// 2.5 selects channel 2 (0x40), 3.5 selects 4 (0x80), and 4294967299, which is 2^32 + 3, selects 3
// (0x60). 1e-400 is too small for a double and counts as 0.
TEST(Brenval, NumbersRoundAndUnservedChannelsAnswer) {
    // Names are matched by exact case, and an unknown one, like no name at all, prints nothing and
    // exits with 0. Printing rounds a half upwards here: 0.015625, exact in binary, shows as
    // 0.01563.
    const Row rows[] = {
        {{"ea", "2.5"}, {}, "0\n", "", 0, {"write 0x0309 0x40", "read 0x030D 0xFC", "read 0x030C 0x00"}},
        {{"ea", "3.5"}, {}, "0\n", "", 0, {"write 0x0309 0x80", "read 0x030D 0xFC", "read 0x030C 0x00"}},
        {{"ea", "-0.4"}, {}, "0\n", "", 0, {"write 0x0309 0x00", "read 0x030D 0xFC", "read 0x030C 0x00"}},
        {{"ea", "4294967299"}, {}, "0\n", "", 0, {"write 0x0309 0x60", "read 0x030D 0xFC", "read 0x030C 0x00"}},
        {{"ea", "1e-400"}, {}, "0\n", "", 0, {"write 0x0309 0x00", "read 0x030D 0xFC", "read 0x030C 0x00"}},
        {{"ea"}, {}, "-777\n", "", 0, {}},
        {{"ea", "8"}, {}, "-777\n", "", 0, {}},
        {{"ea", "-1"}, {}, "-777\n", "", 0, {}},
        {{"ead", "8"}, {}, "-777.00000\n", "", 0, {}},
        {{"nea", "7"}, {}, "\n", "", 0, {}},
        {{"sa", "1", "100"}, {}, "-777\n", "", 0, {}},
        {{"sa", "0", "-1"}, {}, "-1\n", "", 0, {"write 0x0310 0xFF"}},
        {{"sad", "0", "0.015625"}, {}, "   0.01563\n", "", 0, {"write 0x0310 0x00"}},
        {{"sad", "0", "-0.04"}, {}, "  -0.04000\n", "", 0, {"write 0x0310 0xFF"}},
        {{"sad", "1", "5"}, {}, "-777.00000\n", "", 0, {}},
        // A missing second number counts as 22: code 22, 22 V (code 550), state 22 (off).
        {{"sa", "0"}, {}, "22\n", "", 0, {"write 0x0310 0x16"}},
        {{"sad", "0"}, {}, "  22.00000\n", "", 0, {"write 0x0310 0x26"}},
#ifdef ESAO3_DIGITAL_OUTPUT_PORT
        {{"sb", "2"}, {"--digital-output-port", OutputPort, "--digital-outputs", "0x11"}, "222\n", "", 0,
         {AtOutputPort("read", "0x11"), AtOutputPort("write", "0x01")}},
#endif
        {{"eb", "8"}, {"--digital-inputs", "0x0100"}, "1\n", "", 0, {"read 0x0314 0x01"}},
        {{"eb", "16"}, {}, "-777\n", "", 0, {}},
        {{"sb", "4", "1"}, {}, "-777\n", "", 0, {}},
        {{"sb", "-1", "1"}, {}, "-777\n", "", 0, {}},
        {{"titre", "1e300"}, {}, "ESAO3 (et ESAO4 ?)\n", "", 0, {}},
        {{"nea", "3", "4", "surplus", "arguments"}, {}, "entr\xE9" "e analogique 3\n", "", 0, {}},
        {{}, {}, "", "", 0, {}},
        {{"EA", "3"}, {}, "", "", 0, {}},
        {{"ea3"}, {}, "", "", 0, {}},
        {{"stdEA", "3"}, {}, "", "", 0, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(Trace(row.arguments));
        ExpectRow(row);
    }
}

// Numbers pass two stages. The text is converted first, even for titre, which uses no number:
// 1e400 exceeds a double and overflows, while 1e5000 exceeds even the 80-bit extended range and is
// refused as text. The operation then turns the number into an integer, where 1e300 fails, even
// for rsa, which touches no port.
TEST(Brenval, BadNumbersFailBeforeAnyAccess) {
    const std::string not_a_number = "n'est pas une valeur en virgule flottante correcte.";
    const Row rows[] = {
        {{"ea", "abc"}, {}, "", Report("EConvertError", "'abc' " + not_a_number), 1, {}},
        {{"titre", "abc"}, {}, "", Report("EConvertError", "'abc' " + not_a_number), 1, {}},
        {{"sa", "0", "1x"}, {}, "", Report("EConvertError", "'1x' " + not_a_number), 1, {}},
        {{"ea", "1e400"}, {}, "", Report("EOverflow", "Débordement en virgule flottante."), 1, {}},
        {{"ea", "1e5000"}, {}, "", Report("EConvertError", "'1e5000' " + not_a_number), 1, {}},
        {{"ea", "1e300"}, {}, "", Report("EInvalidOp", "Opération en virgule flottante incorrecte."), 1, {}},
        {{"rsa", "1e300"}, {}, "", Report("EInvalidOp", "Opération en virgule flottante incorrecte."), 1, {}},
        {{"sad", "0", "1e300"}, {}, "", Report("EInvalidOp", "Opération en virgule flottante incorrecte."), 1, {}},
        {{"ea", "caf\xC3\xA9\xE9"}, {}, "", Report("EConvertError", "'caf\xC3\xA9\xE9' " + not_a_number), 1, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(Trace(row.arguments));
        // A fixed locale makes the decimal point and the UTF-8 messages predictable. The
        // argument's own bytes come back unchanged, even a lone 0xE9 that is not valid UTF-8.
        ExpectRow(row, {"LANG=en_US.UTF-8"});
    }
}

TEST(Brenval, LocaleChoosesTheSeparatorAndTheMessagesCharacterSet) {
    struct Case { const char* lang; Row row; };
    const std::string not_a_number = "n'est pas une valeur en virgule flottante correcte.";
    // The locale's separator applies to input alone: under fr_FR, 2,5 is accepted and 1.5 refused,
    // yet the result prints as 2.50000. Accented letters in messages follow the character set: two
    // bytes (C3 A9) in UTF-8, one (E9) in ISO-8859-1.
    const Case cases[] = {
        {"LANG=fr_FR.UTF-8", {{"ea", "1,5"}, {}, "0\n", "", 0,
                              {"write 0x0309 0x40", "read 0x030D 0xFC", "read 0x030C 0x00"}}},
        {"LANG=fr_FR.UTF-8", {{"ea", "1.5"}, {}, "", Report("EConvertError", "'1.5' " + not_a_number), 1, {}}},
        {"LANG=fr_FR.UTF-8", {{"sad", "0", "2,5"}, {}, "   2.50000\n", "", 0, {"write 0x0310 0x3E"}}},
        {"LANG=en_US.UTF-8", {{"ea", "1,5"}, {}, "", Report("EConvertError", "'1,5' " + not_a_number), 1, {}}},
        {"LANG=fr_FR.UTF-8", {{"ea", "1e400"}, {}, "", Report("EOverflow", "D\xC3\xA9" "bordement en virgule flottante."), 1, {}}},
        {"LANG=fr_FR.ISO-8859-1", {{"ea", "1e400"}, {}, "", Report("EOverflow", "D\xE9" "bordement en virgule flottante."), 1, {}}},
        {"LC_ALL=fr_FR.ISO-8859-1", {{"sad", "0", "1e300"}, {}, "", Report("EInvalidOp", "Op\xE9" "ration en virgule flottante incorrecte."), 1, {}}},
        // A plain ASCII locale falls back to en_US for the characters.
        {"LANG=C", {{"ea", "1e400"}, {}, "", Report("EOverflow", "D\xE9" "bordement en virgule flottante."), 1, {}}},
        {"LANG=C", {{"ead", "0"}, {"--analog", "0=1023"}, "   1.02300\n", "", 0,
                    {"write 0x0309 0x00", "read 0x030D 0xFF", "read 0x030C 0xFF"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.lang) + " " + Trace(c.row.arguments));
        ExpectRow(c.row, {c.lang});
    }
}

TEST(Brenval, PortDeviceFailuresAreReportedWithTheSystemsNumber) {
    struct Case { Strings fault; Strings arguments; std::string message; Strings log; };
    // Errors 2 and 5 have messages of their own; 1, 13 and 28 are reported by number. A transfer
    // marked none is a failure too: end of file for a read, full disk for a write. A failed
    // transfer is still followed by a close, and no later transfer is made. In the last row the
    // byte has already reached the card when the close fails, and the run still ends with 1.
    const Case cases[] = {
        {{"open:2"}, {"ea", "0"}, "Fichier introuvable.", {"open O_RDWR error 2"}},
        {{"open:13"}, {"sa", "0", "1"}, "Erreur E/S 13.", {"open O_RDWR error 13"}},
        {{"open:1"}, {"eb", "0"}, "Erreur E/S 1.", {"open O_RDWR error 1"}},
        {{"read@0x30D:none"}, {"ea", "1"}, "Lecture au-delà de la fin de fichier.",
         {"open O_RDWR", "write 0x0309 0x20", "close", "open O_RDWR", "read 0x030D none", "close"}},
        {{"read@0x30C:5"}, {"ead", "1"}, "Accès au fichier refusé.",
         {"open O_RDWR", "write 0x0309 0x20", "close", "open O_RDWR", "read 0x030D 0xFC", "close",
          "open O_RDWR", "read 0x030C error 5", "close"}},
        {{"write@0x310:none"}, {"sa", "0", "1"}, "Disque plein.",
         {"open O_RDWR", "write 0x0310 none", "close"}},
        {{"write@0x310:28"}, {"sad", "0", "1"}, "Erreur E/S 28.",
         {"open O_RDWR", "write 0x0310 error 28", "close"}},
        {{"close:5"}, {"sa", "0", "1"}, "Accès au fichier refusé.",
         {"open O_RDWR", "write 0x0310 0x01", "close error 5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Trace(c.arguments));
        Strings card;
        for (const std::string& fault : c.fault) card.insert(card.end(), {"--fault", fault});
        const card_run::Outcome outcome = card_run::Run(card, Command(c.arguments), {"LANG=fr_FR.UTF-8"});
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(WithoutAddress(outcome.err), Report("EInOutError", c.message));
        EXPECT_EQ(outcome.status, 1);
        // Compared without Wrapped, because these runs break the regular pattern of open, transfer
        // and close.
        EXPECT_EQ(Accesses(outcome), c.log);
    }
}

TEST(Brenval, AnalogReadPausesAMillisecondAfterTheSelect) {
    const card_run::Outcome outcome = card_run::Run({"--analog", "0=5"}, Command({"ea", "0"}));
    ASSERT_EQ(outcome.out, "5\n");
    // Three transfers with an open and a close each make nine entries. Entry 2 closes the select
    // write and entry 3 opens the port for the high byte, so the pause lies between them. The size
    // must be asserted, since the lines below index the log.
    ASSERT_EQ(outcome.log.size(), 9u);
    ASSERT_EQ(outcome.log[2].access, "close");
    EXPECT_GE(outcome.log[3].microseconds - outcome.log[2].microseconds, 1000);
}

#ifdef ESAO3_DIGITAL_OUTPUT_PORT
TEST(Brenval, DigitalOutputsSwitchedByEarlierRunsStay) {
    // Each sb is a separate process, so the state has to survive in the card. From 0x84, output 2
    // on sets bit 4 (0x94), output 3 on sets bit 5 (0xB4), and output 2 off leaves 0xA4. The &&
    // stops the script at the first run that fails.
    const std::string script = std::string(BRENVAL) + " sb 2 1 && " + BRENVAL + " sb 3 1 && " +
                               BRENVAL + " sb 2 0 && cat \"$ESAO3_SIM/digital_outputs\"";
    const card_run::Outcome outcome =
        card_run::Run({"--digital-output-port", OutputPort, "--digital-outputs", "0x84"}, {"/bin/sh", "-c", script});
    EXPECT_EQ(outcome.out, "201\n301\n200\n0xA4\n");
    EXPECT_EQ(Accesses(outcome),
              Wrapped({AtOutputPort("read", "0x84"), AtOutputPort("write", "0x94"),
                       AtOutputPort("read", "0x94"), AtOutputPort("write", "0xB4"),
                       AtOutputPort("read", "0xB4"), AtOutputPort("write", "0xA4")}));
}
#endif

TEST(Brenval, ClosedStandardOutputIsAFailure) {
    // Writable arrays, because posix_spawn takes argv and envp as arrays of char*, not const
    // char*.
    char program[] = BRENVAL, command[] = "titre";
    char* argv[] = {program, command, nullptr};
    char lang[] = "LANG=C.UTF-8";
    char* envp[] = {lang, nullptr};
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With descriptor 1 closed, the program's write fails with EBADF, error 9 on Linux, which the
    // report below expects.
    posix_spawn_file_actions_addclose(&actions, 1);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 2);
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, program, &actions, nullptr, argv, envp), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to drop its own write end first, or the read loop would never see end of file
    // after the child exits.
    close(pipe_ends[1]);
    std::string err;
    char buffer[256];
    for (ssize_t got; (got = read(pipe_ends[0], buffer, sizeof buffer)) > 0;) err.append(buffer, got);
    close(pipe_ends[0]);
    int status = 0;
    // Waiting comes after the pipe is drained, so the child cannot block on a full pipe while the
    // parent waits for it.
    waitpid(child, &status, 0);
    EXPECT_EQ(WithoutAddress(err), Report("EInOutError", "Erreur E/S 9."));
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

}  // namespace
