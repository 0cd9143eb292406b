// Every step of every register access of every operation that touches the
// card, failed in turn on the virtual card: the run must end with the report
// alone, and the card must hold exactly what the accesses before the failure
// did to it. Both programs run every case: brenval, and brenvalfile through
// a link in a directory of its own, whose result file holds an earlier line
// before each run and must be found present and empty after a failure.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

#include "card_run.hpp"

using card_run::WithoutAddress;
using Strings = std::vector<std::string>;

namespace {

constexpr char Earlier[] = "earlier result\n";

// The card before each run; every register an operation may change starts
// at a value that no operation here writes.
const std::string AnalogOutputBefore = "0xA5";
const std::string DigitalOutputsBefore = "0x5A";

#ifdef ESAO3_DIGITAL_OUTPUT_PORT
constexpr unsigned OutputPort = ESAO3_DIGITAL_OUTPUT_PORT;
#endif

std::string Hex(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

struct Transfer {
    bool write;
    unsigned port;
    unsigned byte;  // written, or read from the card as set up
    std::string Logged(const std::string& outcome) const {
        return std::string(write ? "write " : "read ") + Hex(port, 4) + " " + outcome;
    }
    std::string Logged() const { return Logged(Hex(byte, 2)); }
    std::string Fault(const std::string& result) const {
        return std::string(write ? "write@" : "read@") + Hex(port, 3) + ":" + result;
    }
};

// A register that an operation changes, and the access that changes it.
struct Effect {
    enum Register { None, AnalogOutput, DigitalOutputs } target = None;
    std::size_t access = 0;  // 1-based
    std::string after;
};

struct Operation {
    std::string name;  // for the test's name
    Strings arguments;
    std::vector<Transfer> transfers;
    std::string line;
    Effect effect;
};

// The digital-output register's byte shows in the control files even where
// no port reaches it.
const Strings Card = {"--analog", "1=700", "--digital-inputs", "0x8421", "--digital-outputs", DigitalOutputsBefore
#ifdef ESAO3_DIGITAL_OUTPUT_PORT
                      , "--digital-output-port", std::to_string(OutputPort)
#endif
};

const std::vector<Transfer> AnalogRead1 = {{true, 0x309, 0x20}, {false, 0x30D, 0xFE}, {false, 0x30C, 0xBC}};

const Operation Operations[] = {
    {"ea", {"ea", "1"}, AnalogRead1, "700\n", {}},
    {"ead", {"ead", "1"}, AnalogRead1, "   0.70000\n", {}},
    {"sa", {"sa", "0", "300"}, {{true, 0x310, 0x2C}}, "300\n", {Effect::AnalogOutput, 1, "0x2C"}},
    // The runs take a French locale, whose decimal separator is the comma.
    {"sad", {"sad", "0", "2,5"}, {{true, 0x310, 0x3E}}, "   2.50000\n", {Effect::AnalogOutput, 1, "0x3E"}},
    {"eb_low", {"eb", "5"}, {{false, 0x304, 0x21}}, "1\n", {}},
    {"eb_high", {"eb", "15"}, {{false, 0x314, 0x84}}, "1\n", {}},
#ifdef ESAO3_DIGITAL_OUTPUT_PORT
    {"sb_on", {"sb", "3", "1"}, {{false, OutputPort, 0x5A}, {true, OutputPort, 0x7A}}, "301\n",
     {Effect::DigitalOutputs, 2, "0x7A"}},
    {"sb_off", {"sb", "1", "0"}, {{false, OutputPort, 0x5A}, {true, OutputPort, 0x58}}, "100\n",
     {Effect::DigitalOutputs, 2, "0x58"}},
#endif
};

enum class Step { Open, Transfer, Close };

// How one step of an access is made to fail, and what the report then says.
struct FaultKind {
    Step step;
    std::string result;  // errno or "none", as the virtual card takes it
    std::string message;  // empty: the one of a transfer that moves no byte
};

const FaultKind FaultKinds[] = {
    {Step::Open, "2", "Fichier introuvable."},
    {Step::Open, "13", "Erreur E/S 13."},
    {Step::Open, "1", "Erreur E/S 1."},
    {Step::Transfer, "5", "Accès au fichier refusé."},
    {Step::Transfer, "28", "Erreur E/S 28."},
    {Step::Transfer, "none", ""},
    {Step::Close, "5", "Accès au fichier refusé."},
    {Step::Close, "28", "Erreur E/S 28."},
};

std::string NoByteMessage(const Transfer& transfer) {
    return transfer.write ? "Disque plein." : "Lecture au-delà de la fin de fichier.";
}

struct Program {
    std::string name;
    std::string path;
    bool result_file;
};

// Named in the test's output by their names, not their bytes.
void PrintTo(const Program& program, std::ostream* out) { *out << program.name; }
void PrintTo(const Operation& operation, std::ostream* out) { *out << operation.name; }

const Program Programs[] = {{"brenval", BRENVAL, false}, {"brenvalfile", BRENVALFILE, true}};

// A directory holding a link to the program, so that brenvalfile's result
// file lies there, away from the build.
class ProgramLink {
public:
    explicit ProgramLink(const Program& program) {
        char name[] = "/tmp/esao3-faults-XXXXXX";
        if (mkdtemp(name) == nullptr) throw std::runtime_error("mkdtemp");
        directory_ = name;
        path_ = directory_ + "/" + program.name;
        if (symlink(program.path.c_str(), path_.c_str()) != 0) throw std::runtime_error("symlink");
        std::ofstream(ResultFile(), std::ios::binary) << Earlier;
    }
    ~ProgramLink() {
        unlink(ResultFile().c_str());
        unlink(path_.c_str());
        rmdir(directory_.c_str());
    }
    ProgramLink(const ProgramLink&) = delete;
    ProgramLink& operator=(const ProgramLink&) = delete;

    const std::string& Path() const { return path_; }
    std::string ResultFile() const { return directory_ + "/fdll32.txt"; }
    // The file's bytes, or "absent".
    std::string ResultFileContent() const {
        std::ifstream file(ResultFile(), std::ios::binary);
        if (!file) return "absent";
        std::ostringstream content;
        content << file.rdbuf();
        return content.str();
    }

private:
    std::string directory_;
    std::string path_;
};

struct Expected {
    std::string line;  // on standard output, or in the result file
    std::string err;
    int status;
    Strings log;
    std::string analog_output = AnalogOutputBefore;
    std::string digital_outputs = DigitalOutputsBefore;
};

struct Case {
    std::string trace;
    Strings faults;
    Expected expected;
};

// The registers as the card holds them once every access up to `done` is complete.
void ApplyEffects(const Operation& operation, std::size_t done, Expected& expected) {
    if (operation.effect.access == 0 || operation.effect.access > done) return;
    (operation.effect.target == Effect::AnalogOutput ? expected.analog_output : expected.digital_outputs) =
        operation.effect.after;
}

Case WithoutFault(const Operation& operation) {
    Case c{"no fault", {}, {operation.line, "", 0, {}}};
    for (const Transfer& transfer : operation.transfers)
        c.expected.log.insert(c.expected.log.end(), {"open O_RDWR", transfer.Logged(), "close"});
    ApplyEffects(operation, operation.transfers.size(), c.expected);
    return c;
}

// Access `failing` (1-based) fails at `step`; the accesses before it are complete.
Case Failing(const Operation& operation, std::size_t failing, Step step, const std::string& result,
             const std::string& message) {
    const Transfer& transfer = operation.transfers[failing - 1];
    const std::string occurrence = "#" + std::to_string(failing);
    Case c;
    c.expected = {"", message, 1, {}};
    for (std::size_t access = 1; access < failing; ++access)
        c.expected.log.insert(c.expected.log.end(),
                              {"open O_RDWR", operation.transfers[access - 1].Logged(), "close"});
    switch (step) {
        case Step::Open:
            c.faults = {"open" + occurrence + ":" + result};
            c.expected.log.push_back("open O_RDWR error " + result);
            ApplyEffects(operation, failing - 1, c.expected);
            break;
        case Step::Transfer:
            c.faults = {transfer.Fault(result)};
            c.expected.log.insert(c.expected.log.end(),
                                  {"open O_RDWR", transfer.Logged(result == "none" ? "none" : "error " + result),
                                   "close"});
            ApplyEffects(operation, failing - 1, c.expected);
            break;
        case Step::Close:
            c.faults = {"close" + occurrence + ":" + result};
            c.expected.log.insert(c.expected.log.end(), {"open O_RDWR", transfer.Logged(), "close error " + result});
            // The byte was moved before the close failed: a written one stays written.
            ApplyEffects(operation, failing, c.expected);
            break;
    }
    c.trace = c.faults.front();
    return c;
}

std::vector<Case> EveryCase(const Operation& operation) {
    std::vector<Case> cases = {WithoutFault(operation)};
    for (std::size_t access = 1; access <= operation.transfers.size(); ++access)
        for (const FaultKind& kind : FaultKinds)
            cases.push_back(Failing(operation, access, kind.step, kind.result,
                                    kind.message.empty() ? NoByteMessage(operation.transfers[access - 1])
                                                         : kind.message));
    return cases;
}

// The program, then the registers as the card's control files show them.
const std::string Script =
    "printf '%s\\n' " + AnalogOutputBefore + " > \"$ESAO3_SIM/analog_output\" || exit 125\n"
    "\"$@\"\n"
    "status=$?\n"
    "cat \"$ESAO3_SIM/analog_output\" \"$ESAO3_SIM/digital_outputs\"\n"
    "exit $status\n";

class FaultMatrix : public ::testing::TestWithParam<std::tuple<Program, Operation>> {};

TEST_P(FaultMatrix, EveryStepOfEveryAccessFails) {
    const auto& [program, operation] = GetParam();
    for (const Case& c : EveryCase(operation)) {
        SCOPED_TRACE(program.name + " " + operation.name + ": " + c.trace);
        const ProgramLink link(program);
        Strings card = Card;
        for (const std::string& fault : c.faults) card.insert(card.end(), {"--fault", fault});
        Strings command = {"/bin/sh", "-c", Script, "sh", link.Path()};
        command.insert(command.end(), operation.arguments.begin(), operation.arguments.end());
        const card_run::Outcome outcome = card_run::Run(card, command, {"LANG=fr_FR.UTF-8"});

        const std::string registers = c.expected.analog_output + "\n" + c.expected.digital_outputs + "\n";
        EXPECT_EQ(outcome.out, (program.result_file ? "" : c.expected.line) + registers);
        const std::string report = c.expected.err.empty()
                                       ? ""
                                       : "Exception EInOutError dans le module " + program.name +
                                             " dans XXXXXXXX.\n" + c.expected.err + "\n";
        EXPECT_EQ(WithoutAddress(outcome.err), report);
        EXPECT_EQ(outcome.status, c.expected.status);
        EXPECT_EQ(card_run::Accesses(outcome), c.expected.log);
        // Emptied before the operation, given the line only at a close that
        // a failed operation never reaches.
        EXPECT_EQ(link.ResultFileContent(), program.result_file ? c.expected.line : Earlier);
    }
}

// Started with standard error closed, a run gets the port device as
// descriptor 2, so a report written while the device is still open would go
// to the card's ports. Only the first write fails, so that such a report
// would go through: it must reach neither the log nor the registers.
TEST(WithoutStandardError, FailedAccessReportsToNoPort) {
    for (const Program& program : Programs) {
        SCOPED_TRACE(program.name);
        const ProgramLink link(program);
        Strings card = Card;
        card.insert(card.end(), {"--fault", "write@0x310#1:EIO"});
        const Strings command = {"/bin/sh", "-c", "exec 2>&-\n" + Script, "sh", link.Path(), "sa", "0", "300"};
        const card_run::Outcome outcome = card_run::Run(card, command, {"LANG=fr_FR.UTF-8"});

        EXPECT_EQ(outcome.out, AnalogOutputBefore + "\n" + DigitalOutputsBefore + "\n");
        EXPECT_EQ(outcome.err, "");
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(card_run::Accesses(outcome), (Strings{"open O_RDWR", "write 0x0310 error 5", "close"}));
    }
}

INSTANTIATE_TEST_SUITE_P(, FaultMatrix, ::testing::Combine(::testing::ValuesIn(Programs), ::testing::ValuesIn(Operations)),
                         [](const auto& instance) {
                             return std::get<0>(instance.param).name + "_" + std::get<1>(instance.param).name;
                         });

}  // namespace
