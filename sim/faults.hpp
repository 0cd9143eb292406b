#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class Operation { kOpen, kRead, kWrite, kClose };

std::string_view OperationName(Operation operation);

// The result of a faulted read or write that moves no byte and reports no error.
inline constexpr int kNoTransfer = 0;

// One fault to inject, written OP[@PORT][#N]:RESULT.
struct Fault {
    Operation operation = Operation::kOpen;
    std::optional<std::uint16_t> port;
    std::optional<std::uint32_t> occurrence;  // only the N-th matching access, 1-based
    int result = kNoTransfer;                 // an error number, or kNoTransfer
    std::uint64_t matching_accesses = 0;      // counted from when the fault was added
};

struct ParsedFault {
    std::optional<Fault> fault;
    std::string problem;  // why the text is not a fault, when it is not
};

ParsedFault ParseFault(std::string_view text);
std::string FormatFault(const Fault& fault);

class FaultTable {
   public:
    void Add(const Fault& fault);
    void Clear();
    // One fault a line, in the form they are written.
    std::string List() const;
    // Counts the access against every fault it matches and returns the result of the first of
    // those that fires, or nothing when the access goes ahead. `port` is the port of a read or
    // write, and for a close the port of the descriptor's last transfer, if it had one.
    std::optional<int> Inject(Operation operation, std::optional<std::uint16_t> port);

   private:
    std::vector<Fault> faults_;
};
