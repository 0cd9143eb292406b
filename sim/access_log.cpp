/*
 * Appends each event to a text in memory and, while a descriptor is in use, writes the same line
 * there.
 */
#include "access_log.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "messages.hpp"

AccessLog::AccessLog(int file) : file_(file) {}

void AccessLog::Add(SimTime time, std::string_view event) {
    std::string line = std::to_string(time.count());
    line += ' ';
    line += event;
    line += '\n';
    // Stored before the file is tried, so the text in memory stays complete when writing fails.
    text_ += line;
    if (file_ < 0) return;

    // Written as soon as it happens, so that someone following the file sees each access live.
    std::string_view rest = line;
    while (!rest.empty()) {
        const ssize_t written = write(file_, rest.data(), rest.size());
        if (written < 0 && errno == EINTR) continue;
        // A write of 0 bytes sets no errno, so it gets its own reason, and retrying it might never
        // end.
        if (written <= 0) {
            const std::string reason =
                written < 0 ? std::strerror(errno) : esao3::Translated(N_("no space"));
            std::fprintf(stderr, "esao3-sim: %s\n",
                         esao3::Translated(
                             N_("cannot write the access log, writing no more to it: %s"), {reason})
                             .c_str());
            // Later calls then skip the file, so the failure is reported once.
            file_ = -1;
            return;
        }
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
}
