#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <unistd.h>

#include "card_run.hpp"

using card_run::Accesses;
using card_run::WithoutAddress;
using Strings = std::vector<std::string>;

namespace {

// The arguments stay separate strings, so one with spaces in it, such as "ramp 0 1 over 40ms",
// reaches the recorder as a single argument.
Strings Command(const Strings& arguments) {
    Strings command = {ESAO3_RECORD};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

// Names a case in failure messages. The quotes show where an argument with spaces begins and ends.
std::string Trace(const Strings& arguments) {
    std::string text = "esao3-record";
    for (const std::string& argument : arguments) text += " '" + argument + "'";
    return text;
}

// The access log of a recording: /dev/port opened once, held, closed at the end.
Strings Held(const Strings& transfers) {
    // The open and the close make a log two entries longer than its transfers. Tests that count
    // back from the end of a log rely on the close being its last entry.
    Strings log = {"open O_RDWR"};
    log.insert(log.end(), transfers.begin(), transfers.end());
    log.push_back("close");
    return log;
}

Strings Repeated(const Strings& transfers, int times) {
    Strings repeated;
    for (int time = 0; time < times; ++time) repeated.insert(repeated.end(), transfers.begin(), transfers.end());
    return repeated;
}

// A final newline adds no empty line, and a last line without one is still returned. A caller that
// cares about the newline has to look for it itself, as Split does.
Strings Lines(const std::string& text) {
    Strings lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

// A recording's CSV with the times taken out of its rows, once checked: six
// decimals with the decimal mark, never decreasing; in sampled mode 0.000000
// on the row of the start (the first, or the trigger's), negative only before
// it, in edge mode never negative.
struct Recording {
    std::string header;
    Strings values;  // each row after its time and separator
    // Place in values of the first row whose time reads zero. It stays 0 when no such row was
    // found, and in edge mode, where it is not looked for.
    std::size_t zero_row = 0;
};

enum class Mode { Sampled, Edges };

// The checks are EXPECT and not ASSERT because GoogleTest allows ASSERT only in functions that
// return nothing. A bad row is therefore reported and the split goes on to the next one.
Recording Split(const std::string& out, char separator = ',', char decimal_mark = '.', Mode mode = Mode::Sampled) {
    Recording recording;
    const Strings lines = Lines(out);
    EXPECT_FALSE(lines.empty());
    // The expectation above does not leave the function, and lines[0] and out.back() need at least
    // one line.
    if (lines.empty()) return recording;
    EXPECT_EQ(out.back(), '\n');
    recording.header = lines[0];
    // The backslash keeps a point from matching any character; before a comma it makes no
    // difference.
    const std::regex time(std::string("-?[0-9]+\\") + decimal_mark + "[0-9]{6}");
    // Lower than any time a pretrigger row can have here, so the first row passes the order check.
    double previous = -1e9;
    bool zero_seen = false;
    for (std::size_t at = 1; at < lines.size(); ++at) {
        const std::size_t cut = lines[at].find(separator);
        std::string time_text = lines[at].substr(0, cut);
        EXPECT_TRUE(std::regex_match(time_text, time)) << lines[at];
        // Without a separator cut is npos, and cut + 1 would wrap round to 0 and keep the whole
        // line as its values.
        if (cut == std::string::npos) continue;
        recording.values.push_back(lines[at].substr(cut + 1));
        // strtod reads a point in the C locale, so a decimal comma is changed back first.
        std::replace(time_text.begin(), time_text.end(), decimal_mark, '.');
        const double seconds = std::strtod(time_text.c_str(), nullptr);
        // Equal times pass, since two rows less than a microsecond apart can print the same six
        // decimals.
        EXPECT_GE(seconds, previous) << lines[at];
        previous = seconds;
        if (mode == Mode::Edges) {
            EXPECT_GE(seconds, 0) << lines[at];
            continue;
        }
        if (seconds == 0 && !zero_seen) {
            zero_seen = true;
            recording.zero_row = at - 1;
        }
        // Times must be negative up to the row of the start and not after it. For -0.02, -0.01, 0
        // and 0.01 both sides are true, true, false, false; a first row at 0.01 fails, as no zero
        // came before it.
        EXPECT_EQ(seconds < 0, !zero_seen) << lines[at];
    }
    // A recording that wrote only its header has no row of the start to find.
    EXPECT_TRUE(zero_seen || recording.values.empty() || mode == Mode::Edges);
    return recording;
}

// File notes each name it is asked for, and the destructor deletes those names and then the
// folder. rmdir removes only an empty folder, so a file made there without going through File
// would leave the folder behind.
class TemporaryFolder {
public:
    TemporaryFolder() {
        // An array and not a literal, because mkdtemp writes the name it chose over the X's.
        char name[] = "/tmp/esao3-record-XXXXXX";
        EXPECT_NE(mkdtemp(name), nullptr);
        path_ = name;
    }
    ~TemporaryFolder() {
        // File finds each of these names already in the list, so it adds nothing to files_ while
        // the loop walks over it.
        for (const std::string& file : files_) unlink(File(file).c_str());
        rmdir(path_.c_str());
    }
    std::string File(const std::string& name) {
        if (std::find(files_.begin(), files_.end(), name) == files_.end()) files_.push_back(name);
        return path_ + "/" + name;
    }
    // A file that does not exist reads as an empty text, which then fails the caller's comparison
    // rather than stopping the test here.
    std::string Read(const std::string& name) {
        std::ifstream file(File(name), std::ios::binary);
        std::ostringstream content;
        content << file.rdbuf();
        return content.str();
    }

private:
    std::string path_;
    Strings files_;
};

// The first group is the number of rows, the second the number of late ones. The late count
// depends on how busy the machine is, so it only has to be a number.
const std::string Summary = "esao3-record: ([0-9]+) samples in [0-9]+\\.[0-9]{3} s, ([0-9]+) late\n";

// The whole of standard error must be the summary, so a stray message fails too. The ASSERT leaves
// only this helper; the calling test carries on.
void ExpectSummary(const std::string& err, std::size_t rows) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(err, match, std::regex(Summary))) << err;
    EXPECT_EQ(match[1].str(), std::to_string(rows));
}

TEST(Record, ChannelsGiveTheColumnsAndEachRowItsAccesses) {
    struct Case { Strings arguments; Strings card; std::string header; Strings values; Strings row_transfers; };
    // The byte written to 0x0309 is the channel shifted left by five: 3 gives 0x60, 7 gives 0xE0.
    // The count comes back in two reads, its top two bits from 0x030D with the other six bits set,
    // then its low byte from 0x030C: 512 is 0xFE and 0x00, 100 is 0xFC and 0x64. Digital inputs 0
    // to 7 are read at 0x0304 and 8 to 15 at 0x0314, each register at most once per row and only
    // when one of its inputs is recorded.
    const Case cases[] = {
        {{"--digital", "9,1,8", "--analog", "3,0", "--rate", "100", "--samples", "2"},
         {"--analog", "0=512", "--analog", "3=100", "--digital-inputs", "0x0102"},
         "time_s,ea0,ea3,eb1,eb8,eb9", {"512,100,1,1,0", "512,100,1,1,0"},
         {"write 0x0309 0x00", "read 0x030D 0xFE", "read 0x030C 0x00", "write 0x0309 0x60", "read 0x030D 0xFC",
          "read 0x030C 0x64", "read 0x0304 0x02", "read 0x0314 0x01"}},
        {{"--digital", "15", "--period", "5ms", "--samples", "3"}, {"--digital-inputs", "0x8000"},
         "time_s,eb15", {"1", "1", "1"}, {"read 0x0314 0x80"}},
        {{"--analog", "7", "--volts", "--rate", "10", "--samples", "2"}, {"--analog", "7=1023"},
         "time_s,ea7_V", {"1.02300", "1.02300"}, {"write 0x0309 0xE0", "read 0x030D 0xFF", "read 0x030C 0xFF"}},
        // A duration of 30 ms at 100 Hz: the rows at 0, 10 and 20 ms.
        {{"--analog", "0", "--digital", "0-7", "--volts", "--rate", "100", "--duration", "30ms"},
         {"--analog", "0=5", "--digital-inputs", "0x00A5"}, "time_s,ea0_V,eb0,eb1,eb2,eb3,eb4,eb5,eb6,eb7",
         {"0.00500,1,0,1,0,0,1,0,1", "0.00500,1,0,1,0,0,1,0,1", "0.00500,1,0,1,0,0,1,0,1"},
         {"write 0x0309 0x00", "read 0x030D 0xFC", "read 0x030C 0x05", "read 0x0304 0xA5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Trace(c.arguments));
        const card_run::Outcome outcome = card_run::Run(c.card, Command(c.arguments));
        const Recording recording = Split(outcome.out);
        EXPECT_EQ(recording.header, c.header);
        EXPECT_EQ(recording.values, c.values);
        EXPECT_EQ(outcome.status, 0);
        ExpectSummary(outcome.err, c.values.size());
        // The log must be these transfers once per row and nothing else. For the first case that
        // is 2 x 8 entries between the open and the close.
        EXPECT_EQ(Accesses(outcome), Held(Repeated(c.row_transfers, static_cast<int>(c.values.size()))));
    }
}

TEST(Record, TheSpreadsheetStyleTakesTheLocalesDecimalSeparator) {
    struct Case { Strings environment; Strings options; char separator, mark; std::string header, row; };
    // --spreadsheet sets the semicolon and leaves the decimal mark to the locale, so French gives
    // a comma and American English a point. Without it a French locale changes nothing.
    // --decimal-comma sets both by itself, which is why it works with a locale that is not
    // installed.
    const Case cases[] = {
        {{"LANG=fr_FR.UTF-8"}, {"--spreadsheet"}, ';', ',', "time_s;ea0_V;eb0", "0,51200;1"},
        {{"LANG=fr_FR.UTF-8"}, {}, ',', '.', "time_s,ea0_V,eb0", "0.51200,1"},
        {{"LANG=en_US.UTF-8"}, {"--spreadsheet"}, ';', '.', "time_s;ea0_V;eb0", "0.51200;1"},
        {{"LANG=en_US.UTF-8"}, {"--spreadsheet", "--decimal-comma"}, ';', ',', "time_s;ea0_V;eb0", "0,51200;1"},
        // No de_DE locale is built for the tests.
        {{"LANG=de_DE.UTF-8"}, {"--decimal-comma"}, ';', ',', "time_s;ea0_V;eb0", "0,51200;1"},
        // The numbers' own locale decides, where another category's does not load.
        {{"LANG=de_DE.UTF-8", "LC_NUMERIC=fr_FR.UTF-8"}, {"--spreadsheet"}, ';', ',', "time_s;ea0_V;eb0", "0,51200;1"},
    };
    for (const Case& c : cases) {
        Strings arguments = {"--analog", "0", "--digital", "0", "--volts", "--rate", "100", "--samples", "2"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        // Each case must set at least one variable, as back() needs an element. The last one is
        // the one that decides the decimal mark.
        SCOPED_TRACE(c.environment.back() + " " + Trace(arguments));
        const card_run::Outcome outcome =
            card_run::Run({"--analog", "0=512", "--digital-inputs", "1"}, Command(arguments), c.environment);
        const Recording recording = Split(outcome.out, c.separator, c.mark);
        EXPECT_EQ(recording.header, c.header);
        EXPECT_EQ(recording.values, (Strings{c.row, c.row}));
        EXPECT_EQ(outcome.status, 0);
    }
}

TEST(Record, AWrongCommandLineTouchesNoPort) {
    TemporaryFolder folder;
    {
        std::ofstream table(folder.File("table.csv"));
        table << "time_s,volts\n0,1\n0.5,12\n";
    }
    const std::string range = "beyond the analog output's 0 to 10.2 V";
    struct Case { Strings arguments; std::string message; Strings environment = {}; };
    // For eight channels 8 x 1050 = 8400 us, and 1,000,000 / 8400 = 119.0476 is cut to 119.047.
    const Case cases[] = {
        {{"--analog", "0", "--rate", "1000"},
         "--rate 1000: above the highest rate for these channels and outputs, 952.380 Hz (a sample takes 1050 us)"},
        {{"--analog", "0-7", "--period", "8ms"},
         "--period 8ms: above the highest rate for these channels and outputs, 119.047 Hz (a sample takes 8400 us)"},
        {{"--analog", "0", "--rate", "10", "--colour"}, "--colour: unknown option"},
        {{"--analog", "9", "--rate", "10"}, "--analog '9': a list of inputs from 0 to 7, like 0,3 or 1,4-6"},
        {{"--digital", "0"}, "give the pace of the samples: --rate HZ or --period T"},
        {{"--digital", "0", "--rate", "10", "--trigger", "eb1:change"}, "--trigger: eb1 is not among the recorded channels"},
        {{"--edges", "--digital", "0", "--samples", "3"}, "--samples: not with --edges"},
#ifndef ESAO3_DIGITAL_OUTPUT_PORT
        {{"--digital", "0", "--rate", "10", "--drive-digital", "0 step at 1s"},
         "--drive-digital: this build has no digital-output register (DIGITAL_OUTPUT_PORT)"},
#endif
        // Beyond its range the analog output wraps around: 12 V would give 1.76 V.
        // Each with an end, so that a run let through fails rather than waits.
        {{"--analog", "1", "--rate", "10", "--samples", "1", "--drive", "constant 12"},
         "--drive 'constant 12': the wave reaches 12 V, " + range},
        {{"--analog", "1", "--rate", "10", "--samples", "1", "--drive", "ramp 0 12 over 1.2s"},
         "--drive 'ramp 0 12 over 1.2s': the wave reaches 12 V, " + range},
        {{"--analog", "1", "--rate", "10", "--samples", "1", "--drive-table", folder.File("table.csv")},
         "--drive-table " + folder.File("table.csv") + ":3: the row asks for 12 V, " + range},
        // No de_DE locale is built for the tests: it stands for one a PC lacks.
        {{"--analog", "0", "--rate", "10", "--samples", "1", "--spreadsheet"},
         "--spreadsheet: the locale de_DE.UTF-8 is not installed, so its decimal separator is unknown; install it "
         "(on Debian: sudo dpkg-reconfigure locales, or uncomment it in /etc/locale.gen and run sudo locale-gen), "
         "or give --decimal-comma for a comma whatever the locale",
         {"LANG=de_DE.UTF-8"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Trace(c.arguments));
        const card_run::Outcome outcome = card_run::Run({}, Command(c.arguments), c.environment);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, "esao3-record: " + c.message + "\nTry 'esao3-record --help'.\n");
        // Status 2 is for a refused command line; other tests here expect 1 for a port failure and
        // 3 for a trigger that did not fire.
        EXPECT_EQ(outcome.status, 2);
        // Not even the open is in the log, so a line must be checked completely before the device
        // is touched.
        EXPECT_EQ(Accesses(outcome), Strings{});
    }
}

// The refusal in the language of the caller's locale, from the build's catalog; under
// the C locale glibc ignores LANGUAGE, and the option's own text is never translated.
TEST(Record, RefusesAWrongCommandLineInTheCallersLanguage) {
    struct Case { Strings environment; std::string err; };
    const std::string french = "esao3-record: --rate 'abc': une fréquence est un nombre de points par seconde "
                               "au-dessus de 0 (100, 0,5)\nEssayez « esao3-record --help ».\n";
    const std::string english = "esao3-record: --rate 'abc': a rate is a number of samples per second above 0 "
                                "(100, 0.5)\nTry 'esao3-record --help'.\n";
    const Case cases[] = {
        {{"LANG=fr_FR.UTF-8"}, french},
        {{"LC_ALL=C.UTF-8", "LANGUAGE=fr"}, french},
        {{"LANG=C", "LANGUAGE=fr"}, english},
        {{"LANG=en_US.UTF-8"}, english},
        {{"LANG=fr_FR.ISO-8859-1"}, "esao3-record: --rate 'abc': une fr\xE9quence est un nombre de points par "
                                    "seconde au-dessus de 0 (100, 0,5)\nEssayez \xAB esao3-record --help \xBB.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Trace(c.environment));
        const card_run::Outcome outcome = card_run::Run({}, Command({"--analog", "0", "--rate", "abc"}), c.environment);
        EXPECT_EQ(outcome.err, c.err);
        EXPECT_EQ(outcome.status, 2);
        EXPECT_EQ(Accesses(outcome), Strings{});
    }
}

TEST(Record, TheHelpGoesToStandardOutputWithoutAnAccess) {
    const card_run::Outcome outcome = card_run::Run({}, Command({"--help"}));
    // Only the first line is compared, so the list of options can change without touching this
    // test.
    EXPECT_TRUE(outcome.out.starts_with("Usage: esao3-record [OPTION...]\n")) << outcome.out;
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(Accesses(outcome), Strings{});
}

TEST(Record, AProgressLineIsShownOnlyToATerminal) {
    if (access("/usr/bin/script", X_OK) != 0) GTEST_SKIP() << "no script(1) to give the recorder a terminal";
    // 40 rows at 100 Hz take 390 ms: at least one progress line, each
    // written over the one before, then the summary over the last.
    const card_run::Outcome outcome = card_run::Run(
        {"--digital-inputs", "1"},
        {"/usr/bin/script", "-qec", std::string(ESAO3_RECORD) + " --digital 0 --rate 100 --samples 40 >/dev/null",
         "/dev/null"});
    // Only standard error reaches the terminal, as the rows go to /dev/null. Each progress line
    // starts with a carriage return and ends by erasing what is left of a longer one. Before the
    // summary the line is cleared, and the terminal turns the summary's newline into a carriage
    // return and a newline.
    EXPECT_TRUE(std::regex_match(outcome.out, std::regex("(\\resao3-record: [0-9]+ samples, [0-9]+\\.[0-9] s, [0-9]+ late; "
                                                         "eb0 1\033\\[K)+\\r\033\\[Kesao3-record: 40 samples in "
                                                         "[0-9]+\\.[0-9]{3} s, [0-9]+ late\r\n")))
        << outcome.out;
    // The e in script's -qec makes it exit with the recorder's own status instead of 0.
    EXPECT_EQ(outcome.status, 0);
}

// What a terminal shows of its output: a carriage return goes back to the
// start of the line, ESC [ K erases from there to its end.
Strings Screen(const std::string& output) {
    // Begins with one empty line, so that lines.back() exists before the first newline.
    Strings lines = {""};
    std::size_t column = 0;
    for (std::size_t at = 0; at < output.size(); ++at) {
        // Taken again for each character, because adding a line can move the strings.
        std::string& line = lines.back();
        if (output[at] == '\r') {
            column = 0;
        } else if (output[at] == '\n') {
            lines.emplace_back();
            column = 0;
        } else if (output.compare(at, 3, "\033[K") == 0) {
            // The column never passes the end of the line: it grows by one per character written
            // and otherwise returns to 0. So this can only shorten the line, and a character
            // written at the end lands in the right place.
            line.resize(column);
            // The loop's own step skips the third character of the sequence.
            at += 2;
        } else {
            if (column < line.size()) line[column] = output[at];
            else line += output[at];
            ++column;
        }
    }
    // The newline that ends the output opens a line on which nothing was written.
    if (lines.back().empty()) lines.pop_back();
    return lines;
}

TEST(Record, RowsAndTheProgressLineOnOneTerminalStayOnLinesOfTheirOwn) {
    if (access("/usr/bin/script", X_OK) != 0) GTEST_SKIP() << "no script(1) to give the recorder a terminal";
    struct Case { std::string options; Strings head; std::string row, progress, summary; };
    const Case cases[] = {
        {"--analog 0 --digital 0 --rate 100 --samples 40", {"time_s,ea0,eb0"}, "[0-9]+\\.[0-9]{6},512,1",
         "esao3-record: [0-9]+ samples, [0-9]+\\.[0-9] s, [0-9]+ late; ea0 512, eb0 1",
         "esao3-record: 40 samples in [0-9]+\\.[0-9]{3} s, [0-9]+ late"},
        // Each change of the input, every 50 ms, is a row.
        {"--edges --digital 0 --duration 600ms", {"esao3-record: resolution [0-9]+ us", "time_s,input,state"},
         "[0-9]+\\.[0-9]{6},eb0,[01]",
         "esao3-record: [0-9]+ events, [0-9]+\\.[0-9] s; eb0 [01]", "esao3-record: [0-9]+ events in [0-9]+\\.[0-9]{3} s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        // Switches input 0 on and off every 50 ms for as long as the recorder lives. Testing
        // /proc/$pid ends the loop when the recorder stops, so the script does not need to know
        // its duration.
        const std::string inputs = "while [ -e /proc/$pid ]; do echo 1 >\"$ESAO3_SIM/digital_inputs\"; sleep 0.05; "
                                   "echo 0 >\"$ESAO3_SIM/digital_inputs\"; sleep 0.05; done";
        // The sampled case needs no input changes, and ":" does nothing in their place. The final
        // wait makes the recorder's status the status of the whole command.
        const std::string command = std::string(ESAO3_RECORD) + " " + c.options + " & pid=$!; " +
                                    (c.options.starts_with("--edges") ? inputs : ":") + "; wait $pid";
        const card_run::Outcome outcome =
            card_run::Run({"--analog", "0=512", "--digital-inputs", "1"}, {"/usr/bin/script", "-qec", command, "/dev/null"});
        EXPECT_EQ(outcome.status, 0);
        // The progress line was shown, then taken off for the rows after it.
        EXPECT_TRUE(std::regex_search(outcome.out, std::regex("\r" + c.progress + "\033\\[K\\r\033\\[K")))
            << outcome.out;
        const Strings screen = Screen(outcome.out);
        // Beyond the head there must be at least one row and the summary, otherwise the loop would
        // have no row to check.
        ASSERT_GE(screen.size(), c.head.size() + 2) << outcome.out;
        for (std::size_t at = 0; at < screen.size(); ++at) {
            // The first lines belong to the head, the very last is the summary, and what lies
            // between must be rows. A progress line left on the screen, or mixed into a row,
            // matches none of the three.
            const std::string& expected = at < c.head.size() ? c.head[at] : at + 1 == screen.size() ? c.summary : c.row;
            EXPECT_TRUE(std::regex_match(screen[at], std::regex(expected))) << screen[at];
        }
    }
}

TEST(Record, TriggersStartTheRecordingAfterThePretriggerRows) {
    struct Case {
        Strings card; Strings arguments; Strings values; std::size_t trigger_row;
        char separator = ',', mark = '.';
    };
    const Case cases[] = {
        // One access per millisecond, and a sample makes three: the ramp's
        // count rises by 3 from one row to the next, 3k + 1 at row k.
        {{"--clock", "step=1ms", "--signal", "analog 0 ramp amplitude 0.5 offset 0.5 period 1s"},
         {"--analog", "0", "--rate", "100", "--trigger", "ea0:rising:300", "--pretrigger", "2", "--samples", "4"},
         {"295", "298", "301", "304"}, 2},
        // The output falls by 2 codes (80 mV) per row: 1000, 920, 840, 760, 680 ...
        {{"--wire", "analog-output -> analog 1"},
         {"--analog", "1", "--rate", "100", "--drive", "ramp 1 0 over 125ms", "--trigger", "ea1:falling:0.7V",
          "--pretrigger", "2", "--samples", "4"},
         {"0.84000,840", "0.76000,760", "0.68000,680", "0.60000,600"}, 2},
        // The times before the trigger are negative, with the decimal comma too.
        {{"--wire", "analog-output -> analog 1"},
         {"--analog", "1", "--rate", "100", "--drive", "ramp 1 0 over 125ms", "--trigger", "ea1:falling:0.7V",
          "--pretrigger", "2", "--samples", "4", "--decimal-comma"},
         {"0,84000;840", "0,76000;760", "0,68000;680", "0,60000;600"}, 2, ';', ','},
        {{"--wire", "analog-output -> analog 1"},
         {"--analog", "1", "--volts", "--rate", "100", "--drive", "ramp 0 1 over 125ms", "--trigger",
          "ea1:rising:200", "--samples", "2"},
         {"0.24000,0.24000", "0.32000,0.32000"}, 0},
#ifdef ESAO3_DIGITAL_OUTPUT_PORT
        {{"--digital-output-port", std::to_string(ESAO3_DIGITAL_OUTPUT_PORT), "--wire",
          "digital-output 0 -> digital-input 2"},
         {"--digital", "2,3", "--rate", "100", "--drive-digital", "0 step at 50ms", "--trigger", "eb2:change",
          "--pretrigger", "1", "--samples", "3"},
         {"0,0,0", "1,1,0", "1,1,0"}, 1},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Trace(c.arguments));
        const card_run::Outcome outcome = card_run::Run(c.card, Command(c.arguments));
        const Recording recording = Split(outcome.out, c.separator, c.mark);
        EXPECT_EQ(recording.values, c.values);
        EXPECT_EQ(recording.zero_row, c.trigger_row);
        EXPECT_EQ(outcome.status, 0);
        ExpectSummary(outcome.err, c.values.size());
    }
}

// sa_V is what the output gives: on each row the input reads it through the
// wire's gain, and the column costs no access.
TEST(Record, DrivenOutputsAreReadBackOnTheirWires) {
    TemporaryFolder folder;
    {
        std::ofstream table(folder.File("table.csv"));
        table << "time_s,volts\n0,0.2\n0.02,0.8\n";
    }
    struct Case { Strings card; double gain; Strings arguments; Strings values; Strings last_transfers; };
    const std::string divided = "analog-output -> analog 1 gain 0.1";
    const std::string direct = "analog-output -> analog 1";
    // One output code is 40 mV. A voltage goes to the nearest code and sa_V shows what that code
    // gives: 0.5 V on the ramp is 12.5, which goes to the even 12 and prints 0.48000, and 0.75 V
    // is 18.75, which goes to 19 (0x13) and prints 0.76000. The square starts with its high half,
    // and a table holds each voltage until the time of its next row. Cases with --leave off end
    // with one more write of 0x00.
    const Case cases[] = {
        // 2.5 V is code 62 (62.5 to even): 2.48 V, a tenth of it at the input.
        {{"--wire", divided}, 0.1, {"--drive", "step 0 2.5 at 20ms"},
         {"0.00000,0", "0.00000,0", "2.48000,248", "2.48000,248"},
         {"write 0x0310 0x3E", "write 0x0309 0x20", "read 0x030D 0xFC", "read 0x030C 0xF8"}},
        {{"--wire", direct}, 1, {"--drive", "square low 0 high 1 period 40ms", "--leave", "off"},
         {"1.00000,1000", "1.00000,1000", "0.00000,0", "0.00000,0"},
         {"write 0x0310 0x00", "write 0x0309 0x20", "read 0x030D 0xFC", "read 0x030C 0x00", "write 0x0310 0x00"}},
        // 0.52 + 0.4 sin(...) at 0, 10, 20, 30 ms: codes 13, 23, 13, 3.
        {{"--wire", direct}, 1, {"--drive", "sine amplitude 0.4 offset 0.52 period 40ms"},
         {"0.52000,520", "0.92000,920", "0.52000,520", "0.12000,120"},
         {"write 0x0310 0x03", "write 0x0309 0x20", "read 0x030D 0xFC", "read 0x030C 0x78"}},
        // A ramp's 0.25 V at 10 ms is code 6: sa_V says 0.24 V, as the input reads.
        {{"--wire", direct}, 1, {"--drive", "ramp 0 1 over 40ms"},
         {"0.00000,0", "0.24000,240", "0.48000,480", "0.76000,760"},
         {"write 0x0310 0x13", "write 0x0309 0x20", "read 0x030D 0xFE", "read 0x030C 0xF8"}},
        {{"--wire", direct}, 1, {"--drive-table", folder.File("table.csv"), "--leave", "off"},
         {"0.20000,200", "0.20000,200", "0.80000,800", "0.80000,800"},
         {"write 0x0310 0x14", "write 0x0309 0x20", "read 0x030D 0xFF", "read 0x030C 0x20", "write 0x0310 0x00"}},
    };
    for (const Case& c : cases) {
        Strings arguments = {"--analog", "1", "--rate", "100", "--samples", "4"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        SCOPED_TRACE(Trace(arguments));
        const card_run::Outcome outcome = card_run::Run(c.card, Command(arguments));
        const Recording recording = Split(outcome.out);
        EXPECT_EQ(recording.header, "time_s,sa_V,ea1");
        EXPECT_EQ(recording.values, c.values);
        for (const std::string& row : recording.values) {
            const std::size_t comma = row.find(',');
            ASSERT_NE(comma, std::string::npos) << row;
            // Rounded because 2.48 x 0.1 x 1000 need not come out as exactly 248 in floating
            // point.
            EXPECT_EQ(std::lround(std::stod(row.substr(0, comma)) * c.gain * 1000), std::stol(row.substr(comma + 1)))
                << row;
        }
        EXPECT_EQ(outcome.status, 0);
        const Strings log = Accesses(outcome);
        // Per row the output's write and the input's three accesses, nothing more.
        const bool leave_off = c.last_transfers.size() == 5;
        // Four rows of four accesses with the open and the close make 18 entries, or 19 when the
        // output is switched off at the end.
        EXPECT_EQ(log.size(), 2 + 4 * c.values.size() + (leave_off ? 1 : 0));
        // Without this many entries the iterators below would point before the start of the log.
        ASSERT_GE(log.size(), c.last_transfers.size() + 1);
        // Leaves out the close, so the comparison covers the last row and, where there is one, the
        // write that switches the output off.
        EXPECT_EQ(Strings(log.end() - static_cast<long>(c.last_transfers.size()) - 1, log.end() - 1), c.last_transfers);
    }
}

#ifdef ESAO3_DIGITAL_OUTPUT_PORT
TEST(Record, DrivenDigitalOutputsAreReadBackOnTheirWires) {
    const card_run::Outcome outcome = card_run::Run(
        {"--digital-output-port", std::to_string(ESAO3_DIGITAL_OUTPUT_PORT), "--wire", "digital-output 1 -> digital-input 4",
         "--wire", "digital-output 3 -> digital-input 12"},
        Command({"--digital", "4,12", "--rate", "100", "--samples", "5", "--drive-digital", "1 square period 40ms",
                 "--drive-digital", "3 step at 30ms", "--leave", "off"}));
    const Recording recording = Split(outcome.out);
    EXPECT_EQ(recording.header, "time_s,sb1,sb3,eb4,eb12");
    // With a period of 40 ms output 1 is on at 0 and 10 ms, off at 20 and 30 ms and on again at 40
    // ms. Output 3 switches on at 30 ms. Each input column repeats the output it is wired to on
    // the same row, so the outputs are written before the inputs are read.
    EXPECT_EQ(recording.values, (Strings{"1,0,1,0", "1,0,1,0", "0,0,0,0", "0,1,0,1", "1,1,1,1"}));
    EXPECT_EQ(outcome.status, 0);
    char port[8];
    std::snprintf(port, sizeof port, "0x%04X", ESAO3_DIGITAL_OUTPUT_PORT);
    const Strings log = Accesses(outcome);
    // Both outputs off at the end, each through sb: a read, then the write.
    ASSERT_GE(log.size(), 5u);
    // Each output is switched off by clearing its own bit in the byte just read, so 0x22 becomes
    // 0x20 and then 0x00, and the second output is not disturbed by the first.
    EXPECT_EQ(Strings(log.end() - 5, log.end() - 1),
              (Strings{std::string("read ") + port + " 0x22", std::string("write ") + port + " 0x20",
                       std::string("read ") + port + " 0x20", std::string("write ") + port + " 0x00"}));
}
#endif

// Runs the recorder in the background of a shell on the card, with its
// output in "$out"; once the header is there the script goes on with then
// (changing inputs, or signalling "$pid"), and waits for the recorder.
struct BackgroundRun {
    std::string out, err;
    // Stays at -1, which is no exit status, if the script printed none.
    int status = -1;
    std::vector<card_run::LoggedAccess> log;
};

BackgroundRun RunInBackground(const Strings& card, const Strings& arguments, const std::string& then) {
    TemporaryFolder folder;
    std::string command = ESAO3_RECORD;
    // The single quotes keep arguments with spaces whole in the shell. An argument must not
    // contain a single quote itself.
    for (const std::string& argument : arguments) command += " '" + argument + "'";
    // The wait for the header also ends when the recorder is gone, so a recorder that fails at
    // once does not hang the test. The text in then must be empty or end with a newline, because
    // "wait $pid" follows it directly.
    const std::string script = "out=" + folder.File("out") + " err=" + folder.File("err") + "\n" + command +
                               " >\"$out\" 2>\"$err\" & pid=$!\n"
                               "while ! [ -s \"$out\" ] && [ -e /proc/$pid ]; do sleep 0.01; done\n" +
                               then + "wait $pid; echo $?\n";
    const card_run::Outcome outcome = card_run::Run(card, {"/bin/sh", "-c", script});
    // The recorder's own messages go to the file, so anything seen here comes from the script
    // itself.
    EXPECT_EQ(outcome.err, "");
    BackgroundRun run;
    run.out = folder.Read("out");
    run.err = folder.Read("err");
    // The rows go to the file as well, which leaves the echoed status as the script's only output.
    run.status = outcome.out.empty() ? -1 : std::stoi(outcome.out);
    run.log = outcome.log;
    return run;
}

// Finds the time in either kind of summary and in the report of a trigger that did not fire. The
// -1 for a text without one fails the lower bounds the callers check.
double SummarySeconds(const std::string& err) {
    std::smatch match;
    if (!std::regex_search(err, match, std::regex(" in ([0-9]+\\.[0-9]{3}) s"))) return -1;
    return std::stod(match[1].str());
}

TEST(Record, AStopSignalEndsTheRecordingWithEveryRowWhole) {
    struct Case { std::string signal; Strings arguments; std::string values; std::size_t rows_before_signal; };
    // The highest rate for these channels: 8 x 1050 us, and 5 us for the digital inputs.
    const Strings eight_channels = {"--analog", "0-7", "--digital", "0", "--period", "8405us"};
    const Strings between_rows = {"--analog", "0", "--digital", "0", "--period", "2s", "--drive", "constant 1",
                                  "--leave", "off"};
    const std::string driven_row = "1.00000,512,1";
    const Case cases[] = {
        {"INT", {"--analog", "0", "--digital", "0", "--rate", "100"}, "512,1", 5},
        {"TERM", {"--analog", "0", "--digital", "0", "--rate", "100"}, "512,1", 5},
        {"HUP", {"--analog", "0", "--digital", "0", "--rate", "100"}, "512,1", 5},
        // A row that takes its whole period in settle pauses: the signal arrives during one.
        {"INT", eight_channels, "512,0,0,0,0,0,0,0,1", 5},
        {"TERM", eight_channels, "512,0,0,0,0,0,0,0,1", 5},
        // In the wait of 2 s after the first row, with the analog output to switch off.
        {"INT", between_rows, driven_row, 1},
        {"TERM", between_rows, driven_row, 1},
        {"HUP", between_rows, driven_row, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.signal + " " + Trace(c.arguments));
        const BackgroundRun run = RunInBackground(
            {"--analog", "0=512", "--digital-inputs", "0x0001"}, c.arguments,
            "while [ -e /proc/$pid ] && [ $(wc -l <\"$out\") -le " + std::to_string(c.rows_before_signal) +
                " ]; do sleep 0.01; done\nkill -" + c.signal + " $pid\n");
        EXPECT_EQ(run.status, 0);
        const Recording recording = Split(run.out);
        ASSERT_GE(recording.values.size(), c.rows_before_signal);
        for (const std::string& values : recording.values) EXPECT_EQ(values, c.values);
        ExpectSummary(run.err, recording.values.size());
        ASSERT_GE(run.log.size(), 3u);
        // The signal waits for the row in progress: no settle pause is cut short.
        for (std::size_t at = 0; at + 1 < run.log.size(); ++at) {
            if (!run.log[at].access.starts_with("write 0x0309 ")) continue;
            EXPECT_GE(run.log[at + 1].microseconds - run.log[at].microseconds, 1000) << at;
        }
        const bool leave_off = std::find(c.arguments.begin(), c.arguments.end(), "off") != c.arguments.end();
        if (leave_off) {
            EXPECT_EQ(run.log[run.log.size() - 2].access, "write 0x0310 0x00");
        }
        // The summary's time is the recording's, from before its first access to after its last.
        const double elapsed = SummarySeconds(run.err);
        const double first = static_cast<double>(run.log[1].microseconds) / 1e6;
        const double last = static_cast<double>(run.log[run.log.size() - 2].microseconds) / 1e6;
        EXPECT_GE(elapsed, last - first - 0.001) << run.err;
        EXPECT_LE(elapsed, last - static_cast<double>(run.log[0].microseconds) / 1e6 + 0.5) << run.err;
    }
}

// A trigger that has not fired in the time it was given ends the run with
// status 3, its outputs left off and nothing but the header written.
TEST(Record, ATriggerThatNeverFiresEndsTheRunWithItsOwnStatus) {
    struct Case { Strings arguments; std::string header, trigger; double wait; };
    const Case cases[] = {
        // The duration is the recording's, from the trigger: the timeout alone bounds the wait.
        {{"--analog", "0", "--trigger", "ea0:rising:500", "--trigger-timeout", "200ms", "--duration", "50ms"},
         "time_s,sa_V,ea0", "ea0:rising:500", 0.2},
        // Input 0 is on from the start: it never rises. The timeout, not the duration, bounds the wait.
        {{"--digital", "0", "--trigger", "eb0:rising", "--trigger-timeout", "0.3", "--duration", "5"}, "time_s,sa_V,eb0",
         "eb0:rising", 0.3},
    };
    for (const Case& c : cases) {
        Strings arguments = {"--rate", "100", "--drive", "constant 1", "--leave", "off"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        SCOPED_TRACE(Trace(arguments));
        const card_run::Outcome outcome =
            card_run::Run({"--analog", "0=100", "--digital-inputs", "1"}, Command(arguments));
        EXPECT_EQ(outcome.status, 3);
        EXPECT_EQ(outcome.out, c.header + "\n");
        EXPECT_TRUE(std::regex_match(outcome.err, std::regex("esao3-record: the trigger " + c.trigger +
                                                             " did not fire in [0-9]+\\.[0-9]{3} s; nothing recorded\n")))
            << outcome.err;
        EXPECT_GE(SummarySeconds(outcome.err), c.wait);
        EXPECT_LT(SummarySeconds(outcome.err), 5);
        const Strings log = Accesses(outcome);
        ASSERT_GE(log.size(), 2u);
        EXPECT_EQ(log[log.size() - 2], "write 0x0310 0x00");
    }
}

// While a trigger waits, --status-lines gives its waiting line to a pipe
// too, as whole lines a few a second; without it a pipe gets the summary alone.
TEST(Record, StatusLinesShowTheWaitingTriggerToAPipe) {
    const std::regex waiting("esao3-record: waiting for ea0:rising:0.5V, [0-9]+\\.[0-9] s; ea0_V [0-9]+\\.[0-9]{5}");
    struct Case { Strings options; bool lines; };
    // The same wait with and without the option. The input stays at 0.1 V, below the level, so
    // both runs end at the timeout of 1 s.
    const Case cases[] = {{{"--status-lines"}, true}, {{}, false}};
    for (const Case& c : cases) {
        Strings arguments = {"--analog", "0", "--volts", "--rate", "100", "--trigger", "ea0:rising:0.5V",
                             "--trigger-timeout", "1"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        SCOPED_TRACE(Trace(arguments));
        const card_run::Outcome outcome = card_run::Run({"--analog", "0=100"}, Command(arguments));
        EXPECT_EQ(outcome.status, 3);
        Strings lines = Lines(outcome.err);
        ASSERT_FALSE(lines.empty());
        EXPECT_TRUE(lines.back().starts_with("esao3-record: the trigger ea0:rising:0.5V did not fire")) << outcome.err;
        // With the report taken off, each line that remains must be a waiting line, complete and
        // without the carriage returns a terminal would get.
        lines.pop_back();
        for (const std::string& line : lines) EXPECT_TRUE(std::regex_match(line, waiting)) << line;
        if (c.lines) {
            // A second's wait at 4 a second, on a loaded machine.
            EXPECT_GE(lines.size(), 2u) << outcome.err;
            EXPECT_LE(lines.size(), 5u) << outcome.err;
        } else {
            EXPECT_TRUE(lines.empty()) << outcome.err;
        }
    }
}

// A ramp read back on input 1 crosses 450 at 45 ms: the trigger fires on the
// row of 50 ms (0.5 V latches code 12, 0.48 V), after the --duration of 50 ms.
TEST(Record, ATriggerWaitsPastTheDurationWhichCountsFromItsRow) {
    struct Case { Strings options; int status; Strings values; };
    const Case cases[] = {
        {{}, 0, {"0.48000,480", "0.60000,600", "0.68000,680", "0.80000,800", "0.92000,920"}},
        {{"--trigger-timeout", "20ms"}, 3, {}},
    };
    for (const Case& c : cases) {
        Strings arguments = {"--analog", "1", "--rate", "100", "--drive", "ramp 0 1 over 100ms", "--trigger",
                             "ea1:rising:450", "--duration", "50ms"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        SCOPED_TRACE(Trace(arguments));
        const card_run::Outcome outcome = card_run::Run({"--wire", "analog-output -> analog 1"}, Command(arguments));
        EXPECT_EQ(outcome.status, c.status) << outcome.err;
        const Recording recording = Split(outcome.out);
        EXPECT_EQ(recording.header, "time_s,sa_V,ea1");
        EXPECT_EQ(recording.values, c.values);
        if (c.status == 0) ExpectSummary(outcome.err, c.values.size());
    }
}

// A stop ends the wait as its timeout would: the header alone, status 3 and
// the outputs left as asked.
TEST(Record, AStopEndsATriggersWaitWithItsOwnStatus) {
    for (const std::string signal : {"INT", "TERM", "HUP"}) {
        SCOPED_TRACE(signal);
        const BackgroundRun run = RunInBackground(
            {"--analog", "0=100"},
            {"--analog", "0", "--rate", "100", "--trigger", "ea0:rising:500", "--drive", "constant 1", "--leave", "off"},
            "sleep 0.3\nkill -" + signal + " $pid\n");
        EXPECT_EQ(run.status, 3);
        EXPECT_EQ(run.out, "time_s,sa_V,ea0\n");
        EXPECT_TRUE(std::regex_match(
            run.err, std::regex("esao3-record: the trigger ea0:rising:500 did not fire in [0-9]+\\.[0-9]{3} s; "
                                "nothing recorded\n")))
            << run.err;
        ASSERT_GE(run.log.size(), 2u);
        EXPECT_EQ(run.log[run.log.size() - 2].access, "write 0x0310 0x00");
    }
}

// Under nohup the recording outlives its terminal: the hang-up changes nothing.
TEST(Record, AHangUpIgnoredAtTheStartStaysIgnored) {
    TemporaryFolder folder;
    const std::string script = "trap '' HUP\nout=" + folder.File("out") + "\n: >\"$out\"\n" + ESAO3_RECORD +
                               " --analog 0 --rate 100 >\"$out\" 2>/dev/null & pid=$!\n"
                               "n=0; while [ $(wc -l <\"$out\") -lt 3 ] && [ $n -lt 1000 ]; do sleep 0.01; n=$((n+1)); done\n"
                               "kill -HUP $pid\n"
                               "n=0; while [ $(wc -l <\"$out\") -lt 20 ] && [ $n -lt 1000 ]; do sleep 0.01; n=$((n+1)); done\n"
                               "kill -TERM $pid; wait $pid; echo $?\n";
    const card_run::Outcome outcome = card_run::Run({"--analog", "0=512"}, {"/bin/sh", "-c", script});
    EXPECT_EQ(outcome.out, "0\n");
    EXPECT_GE(Lines(folder.Read("out")).size(), 20u);
}

// Started with --stop-with-parent, the recorder stops when the shell that
// started it is killed; without it, it goes on recording.
TEST(Record, TheEndOfItsParentStopsARecorderThatAsksForIt) {
    struct Case { Strings options; bool stops; };
    const Case cases[] = {{{"--stop-with-parent"}, true}, {{}, false}};
    for (const Case& c : cases) {
        TemporaryFolder folder;
        std::string command = ESAO3_RECORD;
        for (const std::string& option : c.options) command += " " + option;
        // The trigger never fires: only a stop ends the recording.
        command += " --analog 0 --rate 100 --trigger ea0:rising:500 --drive \"constant 1\" --leave off";
        const std::string script =
            "out=" + folder.File("out") + " err=" + folder.File("err") + " pid_file=" + folder.File("pid") + "\n" +
            "sh -c '" + command + " >\"$0\" 2>\"$1\" & echo $! >\"$2\"; wait' \"$out\" \"$err\" \"$pid_file\" & parent=$!\n"
            "n=0; while ! [ -s \"$out\" ] && [ $n -lt 1000 ]; do sleep 0.01; n=$((n+1)); done\n"
            "pid=$(cat \"$pid_file\")\n"
            "kill -KILL $parent\n"
            "n=0; while [ -e /proc/$pid ] && [ $n -lt 200 ]; do sleep 0.01; n=$((n+1)); done\n"
            "if [ -e /proc/$pid ]; then echo recording; kill -TERM $pid; fi\n"
            "n=0; while [ -e /proc/$pid ] && [ $n -lt 1000 ]; do sleep 0.01; n=$((n+1)); done\n";
        SCOPED_TRACE(command);
        const card_run::Outcome outcome = card_run::Run({"--analog", "0=100"}, {"/bin/sh", "-c", script});
        EXPECT_EQ(outcome.out, c.stops ? "" : "recording\n");
        EXPECT_TRUE(folder.Read("err").starts_with("esao3-record: the trigger ea0:rising:500 did not fire in "))
            << folder.Read("err");
        const Strings log = Accesses(outcome);
        ASSERT_GE(log.size(), 2u);
        EXPECT_EQ(log[log.size() - 2], "write 0x0310 0x00");
    }
}

// A recording holds the card to its end: a second is refused at once,
// naming the first, and touches no port. From a pid namespace of its own the
// second cannot learn the first's pid.
TEST(Record, ASecondRecordingIsRefusedWhileTheFirstHoldsTheCard) {
    struct Case { std::string second_under; std::string message; };
    const Case cases[] = {
        {"", "esao3-record: the card is in use: process PID is recording; nothing was touched\n"},
        {"unshare --pid --fork ", "esao3-record: the card is in use by another recording; nothing was touched\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.second_under);
        TemporaryFolder folder;
        const std::string script =
            "first=" + folder.File("first") + " second=" + folder.File("second") + " err=" + folder.File("err") +
            "\n: >\"$first\"\n" + ESAO3_RECORD +
            " --analog 0 --rate 100 --samples 50 --drive 'constant 1' >\"$first\" 2>/dev/null & pid=$!\n"
            "n=0; while [ $(wc -l <\"$first\") -lt 3 ] && [ $n -lt 1000 ]; do sleep 0.01; n=$((n+1)); done\n" +
            c.second_under + ESAO3_RECORD +
            " --analog 3 --rate 100 --samples 50 --drive 'constant 2' >\"$second\" 2>\"$err\"\n"
            "echo $? $pid; wait $pid\n";
        if (!c.second_under.empty() && std::system(("/bin/sh -c '" + c.second_under + "true' 2>/dev/null").c_str()) != 0)
            continue;  // no pid namespace for an unprivileged user here
        const card_run::Outcome outcome =
            card_run::Run({"--analog", "0=100", "--analog", "3=900"}, {"/bin/sh", "-c", script});
        std::istringstream words(outcome.out);
        int status = -1;
        std::string pid;
        words >> status >> pid;
        EXPECT_EQ(status, 2);
        EXPECT_EQ(folder.Read("err"), std::regex_replace(c.message, std::regex("PID"), pid));
        EXPECT_EQ(folder.Read("second"), "");
        const Recording recording = Split(folder.Read("first"));
        EXPECT_EQ(recording.values, Strings(50, "1.00000,100"));
        // The first's accesses, and the second's open and close of the device alone.
        Strings transfers, others;
        for (const std::string& access : Accesses(outcome))
            (access.starts_with("read ") || access.starts_with("write ") ? transfers : others).push_back(access);
        EXPECT_EQ(transfers,
                  Repeated({"write 0x0310 0x19", "write 0x0309 0x00", "read 0x030D 0xFC", "read 0x030C 0x64"}, 50));
        EXPECT_EQ(others, (Strings{"open O_RDWR", "open O_RDWR", "close", "close"}));
    }
}

// Standard output full: the recording ends with the report, its outputs left
// as --leave says first.
TEST(Record, AnOutputThatFailsEndsTheRecordingWithTheOutputsLeft) {
    TemporaryFolder folder;
    // Files of 1024 bytes at most, and EFBIG rather than SIGXFSZ beyond. The
    // virtual card's port file is one too, but its ports are below 1024.
    const std::string script = "trap '' XFSZ\nulimit -f 2\nexec " + std::string(ESAO3_RECORD) +
                               " --analog 0 --rate 100 --drive 'constant 1' --leave off >" + folder.File("out");
    const card_run::Outcome outcome = card_run::Run({"--analog", "0=7"}, {"/bin/sh", "-c", script}, {"LANG=fr_FR.UTF-8"});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(WithoutAddress(outcome.err), "Exception EInOutError dans le module esao3-record dans XXXXXXXX.\n"
                                           "Erreur E/S 27.\n");
    EXPECT_EQ(folder.Read("out").size(), 1024u);
    const Strings log = Accesses(outcome);
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], "write 0x0310 0x00");
}

TEST(Record, EdgesAreTheChangesOfTheInputsAsTheyHappen) {
    // Each change waits until the recorder has polled its register since:
    // the last access of the log then reads the new byte.
    const std::string changes = "for change in 0x0008:0x0304:0x08 0x0000:0x0304:0x00 0x0100:0x0314:0x01 0x0000:0x0314:0x00; do\n"
                                "  IFS=: read inputs port byte <<END\n$change\nEND\n"
                                "  echo $inputs >\"$ESAO3_SIM/digital_inputs\"\n"
                                "  until tail -n 1 \"$ESAO3_SIM/log\" | grep -q \"read $port $byte$\" || ! [ -e /proc/$pid ]; do sleep 0.01; done\n"
                                "done\n";
    // All at once, so that the recorder may see any of them but must keep only the first.
    const std::string bounces = "for inputs in 0x0008 0x0000 0x0008 0x0000 0x0008; do\n"
                                "  echo $inputs >\"$ESAO3_SIM/digital_inputs\"\n"
                                "done\n";
    // A first change long after the start.
    const std::string late_change = "sleep 0.6\necho 0x0008 >\"$ESAO3_SIM/digital_inputs\"\n";
    struct Case { Strings options; std::string then; std::string header; Strings values; };
    // Input 3 is the bit 0x0008 and input 8 the bit 0x0100, so changes switches each on and off in
    // turn: rising keeps the first and third, falling the second and fourth. The late change comes
    // at 0.6 s, after twice the quiet time of 300 ms, and would be missed if that time ran from
    // the start. A debounce of 3600 s outlasts the run, so only the first bounce is written and
    // the quiet time then ends the recording.
    const Case cases[] = {
        {{"--events", "4"}, changes, "time_s,input,state", {"eb3,1", "eb3,0", "eb8,1", "eb8,0"}},
        // The quiet time counts from the first change.
        {{"--quiet", "300ms"}, late_change, "time_s,input,state", {"eb3,1"}},
        {{"--duration", "300ms"}, "", "time_s,input,state", {}},
        {{"--edge", "rising", "--events", "2"}, changes, "time_s,input,state", {"eb3,1", "eb8,1"}},
        {{"--edge", "falling", "--events", "2", "--spreadsheet"}, changes, "time_s;input;state", {"eb3;0", "eb8;0"}},
        {{"--debounce", "3600s", "--quiet", "500ms"}, bounces, "time_s,input,state", {"eb3,1"}},
    };
    for (const Case& c : cases) {
        Strings arguments = {"--edges", "--digital", "3,8"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        SCOPED_TRACE(Trace(arguments));
        const BackgroundRun run = RunInBackground({}, arguments, c.then);
        EXPECT_EQ(run.status, 0);
        const bool spreadsheet = c.header.find(';') != std::string::npos;
        // Under the C locale the decimal mark stays the point.
        const Recording recording = Split(run.out, spreadsheet ? ';' : ',', '.', Mode::Edges);
        EXPECT_EQ(recording.header, c.header);
        EXPECT_EQ(recording.values, c.values);
        // Standard error is a file here, so it holds the resolution and the summary but no
        // progress line.
        EXPECT_TRUE(std::regex_match(run.err, std::regex("esao3-record: resolution [0-9]+ us\n"
                                                         "esao3-record: " + std::to_string(c.values.size()) +
                                                         " events in [0-9]+\\.[0-9]{3} s\n")))
            << run.err;
    }
}

TEST(Record, EdgesOnTheWallClockAreInUtc) {
    const BackgroundRun run = RunInBackground({}, {"--edges", "--digital", "15", "--wall-clock", "--events", "1"},
                                              "echo 0x8000 >\"$ESAO3_SIM/digital_inputs\"\n");
    EXPECT_EQ(run.status, 0);
    const Strings lines = Lines(run.out);
    // The checks below read both lines, so the test stops here if either is absent.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "time_utc,input,state");
    EXPECT_TRUE(std::regex_match(lines[1], std::regex("20[0-9]{2}-[01][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:[0-6][0-9]"
                                                      "\\.[0-9]{6}Z,eb15,1")))
        << lines[1];
}

TEST(Record, APortFailureEndsTheRecordingWithTheReport) {
    struct Case { Strings fault; Strings options; std::string message; Strings values; std::string header = "time_s,ea2"; };
    // The number after # picks the access that fails: the third read of 0x30C belongs to the third
    // row, so two rows are already written, and the second write of 0x310 leaves one. A row whose
    // accesses fail partway is not written. The messages are in French because the run is given a
    // French locale.
    const Case cases[] = {
        {{"--fault", "open:13"}, {}, "Erreur E/S 13.", {}},
        {{"--fault", "read@0x30C#3:EIO"}, {}, "Accès au fichier refusé.", {"7", "7"}},
        {{"--fault", "read@0x30D:none"}, {}, "Lecture au-delà de la fin de fichier.", {}},
        // The second row's output write.
        {{"--fault", "write@0x310#2:none"}, {"--drive", "constant 1"}, "Disque plein.", {"1.00000,7"}, "time_s,sa_V,ea2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault[1]);
        Strings card = c.fault;
        card.insert(card.end(), {"--analog", "2=7"});
        Strings arguments = {"--analog", "2", "--rate", "100"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const card_run::Outcome outcome = card_run::Run(card, Command(arguments), {"LANG=fr_FR.UTF-8"});
        // The report must be all there is on standard error: no summary follows a port failure.
        EXPECT_EQ(WithoutAddress(outcome.err),
                  "Exception EInOutError dans le module esao3-record dans XXXXXXXX.\n" + c.message + "\n");
        EXPECT_EQ(outcome.status, 1);
        // The device is opened before the header is written, so a failed open leaves standard
        // output empty, while the later faults leave at least the header.
        if (c.fault[1].starts_with("open")) {
            EXPECT_EQ(outcome.out, "");
        } else {
            const Recording recording = Split(outcome.out);
            EXPECT_EQ(recording.header, c.header);
            EXPECT_EQ(recording.values, c.values);
        }
    }
}

// Started with standard error closed, the recorder must not hold /dev/port as
// descriptor 2: its report would be written into the PC's first ports.
TEST(Record, AReportWithoutStandardErrorReachesNoPort) {
    // The shell closes descriptor 2 and then replaces itself with the recorder; the argument after
    // the script is its $0, here the recorder's path. The fault is on the third read of 0x030C, so
    // the log below holds two whole rows and a third that stops there, and no write to another
    // port.
    const card_run::Outcome outcome = card_run::Run(
        {"--fault", "read@0x30C#3:EIO", "--analog", "2=7"},
        {"/bin/sh", "-c", "exec 2>&- && exec \"$0\" --analog 2 --rate 100", ESAO3_RECORD});
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, 1);
    // The first close is descriptor 2's, once the device is held above it.
    EXPECT_EQ(Accesses(outcome),
              Held({"close", "write 0x0309 0x40", "read 0x030D 0xFC", "read 0x030C 0x07", "write 0x0309 0x40",
                    "read 0x030D 0xFC", "read 0x030C 0x07", "write 0x0309 0x40", "read 0x030D 0xFC",
                    "read 0x030C error 5"}));
}

}  // namespace
