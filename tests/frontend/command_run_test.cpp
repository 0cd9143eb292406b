/*
 * Checks how a command name and its numbers become port accesses and a result. The table tests
 * look rows up with FindCommand, the PerformCommand test feeds a row two doubles, and the Run test
 * passes a whole argument list and compares the calls made on a sink. The fake port and
 * sink_events outlive a single case, so both are cleared before a case runs and the expected lists
 * hold that case's events alone.
 */
#include <gtest/gtest.h>

#include <optional>
#include <variant>

#include "command_table.hpp"
#include "failure.hpp"
#include "fake_port_device.hpp"
#include "run.hpp"

using namespace esao3;
using fake_port::Read;
using fake_port::Write;

namespace {

TEST(CommandTable, HoldsEveryNameInLookupOrder) {
    const char* const names[] = {
        "ea", "nea", "ead", "nead", "sa", "nsa", "rsa", "sad", "nsad", "rsad", "eb", "neb",
        "sb", "nsb", "rsb", "titre", "detail", "stdea", "stdnea", "stdead", "stdnead", "stdsa",
        "stdnsa", "stdrsa", "stdsad", "stdnsad", "stdrsad", "stdeb", "stdneb", "stdsb",
        "stdnsb", "stdrsb", "stdtitre", "stddetail"};
    // A size mismatch must stop the test here, since a longer table would make the loop read past
    // the end of names.
    ASSERT_EQ(std::size(names), CommandTable.size());
    for (std::size_t i = 0; i < CommandTable.size(); ++i) EXPECT_EQ(CommandTable[i].name, names[i]);
}

TEST(CommandTable, EveryAliasDoesWhatItsOperationDoes) {
    for (const CommandRow& row : CommandTable) {
        if (!row.name.starts_with("std")) continue;
        const CommandRow* base = FindCommand(row.name.substr(3));
        ASSERT_NE(base, nullptr) << row.name;
        EXPECT_EQ(row.operation, base->operation) << row.name;
        EXPECT_EQ(row.first, base->first) << row.name;
        EXPECT_EQ(row.second, base->second) << row.name;
    }
}

TEST(CommandTable, NamesMatchExactly) {
    for (const char* name : {"EA", "ea3", "ea ", " ea", "stdEA", "std", "", "Titre"})
        EXPECT_EQ(FindCommand(name), nullptr) << name;
}

struct PerformCase {
    const char* name;
    double first, second;
    std::optional<Result> result;  // empty: EInvalidOp
    std::vector<fake_port::Access> accesses;
};

TEST(PerformCommand, PreparesTheNumbersAsTheRowSays) {
    // 2.5 rounds to 2 and 3.5 to 4, ties going to even, and 4294967299 keeps its low 32 bits, 3.
    // The byte written to 0x309 is that number times 0x20: 0x40, 0x80 and 0x60. The bytes 0x01 and
    // 0x55 read back make 0x0155, or 341, which ead gives as 0.341. A number that the command does
    // not use may be 1e300 without failing.
    const PerformCase cases[] = {
        {"ea", 2.5, 22, IntegerResult{0x0155}, {Write(0x309, 0x40), Read(0x30D, 0x01), Read(0x30C, 0x55)}},
        {"ea", 3.5, 22, IntegerResult{0x0155}, {Write(0x309, 0x80), Read(0x30D, 0x01), Read(0x30C, 0x55)}},
        {"ea", 4294967299.0, 22, IntegerResult{0x0155}, {Write(0x309, 0x60), Read(0x30D, 0x01), Read(0x30C, 0x55)}},
        {"ea", 11, 22, IntegerResult{-777}, {}},
        {"ea", 1e300, 22, std::nullopt, {}},
        {"rsa", 1e300, 22, std::nullopt, {}},
        {"stdrsb", 1e300, 22, std::nullopt, {}},
        {"titre", 1e300, 1e300, TextResult{"ESAO3 (et ESAO4 ?)"}, {}},
        {"nea", 3, 1e300, TextResult{"entr\xE9" "e analogique 3"}, {}},
        {"sa", 0, 300.4, IntegerResult{300}, {Write(0x310, 0x2C)}},
        {"sa", 0, 1e300, std::nullopt, {}},
        {"sad", 0, 0.06, RealResult{0.06}, {Write(0x310, 0x01)}},
        {"stdsad", 0.4, 1e300, std::nullopt, {}},
        {"ead", 2, 1e300, RealResult{0.341}, {Write(0x309, 0x40), Read(0x30D, 0x01), Read(0x30C, 0x55)}},
    };
    for (const PerformCase& c : cases) {
        SCOPED_TRACE(c.name);
        fake_port::Reset();
        fake_port::Preset(0x30D, 0x01);
        fake_port::Preset(0x30C, 0x55);
        const CommandRow* row = FindCommand(c.name);
        ASSERT_NE(row, nullptr);
        try {
            const Result result = PerformCommand(*row, c.first, c.second);
            // Where a failure was expected c.result is empty, and a normal return must then fail
            // the test without dereferencing it.
            EXPECT_TRUE(c.result && result == *c.result);
        } catch (const Failure& failure) {
            EXPECT_FALSE(c.result);
            EXPECT_EQ(failure.kind, FailureKind::EInvalidOp);
        }
        // Failed cases are compared too: their lists are empty, so a number that does not fit must
        // be refused before the port is touched.
        EXPECT_EQ(fake_port::Describe(fake_port::Accesses()), fake_port::Describe(c.accesses));
    }
}

// A sink that remembers its calls and how many port accesses preceded each.
std::vector<std::string> sink_events;
const ResultSink RecordingSink = {
    [](const char* path) {
        sink_events.push_back("open " + std::string(path) + " after " +
                              std::to_string(fake_port::Accesses().size()));
    },
    [](std::string_view line) { sink_events.push_back("write " + std::string(line)); },
    [] { sink_events.push_back("close"); },
};

// The first argument becomes the path given to open. A Failure that leaves Run is added as the
// number of its kind, so the events also show what came before it.
std::vector<std::string> RunWith(std::vector<const char*> arguments) {
    sink_events.clear();
    fake_port::Reset();
    std::vector<char*> argv;
    for (const char* argument : arguments) argv.push_back(const_cast<char*>(argument));
    // argv ends in a null pointer that argc does not count, as for main.
    argv.push_back(nullptr);
    try {
        EXPECT_EQ(Run(static_cast<int>(arguments.size()), argv.data(), RecordingSink), 0);
    } catch (const Failure& failure) {
        sink_events.push_back("failure " + std::to_string(static_cast<int>(failure.kind)));
    }
    return sink_events;
}

TEST(Run, OpensTheSinkAfterTheNumbersAndBeforeAnyAccess) {
    using Events = std::vector<std::string>;
    // Text that is no number fails before open, even for titre, which ignores its numbers, and for
    // an unknown name. 1e300 parses but does not fit, so its failure comes after open and no close
    // follows.
    const std::pair<std::vector<const char*>, Events> cases[] = {
        {{"brenval"}, {"open brenval after 0", "close"}},
        {{}, {"open  after 0", "close"}},
        {{"b", "ea"}, {"open b after 0", "write -777\n", "close"}},
        {{"b", "ead", "1"}, {"open b after 0", "write    1.02300\n", "close"}},
        {{"b", "EA", "3"}, {"open b after 0", "close"}},
        {{"b", "nea", "7"}, {"open b after 0", "write \n", "close"}},
        {{"b", "nea", "3", "4", "not a number"}, {"open b after 0", "write entr\xE9" "e analogique 3\n", "close"}},
        {{"b", "titre", "abc"}, {"failure 0"}},
        {{"b", "nothing", "1", "abc"}, {"failure 0"}},
        {{"b", "ea", "1e400"}, {"failure 1"}},
        {{"b", "ea", "1e300"}, {"open b after 0", "failure 2"}},
    };
    for (const auto& [arguments, events] : cases) {
        SCOPED_TRACE(arguments.size() > 1 ? arguments[1] : "(none)");
        EXPECT_EQ(RunWith(arguments), events);
    }
}

}  // namespace
