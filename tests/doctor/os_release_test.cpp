/*
 * Feeds os-release texts to ParseOsRelease and compares the version and codename. In these cases
 * only an ID of exactly debian yields either; the others leave both empty.
 */
#include "os_release.hpp"

#include <gtest/gtest.h>

using namespace doctor;

TEST(OsRelease, ADebianReleaseIsItsVersionAndCodename) {
    struct Case {
        const char* name;
        const char* text;
        const char* version_id;
        const char* codename;
    };
    // Within double quotes a backslash goes away only before a character that it can escape: 1\"3
    // becomes 1"3, but deb\ian keeps its backslash and so is not debian. Debian testing has no
    // VERSION_ID, which leaves the version empty beside a codename.
    const Case cases[] = {
        {"Debian 12",
         "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
         "VERSION_ID=\"12\"\nVERSION=\"12 (bookworm)\"\nVERSION_CODENAME=bookworm\nID=debian\n",
         "12", "bookworm"},
        {"Debian 11, quoted otherwise",
         "# a comment\nID='debian'\nVERSION_ID='11'\nVERSION_CODENAME=\"bullseye\"", "11",
         "bullseye"},
        {"Debian testing",
         "PRETTY_NAME=\"Debian GNU/Linux forky/sid\"\nNAME=\"Debian GNU/Linux\"\n"
         "VERSION_CODENAME=forky\nID=debian\n",
         "", "forky"},
        {"escapes within double quotes", "ID=\"deb\\ian\"\nVERSION_ID=\"1\\\"3\"\n", "", ""},
        {"an escaped quote", "ID=debian\nVERSION_ID=\"1\\\"3\"\n", "1\"3", ""},
        {"Ubuntu, like Debian but not Debian",
         "ID=ubuntu\nID_LIKE=debian\nVERSION_ID=\"22.04\"\nVERSION_CODENAME=jammy\n", "", ""},
        {"no os-release", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DebianRelease release = ParseOsRelease(c.text);
        EXPECT_EQ(release.version_id, c.version_id);
        EXPECT_EQ(release.codename, c.codename);
    }
}
