#pragma once

#include <string>
#include <vector>

#include "messages.hpp"

namespace recorder {

// A command line the recorder cannot follow: the message names the option and
// says what is wrong, and the run ends with status 2 before any port access.
// It is formed in English while rights are raised, and worded in the caller's
// language only where it is written.
struct CommandLineError {
    std::string subject;  // the option and its value as given, or nothing
    const char* why;      // N_("..."), a %s for each of the arguments
    std::vector<std::string> arguments = {};

    std::string Message() const {
        return (subject.empty() ? "" : subject + ": ") + esao3::Translated(why, arguments);
    }
};

}  // namespace recorder
