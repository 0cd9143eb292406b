/*
 * Compares the exact quoting of each word, then lets a real sh take it apart through
 * SudoArguments. The shell runs in a new directory that must be empty at the end, because a touch
 * that got out of its quotes would leave a file there.
 */
#include "shell_quote.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "sudo_arguments.hpp"

using namespace doctor;
namespace fs = std::filesystem;

TEST(ShellQuote, EveryWordComesBackFromShWholeAndRunsNothing) {
    struct Case {
        std::string word;
        std::string quoted;
    };
    // No single quote can stand inside single quotes, so the quoting closes, adds \' and opens
    // again: it's becomes 'it'\''s'. An empty word needs '' or it would vanish from the arguments.
    const Case cases[] = {
        {"/usr/bin/brenval", "/usr/bin/brenval"},
        {"root:esao3", "root:esao3"},
        {"a-b_c@d%e+f=g,h.i", "a-b_c@d%e+f=g,h.i"},
        {"", "''"},
        {"/opt/esao3 lab/brenval", "'/opt/esao3 lab/brenval'"},
        {"/home/alice/x;touch${IFS}P;#/brenval", "'/home/alice/x;touch${IFS}P;#/brenval'"},
        {"it's", "'it'\\''s'"},
        {"''", "''\\'''\\'''"},
        {"$(touch Q)`touch R`", "'$(touch Q)`touch R`'"},
        {"*", "'*'"},
        {"~root", "'~root'"},
        {"a\nb\\c", "'a\nb\\c'"},
        {"\xC3\xA9l\xC3\xA8ve", "'\xC3\xA9l\xC3\xA8ve'"},
    };
    char name[] = "/tmp/esao3-doctor-sh-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(ShellQuoted(c.word), c.quoted);
        EXPECT_EQ(SudoArguments("sudo " + ShellQuoted(c.word), name),
                  std::vector<std::string>{c.word});
    }
    EXPECT_TRUE(fs::is_empty(name)) << "a quoted word ran a command";
    fs::remove_all(name);
}
