#include "report.hpp"

#include <algorithm>
#include <string_view>

#include "messages.hpp"

namespace doctor {
namespace {

constexpr std::size_t LineWidth = 79;
const std::string Indent(9, ' ');

const char* Label(Severity severity) {
    switch (severity) {
        case Severity::Fine:
            return N_("ok");
        case Severity::Info:
            return N_("info");
        case Severity::Warning:
            return N_("warning");
        case Severity::Problem:
            return N_("PROBLEM");
    }
    return "";
}

// The columns a text takes, a character each, so that a translated report lines up as the
// English one: in UTF-8 the bytes that continue a character take none.
std::size_t Columns(std::string_view text, Charset charset) {
    if (charset == Charset::SingleByte) return text.size();
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char byte) {
        return (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
    }));
}

// text followed by blanks up to `columns`, and by one at least.
std::string Padded(const std::string& text, std::size_t columns, Charset charset) {
    const std::size_t taken = std::min(Columns(text, charset), columns);
    return text + std::string(std::max<std::size_t>(columns - taken, 1), ' ');
}

// Words go on while they fit; a word longer than a line gets one of its own.
std::string Wrapped(std::string_view text, std::string_view first_prefix, Charset charset) {
    std::string wrapped(first_prefix);
    std::size_t line_length = Columns(wrapped, charset);
    bool line_empty = true;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find(' ', at), text.size());
        const std::string_view word = text.substr(at, end - at);
        at = end + 1;
        if (word.empty()) continue;
        if (!line_empty && line_length + 1 + Columns(word, charset) > LineWidth) {
            wrapped += "\n" + Indent;
            line_length = Indent.size();
            line_empty = true;
        }
        if (!line_empty) {
            wrapped += ' ';
            ++line_length;
        }
        wrapped += word;
        line_length += Columns(word, charset);
        line_empty = false;
    }
    return wrapped + "\n";
}

// The length of the well-formed UTF-8 sequence at the start of text, 0 if there is none.
std::size_t Utf8SequenceLength(std::string_view text) {
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    unsigned char second_low = 0x80, second_high = 0xBF;  // overlong forms and surrogates excluded
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) second_low = 0xA0;
        if (lead == 0xED) second_high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) second_low = 0x90;
        if (lead == 0xF4) second_high = 0x8F;
    }
    if (length == 0 || text.size() < length) return 0;
    if (byte(1) < second_low || byte(1) > second_high) return 0;
    for (std::size_t at = 2; at < length; ++at)
        if (byte(at) < 0x80 || byte(at) > 0xBF) return 0;
    return length;
}

bool IsControl(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }
bool IsC1(unsigned char byte) { return byte >= 0x80 && byte <= 0x9F; }

// A path or name from outside could hold a line break or a terminal control sequence, and so
// print a line of its own that looks like the doctor's advice: control characters show as '?'.
// Those of C1 too, which terminals take as ESC and a letter (0x9B for CSI): in UTF-8 the code
// points U+0080 to U+009F and bytes 0x80 to 0x9F that belong to no character; in a single-byte
// character set, every byte 0x80 to 0x9F. Letters such as "é" stay as they are.
std::string Printable(std::string_view text, Charset charset) {
    std::string printable;
    printable.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const unsigned char byte = static_cast<unsigned char>(text[at]);
        const std::size_t length =
            charset == Charset::Utf8 && byte >= 0x80 ? Utf8SequenceLength(text.substr(at)) : 0;
        if (length == 2 && byte == 0xC2 && IsC1(static_cast<unsigned char>(text[at + 1]))) {
            printable += '?';
        } else if (length > 0) {
            printable += text.substr(at, length);
        } else {
            printable += IsControl(byte) || IsC1(byte) ? '?' : static_cast<char>(byte);
        }
        at += std::max<std::size_t>(length, 1);
    }
    return printable;
}

std::string Paragraph(const Finding& finding, Charset charset) {
    const std::string label =
        Padded(esao3::Translated(Label(finding.severity)), Indent.size(), charset);
    std::string paragraph = Wrapped(Printable(finding.text, charset), label, charset);
    const std::string fix_label = esao3::Translated(N_("fix:")) + " ";
    const std::string fix_indent = Indent + std::string(Columns(fix_label, charset), ' ');
    for (std::size_t step = 0; step < finding.fix.size(); ++step)
        paragraph += (step == 0 ? Indent + fix_label : fix_indent) +
                     Printable(finding.fix[step], charset) + "\n";
    return paragraph;
}

}  // namespace

std::string FormatReport(const Diagnosis& diagnosis, Charset charset) {
    std::string report =
        "esao3-doctor: " +
        esao3::Translated(N_("can brenval and brenvalfile reach the ESAO3 card?")) + "\n\n";
    for (const Finding& finding : diagnosis.findings) report += Paragraph(finding, charset);
    report += "\n" + (diagnosis.run_would_work
                          ? esao3::Translated(N_("Verdict: a run of brenval or brenvalfile would "
                                                 "reach the card's ports.\n"))
                          : esao3::Translated(N_("Verdict: a run of brenval or brenvalfile would "
                                                 "fail. Fix the PROBLEM lines\nfrom the top: each "
                                                 "says why, and what to do.\n")));
    return report;
}

}  // namespace doctor
