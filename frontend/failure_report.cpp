/*
 * Forms the two-line report of a failure, writes it to standard error and ends the process. The
 * first line is put together from plain ASCII parts and the program's file name; the second is a
 * French message held as UTF-8 and converted to the locale's character set on the way. That set is
 * read from the locale in effect at the time of the report, so the locale must have been taken
 * from the environment before for accents to come out right.
 */
#include "failure_report.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iconv.h>
#include <langinfo.h>
#include <string_view>
#include <unistd.h>

namespace esao3 {
namespace {

// Counted in bytes after conversion, not in characters.
constexpr std::size_t ReportLimit = 1024;

// There is no default case, so a compiler that checks switches over enumerations can point out a
// kind added without a name.
std::string_view KindName(FailureKind kind) {
    switch (kind) {
        case FailureKind::EConvertError: return "EConvertError";
        case FailureKind::EOverflow: return "EOverflow";
        case FailureKind::EInvalidOp: return "EInvalidOp";
        case FailureKind::EInOutError: return "EInOutError";
    }
    return {};
}

// The messages are Unicode; the terminal or log that shows them may not be.
std::u8string InOutMessage(int code) {
    switch (code) {
        case 2: return u8"Fichier introuvable";
        case 3: return u8"Nom de fichier incorrect";
        case 4: return u8"Trop de fichiers ouverts";
        case 5: return u8"Accès au fichier refusé";
        case 100: return u8"Lecture au-delà de la fin de fichier";
        case 101: return u8"Disque plein";
        case 106: return u8"Saisie numérique incorrecte";
    }
    // Decimal digits are the same bytes in ASCII and UTF-8, so they can be copied one by one: code
    // 19 gives "Erreur E/S 19".
    const std::string number = std::to_string(code);
    return u8"Erreur E/S " + std::u8string(number.begin(), number.end());
}

// Judges by the first byte alone: 0xC3, which starts "è", gives 2. A stray continuation byte (0x80
// to 0xBF) gives 1, so a caller that skips by this length always moves on.
std::size_t Utf8SequenceLength(unsigned char lead) {
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

// Characters the set cannot hold are transliterated where the locale tells
// how, else written as "?". A set that iconv does not know gets ASCII, with a
// "?" for every other character.
std::string ThroughIconv(std::string_view utf8, const char* codeset) {
    std::string converted;
    const iconv_t converter = iconv_open((std::string(codeset) + "//TRANSLIT").c_str(), "UTF-8");
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        for (std::size_t at = 0; at < utf8.size();) {
            const unsigned char c = static_cast<unsigned char>(utf8[at]);
            converted += c < 0x80 ? static_cast<char>(c) : '?';
            // Steps over the whole sequence, so that "Accès" becomes "Acc?s" with one "?" and not
            // two.
            at += Utf8SequenceLength(c);
        }
        return converted;
    }
    // iconv's interface wants a non-const pointer, though it only moves the pointer and does not
    // write to the text.
    char* in = const_cast<char*>(utf8.data());
    std::size_t in_left = utf8.size();
    char buffer[256];
    while (in_left > 0) {
        char* out = buffer;
        std::size_t out_left = sizeof buffer;
        const std::size_t status = iconv(converter, &in, &in_left, &out, &out_left);
        converted.append(buffer, out);
        // E2BIG only means that the buffer is full: what it holds has been appended, and the next
        // turn goes on from where iconv left in. After another error, in stands at the sequence
        // that could not be converted, which must be skipped here or the loop would never end.
        if (status == static_cast<std::size_t>(-1) && errno != E2BIG) {
            converted += '?';
            // The bound matters for a sequence cut short at the end of the text: without it
            // in_left would wrap around to a huge count.
            const std::size_t skipped =
                std::min(in_left, Utf8SequenceLength(static_cast<unsigned char>(*in)));
            in += skipped;
            in_left -= skipped;
        }
    }
    // A set with shift states ends in its initial one.
    char* out = buffer;
    std::size_t out_left = sizeof buffer;
    // A null input asks iconv for the closing shift sequence alone; for a set without shift states
    // nothing is appended.
    iconv(converter, nullptr, nullptr, &out, &out_left);
    converted.append(buffer, out);
    iconv_close(converter);
    return converted;
}

std::string ToLocaleCharset(std::u8string_view text) {
    return InCharset(text, nl_langinfo(CODESET));
}

// The parameter's own bytes are shown as given, never converted.
std::string Message(const Failure& failure) {
    switch (failure.kind) {
        // The message is converted in two pieces around the parameter, because iconv would take
        // the parameter's bytes for UTF-8, which they need not be.
        case FailureKind::EConvertError:
            return ToLocaleCharset(u8"'") + failure.parameter_text +
                   ToLocaleCharset(u8"' n'est pas une valeur en virgule flottante correcte");
        case FailureKind::EOverflow: return ToLocaleCharset(u8"Débordement en virgule flottante");
        case FailureKind::EInvalidOp:
            return ToLocaleCharset(u8"Opération en virgule flottante incorrecte");
        case FailureKind::EInOutError: return ToLocaleCharset(InOutMessage(failure.code));
    }
    return {};
}

// Keeps what follows the last slash: "/usr/bin/prog" gives "prog", and a path without a slash
// stays whole. A path that is empty or ends in a slash leaves nothing and counts as unknown. The
// view points into program_path or a literal, so nothing is copied.
std::string_view ModuleName(const char* program_path) {
    if (program_path == nullptr) return "<unknown>";
    std::string_view path(program_path);
    const std::size_t slash = path.rfind('/');
    if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
    return path.empty() ? "<unknown>" : path;
}

}  // namespace

std::string InCharset(std::u8string_view text, const char* codeset) {
    const std::string_view utf8(reinterpret_cast<const char*>(text.data()), text.size());
    // Compared byte for byte; another spelling of the name, such as "utf8", takes the way through
    // iconv.
    if (std::strcmp(codeset, "UTF-8") == 0) return std::string(utf8);
    return ThroughIconv(utf8, codeset);
}

std::string FormFailureReport(const Failure& failure, const char* program_path) {
    // Eight hexadecimal digits and the final zero: 0x401A2C is shown as "00401A2C".
    char address[9];
    std::snprintf(address, sizeof address, "%08X", static_cast<unsigned>(failure.address));
    const std::string message = Message(failure);

    std::string report = "Exception ";
    report += KindName(failure.kind);
    report += " dans le module ";
    report += ModuleName(program_path);
    report += " dans ";
    report += address;
    report += ".\n";
    report += message;
    // The test for an empty message must come first, since back() is undefined on an empty string.
    if (!message.empty() && message.back() != '.') report += '.';
    report += '\n';
    // A long program name or parameter can exceed the limit; the cut takes the end of the report,
    // its last newline included.
    if (report.size() > ReportLimit) report.resize(ReportLimit);
    return report;
}

void FailureReport(const Failure& failure, const char* program_path) {
    const std::string report = FormFailureReport(failure, program_path);
    // Nothing is left to do when standard error refuses the report.
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, report.data(), report.size());
    // Unlike exit, this runs no atexit handlers or static destructors and flushes no stdio
    // buffers, so output still waiting in a stdio buffer is dropped.
    _exit(1);
}

}  // namespace esao3
