// The result path from any program path and current directory: the input
// is the current directory, a zero byte, then the program path (without a
// zero byte, the whole input is the program path, started from
// /home/u/work). Whatever they hold, the path must name fdll32.txt in an
// absolute, folded directory, and forming it must never run a command (the
// fuzzer works in an empty directory of its own, where a command run by the
// word expansion, such as $(touch marker), would leave a file) nor write to
// standard error, which brenvalfile keeps for its failure report. The path
// is formed on a stack as small as a run may be given, so that an expansion
// that would exhaust it crashes here as it would in brenvalfile's child that
// expands it. The expansion is made here, not in a child of its own, so that
// a crash, a command or a message on standard error is seen where it happens.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <pthread.h>
#include <semaphore.h>
#include <string>
#include <string_view>
#include <unistd.h>

#include "result_path.hpp"

namespace {

constexpr std::string_view ResultName = "/fdll32.txt";
constexpr std::string_view RootForm = "//fdll32.txt";
constexpr char Home[] = "/home/u";

// brenvalfile may be started under ulimit -s 64. The path is formed on a
// thread with a stack of that size, rather than under a limit set in
// fuzz/run, so that a finding replayed by hand meets the same stack and
// libFuzzer's own frames take none of it. One thread serves the whole
// session: starting one for each input would make the fuzzer more than twice
// as slow. The path's code is instrumented here, with larger frames than in
// the program, which only makes the check stricter.
constexpr std::size_t RunStackSize = 64 * 1024;

std::string current_directory;
int directory_asks = 0;

// Takes the place of stderr while the path is formed.
char* captured = nullptr;
std::size_t captured_size = 0;
FILE* capture = nullptr;

std::string CurrentDirectory() {
    ++directory_asks;
    return current_directory;
}

std::string NoCurrentDirectory() {
    ++directory_asks;
    return "/asked";
}

[[noreturn]] void Violated(const std::string& what, std::string_view program_path, const std::string& path) {
    std::fprintf(stderr, "invariant violated: %s\nprogram path [%.*s]\ncurrent directory [%s]\nresult path [%s]\n",
                 what.c_str(), static_cast<int>(program_path.size()), program_path.data(),
                 current_directory.c_str(), path.c_str());
    std::fflush(stderr);
    std::abort();
}

// The program path handed to the thread, and the path it formed from it.
std::string_view program_path_to_form;
std::string formed_path;
sem_t to_form, formed;

// A signal may end a wait early: it is waited for again.
void* FormEach(void*) {
    for (;;) {
        while (sem_wait(&to_form) != 0) {}
        formed_path = esao3::FormResultPath(program_path_to_form, CurrentDirectory, esao3::ExpandInThisProcess);
        sem_post(&formed);
    }
}

std::string FormOnRunStack(std::string_view program_path) {
    program_path_to_form = program_path;
    sem_post(&to_form);
    while (sem_wait(&formed) != 0) {}
    return std::move(formed_path);
}

bool DirectoryIsEmpty() {
    DIR* directory = opendir(".");
    if (directory == nullptr) return false;
    bool empty = true;
    while (const dirent* entry = readdir(directory)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") empty = false;
    }
    closedir(directory);
    return empty;
}

bool HasDotComponent(std::string_view path) {
    for (std::size_t start = 0; start <= path.size();) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view component = path.substr(start, end - start);
        if (component == "." || component == "..") return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

// Corpus and artifact paths given to the fuzzer must be absolute.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static char directory[] = "/tmp/esao3-fuzz-path-XXXXXX";
    if (mkdtemp(directory) == nullptr || chdir(directory) != 0) {
        std::perror("the fuzzer's empty directory");
        std::exit(1);
    }
    // Left behind, with what a command made in it, after a finding.
    std::atexit([] { rmdir(directory); });
    capture = open_memstream(&captured, &captured_size);
    if (capture == nullptr) {
        std::perror("open_memstream");
        std::exit(1);
    }
    pthread_attr_t attributes;
    pthread_t thread;
    int error = sem_init(&to_form, 0, 0) == 0 && sem_init(&formed, 0, 0) == 0 ? 0 : errno;
    if (error == 0) error = pthread_attr_init(&attributes);
    if (error == 0) error = pthread_attr_setstacksize(&attributes, RunStackSize);
    if (error == 0) error = pthread_create(&thread, &attributes, FormEach, nullptr);
    if (error != 0) {
        std::fprintf(stderr, "a thread with a %zu-byte stack: %s\n", RunStackSize, std::strerror(error));
        std::exit(1);
    }
    pthread_attr_destroy(&attributes);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t separator = input.find('\0');
    std::string_view program_path = input;
    current_directory = "/home/u/work";
    if (separator != std::string_view::npos) {
        // As getcwd gives it: absolute, and a C string like the program path.
        current_directory = "/" + std::string(input.substr(0, separator));
        program_path = input.substr(separator + 1);
        program_path = program_path.substr(0, program_path.find('\0'));
    }
    // A ${HOME:=...} in an earlier input may have changed it.
    setenv("HOME", Home, 1);
    directory_asks = 0;

    // The sanitizers report on the descriptor itself, which stays as it is.
    FILE* const standard_error = stderr;
    stderr = capture;
    // The only forming that may expand: the later ones are of absolute paths.
    const std::string path = FormOnRunStack(program_path);
    stderr = standard_error;
    std::fflush(capture);
    const auto fail = [&](const std::string& what) { Violated(what, program_path, path); };
    if (captured_size != 0) fail("wrote to standard error: " + std::string(captured, captured_size));
    if (!path.ends_with(ResultName)) fail("does not end in /fdll32.txt");
    if (!path.starts_with('/')) fail("not absolute");
    if (path != RootForm && path.find("//") != std::string::npos) fail("repeated slash");
    if (HasDotComponent(path)) fail("a . or .. component");
    if (directory_asks > 1) fail("current directory asked more than once");
    if ((program_path.empty() || program_path.starts_with('/')) && directory_asks != 0)
        fail("current directory asked for a path that needs none");
    if (!DirectoryIsEmpty()) fail("a command ran: the empty directory is no longer empty");

    // Formed again from itself, the path stays; the empty program path's
    // /fdll32.txt is the root form's other spelling.
    directory_asks = 0;
    const std::string again = esao3::FormResultPath(path, NoCurrentDirectory);
    if (again != (path == ResultName ? std::string(RootForm) : path)) fail("not a fixed point: " + again);
    if (directory_asks != 0) fail("current directory asked for an absolute path");

    // Spellings of the same path give the same result: a relative path is
    // the current directory's, and in an absolute one a name undone by "..",
    // a "." and a repeated slash change nothing.
    const auto same = [&](const std::string& spelling, const char* rule) {
        const std::string other = esao3::FormResultPath(spelling, NoCurrentDirectory);
        if (other != path) fail(std::string(rule) + ": [" + spelling + "] gives " + other);
    };
    if (!program_path.empty() && !program_path.starts_with('~')) {
        const std::string absolute = program_path.starts_with('/')
                                         ? std::string(program_path)
                                         : current_directory + "/" + std::string(program_path);
        if (!program_path.starts_with('/')) same(absolute, "made absolute by hand");
        same("/name/.." + absolute, "a name undone by ..");
        same("/." + absolute, "a . component");
        same("/" + absolute, "a repeated slash");
    }
    if (directory_asks != 0) fail("current directory asked for an absolute path");
    return 0;
}
