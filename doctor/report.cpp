#include "report.hpp"

#include <string_view>

namespace doctor {
namespace {

constexpr std::size_t LineWidth = 79;
constexpr std::string_view FixLabel = "fix: ";
const std::string Indent(9, ' ');

std::string_view Label(Severity severity) {
    switch (severity) {
        case Severity::Fine:
            return "ok";
        case Severity::Info:
            return "info";
        case Severity::Warning:
            return "warning";
        case Severity::Problem:
            return "PROBLEM";
    }
    return {};
}

// Words go on while they fit; a word longer than a line gets one of its own.
std::string Wrapped(std::string_view text, std::string_view first_prefix) {
    std::string wrapped(first_prefix);
    std::size_t line_length = wrapped.size();
    bool line_empty = true;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find(' ', at), text.size());
        const std::string_view word = text.substr(at, end - at);
        at = end + 1;
        if (word.empty()) continue;
        if (!line_empty && line_length + 1 + word.size() > LineWidth) {
            wrapped += "\n" + Indent;
            line_length = Indent.size();
            line_empty = true;
        }
        if (!line_empty) {
            wrapped += ' ';
            ++line_length;
        }
        wrapped += word;
        line_length += word.size();
        line_empty = false;
    }
    return wrapped + "\n";
}

// A path or name from outside could hold a line break or a terminal control sequence, and so
// print a line of its own that looks like the doctor's advice: control characters show as '?'.
std::string Printable(std::string_view text) {
    std::string printable(text);
    for (char& character : printable)
        if (static_cast<unsigned char>(character) < 0x20 || character == 0x7F) character = '?';
    return printable;
}

std::string Paragraph(const Finding& finding) {
    std::string label(Label(finding.severity));
    label.resize(Indent.size(), ' ');
    std::string paragraph = Wrapped(Printable(finding.text), label);
    const std::string fix_indent = Indent + std::string(FixLabel.size(), ' ');
    for (std::size_t step = 0; step < finding.fix.size(); ++step)
        paragraph += (step == 0 ? Indent + std::string(FixLabel) : fix_indent) +
                     Printable(finding.fix[step]) + "\n";
    return paragraph;
}

}  // namespace

std::string FormatReport(const Diagnosis& diagnosis) {
    std::string report = "esao3-doctor: can brenval and brenvalfile reach the ESAO3 card?\n\n";
    for (const Finding& finding : diagnosis.findings) report += Paragraph(finding);
    report += diagnosis.run_would_work
                  ? "\nVerdict: a run of brenval or brenvalfile would reach the card's ports.\n"
                  : "\nVerdict: a run of brenval or brenvalfile would fail. Fix the PROBLEM lines\n"
                    "from the top: each says why, and what to do.\n";
    return report;
}

}  // namespace doctor
