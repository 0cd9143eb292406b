/*
 * Turns texts such as "write@0x300#2:EIO" into faults, writes faults back as text, and decides
 * which accesses fail. ParseFault() reads the operation, then the optional port and occurrence,
 * then the result, and gives either a fault or a translated reason for refusing it. FaultTable
 * keeps the added faults in order; Inject() is asked at an access, counts it for the faults it
 * matches and picks the result. Since the counts live in the faults, clearing the table forgets
 * them too.
 */
#include "faults.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>

#include "messages.hpp"
#include "numbers.hpp"

namespace {

constexpr std::array<std::pair<std::string_view, Operation>, 4> kOperations{{
    {"open", Operation::kOpen},
    {"read", Operation::kRead},
    {"write", Operation::kWrite},
    {"close", Operation::kClose},
}};

constexpr std::string_view kNoTransferName = "none";
constexpr std::uint32_t kMaxErrorNumber = 4095;

// Takes a number first and otherwise a symbolic name. A number above the maximum also falls
// through to the names, matches none and is refused.
std::optional<int> ParseErrorNumber(std::string_view text) {
    if (const auto number = ParseNumber(text, kMaxErrorNumber)) {
        // 0 is no error, though the C library has a name for it.
        if (*number == 0 || strerrorname_np(static_cast<int>(*number)) == nullptr) {
            return std::nullopt;
        }
        return static_cast<int>(*number);
    }
    // The C library maps numbers to names only, so the search runs backwards through them. The
    // match is exact: "eio" is refused, and so is an alias the library does not return, such as
    // EWOULDBLOCK.
    for (int error = 1; error <= static_cast<int>(kMaxErrorNumber); ++error) {
        const char* name = strerrorname_np(error);
        if (name != nullptr && text == name) return error;
    }
    return std::nullopt;
}

ParsedFault Invalid(const char* problem) { return {std::nullopt, esao3::Translated(problem)}; }

}  // namespace

std::string_view OperationName(Operation operation) {
    for (const auto& [name, value] : kOperations) {
        if (value == operation) return name;
    }
    return {};
}

ParsedFault ParseFault(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) return Invalid(N_("no ':RESULT'"));
    std::string_view access = text.substr(0, colon);
    const std::string_view result = text.substr(colon + 1);

    Fault fault;
    const auto operation_end = access.find_first_of("@#");
    const std::string_view operation_name = access.substr(0, operation_end);
    bool known_operation = false;
    for (const auto& [name, value] : kOperations) {
        if (operation_name == name) {
            fault.operation = value;
            known_operation = true;
        }
    }
    if (!known_operation) return Invalid(N_("the operation is none of open, read, write, close"));
    access.remove_prefix(operation_name.size());

    if (access.starts_with('@')) {
        const auto port_end = access.find('#');
        // With "@0x300#2", port_end is 6 and the number is the 5 characters "0x300"; "#2" is left
        // for the next step. Without a '#', the huge length is cut off at the end of the text.
        const auto port = ParseNumber(access.substr(1, port_end - 1), 0xFFFF);
        if (!port) return Invalid(N_("the port is not a number from 0 to 0xFFFF"));
        if (fault.operation == Operation::kOpen) return Invalid(N_("an open has no port"));
        fault.port = static_cast<std::uint16_t>(*port);
        access.remove_prefix(port_end == std::string_view::npos ? access.size() : port_end);
    }
    if (access.starts_with('#')) {
        const auto occurrence =
            ParseNumber(access.substr(1), std::numeric_limits<std::uint32_t>::max());
        if (!occurrence || *occurrence == 0) return Invalid(N_("#N needs a number from 1"));
        fault.occurrence = *occurrence;
        access = {};
    }
    if (!access.empty())
        return Invalid(N_("'@PORT' and '#N' are the only things after the operation"));

    if (result == kNoTransferName) {
        if (fault.operation != Operation::kRead && fault.operation != Operation::kWrite) {
            return Invalid(N_("only a read or a write can move no byte"));
        }
        fault.result = kNoTransfer;
    } else if (const auto error = ParseErrorNumber(result)) {
        // The kernel takes ENOSYS from an open or a flush as "not implemented" and stops asking,
        // which would turn one fault into silently skipped calls for the rest of the session.
        if (*error == ENOSYS &&
            (fault.operation == Operation::kOpen || fault.operation == Operation::kClose)) {
            return Invalid(N_("ENOSYS cannot be the result of an open or a close"));
        }
        fault.result = *error;
    } else {
        return Invalid(N_("the result is neither 'none' nor an error number or name"));
    }
    return {fault, {}};
}

// The result is always written by name, so "read:5" is listed as "read:EIO".
std::string FormatFault(const Fault& fault) {
    std::string text(OperationName(fault.operation));
    char number[32];
    if (fault.port) {
        std::snprintf(number, sizeof number, "@0x%04X", *fault.port);
        text += number;
    }
    if (fault.occurrence) {
        std::snprintf(number, sizeof number, "#%u", *fault.occurrence);
        text += number;
    }
    text += ':';
    // kNoTransfer must be tested first, as it is no error number. For others the name must not be
    // null, which ParseErrorNumber() ensures by accepting only named errors.
    text += fault.result == kNoTransfer ? kNoTransferName : strerrorname_np(fault.result);
    return text;
}

void FaultTable::Add(const Fault& fault) { faults_.push_back(fault); }

void FaultTable::Clear() { faults_.clear(); }

std::string FaultTable::List() const {
    std::string list;
    for (const Fault& fault : faults_) list += FormatFault(fault) + '\n';
    return list;
}

std::optional<int> FaultTable::Inject(Operation operation, std::optional<std::uint16_t> port) {
    std::optional<int> result;
    for (Fault& fault : faults_) {
        // A fault without a port matches any port; one with a port never matches an access that
        // has none.
        if (fault.operation != operation || (fault.port && fault.port != port)) continue;
        // Counts even when an earlier fault has already given the result, so that "#N" does not
        // depend on other faults. With "read#2:EIO" before "read:none", the first read moves no
        // byte and the second fails with EIO, as the first fault that fires wins.
        ++fault.matching_accesses;
        const bool fires = !fault.occurrence || *fault.occurrence == fault.matching_accesses;
        if (fires && !result) result = fault.result;
    }
    return result;
}
