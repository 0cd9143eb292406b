#pragma once

#include <string_view>

namespace esao3 {

// Where a program's result line goes: opened before the command is looked
// up, written with the line when a row matched, closed after the dispatch.
struct ResultSink {
    void (*open)(const char* program_path);
    void (*write)(std::string_view line);
    void (*close)();
};

}  // namespace esao3
