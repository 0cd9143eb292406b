#pragma once

#include <string>

namespace recorder {

// A command line the recorder cannot follow: the message names the option and
// says what is wrong, and the run ends with status 2 before any port access.
struct CommandLineError {
    std::string message;
};

}  // namespace recorder
