#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "result_format.hpp"

namespace esao3 {

// What a row does with a number before calling its operation.
enum class ParameterUse {
    None,      // not looked at
    Narrowed,  // NarrowParameter, whose failure applies even where the operation ignores it
    Real,      // the double itself
};

struct OperationArguments {
    std::int32_t first = 0;
    std::int32_t second = 0;
    double second_real = 0;
};

struct CommandRow {
    std::string_view name;
    Result (*operation)(const OperationArguments&);
    ParameterUse first;
    ParameterUse second;
};

extern const std::array<CommandRow, 34> CommandTable;

// The row whose name equals the command name byte for byte, or none.
const CommandRow* FindCommand(std::string_view command_name);

// Prepares the numbers as the row says and calls its operation.
Result PerformCommand(const CommandRow& row, double first_parameter, double second_parameter);

}  // namespace esao3
