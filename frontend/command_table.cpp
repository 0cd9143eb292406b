/*
 * Turns a command name and two numbers into one call of a channel operation. FindCommand looks the
 * name up in a constant table; PerformCommand then prepares the numbers as the row's two columns
 * say and calls through the row's function pointer. The small adapters in front give operations
 * with different parameter lists the single signature that the pointer needs. A name and its "std"
 * form share one adapter, so both act alike, and no state is kept between calls.
 */
#include "command_table.hpp"

#include "channel_operations.hpp"
#include "parameter_conversion.hpp"

namespace esao3 {
namespace {

// The table's columns by their names alone (a "using enum", which GCC 10 lacks).
constexpr ParameterUse None = ParameterUse::None;
constexpr ParameterUse Narrowed = ParameterUse::Narrowed;
constexpr ParameterUse Real = ParameterUse::Real;
using Arguments = OperationArguments;

// Each adapter picks from the prepared arguments what its operation takes. A field that the row
// does not fill reaches it as zero, so an adapter's use of a field and the columns of its rows
// must be changed together.
Result Ea(const Arguments& a) { return ea(a.first); }
Result Nea(const Arguments& a) { return nea(a.first); }
Result Ead(const Arguments& a) { return ead(a.first); }
Result Nead(const Arguments& a) { return nead(a.first); }
Result Sa(const Arguments& a) { return sa(a.first, a.second); }
Result Nsa(const Arguments& a) { return nsa(a.first); }
Result Rsa(const Arguments& a) { return rsa(a.first); }
// Takes second_real, not second: its rows must say Real, since under Narrowed the value would land
// in the other field and this one would stay 0.
Result Sad(const Arguments& a) { return sad(a.first, a.second_real); }
Result Nsad(const Arguments& a) { return nsad(a.first); }
Result Rsad(const Arguments& a) { return rsad(a.first); }
Result Eb(const Arguments& a) { return eb(a.first); }
Result Neb(const Arguments& a) { return neb(a.first); }
Result Sb(const Arguments& a) { return sb(a.first, a.second); }
Result Nsb(const Arguments& a) { return nsb(a.first); }
Result Rsb(const Arguments& a) { return rsb(a.first); }
// Reads no argument, and its rows say None twice, so a number of whatever size cannot make the
// command fail in conversion.
Result Titre(const Arguments&) { return titre(); }
Result Detail(const Arguments&) { return detail(); }

}  // namespace

// Searched in this order. rsa, rsad and rsb narrow a number they never use,
// so that a number out of range fails there as everywhere else.
const std::array<CommandRow, 34> CommandTable = {{
    // name         operation  first     second
    {"ea",          Ea,        Narrowed, None},
    {"nea",         Nea,       Narrowed, None},
    {"ead",         Ead,       Narrowed, None},
    {"nead",        Nead,      Narrowed, None},
    {"sa",          Sa,        Narrowed, Narrowed},
    {"nsa",         Nsa,       Narrowed, None},
    {"rsa",         Rsa,       Narrowed, None},
    {"sad",         Sad,       Narrowed, Real},
    {"nsad",        Nsad,      Narrowed, None},
    {"rsad",        Rsad,      Narrowed, None},
    {"eb",          Eb,        Narrowed, None},
    {"neb",         Neb,       Narrowed, None},
    {"sb",          Sb,        Narrowed, Narrowed},
    {"nsb",         Nsb,       Narrowed, None},
    {"rsb",         Rsb,       Narrowed, None},
    {"titre",       Titre,     None,     None},
    {"detail",      Detail,    None,     None},
    {"stdea",       Ea,        Narrowed, None},
    {"stdnea",      Nea,       Narrowed, None},
    {"stdead",      Ead,       Narrowed, None},
    {"stdnead",     Nead,      Narrowed, None},
    {"stdsa",       Sa,        Narrowed, Narrowed},
    {"stdnsa",      Nsa,       Narrowed, None},
    {"stdrsa",      Rsa,       Narrowed, None},
    {"stdsad",      Sad,       Narrowed, Real},
    {"stdnsad",     Nsad,      Narrowed, None},
    {"stdrsad",     Rsad,      Narrowed, None},
    {"stdeb",       Eb,        Narrowed, None},
    {"stdneb",      Neb,       Narrowed, None},
    {"stdsb",       Sb,        Narrowed, Narrowed},
    {"stdnsb",      Nsb,       Narrowed, None},
    {"stdrsb",      Rsb,       Narrowed, None},
    {"stdtitre",    Titre,     None,     None},
    {"stddetail",   Detail,    None,     None},
}};

// The comparison is exact, so "EA" or an empty name finds nothing. The pointer leads into the
// static table and stays valid; test it for null before passing the row to PerformCommand, which
// takes a reference.
const CommandRow* FindCommand(std::string_view command_name) {
    for (const CommandRow& row : CommandTable)
        if (row.name == command_name) return &row;
    return nullptr;
}

Result PerformCommand(const CommandRow& row, double first_parameter, double second_parameter) {
    OperationArguments arguments;
    // The second number is narrowed before the first: its failure is the one reported.
    if (row.second == Narrowed) arguments.second = NarrowParameter(second_parameter);
    // A Real number skips rounding and the range check: 2.5 stays 2.5 here, where Narrowed makes
    // it 2.
    if (row.second == Real) arguments.second_real = second_parameter;
    if (row.first == Narrowed) arguments.first = NarrowParameter(first_parameter);
    return row.operation(arguments);
}

}  // namespace esao3
