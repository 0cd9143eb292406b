// The C++ library's default terminate handler names the uncaught exception's
// type, through a demangler that is a third of a program's code: every page
// of it mapped at each run, for an end that a run never meets, since each
// failure is reported where it arises. Linked into the programs in its
// place, this one ends the process as the other does, without the name.
#include <cstdlib>

namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx
