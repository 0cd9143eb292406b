/*
 * Runs ParseCommandLine on argument lists, with and without raised rights, and compares the
 * outcome and the paths. Options that redirect paths are refused under raised rights, while help
 * is shown either way.
 */
#include "options.hpp"

#include <gtest/gtest.h>

using namespace doctor;
using Outcome = CommandLine::Outcome;

TEST(Options, TestingOptionsSetThePathsOnlyWithoutRaisedRights) {
    struct Case {
        std::vector<std::string_view> arguments;
        bool raised_rights;
        Outcome outcome;
        std::string root;
        // Unset when no directory was named, which is not the same as an empty name.
        std::optional<std::string> programs;
    };
    // The path options may come in either order. A missing value, an empty value, a longer name
    // such as --rootx and a stray word are each Invalid, even without raised rights.
    for (const Case& c : {
             Case{{}, false, Outcome::Run, "", std::nullopt},
             Case{{}, true, Outcome::Run, "", std::nullopt},
             Case{{"--root", "/tmp/t"}, false, Outcome::Run, "/tmp/t", std::nullopt},
             Case{{"--programs", "/opt/b", "--root", "/tmp/t"},
                  false,
                  Outcome::Run,
                  "/tmp/t",
                  "/opt/b"},
             Case{{"--root", "/tmp/t"}, true, Outcome::Invalid, "", std::nullopt},
             Case{{"--programs", "/opt/b"}, true, Outcome::Invalid, "", std::nullopt},
             Case{{"--root"}, false, Outcome::Invalid, "", std::nullopt},
             Case{{"--root", ""}, false, Outcome::Invalid, "", std::nullopt},
             Case{{"--rootx", "/tmp"}, false, Outcome::Invalid, "", std::nullopt},
             Case{{"extra"}, false, Outcome::Invalid, "", std::nullopt},
             Case{{"--help"}, false, Outcome::ShowUsage, "", std::nullopt},
             Case{{"--help"}, true, Outcome::ShowUsage, "", std::nullopt},
         }) {
        SCOPED_TRACE(testing::PrintToString(c.arguments) + (c.raised_rights ? " raised" : ""));
        const CommandLine command_line = ParseCommandLine(c.arguments, c.raised_rights);
        EXPECT_EQ(command_line.outcome, c.outcome);
        // A refusal must carry a text for the user. Its paths are not compared, so nothing may be
        // relied on about them here.
        if (c.outcome == Outcome::Invalid) {
            EXPECT_FALSE(command_line.problem.empty());
            continue;
        }
        EXPECT_EQ(command_line.paths.root, c.root);
        EXPECT_EQ(command_line.paths.programs_directory, c.programs);
    }
}
