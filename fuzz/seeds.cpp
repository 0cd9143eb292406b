// Writes the fuzzers' seed corpora, taken from the rows of the tests:
//   fuzz_seeds RUN_DIRECTORY RESULT_PATH_DIRECTORY

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "run_input.hpp"

namespace {

using run_input::RunInput;
using Strings = std::vector<std::string>;

// The values index run_input::Locales, so their order must follow that array: FrLatin1 is 4, and
// Locales[4] is "fr_FR.ISO-8859-1".
enum Locale : std::size_t { C, Posix, CUtf8, FrUtf8, FrLatin1, EnUtf8, EnLatin1, En };

// The access counts from 1, and 0 injects no failure, so a row that gives no fault runs without
// one.
struct Fault {
    std::size_t access = 0;
    std::int16_t code = 0;
};

// The card of the end-to-end tests: count 512 on the selected channel
// (0x30D reads 0xFE), inputs 3 and 8 set, outputs 0 and 4 on.
constexpr std::array<std::uint8_t, run_input::PresetPorts.size()> Card = {0xFE, 0x00, 0x08, 0x01, 0x11};

struct RunRow {
    Locale locale;
    Strings arguments;  // after the program name
    Fault fault = {};
};

// A fault such as {2, 100} fails the second access with code 100. Codes are signed: -1 is stored
// as the bytes 0xFF 0xFF, which Decode joins to 65535 and narrows back to -1.
const RunRow RunRows[] = {
    {EnUtf8, {"ea", "0"}},          {EnUtf8, {"stdea", "7"}},        {EnUtf8, {"nea", "3"}},
    {EnUtf8, {"ead", "3"}},         {EnUtf8, {"nead", "0"}},         {EnUtf8, {"sa", "0", "300"}},
    {EnUtf8, {"nsa", "65536"}},     {EnUtf8, {"rsa", "5"}},          {EnUtf8, {"sad", "0", "0.06"}},
    {EnUtf8, {"nsad", "0"}},        {EnUtf8, {"rsad", "0"}},         {EnUtf8, {"eb", "3"}},
    {EnUtf8, {"neb", "15"}},        {EnUtf8, {"sb", "2", "1"}},      {EnUtf8, {"stdsb", "3", "0"}},
    {EnUtf8, {"nsb", "7"}},         {EnUtf8, {"rsb", "3"}},          {EnUtf8, {"titre"}},
    {EnUtf8, {"stddetail"}},        {EnUtf8, {"ea", "2.5"}},         {EnUtf8, {"ea", "-0.4"}},
    {EnUtf8, {"ea", "4294967299"}}, {EnUtf8, {"ea", "1e-400"}},      {EnUtf8, {"ea"}},
    {EnUtf8, {"ea", "8"}},          {EnUtf8, {"sa", "1", "100"}},    {EnUtf8, {"sa", "0", "-1"}},
    {EnUtf8, {"sad", "0", "0.015625"}}, {EnUtf8, {"sad", "0", "-0.04"}}, {EnUtf8, {"sad", "1", "5"}},
    {EnUtf8, {"eb", "8"}},          {EnUtf8, {"eb", "16"}},          {EnUtf8, {"sb", "4", "1"}},
    {EnUtf8, {"sb", "3", "2147483647"}}, {EnUtf8, {"titre", "1e300"}},
    {EnUtf8, {"nea", "3", "4", "surplus", "arguments"}}, {EnUtf8, {}},
    {EnUtf8, {"EA", "3"}},          {EnUtf8, {"ea3"}},               {EnUtf8, {"stdEA", "3"}},
    {EnUtf8, {"ea", "abc"}},        {EnUtf8, {"titre", "abc"}},      {EnUtf8, {"sa", "0", "1x"}},
    {EnUtf8, {"ea", "1e400"}},      {EnUtf8, {"ea", "1e5000"}},      {EnUtf8, {"ea", "1e4933"}},
    {EnUtf8, {"ea", "1e300"}},      {EnUtf8, {"rsa", "1e300"}},      {EnUtf8, {"sad", "0", "1e300"}},
    {EnUtf8, {"ea", "caf\xC3\xA9\xE9"}}, {EnUtf8, {"ea", std::string(2000, '7') + "x"}},
    {FrUtf8, {"ea", "1,5"}},        {FrUtf8, {"ea", "1.5"}},         {FrUtf8, {"sad", "0", "2,5"}},
    {EnUtf8, {"ea", "1,5"}},        {FrUtf8, {"ea", "1e400"}},       {FrLatin1, {"ea", "1e400"}},
    {FrLatin1, {"sad", "0", "1e300"}}, {C, {"ea", "1e400"}},         {C, {"ead", "0"}},
    {Posix, {"sa", "0", "1e300"}},  {CUtf8, {"ea", "x"}},            {EnLatin1, {"titre", "\xE9"}},
    {En, {"nsb", "0", ".5"}},
    {FrUtf8, {"ea", "0"}, {1, 2}},  {FrUtf8, {"sa", "0", "1"}, {1, 13}}, {FrUtf8, {"eb", "0"}, {1, 1}},
    {FrUtf8, {"ea", "1"}, {2, 100}}, {FrUtf8, {"ead", "1"}, {3, 5}}, {FrUtf8, {"sa", "0", "1"}, {1, 101}},
    {FrUtf8, {"sad", "0", "1"}, {1, 28}}, {FrLatin1, {"sb", "1", "1"}, {2, 5}}, {C, {"sb", "0", "0"}, {1, -1}},
};

// The parameter texts of the conversion's tests, each given to a command under both separators.
const char* const ParameterTexts[] = {
    "5.", ".5", ".", "-.", "+7", "-2.5", "1e", "1e+", "1E-", "2.5E2", "1e-400", "4.9e-324", "  3  ",
    "123456789012345678901234567890", "0e4999", "1e499", "1.7976931348623159e308",
    "1.7976931348623157e308", "1e-5000", "", "+", "-", "e5", "\t3", "3\t", "1 2", "inf", "nan",
    "0x10", "1.5.", "--1", ",25", "0x1p63", "9223372036854775807", "-9223372036854775808.5",
};

// Each is run with "ea" and "abc", a text that is no number, so that a failure report has to name
// the module. "" and "dir/" leave no name after the last slash, and the last entry has bytes that
// are not valid UTF-8.
const char* const ProgramNames[] = {
    "brenval", "/usr/local/bin/brenvalfile", "./bin/../brenval", "", "dir/", "caf\xE9/br\xE9nval",
};

// A null directory and "/" make different seeds: the first writes no zero byte, the second a zero
// byte in front of the path.
struct PathRow {
    const char* current_directory;  // null: the fuzzer's default
    std::string program_path;
};

// ${a:-${a:-...d}}, `levels` deep, each level starting with `inside`.
std::string Nested(int levels, const std::string& inside = "") {
    // Each level adds its opening part and one closing brace, so the two stay balanced: Nested(2)
    // gives ${a:-${a:-d}}.
    std::string opened, closed;
    for (int level = 0; level < levels; ++level) {
        opened += "${a:-" + inside;
        closed += "}";
    }
    // A level with nothing inside takes 6 bytes, so 600 levels make 3601 with the "d", within
    // Linux's PATH_MAX of 4096, and 2000 make 12001, well over it.
    return opened + "d" + closed;
}

const PathRow PathRows[] = {
    {"/home/u/work", "./brenvalfile"}, {nullptr, "/opt/x/brenvalfile"}, {"/home/u/work", "brenvalfile"},
    {"/home/u/work", "../bin/brenvalfile"}, {"/home/u/work", "bin//brenvalfile"},
    {nullptr, "/opt/./x/../y/brenvalfile"}, {nullptr, "/opt/...x/brenvalfile"},
    {nullptr, "/opt/..x/.../brenvalfile"}, {nullptr, "~/bin/brenvalfile"}, {nullptr, "~"},
    {"/a/b", "../../../../brenvalfile"}, {nullptr, "/brenvalfile"}, {"/", "brenvalfile"},
    {nullptr, ""}, {nullptr, "/"}, {nullptr, "//opt///x//brenvalfile"}, {nullptr, "/opt/x/"},
    {nullptr, "/opt/x/.."}, {nullptr, "/opt/x/."}, {"/a/b/", "x"}, {nullptr, "/a/b c/brenvalfile"},
    {nullptr, "~/my dir/brenvalfile"}, {"/w", "~/$(touch marker)/brenvalfile"},
    {"/w", "~/`touch marker`/brenvalfile"}, {"/w", "~/$(>marker)"}, {"/w", "~no-such-user-here/bin/brenvalfile"},
    {"/w", "~/a;b/brenvalfile"}, {nullptr, "~root/brenvalfile"}, {nullptr, "~/$HOME/${HOME}/brenvalfile"},
    {nullptr, "~/${HOME:=/x}/brenvalfile"}, {nullptr, "~/*/brenvalfile"}, {nullptr, "~/'a b'/\"c\"/d\\ e"},
    {nullptr, "~ /..//./x"}, {"/w/..", "../.."},
    // What the fuzzer found the C library's word expansion to crash on, or to print.
    {"/w", "~/${ESAO3_NEVER_SET?}/brenvalfile"}, {"/w", "~/${ESAO3_NEVER_SET?unset}/brenvalfile"},
    {"/w", "~/$(())/brenvalfile"}, {"/w", "~/$[]/brenvalfile"},
    {"/w", "~/${a:-${a:-$@{a:-${a:-d}}}}/brenvalfile"}, {"/w", "~/${a:-\"$@\"}/brenvalfile"},
    // Expansions nested as deep as they may go and deeper, the "}" escaped, deep
    // enough to exhaust a 64 KiB stack within PATH_MAX, and the 2000 levels that
    // did; the same for the levels of a pattern, some of them brought in by $HOME.
    {"/w", "~/" + Nested(16) + "/brenvalfile"}, {"/w", "~/" + Nested(17) + "/brenvalfile"},
    {"/w", "~/" + Nested(17, "\\}") + "/brenvalfile"}, {"/w", "~/" + Nested(600) + "/brenvalfile"},
    {"/w", "~/" + Nested(2000) + "/brenvalfile"},
    {"/w", "~/a*" + std::string(16, '/') + "brenvalfile"}, {"/w", "~/a*" + std::string(40, '/') + "x"},
    {"/w", "~ /*/*/*/*"}, {"/w", "~ /***//*****/../****/.*////..**********/l/"},
    {"/w", "~/a*${HOME}${HOME}${HOME}${HOME}${HOME}${HOME}${HOME}${HOME}${HOME}${HOME}${HOME}${HOME}"
           "${HOME}${HOME}${HOME}${HOME}" + std::string(16, '/') + "x"},
};

// Binary mode keeps zero bytes and line feeds as they are. The directory has to exist, as ofstream
// makes none, and a file already there under the name is replaced.
void Write(const std::string& directory, const std::string& name, const std::string& bytes) {
    std::ofstream(directory + "/" + name, std::ios::binary) << bytes;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: fuzz_seeds RUN_DIRECTORY RESULT_PATH_DIRECTORY\n");
        return 2;
    }
    std::vector<RunInput> runs;
    // Puts the program name in front as argv[0], so the tables list only what follows it. A Locale
    // goes into the input as it is, being already the index.
    const auto add = [&](Locale locale, const std::string& program, const Strings& arguments, Fault fault) {
        RunInput input;
        input.locale = locale;
        input.failing_access = fault.access;
        input.failure_code = fault.code;
        // The bytes are paired with PresetPorts by position: the first, 0xFE, goes to 0x30D and
        // the last, 0x11, to 0x308.
        input.presets = Card;
        input.arguments = {program};
        input.arguments.insert(input.arguments.end(), arguments.begin(), arguments.end());
        runs.push_back(input);
    };
    for (const RunRow& row : RunRows) add(row.locale, "brenval", row.arguments, row.fault);
    for (const char* text : ParameterTexts) {
        // The English locale's decimal separator is the point and the French one's the comma, so
        // "-2.5" and ",25" are each tried with the separator that suits them and the one that does
        // not.
        add(EnUtf8, "brenval", {"ea", text}, {});
        add(FrLatin1, "brenval", {"sad", "0", text}, {});
    }
    for (const char* name : ProgramNames) add(EnUtf8, name, {"ea", "abc"}, {});
    // A run with argc 0, which add cannot make, since it puts in a program name. It is written as
    // the ten header bytes, all zero.
    RunInput without_arguments;
    runs.push_back(without_arguments);

    // The number in a seed's name is its place in the list, so a row put in the middle renumbers
    // those after it.
    for (std::size_t at = 0; at < runs.size(); ++at)
        Write(argv[1], "seed-" + std::to_string(at), run_input::Encode(runs[at]));
    for (std::size_t at = 0; at < std::size(PathRows); ++at) {
        const PathRow& row = PathRows[at];
        // With a directory the seed is directory, zero byte, path: "/a/b/" and "x" give "a/b/", a
        // zero byte and "x". The zero is added as a char, since a string literal holding it would
        // add nothing. The directory must begin with a slash, as its first character is dropped
        // untested.
        std::string bytes = row.program_path;
        // The fuzzer puts the current directory's leading slash back.
        if (row.current_directory != nullptr) bytes = std::string(row.current_directory + 1) + '\0' + bytes;
        Write(argv[2], "seed-" + std::to_string(at), bytes);
    }
    return 0;
}
