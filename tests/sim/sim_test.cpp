// esao3-sim run for real: each case starts the simulator with port-probe (or a shell) as the
// command and checks what the command saw, what the access log says, and that the host is left
// as it was.

#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

#include "sim_fixture.hpp"

namespace sim_test {
namespace {

// Runs the simulator as a child process and judges it from outside, by exit status, standard
// output, standard error and the access log. The parameterized suites turn a table row into a
// command line, pass it to the fixture's Probe, Sim or Run and compare the Outcome that comes
// back, so a new case is mostly a new row. A log comparison names its file with LogPath() and
// drops the times through Events. DevEntries gives the names directly under /dev as a set, free of
// directory order; HostTest keeps one from before the run and compares it with one taken after.
// Cases that need root or a helper program skip themselves without it.
std::set<std::string> DevEntries() {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator("/dev")) names.insert(entry.path().filename());
    return names;
}

// Rows expect register values worked out by hand. A count puts its low eight bits at 0x30C and its
// top two bits at 0x30D, where the other six bits read as ones: 0x2AB gives 0xAB and 0x02 | 0xFC =
// 0xFE. A write at 0x309 selects the channel with bits 5 to 7, so 0xE0 selects 7, and 0x7F selects
// 3 whatever its low bits are.
TEST_P(ProbeTest, CommandSeesTheCard) {
    const ProbeCase& test_case = GetParam();
    // One port-probe process runs the row's steps in order but opens the port file anew for each
    // access, so what carries over from step to step is the card's state and not that of a
    // descriptor.
    const Outcome outcome = Probe(test_case.options, test_case.steps);
    // port-probe prints a failed access as a result line and goes on, so a status of 0 does not
    // mean that the accesses succeeded; the output has to show that. It returns 2 for a step it
    // does not know.
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, test_case.expected);
}

// The registers as the card's port space shows them.
INSTANTIATE_TEST_SUITE_P(
    Registers, ProbeTest,
    testing::Values(
        ProbeCase{"UndrivenHighCountBitsReadAsOnes",
                  {"--analog", "0=0x3FF"},
                  {"read:0x30D", "read:0x30C"},
                  "0xFF\n0xFF\n"},
        ProbeCase{"ZeroCount", {}, {"read:0x30D", "read:0x30C"}, "0xFC\n0x00\n"},
        ProbeCase{"Count256", {"--analog", "0=256"}, {"read:0x30D", "read:0x30C"}, "0xFD\n0x00\n"},
        ProbeCase{"SelectChannel7",
                  {"--analog", "0=5", "--analog", "7=0x2AB"},
                  {"write:0x309:0xE0", "read:0x30D", "read:0x30C"},
                  "ok\n0xFE\n0xAB\n"},
        ProbeCase{"SelectTakesBits5To7",
                  {"--analog", "3=0x155"},
                  {"write:0x309:0x7F", "read:0x30D", "read:0x30C"},
                  "ok\n0xFD\n0x55\n"},
        ProbeCase{"SelectBackChannel0",
                  {"--analog", "0=1", "--analog", "7=2"},
                  {"write:0x309:0xE0", "write:0x309:0x00", "read:0x30C"},
                  "ok\nok\n0x01\n"},
        ProbeCase{"DigitalInputs",
                  {"--digital-inputs", "0xA55A"},
                  {"read:0x304", "read:0x314"},
                  "0x5A\n0xA5\n"},
        ProbeCase{"DigitalInputsInDecimal",
                  {"--digital-inputs", "258"},
                  {"read:0x304", "read:0x314"},
                  "0x02\n0x01\n"},
        ProbeCase{"AnalogOutputLatched",
                  {},
                  {"write:0x310:0x2C", "get:analog_output", "read:0x310"},
                  "ok\n0x2C\n0xFF\n"},
        ProbeCase{"DigitalOutputReadsBack",
                  {"--digital-output-port", "0x308", "--digital-outputs", "0x21"},
                  {"read:0x308", "write:0x308:0x13", "read:0x308", "get:digital_outputs"},
                  "0x21\nok\n0x13\n0x13\n"},
        ProbeCase{"DigitalOutputStartsAtZero",
                  {"--digital-output-port", "783"},
                  {"read:0x30F"},
                  "0x00\n"},
        ProbeCase{"NoDigitalOutputPortGiven",
                  {"--digital-outputs", "0x21"},
                  {"read:0x308", "write:0x308:0", "get:digital_outputs"},
                  "0xFF\nok\n0x21\n"},
        ProbeCase{"OtherPortsFloat",
                  {},
                  {"read:0", "read:0x30E", "read:0x311", "read:0xFFFF"},
                  "0xFF\n0xFF\n0xFF\n0xFF\n"},
        ProbeCase{"InputRegistersIgnoreWrites",
                  {"--analog", "0=0x123", "--digital-inputs", "0x0102"},
                  {"write:0x30C:0", "write:0x30D:0", "write:0x304:0", "write:0x314:0", "read:0x30D",
                   "read:0x30C", "read:0x304", "read:0x314"},
                  "ok\nok\nok\nok\n0xFD\n0x23\n0x02\n0x01\n"},
        ProbeCase{"OtherWritesChangeNothing",
                  {"--analog", "0=7"},
                  {"write:0x308:0xFF", "write:0x30A:0xE0", "read:0x30C", "get:analog_output"},
                  "ok\nok\n0x07\n0x00\n"},
        ProbeCase{"EndOfThePortSpace",
                  {},
                  {"read:0xFFFF", "read:0x10000", "write:0x10000:1", "size"},
                  "0xFF\nnone\nnone\n65536 65536\n"}),
    CaseName<ProbeCase>);

// The control files in $ESAO3_SIM.
INSTANTIATE_TEST_SUITE_P(
    ControlFiles, ProbeTest,
    testing::Values(
        ProbeCase{"Defaults",
                  {},
                  {"get:analog0", "get:analog7", "get:digital_inputs", "get:digital_outputs",
                   "get:analog_output", "get:faults", "get:log"},
                  "0\n0\n0x0000\n0x00\n0x00\n"},
        ProbeCase{"ShowTheOptions",
                  {"--analog", "2=1023", "--digital-inputs", "0x8001", "--digital-outputs", "254",
                   "--fault", "read@0x30c#3:EIO", "--fault", "open:13", "--fault", "write:none"},
                  {"get:analog2", "get:digital_inputs", "get:digital_outputs", "get:faults"},
                  "1023\n0x8001\n0xFE\nread@0x030C#3:EIO\nopen:EACCES\nwrite:none\n"},
        ProbeCase{
            "SetAnAnalogInput",
            {},
            {"set:analog3:0x2AB", "get:analog3", "write:0x309:0x60", "read:0x30D", "read:0x30C"},
            "ok\n683\nok\n0xFE\n0xAB\n"},
        ProbeCase{"SetTheDigitalInputs",
                  {},
                  {"set:digital_inputs:4660", "get:digital_inputs", "read:0x304", "read:0x314"},
                  "ok\n0x1234\n0x34\n0x12\n"},
        ProbeCase{
            "SetTheDigitalOutputs",
            {"--digital-output-port", "0x308"},
            {"set:digital_outputs:0x5", "read:0x308", "write:0x308:0x30", "get:digital_outputs"},
            "ok\n0x05\nok\n0x30\n"},
        ProbeCase{
            "SetTheAnalogOutput", {}, {"set:analog_output:7", "get:analog_output"}, "ok\n0x07\n"},
        ProbeCase{
            "InvalidValuesRefused",
            {},
            {"set:analog3:7", "set:analog3:1024", "set:analog3:abc", "set:analog3:-1",
             "set:analog3:", "set:analog3:7 ", "get:analog3", "set:digital_inputs:0x10000",
             "set:digital_outputs:256", "set:analog_output:0x100", "set:faults:open@0x30D:EIO",
             "set:faults:read", "set:faults:read:none:", "get:faults"},
            "ok\nerror 22\nerror 22\nerror 22\nerror 22\nerror 22\n7\n"
            "error 22\nerror 22\nerror 22\nerror 22\nerror 22\nerror 22\n"},
        ProbeCase{"AddAndClearFaults",
                  {},
                  {"set:faults:read:EIO", "read:0x304", "get:faults", "set:faults:", "read:0x304",
                   "get:faults"},
                  "ok\nread error 5\nread:EIO\nok\n0x00\n"},
        ProbeCase{"FaultCountsFromWhenItIsAdded",
                  {},
                  {"read:0x304", "set:faults:read#1:EIO", "read:0x304", "read:0x304"},
                  "0x00\nok\nread error 5\n0x00\n"}),
    CaseName<ProbeCase>);

TEST_F(SimTest, ControlDirectoryListsTheFiles) {
    // The single sh -c word leaves $ESAO3_SIM to the shell that the simulator starts, because the
    // directory's name is known only from the environment the command gets.
    const Outcome outcome = Sim({}, {"sh", "-c", "ls \"$ESAO3_SIM\""});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    // The comparison is of the whole listing, so adding or removing a control file means changing
    // this text too. The names stand in the order ls sorts them, digits before the underscore.
    EXPECT_EQ(outcome.out,
              "analog0\nanalog1\nanalog2\nanalog3\nanalog4\nanalog5\nanalog6\nanalog7\n"
              "analog_output\ndigital_inputs\ndigital_outputs\nfaults\nlog\nport\n");
}

// Fault injection: what the command gets and what the log records.

struct FaultCase {
    // Becomes part of the GoogleTest name through CaseName, so it has to be unique in its table
    // and made of letters and digits.
    const char* name;
    // Must not hold --log, which the test body adds itself.
    Words options;
    Words steps;
    // The whole standard output, one line per step that prints; a fault appears here as port-probe
    // words it, with the errno number, such as "read error 5" for EIO.
    const char* expected;
    // The complete log in order, without times. An open that fails stands alone, since there is no
    // descriptor to close, while a failed read or write is still followed by its close. Steps on
    // control files leave no event.
    Words events;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FaultCase.
void PrintTo(const FaultCase& row, std::ostream* out) { *out << row.name; }

class FaultTest : public SimTest, public testing::WithParamInterface<FaultCase> {};

// Checks each fault from both sides: what the calling program got from its system call, and what
// the simulator recorded for the same access. The two can differ in detail, as when a write
// succeeds and is logged with its byte although the command sees only the failed close.
TEST_P(FaultTest, AccessFailsAsAsked) {
    const FaultCase& test_case = GetParam();
    Words options = test_case.options;
    // The log goes into the test's own directory, and the options are copied first because the row
    // is const and shared.
    options.insert(options.end(), {"--log", LogPath()});
    const Outcome outcome = Probe(options, test_case.steps);
    // Injected errors do not change this status, as port-probe reports them in its output. Another
    // value means that the simulator or the probe itself failed.
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, test_case.expected);
    // Read after Probe has returned, so the simulator has ended and the log is complete.
    EXPECT_EQ(Events(ReadFile(LogPath())), test_case.events);
}

// The events of one successful read:0x304 while the digital inputs are at their default of 0; a
// row that sets those inputs cannot use it.
const Words kReadAt304{"open O_RDWR", "read 0x0304 0x00", "close"};

// Appends the parts in order, so that a row can repeat a known sequence. For the fault on the
// second of three opens, three events, one error and three more events give a list of seven.
Words Joined(std::initializer_list<Words> parts) {
    Words joined;
    for (const Words& part : parts) joined.insert(joined.end(), part.begin(), part.end());
    return joined;
}

// A fault reads as an operation, an optional @PORT, an optional #N and a result, which is an errno
// number, its name or "none". N counts the accesses that match the fault, not those of the run:
// read@0x30C#1 fires on the first read at 0x30C although a read at 0x30D came before. Where
// several faults match, the earliest given wins: with read#1:EIO before read:none, the first read
// gives error 5 and the second gives no byte.
INSTANTIATE_TEST_SUITE_P(
    Faults, FaultTest,
    testing::Values(
        FaultCase{"OpenByNumber",
                  {"--fault", "open:13"},
                  {"read:0x30D"},
                  "open error 13\n",
                  {"open O_RDWR error 13"}},
        FaultCase{"EveryOpenByName",
                  {"--fault", "open:EPERM"},
                  {"read:0x30D", "write:0x309:0"},
                  "open error 1\nopen error 1\n",
                  {"open O_RDWR error 1", "open O_RDWR error 1"}},
        FaultCase{"OnlyTheSecondOpen",
                  {"--fault", "open#2:ENOENT"},
                  {"read:0x304", "read:0x304", "read:0x304"},
                  "0x00\nopen error 2\n0x00\n",
                  Joined({kReadAt304, {"open O_RDWR error 2"}, kReadAt304})},
        FaultCase{"ReadGivesNoByteAndTheSizeStays",
                  {"--fault", "read@0x30D:none"},
                  {"read:0x30D", "read:0x30C", "size"},
                  "none\n0x00\n65536 65536\n",
                  {"open O_RDWR", "read 0x030D none", "close", "open O_RDWR", "read 0x030C 0x00",
                   "close", "open O_RDONLY", "close"}},
        FaultCase{"FirstReadAtAPort",
                  {"--fault", "read@0x30C#1:EIO"},
                  {"read:0x30D", "read:0x30C", "read:0x30C"},
                  "0xFC\nread error 5\n0x00\n",
                  {"open O_RDWR", "read 0x030D 0xFC", "close", "open O_RDWR", "read 0x030C error 5",
                   "close", "open O_RDWR", "read 0x030C 0x00", "close"}},
        FaultCase{"ReadWithAnErrorTheKernelPassesOn",
                  {"--fault", "read:ENOSYS"},
                  {"read:0x304"},
                  "read error 38\n",
                  {"open O_RDWR", "read 0x0304 error 38", "close"}},
        FaultCase{"WriteFailsAndLatchesNothing",
                  {"--fault", "write@0x310:5"},
                  {"write:0x310:0x12", "write:0x309:0x20", "get:analog_output"},
                  "write error 5\nok\n0x00\n",
                  {"open O_RDWR", "write 0x0310 error 5", "close", "open O_RDWR",
                   "write 0x0309 0x20", "close"}},
        FaultCase{"WriteMovesNoByte",
                  {"--fault", "write@0x310:none"},
                  {"write:0x310:0x12", "get:analog_output"},
                  "none\n0x00\n",
                  {"open O_RDWR", "write 0x0310 none", "close"}},
        FaultCase{
            "SecondClose",
            {"--fault", "close#2:EIO"},
            {"read:0x304", "read:0x304", "read:0x304"},
            "0x00\nclose error 5\n0x00\n",
            Joined({kReadAt304, {"open O_RDWR", "read 0x0304 0x00", "close error 5"}, kReadAt304})},
        FaultCase{"CloseAfterATransferAtAPort",
                  {"--fault", "close@0x30D:EIO"},
                  {"read:0x30C", "read:0x30D"},
                  "0x00\nclose error 5\n",
                  {"open O_RDWR", "read 0x030C 0x00", "close", "open O_RDWR", "read 0x030D 0xFC",
                   "close error 5"}},
        FaultCase{"ByteWrittenBeforeAFailedClose",
                  {"--fault", "close@0x310:EACCES"},
                  {"write:0x310:0x01", "get:analog_output"},
                  "close error 13\n0x01\n",
                  {"open O_RDWR", "write 0x0310 0x01", "close error 13"}},
        FaultCase{"FirstMatchingFaultWins",
                  {"--fault", "read#1:EIO", "--fault", "read:none"},
                  {"read:0x304", "read:0x304"},
                  "read error 5\nnone\n",
                  {"open O_RDWR", "read 0x0304 error 5", "close", "open O_RDWR", "read 0x0304 none",
                   "close"}},
        FaultCase{"FaultsAtOtherPortsDoNotFire",
                  {"--fault", "read@0x30C:EIO", "--fault", "write@0x309:EIO", "--fault",
                   "close@0x30C:EIO"},
                  {"read:0x30D", "write:0x310:1"},
                  "0xFC\nok\n",
                  {"open O_RDWR", "read 0x030D 0xFC", "close", "open O_RDWR", "write 0x0310 0x01",
                   "close"}}),
    CaseName<FaultCase>);

// The access log.

TEST_F(SimTest, LogHasALinePerAccessAndTheControlFileShowsIt) {
    // Writing 0x40, which is 2 x 32, selects channel 2, whose count 0x1FF reads as 0x01 | 0xFC =
    // 0xFD and then 0xFF. The set step comes after the reads, so it does not change them, and it
    // adds nothing to the log.
    const Outcome outcome =
        Probe({"--analog", "2=0x1FF", "--log", LogPath()},
              {"write:0x309:0x40", "read:0x30D", "read:0x30C", "set:analog2:1", "get:log"});
    // Stops here on failure, since comparing a log left by a broken run would only add noise.
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const std::string log = ReadFile(LogPath());
    // Three accesses of port-probe make nine events, because each one opens and closes the port
    // file for itself. The get:log step has to come last: a port access after it would make the
    // file longer than what the command printed.
    EXPECT_EQ(Events(log),
              (Words{"open O_RDWR", "write 0x0309 0x40", "close", "open O_RDWR", "read 0x030D 0xFD",
                     "close", "open O_RDWR", "read 0x030C 0xFF", "close"}));
    // What the command read from the control file, after its "ok" lines, is the file's log.
    EXPECT_EQ(outcome.out, "ok\n0xFD\n0xFF\nok\n" + log);
}

TEST_F(SimTest, TransferOfSeveralBytesIsAnAccessPerByte) {
    // With bs=2, skip=390 puts dd at byte 780, which is 0x30C, so its one block covers the low and
    // then the high count register. The count 0x2C5 gives 0xC5 and 0x02 | 0xFC = 0xFE.
    const Outcome outcome =
        Sim({"--analog", "0=0x2C5", "--log", LogPath()},
            {"dd", "if=/dev/port", "of=/dev/null", "bs=2", "skip=390", "count=1", "status=none"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const Words events = Events(ReadFile(LogPath()));
    // Searches for the low byte instead of comparing the whole log, so that the test does not
    // depend on how dd opens the file or on what it does before its transfer.
    const auto low = std::find(events.begin(), events.end(), "read 0x030C 0xC5");
    ASSERT_NE(low, events.end());
    // Keeps low[1] below inside the vector when the log ends with the low byte. The assertion
    // before it makes low + 1 valid in the first place.
    ASSERT_NE(low + 1, events.end());
    // The next event has to be the high byte: bytes are taken in ascending port order, with no
    // open or close between the two.
    EXPECT_EQ(low[1], "read 0x030D 0xFE");
}

// A faulted byte ends a transfer of several bytes: the bytes before it are what the call moved.
TEST_F(SimTest, FaultedByteEndsATransfer) {
    // The two-byte read starts at 0x30C. A fault at 0x30D comes after one byte has moved, so the
    // call returns 1 whether the fault is an error or "none"; a fault at 0x30C leaves nothing to
    // return.
    const struct {
        const char* fault;
        const char* bytes_read;
    } cases[] = {
        {"read@0x30D:EIO", "1\n"},
        {"read@0x30D:none", "1\n"},
        {"read@0x30C:EIO", "0\n"},
    };
    for (const auto& [fault, bytes_read] : cases) {
        // Names the fault in a failure message, as the cases share one test and the loop goes on
        // after a failed expectation.
        SCOPED_TRACE(fault);
        // The pipeline's status is that of wc, so a dd that fails on the injected error does not
        // disturb the case. The evidence is the number of bytes that came through, with count=1
        // stopping dd after a single read even when it is short.
        const Outcome outcome =
            Sim({"--fault", fault},
                {"sh", "-c", "dd if=/dev/port bs=2 skip=390 count=1 status=none | wc -c"});
        EXPECT_EQ(outcome.out, bytes_read);
    }
}

struct OpenFlagsCase {
    const char* name;
    // Run by sh -c inside the simulator. The "exec 3" forms open the port file in the shell itself
    // and transfer nothing; the dd forms use count=0 to the same end.
    const char* shell_command;
    // The first event of the log, which has to be the open under test, so the command must not
    // touch the port file before it.
    const char* first_event;
};

void PrintTo(const OpenFlagsCase& row, std::ostream* out) { *out << row.name; }

class OpenFlagsTest : public SimTest, public testing::WithParamInterface<OpenFlagsCase> {};

// Compares the first event alone, because the closes that follow depend on the shell or on dd and
// say nothing about the flags.
TEST_P(OpenFlagsTest, LogNamesTheFlags) {
    const Outcome outcome = Sim({"--log", LogPath()}, {"sh", "-c", GetParam().shell_command});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const Words events = Events(ReadFile(LogPath()));
    // front() on an empty vector is undefined, so a run that logged nothing has to stop here.
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), GetParam().first_event);
}

// The shell's > and >> also pass O_CREAT, which the expected events do not show. conv=notrunc
// keeps dd from adding O_TRUNC to the synchronous row. On Linux O_SYNC includes the bit of
// O_DSYNC, so that row also holds the log to naming the pair as O_SYNC alone.
INSTANTIATE_TEST_SUITE_P(
    OpenFlags, OpenFlagsTest,
    testing::Values(
        OpenFlagsCase{"ReadOnly", "exec 3</dev/port", "open O_RDONLY"},
        OpenFlagsCase{"WriteOnlyTruncating", "exec 3>/dev/port", "open O_WRONLY|O_TRUNC"},
        OpenFlagsCase{"Appending", "exec 3>>/dev/port", "open O_WRONLY|O_APPEND"},
        OpenFlagsCase{"ReadWrite", "exec 3<>/dev/port", "open O_RDWR"},
        OpenFlagsCase{"NonBlocking", "dd if=/dev/port iflag=nonblock count=0 status=none",
                      "open O_RDONLY|O_NONBLOCK"},
        OpenFlagsCase{"Synchronous",
                      "dd if=/dev/null of=/dev/port oflag=sync conv=notrunc count=0 status=none",
                      "open O_WRONLY|O_SYNC"}),
    CaseName<OpenFlagsCase>);

// The card lasts for the whole command, across the programs that it runs.

TEST_F(SimTest, StateLastsAcrossProgramsOfOneCommand) {
    // Quoted because the path becomes part of a script that sh splits into words.
    const std::string probe = Quoted(PORT_PROBE_PROGRAM);
    // Two port-probe processes run one after the other, the second only if the first exits with 0.
    // The first selects channel 5 (0xA0 is 5 x 32), latches 0x42 and makes the first read at
    // 0x304; the second process makes the second read.
    const Outcome outcome =
        Sim({"--analog", "5=0x177", "--fault", "read@0x304#2:EIO"},
            {"sh", "-c",
             probe + " write:0x309:0xA0 write:0x310:0x42 read:0x304 && " + probe +
                 " read:0x30D read:0x30C get:analog_output read:0x304"});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    // The second process sees channel 5 still selected, as 0x177 reads 0xFD and 0x77, and finds
    // 0x42 still latched. Its read at 0x304 fails with error 5, so the count behind #2 is kept
    // across processes as well.
    EXPECT_EQ(outcome.out, "ok\nok\n0x00\n0xFD\n0x77\n0x42\nread error 5\n");
}

// The command line of esao3-sim itself.

struct InvalidOptionsCase {
    const char* name;
    // Everything after the program's name. Rows with a command use "echo ran", so that a command
    // started by mistake leaves a trace in the output.
    Words arguments;
};

void PrintTo(const InvalidOptionsCase& row, std::ostream* out) { *out << row.name; }

class InvalidOptionsTest : public SimTest,
                           public testing::WithParamInterface<InvalidOptionsCase> {};

TEST_P(InvalidOptionsTest, RefusedWithoutRunningTheCommand) {
    // Builds the whole command line itself and calls Run, since rows may lack a command or begin
    // with the word run.
    Words argv{ESAO3_SIM_PROGRAM};
    argv.insert(argv.end(), GetParam().arguments.begin(), GetParam().arguments.end());
    const Outcome outcome = Run(argv);
    // Status 2 is for a command line that is refused. It differs from the 125 of a simulator that
    // cannot set itself up and from the 126 and 127 of a command that cannot be run.
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.out, "");
    // Asks for some message but not for its words, so that rewording one does not touch the table.
    EXPECT_NE(outcome.err, "");
}

// Many rows sit one step outside a range: channel 8, count 1024, digital inputs 0x10000, digital
// outputs 256, seed 4294967296 (2 to the 32nd) and 3601s against an hour. Port 784 is 0x310, the
// analog output's own register. ENOSYS, 38 on Linux, is refused for open and close though a read
// may have it: FUSE takes that answer to them as "not implemented" and lets the call succeed, so
// the command would not see the fault.
INSTANTIATE_TEST_SUITE_P(
    Options, InvalidOptionsTest,
    testing::Values(
        InvalidOptionsCase{"NoCommand", {"--analog", "0=1"}},
        InvalidOptionsCase{"UnknownOption", {"--bogus", "echo", "ran"}},
        InvalidOptionsCase{"AnalogChannel8", {"--analog", "8=1", "echo", "ran"}},
        InvalidOptionsCase{"AnalogCount1024", {"--analog", "0=1024", "echo", "ran"}},
        InvalidOptionsCase{"AnalogWithoutCount", {"--analog", "0", "echo", "ran"}},
        InvalidOptionsCase{"AnalogChannelNotANumber", {"--analog", "x=1", "echo", "ran"}},
        InvalidOptionsCase{"AnalogNegativeCount", {"--analog", "0=-1", "echo", "ran"}},
        InvalidOptionsCase{"HexWithoutDigits", {"--analog", "0=0x", "echo", "ran"}},
        InvalidOptionsCase{"DigitalInputsTooWide", {"--digital-inputs", "0x10000", "echo", "ran"}},
        InvalidOptionsCase{"DigitalInputsEmpty", {"--digital-inputs", "", "echo", "ran"}},
        InvalidOptionsCase{"TrailingGarbage", {"--digital-inputs", "12abc", "echo", "ran"}},
        InvalidOptionsCase{"DigitalOutputPort0", {"--digital-output-port", "0", "echo", "ran"}},
        InvalidOptionsCase{"DigitalOutputPortTooHigh",
                           {"--digital-output-port", "0x10000", "echo", "ran"}},
        InvalidOptionsCase{"DigitalOutputPortOnCountRegister",
                           {"--digital-output-port", "0x30D", "echo", "ran"}},
        InvalidOptionsCase{"DigitalOutputPortOnAnalogOutput",
                           {"--digital-output-port", "784", "echo", "ran"}},
        InvalidOptionsCase{"DigitalOutputsTooWide", {"--digital-outputs", "256", "echo", "ran"}},
        InvalidOptionsCase{"LogWithoutName", {"--log", "", "echo", "ran"}},
        InvalidOptionsCase{"FaultOpenAtAPort", {"--fault", "open@0x30D:EIO", "echo", "ran"}},
        InvalidOptionsCase{"FaultUnknownError", {"--fault", "read:EBOGUS", "echo", "ran"}},
        InvalidOptionsCase{"FaultErrorZero", {"--fault", "read:0", "echo", "ran"}},
        InvalidOptionsCase{"FaultNoResult", {"--fault", "read", "echo", "ran"}},
        InvalidOptionsCase{"FaultCloseMovingNoByte", {"--fault", "close:none", "echo", "ran"}},
        InvalidOptionsCase{"FaultOpenMovingNoByte", {"--fault", "open:none", "echo", "ran"}},
        InvalidOptionsCase{"FaultOpenNotImplemented", {"--fault", "open:ENOSYS", "echo", "ran"}},
        InvalidOptionsCase{"FaultCloseNotImplemented", {"--fault", "close:38", "echo", "ran"}},
        InvalidOptionsCase{"FaultZerothAccess", {"--fault", "read#0:EIO", "echo", "ran"}},
        InvalidOptionsCase{"FaultCountBeforePort", {"--fault", "read#1@0x30C:EIO", "echo", "ran"}},
        InvalidOptionsCase{"FaultPortTooHigh", {"--fault", "read@0x10000:EIO", "echo", "ran"}},
        InvalidOptionsCase{"FaultUnknownOperation", {"--fault", "seek:EIO", "echo", "ran"}},
        InvalidOptionsCase{"RunWithoutCommand", {"run", "--analog", "0=1"}},
        InvalidOptionsCase{"WireToAnalog8", {"--wire", "analog-output -> analog 8", "echo", "ran"}},
        InvalidOptionsCase{"WireWithoutArrow", {"--wire", "analog-output analog 2", "echo", "ran"}},
        InvalidOptionsCase{"WireGainNotANumber",
                           {"--wire", "analog-output -> analog 2 gain half", "echo", "ran"}},
        InvalidOptionsCase{"WireAfterTheGain",
                           {"--wire", "analog-output -> analog 2 gain 1 volt", "echo", "ran"}},
        InvalidOptionsCase{"WireFromDigitalOutput4",
                           {"--wire", "digital-output 4 -> digital-input 0", "echo", "ran"}},
        InvalidOptionsCase{"WireToDigitalInput16",
                           {"--wire", "digital-output 0 -> digital-input 16", "echo", "ran"}},
        InvalidOptionsCase{"WireDigitalToAnalog",
                           {"--wire", "digital-output 0 -> analog 1", "echo", "ran"}},
        InvalidOptionsCase{"SignalUnknownShape",
                           {"--signal", "analog 0 triangle amplitude 1 period 1s", "echo", "ran"}},
        InvalidOptionsCase{"SignalOnDigitalInput",
                           {"--signal", "digital-input 0 constant 1", "echo", "ran"}},
        InvalidOptionsCase{"SignalPeriodWithoutUnit",
                           {"--signal", "analog 0 sine amplitude 1 period 2", "echo", "ran"}},
        InvalidOptionsCase{"SignalPeriodZero",
                           {"--signal", "analog 0 square amplitude 1 period 0s", "echo", "ran"}},
        InvalidOptionsCase{"SignalWithoutAmplitude",
                           {"--signal", "analog 0 ramp period 1s", "echo", "ran"}},
        InvalidOptionsCase{
            "SignalParameterTwice",
            {"--signal", "analog 0 sine amplitude 1 amplitude 2 period 1s", "echo", "ran"}},
        InvalidOptionsCase{
            "SignalParameterOfAnotherShape",
            {"--signal", "analog 0 sine amplitude 1 period 1s tau 1s", "echo", "ran"}},
        InvalidOptionsCase{"ChargeWithoutTau", {"--signal", "analog 0 charge to 5", "echo", "ran"}},
        InvalidOptionsCase{"ChargeTauNegative",
                           {"--signal", "analog 0 charge to 5 tau -1s", "echo", "ran"}},
        InvalidOptionsCase{"ConstantWithoutVolts",
                           {"--signal", "analog 0 constant", "echo", "ran"}},
        InvalidOptionsCase{"ConstantInfinite",
                           {"--signal", "analog 0 constant inf", "echo", "ran"}},
        InvalidOptionsCase{"NoiseNegative", {"--noise", "analog 0 -0.1 seed 1", "echo", "ran"}},
        InvalidOptionsCase{"NoiseWithoutSeed", {"--noise", "analog 0 0.1", "echo", "ran"}},
        InvalidOptionsCase{"NoiseSeedTooLarge",
                           {"--noise", "analog 0 0.1 seed 4294967296", "echo", "ran"}},
        InvalidOptionsCase{"ClockUnknown", {"--clock", "fast", "echo", "ran"}},
        InvalidOptionsCase{"ClockStepWithoutUnit", {"--clock", "step=1", "echo", "ran"}},
        InvalidOptionsCase{"ClockStepNegative", {"--clock", "step=-1ms", "echo", "ran"}},
        InvalidOptionsCase{"ClockStepOverAnHour", {"--clock", "step=3601s", "echo", "ran"}},
        InvalidOptionsCase{"ClockRowOfNoTime", {"--clock", "row=0s", "echo", "ran"}},
        InvalidOptionsCase{"ClockRowWithoutUnit", {"--clock", "row=20", "echo", "ran"}},
        InvalidOptionsCase{"ClockRowOverAnHour", {"--clock", "row=3601s", "echo", "ran"}},
        InvalidOptionsCase{"SettingsWithoutFile", {"--settings"}}),
    CaseName<InvalidOptionsCase>);

TEST_F(SimTest, HelpDescribesTheOptions) {
    const Outcome outcome = Run({ESAO3_SIM_PROGRAM, "--help"});
    EXPECT_EQ(outcome.status, 0);
    // rfind with position 0 can match only at the start, so this is a prefix test; a match further
    // on gives npos.
    EXPECT_EQ(outcome.out.rfind("Usage: esao3-sim run [OPTIONS] [--] COMMAND [ARG...]\n", 0), 0u);
    for (const char* option :
         {"--analog", "--wire", "--signal", "--rc", "--diode", "--gate", "--noise", "--clock",
          "--settings", "--digital-inputs", "--digital-output-port", "--digital-outputs", "--log",
          "--fault", "--help"}) {
        // The newline and two spaces before the option and the space after it ask for an entry of
        // its own in the list. A mention inside another option's text, or a longer option with the
        // same beginning, does not count.
        EXPECT_NE(outcome.out.find(std::string("\n  ") + option + ' '), std::string::npos)
            << option;
    }
}

// In the caller's language, from the build's catalog: a bench line's refusal with the words it is
// made of, the help, and an option that getopt does not know, worded by the C library's own
// catalog. Under the C locale glibc ignores LANGUAGE.
TEST_F(SimTest, SpeaksTheCallersLanguage) {
    struct Case {
        std::string bench_refusal;
        const char* unknown_option;
        const char* try_help;
        const char* usage;
    };
    // Wrong on purpose: the supply has to be in volts and "5s" is a time. The refusal then has to
    // put together the option, the caller's text, the name of the parameter and two units, each of
    // which needs translating.
    const char* const kRc = "analog 0 from digital-output 1 supply 5s tau 1s";
    const Case french{"esao3-sim: --rc '" + std::string(kRc) +
                          "' refusé : l'alimentation est en volts : 5s est en secondes\n",
                      "option non reconnue '--bogus'", "Essayez « esao3-sim --help ».\n",
                      "Usage : esao3-sim run [OPTIONS] [--] COMMANDE [ARG...]\n"};
    const Case english{"esao3-sim: invalid --rc '" + std::string(kRc) +
                           "': the supply is in volts: 5s is in seconds\n",
                       "unrecognized option '--bogus'", "Try 'esao3-sim --help'.\n",
                       "Usage: esao3-sim run [OPTIONS] [--] COMMAND [ARG...]\n"};
    // LANGUAGE counts under C.UTF-8 but not under C, so the same LANGUAGE=fr is expected to give
    // French in the first case and English in the third. In the other two an empty LANGUAGE counts
    // as unset and leaves the choice to LANG.
    for (const auto& [environment, expected] :
         {std::pair<Words, Case>{{"LANGUAGE=fr", "LC_ALL=C.UTF-8"}, french},
          {{"LANG=fr_FR.UTF-8", "LANGUAGE="}, french},
          {{"LANGUAGE=fr", "LC_ALL=C"}, english},
          {{"LANG=en_US.UTF-8", "LANGUAGE="}, english}}) {
        SCOPED_TRACE(environment.front());
        // env sets the variables for the simulator alone, so the test process keeps its own locale
        // and the cases do not affect one another.
        Words env{"/usr/bin/env"};
        env.insert(env.end(), environment.begin(), environment.end());
        env.push_back(ESAO3_SIM_PROGRAM);
        Words rc = env;
        rc.insert(rc.end(), {"--rc", kRc, "echo", "ran"});
        const Outcome refused = Run(rc);
        EXPECT_EQ(refused.status, 2);
        // The complete error output: the refusal, then the hint to use --help, and nothing else.
        EXPECT_EQ(refused.err, expected.bench_refusal + expected.try_help);
        Words bogus = env;
        bogus.insert(bogus.end(), {"--bogus", "echo", "ran"});
        const Outcome unknown = Run(bogus);
        EXPECT_EQ(unknown.status, 2);
        // Only the middle and the end of this message are compared, because getopt starts it with
        // the program's name as it was called, which here is a path of the build.
        EXPECT_NE(unknown.err.find(expected.unknown_option), std::string::npos) << unknown.err;
        EXPECT_TRUE(unknown.err.ends_with(expected.try_help)) << unknown.err;
        Words help = env;
        help.push_back("--help");
        EXPECT_EQ(Run(help).out.rfind(expected.usage, 0), 0u);
    }
}

TEST_F(SimTest, LogThatCannotBeCreatedStopsBeforeTheCommand) {
    // The directory "missing" is never created, so the log file cannot be created either.
    const Outcome outcome =
        Sim({"--log", (directory_ / "missing" / "access.log").string()}, {"echo", "ran"});
    // The options are valid here, hence 125 and not the 2 of a refused command line. The empty
    // output shows that echo did not run.
    EXPECT_EQ(outcome.status, 125);
    EXPECT_EQ(outcome.out, "");
}

// The command: its exit status, its environment, its signals.

TEST_F(SimTest, ExitStatusIsTheCommands) {
    const fs::path not_executable = directory_ / "not-executable";
    // The temporary stream closes the file at the end of the statement, so it is complete before
    // it is run. It is created without an execute bit, and that stops even root from executing it.
    std::ofstream(not_executable) << "#!/bin/sh\n";
    // The last two rows follow the shell's convention: 127 for a command that is not found and 126
    // for one that is found but cannot be executed. In the kill rows $$ is the command's own
    // shell, so SIGTERM gives 128 + 15 = 143 and SIGKILL gives 128 + 9 = 137.
    const struct {
        Words command;
        int status;
    } cases[] = {
        {{"true"}, 0},
        {{"sh", "-c", "exit 3"}, 3},
        {{"sh", "-c", "kill -TERM $$"}, 128 + SIGTERM},
        {{"sh", "-c", "kill -KILL $$"}, 128 + SIGKILL},
        {{(directory_ / "missing").string()}, 127},
        {{not_executable.string()}, 126},
    };
    for (const auto& [command, status] : cases) {
        SCOPED_TRACE(command.back());
        EXPECT_EQ(Sim({}, command).status, status);
    }
}

TEST_F(SimTest, EnvironmentPassesThroughWithTheControlDirectory) {
    setenv("ESAO3_SIM_TEST_VALUE", "kept", 1);
    // An ESAO3_SIM left over from outside must not reach the command, or it would use the wrong
    // control directory; the script checks that the value was replaced.
    setenv("ESAO3_SIM", "/outside", 1);
    // The echo shows the variable that has to pass through unchanged; the tests after it are
    // joined by && and decide the exit status. -ef holds when both names lead to the same file, so
    // the control directory's port has to be /dev/port itself.
    const Outcome outcome =
        Sim({}, {"sh", "-c",
                 "echo \"$ESAO3_SIM_TEST_VALUE\"; test \"$ESAO3_SIM\" != /outside && "
                 "test -f \"$ESAO3_SIM/analog0\" && test \"$ESAO3_SIM/port\" -ef /dev/port"});
    // These were set in the test process itself, so they are removed as soon as the run is over,
    // before later tests in this process can inherit them.
    unsetenv("ESAO3_SIM_TEST_VALUE");
    unsetenv("ESAO3_SIM");
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, "kept\n");
}

TEST_F(SimTest, TerminationSignalReachesTheCommand) {
    // port-probe blocks SIGTERM, sends it to the simulator and waits for it to come back, so a
    // simulator that kept the signal to itself would leave this test waiting. The read that
    // follows shows that the card is still served after the signal has been passed on.
    const Outcome outcome = Probe({}, {"terminate-parent", "read:0x30D"});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, "terminated\n0xFC\n");
}

TEST_F(SimTest, KeyboardInterruptLeavesTheSimulatorRunning) {
    // A terminal sends its interrupt to the whole foreground process group, so the command gets
    // its own copy and the simulator has to survive to go on serving it. Here $PPID aims SIGINT at
    // the simulator alone, and the read afterwards needs the card to answer.
    const Outcome outcome =
        Sim({}, {"sh", "-c", "kill -INT $PPID; " + Quoted(PORT_PROBE_PROGRAM) + " read:0x30D"});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, "0xFC\n");
}

// The host: nothing of the simulation is seen there or left behind.

class HostTest : public SimTest {
   protected:
    // Called after the run. Comparing the mount table as text catches a mount that was added, lost
    // or changed; since it is the table the test process sees, unrelated mounts made on the
    // machine during the test would show here too.
    void ExpectHostAsBefore() {
        EXPECT_EQ(ReadFile("/proc/self/mountinfo"), mounts_before_);
        EXPECT_EQ(DevEntries(), dev_before_);
    }

    // Initialized when GoogleTest constructs the fixture, which it does afresh for each test and
    // before the body runs, so both members hold the state before the simulator starts.
    const std::string mounts_before_ = ReadFile("/proc/self/mountinfo");
    const std::set<std::string> dev_before_ = DevEntries();
};

TEST_F(HostTest, NothingMountedOnTheHostWhileTheCommandRuns) {
    // The path holds the test's own process ID, so the command, running among the simulator's
    // mounts, prints the mount table of the test process outside. ExpectHostAsBefore alone could
    // not show what the host saw during the run.
    const Outcome outcome = Sim({}, {"cat", "/proc/" + std::to_string(getpid()) + "/mountinfo"});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, mounts_before_);
    ExpectHostAsBefore();
}

TEST_F(HostTest, NothingLeftWhenTheCommandIsKilled) {
    // The shell kills itself, so the simulator survives, can clean up and reports 137 as its own
    // exit status.
    EXPECT_EQ(Sim({}, {"sh", "-c", "kill -KILL $$"}).status, 128 + SIGKILL);
    ExpectHostAsBefore();
}

TEST_F(HostTest, NothingLeftWhenTheSimulatorIsKilled) {
    // This kills the simulator, the shell's parent. SIGKILL cannot be caught, so no clean-up code
    // of its own can run and the host has to be left unchanged without any. The status is the same
    // 137, but here it stands for the simulator's own death.
    EXPECT_EQ(Sim({}, {"sh", "-c", "kill -KILL $PPID"}).status, 128 + SIGKILL);
    ExpectHostAsBefore();
}

TEST_F(HostTest, NothingLeftWhenTheCommandCannotRun) {
    // Covers the way out in which the simulator starts but its command does not exist.
    EXPECT_EQ(Sim({}, {(directory_ / "missing").string()}).status, 127);
    ExpectHostAsBefore();
}

// Where the host's mounts are shared, as systemd makes them, the simulator's must still not
// reach it. Run from root in a namespace of the test's own whose mounts are all shared.
TEST_F(HostTest, NothingPropagatesToSharedMounts) {
    if (!IsRoot() || !HaveProgram("/usr/bin/unshare")) GTEST_SKIP() << "needs root and unshare";
    // The outer shell expands $$ in all three places, before the simulator starts, so the middle
    // cat also prints the outer shell's mount table, as it is while the simulator runs. The "="
    // lines separate the tables from before, during and after.
    const std::string script = "cat /proc/$$/mountinfo; echo =; " + Quoted(ESAO3_SIM_PROGRAM) +
                               " cat /proc/$$/mountinfo; echo =; cat /proc/$$/mountinfo";
    const Outcome outcome =
        Run({"/usr/bin/unshare", "--mount", "--propagation", "shared", "sh", "-c", script});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const auto first_mark = outcome.out.find("=\n");
    const auto second_mark = outcome.out.find("=\n", first_mark + 2);
    // Enough for both marks: if the first is not found there is no "=\n" in the text at all, and
    // the second search fails too.
    ASSERT_NE(second_mark, std::string::npos);
    const std::string before = outcome.out.substr(0, first_mark);
    // Each mark is two characters long. In "A\n=\nA\n=\nA\n" the marks are at 2 and 6, so the
    // middle part starts at 4 and is 6 - 2 - 2 = 2 long, which is "A\n" again.
    EXPECT_EQ(outcome.out.substr(first_mark + 2, second_mark - first_mark - 2), before);
    EXPECT_EQ(outcome.out.substr(second_mark + 2), before);
}

TEST_F(HostTest, RestOfDevStaysUsable) {
    // The simulated /dev should have the host's entries and these two more. Being a set, it keeps
    // a single "port" when the host already has one.
    std::set<std::string> expected = dev_before_;
    expected.insert({"port", "esao3-sim"});
    std::string listing;
    for (const std::string& name : expected) listing += name + '\n';

    // After the listing, checks joined by && try a few entries that programs rely on, by use where
    // that is easy. The last group opens /dev/ptmx read-write as root only; for a normal user the
    // test on id already makes it succeed.
    const Outcome outcome =
        Sim({}, {"sh", "-c",
                 "LC_ALL=C ls -A /dev | sort; echo x > /dev/null && test -c /dev/null && "
                 "test \"$(head -c 3 /dev/zero | wc -c)\" = 3 && test -d /dev/pts && "
                 "test -d /dev/shm && test \"$(readlink /dev/fd)\" = /proc/self/fd && "
                 "test -e /dev/fd/0 && { test \"$(id -u)\" != 0 || { exec 3<>/dev/ptmx; }; }"});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, listing);
}

// Who may use the port file.

TEST_F(SimTest, PortFileBelongsToTheCaller) {
    // -L follows a symbolic link, so the answer is about the port file itself. Its size of 65536
    // is one byte for each port from 0 to 0xFFFF.
    const Outcome outcome = Sim({}, {"stat", "-L", "-c", "%a %u %g %s %F", "/dev/port"});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, "660 " + std::to_string(geteuid()) + ' ' + std::to_string(getegid()) +
                               " 65536 regular file\n");
}

// Root lets other users into the mount, so that the port file's mode decides, as a device
// node's would: its group may use it, others may not.
TEST_F(SimTest, OtherUsersGetWhatTheModeGivesThem) {
    if (!IsRoot() || !HaveProgram("/usr/bin/setpriv")) GTEST_SKIP() << "needs root and setpriv";
    const std::string probe = Shared(PORT_PROBE_PROGRAM);
    // The port file has the mode 660 and belongs to root's user and group here. The same user
    // 65534 is let in with group 0 and gets EACCES, 13, with group 65534.
    const struct {
        const char* group;
        const char* expected;
    } cases[] = {
        {"--regid=0", "0xFC\n"},
        {"--regid=65534", "open error 13\n"},
    };
    for (const auto& [group, expected] : cases) {
        SCOPED_TRACE(group);
        // --clear-groups drops the supplementary groups inherited from root, which could otherwise
        // grant access and blur the difference between the two rows.
        const Outcome outcome = Sim({}, {"/usr/bin/setpriv", "--reuid=65534", group,
                                         "--clear-groups", probe, "read:0x30D"});
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(outcome.out, expected);
    }
}

// On a machine with the card, the host's /dev/port is the real one, and must not be reached.
// Run from root in a namespace of the test's own whose /dev has a "port" that is not the card.
TEST_F(SimTest, HostPortDeviceIsReplaced) {
    if (!IsRoot() || !HaveProgram("/usr/bin/unshare")) GTEST_SKIP() << "needs root and unshare";
    // Builds a small /dev on a tmpfs and binds it over the real one inside the private namespace.
    // The touch is needed because a bind mount of a file needs an existing file to cover, and the
    // simulator still needs /dev/fuse. With exec the simulator takes the shell's place, so the
    // status is its own.
    const std::string script =
        "mount -t tmpfs none /dev/shm && mkdir /dev/shm/dev && echo host > /dev/shm/dev/port && "
        "touch /dev/shm/dev/fuse && mount --bind /dev/fuse /dev/shm/dev/fuse && "
        "mount --rbind /dev/shm/dev /dev && exec " +
        Quoted(ESAO3_SIM_PROGRAM) + ' ' + Quoted(PORT_PROBE_PROGRAM) + " read:0";
    const Outcome outcome = Run({"/usr/bin/unshare", "--mount", "sh", "-c", script});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, "0xFF\n");
}

// A normal user, through a user namespace. Run from root, with the user given a private /dev/fuse
// that everyone may open, as most systems have it.
TEST_F(SimTest, NormalUserRunsTheSimulatorInAUserNamespace) {
    if (!IsRoot() || !HaveProgram("/usr/bin/setpriv") || !HaveProgram("/usr/bin/unshare")) {
        GTEST_SKIP() << "needs root, setpriv and unshare";
    }
    // The device numbers are read from the real /dev/fuse, so that the private node made with
    // mknod stands for the same driver.
    struct stat fuse_device {};
    ASSERT_EQ(stat("/dev/fuse", &fuse_device), 0);
    const std::string as_nobody = "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups ";
    // The node with mode 666 is made on a tmpfs and bound over /dev/fuse, so the host's own node
    // keeps its mode. The probe's path is quoted twice because it passes through two shells: this
    // script's and the sh -c that the simulator starts.
    const std::string script =
        "mount -t tmpfs none /dev/shm && mknod -m 666 /dev/shm/fuse c " +
        std::to_string(major(fuse_device.st_rdev)) + ' ' +
        std::to_string(minor(fuse_device.st_rdev)) +
        " && mount --bind /dev/shm/fuse /dev/fuse && exec " + as_nobody +
        Quoted(Shared(ESAO3_SIM_PROGRAM)) + " --analog 1=0x101 -- sh -c " +
        Quoted("stat -c %u:%a /dev/port && " + Quoted(Shared(PORT_PROBE_PROGRAM)) +
               " write:0x309:0x20 read:0x30D read:0x30C set:analog1:3 get:analog1");
    const Outcome outcome = Run({"/usr/bin/unshare", "--mount", "sh", "-c", script});
    // Skips only when the simulator could not set itself up and says that a user namespace is the
    // reason; another failure with status 125 still fails the test below.
    if (outcome.status == 125 && outcome.err.find("user namespace") != std::string::npos) {
        GTEST_SKIP() << "the kernel refuses user namespaces: " << outcome.err;
    }
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    // The port file belongs to 65534 as seen inside the namespace too, so the caller keeps its own
    // user ID there. Writing 0x20 selects channel 1, whose count 0x101 reads as 0xFD and 0x01.
    EXPECT_EQ(outcome.out, "65534:660\nok\n0xFD\n0x01\nok\n3\n");
}

// Where no user namespace can be had (here: in a chroot), a normal user is told why.
TEST_F(SimTest, NormalUserWithoutUserNamespacesIsToldWhy) {
    if (!IsRoot() || !HaveProgram("/usr/bin/setpriv") || !HaveProgram("/usr/bin/unshare")) {
        GTEST_SKIP() << "needs root, setpriv and unshare";
    }
    // A mount point for a recursive bind of the whole tree, so the programs and the shared copy
    // keep the same paths inside the chroot. The bind is made in the namespace that unshare
    // creates.
    const fs::path root = directory_ / "root";
    fs::create_directory(root);
    const std::string script = "mount --rbind / " + Quoted(root) + " && exec chroot " +
                               Quoted(root) +
                               " /usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups " +
                               Quoted(Shared(ESAO3_SIM_PROGRAM)) + " echo ran";
    const Outcome outcome = Run({"/usr/bin/unshare", "--mount", "sh", "-c", script});
    // 125 again marks a failure before the command, and the empty output shows that echo did not
    // run.
    EXPECT_EQ(outcome.status, 125);
    EXPECT_EQ(outcome.out, "");
    EXPECT_NE(outcome.err.find("cannot create a user namespace"), std::string::npos) << outcome.err;
}

}  // namespace
}  // namespace sim_test
