#include "result_path.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

std::string current_directory;
std::string CurrentDirectory() { return current_directory; }
std::string NoCurrentDirectory() {
    ADD_FAILURE() << "the current directory was asked for an absolute path";
    return "/nowhere";
}

// brenvalfile's expansion, in a child without rights, and the fuzzer's, in
// this process: both must give every path the same result.
struct NamedExpansion {
    const char* name;
    esao3::PathExpansion expand;
};
const NamedExpansion Expansions[] = {{"in a child", esao3::ExpandWithoutRights},
                                     {"in this process", esao3::ExpandInThisProcess}};

struct PathCase {
    const char* program_path;
    const char* current_directory;  // null: must not be asked
    const char* result_path;
};

TEST(FormResultPath, FoldsTheProgramPathIntoItsDirectory) {
    ASSERT_EQ(setenv("HOME", "/home/u", 1), 0);
    const PathCase cases[] = {
        {"./brenvalfile", "/home/u/work", "/home/u/work/fdll32.txt"},
        {"/opt/x/brenvalfile", nullptr, "/opt/x/fdll32.txt"},
        {"brenvalfile", "/home/u/work", "/home/u/work/fdll32.txt"},
        {"/usr/local/bin/brenvalfile", nullptr, "/usr/local/bin/fdll32.txt"},
        {"../bin/brenvalfile", "/home/u/work", "/home/u/bin/fdll32.txt"},
        {"bin//brenvalfile", "/home/u/work", "/home/u/work/bin/fdll32.txt"},
        {"/opt/./x/../y/brenvalfile", nullptr, "/opt/y/fdll32.txt"},
        {"/opt/...x/brenvalfile", nullptr, "/opt/...x/fdll32.txt"},
        {"/opt/..x/.../brenvalfile", nullptr, "/opt/..x/.../fdll32.txt"},
        {"~/bin/brenvalfile", nullptr, "/home/u/bin/fdll32.txt"},
        {"~", nullptr, "/home/fdll32.txt"},
        {"../../../../brenvalfile", "/a/b", "//fdll32.txt"},
        {"/brenvalfile", nullptr, "//fdll32.txt"},
        {"brenvalfile", "/", "//fdll32.txt"},
        {"", nullptr, "/fdll32.txt"},
        {"/", nullptr, "//fdll32.txt"},
        {"//opt///x//brenvalfile", nullptr, "/opt/x/fdll32.txt"},
        {"/opt/x/", nullptr, "/opt/x/fdll32.txt"},    // a final slash keeps the last name
        {"/opt/x/..", nullptr, "//fdll32.txt"},
        {"/opt/x/.", nullptr, "/opt/fdll32.txt"},
        {"x", "/a/b/", "/a/b/fdll32.txt"},
        {"/a/b c/brenvalfile", nullptr, "/a/b c/fdll32.txt"},
        // Expansion ends at the first space; the rest is kept as it stands.
        {"~/my dir/brenvalfile", nullptr, "/home/u/my dir/fdll32.txt"},
        // A refused or failed expansion leaves a relative path, taken from here.
        {"~/$(touch x)/brenvalfile", "/w", "/w/~/$(touch x)/fdll32.txt"},
        {"~/`id`/brenvalfile", "/w", "/w/~/`id`/fdll32.txt"},
        {"~no-such-user-here/bin/brenvalfile", "/w", "/w/~no-such-user-here/bin/fdll32.txt"},
        {"~/a;b/brenvalfile", "/w", "/w/~/a;b/fdll32.txt"},
        // A variable that must be set and is not fails the expansion, as in a shell.
        {"~/${ESAO3_NEVER_SET?}/brenvalfile", "/w", "/w/~/${ESAO3_NEVER_SET?}/fdll32.txt"},
        {"~/${ESAO3_NEVER_SET:?}/brenvalfile", "/w", "/w/~/${ESAO3_NEVER_SET:?}/fdll32.txt"},
        {"~/${ESAO3_NEVER_SET?unset}/brenvalfile", "/w", "/w/~/${ESAO3_NEVER_SET?unset}/fdll32.txt"},
        {"~/${ESAO3_NEVER_SET-${ESAO3_NEVER_SET?}}/brenvalfile", "/w",
         "/w/~/${ESAO3_NEVER_SET-${ESAO3_NEVER_SET?}}/fdll32.txt"},
        // An arithmetic expansion with nothing to compute fails it too.
        {"~/$(())/brenvalfile", "/w", "/w/~/$(())/fdll32.txt"},
        {"~/$[]/brenvalfile", "/w", "/w/~/$[]/fdll32.txt"},
        {"~/$(($ESAO3_NEVER_SET))/brenvalfile", "/w", "/w/~/$(($ESAO3_NEVER_SET))/fdll32.txt"},
        {"~/\"$[${ESAO3_NEVER_SET}]\"/brenvalfile", "/w", "/w/~/\"$[${ESAO3_NEVER_SET}]\"/fdll32.txt"},
        // The program's own arguments, which a nested $@ crashes on.
        {"~/${ESAO3_NEVER_SET:-$@}/brenvalfile", "/w", "/w/~/${ESAO3_NEVER_SET:-$@}/fdll32.txt"},
        {"~/${ESAO3_NEVER_SET:-\"${@}\"}/brenvalfile", "/w", "/w/~/${ESAO3_NEVER_SET:-\"${@}\"}/fdll32.txt"},
    };
    for (const auto& [name, expand] : Expansions) {
        for (const PathCase& c : cases) {
            SCOPED_TRACE(std::string(name) + ": " + c.program_path);
            current_directory = c.current_directory ? c.current_directory : "";
            EXPECT_EQ(esao3::FormResultPath(c.program_path,
                                            c.current_directory ? CurrentDirectory : NoCurrentDirectory,
                                            expand),
                      c.result_path);
        }
    }
}

// ${ESAO3_NEVER_SET:-${ESAO3_NEVER_SET:-...d}}, `levels` deep, each level
// starting with `inside`.
std::string Nested(int levels, const std::string& inside = "") {
    std::string opened, closed;
    for (int level = 0; level < levels; ++level) {
        opened += "${ESAO3_NEVER_SET:-" + inside;
        closed += "}";
    }
    return opened + "d" + closed;
}

// Deep enough to exhaust a small stack, or longer than a path may be, the
// path is not given to the expansion and stays as it is.
TEST(FormResultPath, DeepOrLongExpansionsAreNotTried) {
    ASSERT_EQ(setenv("HOME", "/home/u", 1), 0);
    const std::size_t name_room = PATH_MAX - std::strlen("~//brenvalfile");  // to PATH_MAX bytes
    const std::string longest(name_room - 1, 'n'), overlong(name_room, 'n');
    // An escaped "}" closes nothing: still 17 levels.
    const std::string escaped = Nested(17, "\\}");
    struct Case { std::string program_path, result_path; };
    const Case cases[] = {
        {"~/" + Nested(16) + "/brenvalfile", "/home/u/d/fdll32.txt"},
        {"~/" + Nested(17) + "/brenvalfile", "/w/~/" + Nested(17) + "/fdll32.txt"},
        {"~/" + escaped + "/brenvalfile", "/w/~/" + escaped + "/fdll32.txt"},
        {"~/" + longest + "/brenvalfile", "/home/u/" + longest + "/fdll32.txt"},
        {"~/" + overlong + "/brenvalfile", "/w/~/" + overlong + "/fdll32.txt"},
        // Each "/" after a pattern character is a folder more for the pathname
        // expansion to walk, in any word; and so many characters of patterns.
        {"~/a*/brenvalfile", "/home/u/a*/fdll32.txt"},
        {"~/a*//brenvalfile", "/w/~/a*/fdll32.txt"},
        {"~ /*/*/*/*", "/w/~ /*/*/*/fdll32.txt"},
        {"~/a********/brenvalfile", "/home/u/a********/fdll32.txt"},
        {"~/a*********/brenvalfile", "/w/~/a*********/fdll32.txt"},
        {"~/a*${ESAO3_NEVER_SET}/brenvalfile", "/w/~/a*${ESAO3_NEVER_SET}/fdll32.txt"},
    };
    current_directory = "/w";
    for (const auto& [name, expand] : Expansions) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(name) + ": " + c.program_path.substr(0, 60) + "... (" +
                         std::to_string(c.program_path.size()) + " bytes)");
            EXPECT_EQ(esao3::FormResultPath(c.program_path, CurrentDirectory, expand), c.result_path);
        }
    }
}

TEST(FormResultPath, TildeExpandsFromHomeAndVariables) {
    ASSERT_EQ(setenv("HOME", "/home/other", 1), 0);
    ASSERT_EQ(setenv("ESAO3_TEST_DIR", "tools", 1), 0);
    current_directory = "/w";
    EXPECT_EQ(esao3::FormResultPath("~/bin/brenvalfile", CurrentDirectory), "/home/other/bin/fdll32.txt");
    EXPECT_EQ(esao3::FormResultPath("~/$ESAO3_TEST_DIR/brenvalfile", CurrentDirectory),
              "/home/other/tools/fdll32.txt");
    EXPECT_EQ(esao3::FormResultPath("~root/brenvalfile", CurrentDirectory), "/root/fdll32.txt");
    // Set but empty, it would crash the expansion as an unset one does.
    ASSERT_EQ(setenv("ESAO3_TEST_EMPTY", "", 1), 0);
    EXPECT_EQ(esao3::FormResultPath("~/${ESAO3_TEST_EMPTY:?}/brenvalfile", CurrentDirectory),
              "/w/~/${ESAO3_TEST_EMPTY:?}/fdll32.txt");
    // A HOME that is relative stays relative and is taken from here.
    ASSERT_EQ(setenv("HOME", "rel/home", 1), 0);
    EXPECT_EQ(esao3::FormResultPath("~/bin/brenvalfile", CurrentDirectory), "/w/rel/home/bin/fdll32.txt");
}

// A variable may make the expansion far longer than the path: a word of up
// to 64 KiB comes back whole, through the child's pipe too; a longer one
// counts as a failed expansion.
TEST(FormResultPath, HugeExpansionIsBoundedLikeAFailedOne) {
    current_directory = "/w";
    const std::string rest = "/bin/brenvalfile";
    const std::string long_home = "/" + std::string(64 * 1024 - 1 - rest.size(), 'h');
    const std::string huge_home = long_home + "h";
    for (const auto& [name, expand] : Expansions) {
        SCOPED_TRACE(name);
        ASSERT_EQ(setenv("HOME", long_home.c_str(), 1), 0);
        // Compared whole, but not printed whole.
        const std::string whole = esao3::FormResultPath("~" + rest, CurrentDirectory, expand);
        EXPECT_TRUE(whole == long_home + "/bin/fdll32.txt") << whole.size() << " bytes: " << whole.substr(0, 40);
        ASSERT_EQ(setenv("HOME", huge_home.c_str(), 1), 0);
        EXPECT_EQ(esao3::FormResultPath("~" + rest, CurrentDirectory, expand).substr(0, 40), "/w/~/bin/fdll32.txt");
    }
}

// A caller may start the run with SIGCHLD ignored, so that the child leaves
// no status to wait for, and with its standard streams closed, so that the
// pipe takes their descriptors: the word still comes back.
TEST(FormResultPath, ChildExpandsWithoutSigchldAndStandardStreams) {
    ASSERT_EQ(setenv("HOME", "/home/u", 1), 0);
    const auto ignored = std::signal(SIGCHLD, SIG_IGN);
    EXPECT_EQ(esao3::FormResultPath("~/bin/brenvalfile", NoCurrentDirectory), "/home/u/bin/fdll32.txt");
    std::signal(SIGCHLD, ignored);

    int saved[3];
    for (int stream = 0; stream < 3; ++stream) saved[stream] = fcntl(stream, F_DUPFD_CLOEXEC, 10);
    for (int stream = 0; stream < 3; ++stream) close(stream);
    const std::string formed = esao3::FormResultPath("~/bin/brenvalfile", NoCurrentDirectory);
    for (int stream = 0; stream < 3; ++stream) {
        dup2(saved[stream], stream);
        close(saved[stream]);
    }
    EXPECT_EQ(formed, "/home/u/bin/fdll32.txt");
}

}  // namespace
