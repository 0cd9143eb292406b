#include "user_database.hpp"

#include <initializer_list>
#include <nss.h>
#include <sys/auxv.h>

namespace esao3 {

void KeepToBuiltInUserDatabase() {
    static bool kept = false;
    if (kept) return;
    kept = true;
    // AT_BASE is where the kernel put the program's interpreter: none, for a static one.
    if (getauxval(AT_BASE) != 0) return;
    for (const char* database : {"passwd", "group", "initgroups"})
        __nss_configure_lookup(database, "files");
}

}  // namespace esao3
