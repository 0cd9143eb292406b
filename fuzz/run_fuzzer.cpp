// A whole run in the process: an argument vector, a locale, the bytes the
// card answers and the access that fails go in; the sink's calls, the port
// accesses, the exit status or the failure report come out and must keep to
// what every run keeps to, whatever the input.

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <langinfo.h>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "command_table.hpp"
#include "failure.hpp"
#include "failure_report.hpp"
#include "fake_port_device.hpp"
#include "run.hpp"
#include "run_input.hpp"

// The conversion pause only costs time here.
extern "C" int usleep(useconds_t) { return 0; }

namespace {

using esao3::Failure;
using esao3::FailureKind;
using run_input::RunInput;

// The abort is what makes the fuzzing engine keep the input as a crash. The message is flushed
// first, as abort() need not flush the C library's streams.
[[noreturn]] void Violated(const std::string& what) {
    std::fprintf(stderr, "invariant violated: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

void Require(bool holds, const std::string& what) {
    if (!holds) Violated(what);
}

struct SinkCalls {
    int opens = 0;
    std::string opened_with;
    std::size_t accesses_before_open = 0;
    std::vector<std::string> lines;
    int closes = 0;
};
// The sink's callbacks capture nothing and reach their record through this global. It gathers over
// a whole run, so it must be cleared before each one.
SinkCalls sink;

const esao3::ResultSink CapturingSink = {
    [](const char* program_path) {
        ++sink.opens;
        sink.opened_with = program_path;
        sink.accesses_before_open = fake_port::Accesses().size();
    },
    [](std::string_view line) { sink.lines.emplace_back(line); },
    [] { ++sink.closes; },
};

// Drops one leading "std", so "stdea" is checked as "ea" is. Other prefixes stay: "nea" remains
// whole, and PortsOf then allows it no register.
std::string_view Operation(std::string_view command_name) {
    if (command_name.starts_with("std")) command_name.remove_prefix(3);
    return command_name;
}

// The registers each operation may touch; the others touch none.
std::vector<std::uint16_t> PortsOf(std::string_view operation) {
    if (operation == "ea" || operation == "ead") return {0x309, 0x30D, 0x30C};
    if (operation == "sa" || operation == "sad") return {0x310};
    if (operation == "eb") return {0x304, 0x314};
    if (operation == "sb") return {0x308};
    return {};
}

// Applies to completed and failed runs alike. With no matched row the allowed list is empty, so a
// single access is already a violation.
void CheckAccesses(std::string_view command_name, bool row_matched) {
    const std::vector<std::uint16_t> allowed = row_matched ? PortsOf(Operation(command_name))
                                                           : std::vector<std::uint16_t>{};
    const auto& accesses = fake_port::Accesses();
    Require(accesses.size() <= run_input::MaxFailingAccess, "more than three port accesses");
    for (const fake_port::Access& access : accesses)
        Require(std::find(allowed.begin(), allowed.end(), access.port) != allowed.end(),
                "access outside the operation's registers: " + fake_port::Describe({access}));
}

void CheckLine(std::string_view operation, const std::string& line) {
    // The first line feed found must also be the last character, so a second line after it is
    // refused.
    Require(!line.empty() && line.back() == '\n' && line.find('\n') == line.size() - 1,
            "not one line ending in a line feed: [" + line + "]");
    Require(line.find('\0') == std::string::npos, "a zero byte in the line");
    const std::string_view text(line.data(), line.size() - 1);
    if (operation == "ea" || operation == "sa" || operation == "rsa" || operation == "eb" ||
        operation == "sb" || operation == "rsb") {
        // Writing the parsed value back refuses what from_chars accepts but is not plain decimal:
        // "007" parses to 7, which is written "7". "-0" fails the same way, and a value beyond 32
        // bits fails on the error code.
        std::int32_t value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        Require(error == std::errc() && end == text.data() + text.size() && std::to_string(value) == text,
                "integer line not in plain decimal: [" + line + "]");
    } else if (operation == "ead" || operation == "sad" || operation == "rsad") {
        const std::size_t point = text.find('.');
        Require(point != std::string_view::npos && text.size() - point - 1 == 5 &&
                    text.find_first_not_of("0123456789", point + 1) == std::string_view::npos,
                "real line without five decimals: [" + line + "]");
        std::string_view whole = text.substr(0, point);
        const std::size_t digits = whole.find_first_not_of(' ');
        Require(digits != std::string_view::npos, "real line without an integer part");
        // Blanks may only fill the field up to 10 characters: "   2.50000" has exactly 10, with 5
        // after the point. A longer number such as "12345.00000" may have none in front.
        Require(digits == 0 || text.size() == 10, "real line padded beyond its field: [" + line + "]");
        Require(text.size() >= 10, "real line shorter than its field: [" + line + "]");
        whole.remove_prefix(digits);
        if (whole.starts_with('-')) whole.remove_prefix(1);
        // A single zero is a whole integer part, so "  -0.04000" passes once its blanks and sign
        // are gone, but "  02.50000" does not.
        Require(!whole.empty() && whole.find_first_not_of("0123456789") == std::string_view::npos &&
                    (whole.size() == 1 || whole.front() != '0'),
                "real line's integer part malformed: [" + line + "]");
    }
}

// The fixed texts in the locale's character set: Latin-1 has each of their
// accented letters as one byte.
std::string InCharset(std::string_view utf8, bool latin1) {
    if (!latin1) return std::string(utf8);
    std::string converted;
    for (std::size_t at = 0; at < utf8.size(); ++at) {
        const auto byte = static_cast<unsigned char>(utf8[at]);
        // 0xC3 leads the two-byte forms of U+00C0 to U+00FF, whose Latin-1 byte is the second byte
        // plus 0x40: 0xC3 0xA9 becomes 0xE9. The bound keeps a lead byte at the end from reading
        // past the text.
        if (byte == 0xC3 && at + 1 < utf8.size()) converted += static_cast<char>(utf8[++at] + 0x40);
        else converted += utf8[at];
    }
    return converted;
}

// Gives the text without its final full stop, which CheckReport adds. The parameter text goes in
// byte for byte, whatever the character set. An input/output failure leaves the first switch for
// the codes below, and one not listed is shown by its number, as in "Erreur E/S 13".
std::string Message(const Failure& failure, bool latin1) {
    switch (failure.kind) {
        case FailureKind::EConvertError:
            return "'" + failure.parameter_text + "' n'est pas une valeur en virgule flottante correcte";
        case FailureKind::EOverflow: return InCharset("Débordement en virgule flottante", latin1);
        case FailureKind::EInvalidOp: return InCharset("Opération en virgule flottante incorrecte", latin1);
        case FailureKind::EInOutError: break;
    }
    switch (failure.code) {
        case 2: return "Fichier introuvable";
        case 3: return "Nom de fichier incorrect";
        case 4: return "Trop de fichiers ouverts";
        case 5: return InCharset("Accès au fichier refusé", latin1);
        case 100: return InCharset("Lecture au-delà de la fin de fichier", latin1);
        case 101: return "Disque plein";
        case 106: return InCharset("Saisie numérique incorrecte", latin1);
    }
    return "Erreur E/S " + std::to_string(failure.code);
}

const char* KindName(FailureKind kind) {
    switch (kind) {
        case FailureKind::EConvertError: return "EConvertError";
        case FailureKind::EOverflow: return "EOverflow";
        case FailureKind::EInvalidOp: return "EInvalidOp";
        case FailureKind::EInOutError: return "EInOutError";
    }
    return "?";
}

// Builds the expected report separately and compares it whole with the one the program forms,
// after masking the code address, which cannot be foretold.
void CheckReport(const Failure& failure, const char* program_path) {
    const std::string report = esao3::FormFailureReport(failure, program_path);
    // This answers for the locale in force in the process, not for the LC_ALL variable, so the
    // check has to come after the run.
    const std::string_view codeset = nl_langinfo(CODESET);
    Require(codeset == "UTF-8" || codeset == "ISO-8859-1", "unexpected character set " + std::string(codeset));

    std::string module = program_path == nullptr ? "" : program_path;
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so nothing is erased. A path such
    // as "dir/" leaves an empty name, which becomes "<unknown>".
    module.erase(0, module.rfind('/') + 1);
    if (module.empty()) module = "<unknown>";
    const std::string before_address =
        std::string("Exception ") + KindName(failure.kind) + " dans le module " + module + " dans ";
    std::string expected =
        before_address + "XXXXXXXX.\n" + Message(failure, codeset == "ISO-8859-1") + ".\n";
    // The limit counts bytes, so it may cut a long parameter text or even split a two-byte letter.
    // The placeholder is as long as a real address, which puts the cut at the same place in both
    // texts.
    if (expected.size() > 1024) expected.resize(1024);

    // Any eight upper-case hexadecimal digits may name where the failure arose.
    std::string seen = report;
    for (std::size_t at = before_address.size(); at < before_address.size() + 8 && at < seen.size(); ++at) {
        Require(std::string_view("0123456789ABCDEF").find(seen[at]) != std::string_view::npos,
                "code address not upper-case hexadecimal: " + report);
        seen[at] = 'X';
    }
    Require(seen == expected, "report [" + report + "] instead of [" + expected + "]");
}

void CheckCompleted(const RunInput& input, const char* command_name, bool row_matched, int status) {
    Require(status == 0, "exit status " + std::to_string(status));
    Require(sink.opens == 1 && sink.closes == 1, "sink not opened and closed once");
    Require(sink.lines.size() == (row_matched ? 1u : 0u), "a line without a row, or none with one");
    if (row_matched) CheckLine(Operation(command_name), sink.lines.front());
    // A run told to fail its third access may complete only with fewer than three logged;
    // otherwise that access was reached and its failure was lost.
    if (input.failing_access != 0)
        Require(fake_port::Accesses().size() < input.failing_access, "the failing access did not fail");
}

void CheckFailed(const RunInput& input, const Failure& failure, bool row_matched) {
    const std::size_t accesses = fake_port::Accesses().size();
    Require(sink.lines.empty() && sink.closes == 0, "a line or a close after a failure");
    switch (failure.kind) {
        case FailureKind::EConvertError:
            // The text must be one of the two number parameters, argv[2] or argv[3]. The sizes are
            // tested first, as either may be absent.
            Require(input.arguments.size() > 2 &&
                        (failure.parameter_text == input.arguments[2] ||
                         (input.arguments.size() > 3 && failure.parameter_text == input.arguments[3])),
                    "EConvertError for a text that is not a parameter: " + failure.parameter_text);
            // A text that is no number and a number too large must both end the run before the
            // sink opens, so they share the next check.
            [[fallthrough]];
        case FailureKind::EOverflow:
            Require(sink.opens == 0 && accesses == 0, "sink opened or port touched after a bad number");
            break;
        case FailureKind::EInvalidOp:
            Require(row_matched && sink.opens == 1 && accesses == 0,
                    "EInvalidOp without a row, or after a port access");
            break;
        case FailureKind::EInOutError:
            // The failing access itself is not in the log: a failure of the second leaves one
            // access there.
            Require(input.failing_access != 0 && failure.code == input.failure_code &&
                        accesses == input.failing_access - 1 && sink.opens == 1,
                    "EInOutError " + std::to_string(failure.code) + " after " + std::to_string(accesses) +
                        " accesses, not the one injected");
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The C library looks in LOCPATH when it loads a locale, so the variable has to be set before
    // the names below are tried.
    setenv("LOCPATH", ESAO3_FUZZ_LOCPATH, 1);
    for (const char* name : run_input::Locales)
        if (std::setlocale(LC_ALL, name) == nullptr)
            Violated(std::string("locale ") + name + " missing from " + ESAO3_FUZZ_LOCPATH);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    RunInput input = run_input::Decode(data, size);
    setenv("LC_ALL", run_input::Locales[input.locale], 1);
    // The reset comes before the presets and the failing access, so that what was set for the last
    // input does not carry over.
    fake_port::Reset();
    for (std::size_t port = 0; port < run_input::PresetPorts.size(); ++port)
        fake_port::Preset(run_input::PresetPorts[port], input.presets[port]);
    if (input.failing_access != 0) fake_port::FailAccess(static_cast<int>(input.failing_access), input.failure_code);
    sink = {};

    // argv needs writable text, so it points into this copy, while input.arguments stays as
    // decoded for CheckFailed to compare with. The copy must not change once its pointers are
    // taken.
    std::vector<std::string> arguments = input.arguments;
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(arguments.size());
    const char* program_path = argc > 0 ? argv[0] : nullptr;
    const char* command_name = argc > 1 ? argv[1] : "";
    const bool row_matched = esao3::FindCommand(command_name) != nullptr;

    // Failure is the only type caught; another exception leaves this function. The checks inside
    // the try abort rather than throw, so a violation found there is not taken for a failed run.
    try {
        const int status = esao3::Run(argc, argv.data(), CapturingSink);
        CheckCompleted(input, command_name, row_matched, status);
    } catch (const Failure& failure) {
        CheckFailed(input, failure, row_matched);
        CheckReport(failure, program_path);
    }
    // A bad number ends the run with the sink unopened, so these two are asked only of a run that
    // opened it.
    if (sink.opens == 1) {
        Require(sink.opened_with == (program_path ? program_path : ""), "sink opened with another path");
        Require(sink.accesses_before_open == 0, "port touched before the sink was opened");
    }
    CheckAccesses(command_name, row_matched);
    return 0;
}
