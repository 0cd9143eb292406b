/*
 * Builds small system trees in temporary folders and checks what ReadSystemState gathers from
 * them: the port device, lockdown, Secure Boot, the release, the installed programs and the Wine
 * prefix. A test first writes the files it needs, then reads the state and compares its fields;
 * one also hands the state to Diagnose. Some tests change PATH, HOME or WINEPREFIX for the whole
 * process and put them back after reading, so they must not share a process with tests running at
 * the same time.
 */
#include "system_state.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "build_settings.hpp"
#include "checks.hpp"

using namespace doctor;
using namespace std::string_literals;
namespace fs = std::filesystem;

namespace {

// Relative on purpose: Path puts the root and a slash in front.
const std::string SecureBootFile =
    "sys/firmware/efi/efivars/SecureBoot-8be4df61-93ca-11d2-aa0d-00e098032b8c";

// A system tree of its own for each test, under --root.
class FakedRoot : public ::testing::Test {
   public:
    // mkdtemp fills in the X's in place, so the name has to be a writable array and not a string
    // literal.
    void SetUp() override {
        char name[] = "/tmp/esao3-doctor-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        root_ = name;
    }
    // remove_all deletes symbolic links without following them. The Wine test relies on this, as
    // its tree holds a link to "/".
    void TearDown() override { fs::remove_all(root_); }

    std::string Path(const std::string& relative) const { return root_ + "/" + relative; }

    // Creates missing parent folders and replaces earlier content. The temporary stream is closed
    // at the end of its statement, so the content is written before the mode is set; setting the
    // mode explicitly keeps the umask from changing it.
    void Write(const std::string& relative, const std::string& content,
               fs::perms mode = fs::perms(0644)) {
        fs::create_directories(fs::path(Path(relative)).parent_path());
        std::ofstream(Path(relative), std::ios::binary) << content;
        fs::permissions(Path(relative), mode);
    }

    // The port space as a file: byte n is port n.
    std::string PortSpace(std::uint8_t inputs_low, std::uint8_t inputs_high,
                          std::uint8_t count_high, std::uint8_t count_low) {
        // 0x315 bytes make 0x314, the highest port read, the last valid index. Ports not set below
        // read as 0xFF.
        std::string ports(0x315, '\xFF');
        ports[0x304] = static_cast<char>(inputs_low);
        ports[0x314] = static_cast<char>(inputs_high);
        ports[0x30D] = static_cast<char>(count_high);
        ports[0x30C] = static_cast<char>(count_low);
        return ports;
    }

    // Names the programs' folder and the Wine prefix, so neither comes from the environment. Tests
    // about PATH, WINEPREFIX or HOME call ReadSystemState themselves with std::nullopt in that
    // place.
    SystemState Read() const { return ReadSystemState({root_, Path("bin"), Path("wine")}); }

    std::string root_;
};

}  // namespace

TEST_F(FakedRoot, EverySystemFileIsReadBelowTheRoot) {
    const std::string ports = PortSpace(0x34, 0x12, 0xFC, 0x05);
    Write("dev/port", ports, fs::perms(0660));
    fs::create_directories(Path("sys/class/mem/port"));
    // The kernel marks the mode in force with brackets, so the expected result is Integrity
    // although all three names are in the file.
    Write("sys/kernel/security/lockdown", "none [integrity] confidentiality\n");
    // An efivars file holds four attribute bytes, then the value, here 1. The s suffix keeps the
    // zero bytes; a plain literal would end at the first of them.
    Write(SecureBootFile, "\x06\0\0\0\x01"s);
    Write("proc/cmdline", "BOOT_IMAGE=/vmlinuz root=/dev/sda1 lockdown=integrity quiet\n");
    Write("bin/brenval", "#!/bin/sh\n", fs::perms(0755));

    const SystemState state = Read();
    EXPECT_EQ(state.port_device_path, Path("dev/port"));
    EXPECT_TRUE(state.kernel_has_port_device);
    ASSERT_TRUE(state.port_device);
    EXPECT_EQ(state.port_device->mode, 0660u);
    EXPECT_EQ(state.port_device->owner, geteuid());
    EXPECT_EQ(state.probe.open_error, 0);
    ASSERT_TRUE(state.probe.registers);
    EXPECT_EQ(state.probe.registers->digital_inputs_low, 0x34);
    EXPECT_EQ(state.probe.registers->digital_inputs_high, 0x12);
    EXPECT_EQ(state.probe.registers->count_high, 0xFC);
    EXPECT_EQ(state.probe.registers->count_low, 0x05);
    EXPECT_EQ(state.lockdown, Lockdown::Integrity);
    EXPECT_EQ(state.lockdown_argument, "integrity");
    EXPECT_EQ(state.secure_boot, SecureBoot::On);
    EXPECT_EQ(state.program_directories, std::vector<std::string>{Path("bin")});
    ASSERT_EQ(state.programs.size(), 1u);
    EXPECT_EQ(state.programs[0].path, Path("bin/brenval"));
    EXPECT_EQ(state.programs[0].file.mode, 0755u);
    EXPECT_FALSE(state.programs[0].capability);
    EXPECT_FALSE(state.programs[0].capability_malformed);
    EXPECT_EQ(state.digital_output_port, BuiltDigitalOutputPort());

    // Reads the port file back after the probe: its bytes must be the ones put there at the start.
    std::ifstream after(Path("dev/port"), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(after), {}), ports) << "the probe wrote";
}

TEST_F(FakedRoot, AnEmptyRootHasNoPortDeviceNoLockdownAndNoUefi) {
    const SystemState state = Read();
    EXPECT_FALSE(state.kernel_has_port_device);
    EXPECT_FALSE(state.port_device);
    // open_error carries the errno of the failed opening; 0 means that the device opened.
    EXPECT_EQ(state.probe.open_error, ENOENT);
    EXPECT_FALSE(state.probe.registers);
    // A missing lockdown file gives Unknown, which is kept apart from a file that names a mode.
    EXPECT_EQ(state.lockdown, Lockdown::Unknown);
    EXPECT_EQ(state.lockdown_argument, "");
    EXPECT_EQ(state.secure_boot, SecureBoot::NotUefi);
    EXPECT_TRUE(state.programs.empty());
}

TEST_F(FakedRoot, AShortPortDeviceIsAReadWithoutByte) {
    // The file ends after offset 0x304, so the first register can be read and the one at 0x314
    // meets the end of the file. That is reported as ReadWithoutByte with the port that failed,
    // and the byte already read is not handed out: registers stays empty.
    Write("dev/port", std::string(0x305, '\0'), fs::perms(0660));
    const PortProbe probe = Read().probe;
    EXPECT_EQ(probe.open_error, 0);
    EXPECT_EQ(probe.read_error, ReadWithoutByte);
    EXPECT_EQ(probe.failed_port, 0x314);
    EXPECT_FALSE(probe.registers);
}

TEST_F(FakedRoot, SecureBootIsTakenFromWhatTheFirmwareDirectoryHolds) {
    struct Case {
        const char* name;
        std::function<void(FakedRoot&)> make;
        SecureBoot state;
    };
    const Case cases[] = {
        {"no UEFI", [](FakedRoot&) {}, SecureBoot::NotUefi},
        {"efivars not mounted",
         [](FakedRoot& t) { fs::create_directories(t.Path("sys/firmware/efi/efivars")); },
         SecureBoot::Unknown},
        {"firmware without the variable",
         [](FakedRoot& t) {
             // Another variable shows that efivars is mounted, so a missing SecureBoot variable
             // means Off. In the case before, the empty folder leaves the answer Unknown.
             t.Write("sys/firmware/efi/efivars/BootOrder-8be4df61-93ca-11d2-aa0d-00e098032b8c",
                     "\x07\0\0\0\0\0"s);
         },
         SecureBoot::Off},
        {"variable off", [](FakedRoot& t) { t.Write(SecureBootFile, "\x06\0\0\0\0"s); },
         SecureBoot::Off},
        {"variable on", [](FakedRoot& t) { t.Write(SecureBootFile, "\x06\0\0\0\x01"s); },
         SecureBoot::On},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one root, so what the previous case wrote has to go first; a leftover
        // variable would decide the next result.
        fs::remove_all(Path("sys"));
        c.make(*this);
        EXPECT_EQ(Read().secure_boot, c.state);
    }
}

TEST_F(FakedRoot, ProgramsAreLookedForAlongPathAndCountOnceEach) {
    Write("bin/brenval", "#!/bin/sh\n", fs::perms(0755));
    Write("bin/brenvalfile", "#!/bin/sh\n", fs::perms(0755));
    Write("bin/esao3-record", "#!/bin/sh\n", fs::perms(0755));
    fs::create_directory_symlink(Path("bin"), Path("again"));
    // Copied into a string before setenv, because the pointer from getenv may not survive the
    // change.
    const std::string saved = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    // Three entries, two spellings, one real folder. Programs are expected once, under the first
    // spelling, while the list of folders keeps each spelling once.
    setenv("PATH", (Path("again") + ":" + Path("bin") + ":" + Path("again")).c_str(), 1);
    const SystemState state = ReadSystemState({root_, std::nullopt, Path("wine")});
    // Restored before the assertions, since a failing ASSERT leaves the test at once and would let
    // the changed PATH reach later tests.
    setenv("PATH", saved.c_str(), 1);

    ASSERT_EQ(state.programs.size(), 3u);
    EXPECT_EQ(state.programs[0].path, Path("again/brenval"));
    EXPECT_EQ(state.programs[1].path, Path("again/brenvalfile"));
    EXPECT_EQ(state.programs[2].path, Path("again/esao3-record"));
    const auto& directories = state.program_directories;
    EXPECT_EQ(std::count(directories.begin(), directories.end(), Path("again")), 1);
    EXPECT_EQ(std::count(directories.begin(), directories.end(), Path("bin")), 1);
}

TEST_F(FakedRoot, AProgramIsReadWhereItsPathLeadsWithTheDirectoriesOfBothWays) {
    Write("opt/brenval", "#!/bin/sh\n", fs::perms(0755));
    fs::permissions(Path("opt"), fs::perms(0750));
    // root_ starts with a slash, so this makes nested folders such as
    // <root>/x;touch${IFS}/tmp/esao3-doctor-abc/P;#. Unquoted in a shell, the semicolon would end
    // the command and ${IFS} would part touch from its argument. The name has no colon, so PATH
    // takes it as one entry.
    const std::string hostile = Path("x;touch${IFS}") + root_ + "/P;#";
    fs::create_directories(hostile);
    fs::create_symlink(Path("opt/brenval"), hostile + "/brenval");
    const std::string saved = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    setenv("PATH", hostile.c_str(), 1);
    const SystemState state = ReadSystemState({root_, std::nullopt, Path("wine")});
    setenv("PATH", saved.c_str(), 1);

    ASSERT_EQ(state.programs.size(), 1u);
    const ProgramState& program = state.programs[0];
    EXPECT_EQ(program.path, hostile + "/brenval");
    // The expected path is canonical because the temporary folder may itself be reached through a
    // link.
    EXPECT_EQ(program.resolved_path, fs::canonical(Path("opt/brenval")).string());
    std::vector<std::string> directories;
    for (const DirectoryState& directory : program.directories)
        directories.push_back(directory.path);
    // Gives the position of a folder in the list and also checks that it is there exactly once,
    // even when both ways pass through it, as they do for "/".
    const auto at = [&](const std::string& path) {
        EXPECT_EQ(std::count(directories.begin(), directories.end(), path), 1) << path;
        return std::find(directories.begin(), directories.end(), path) - directories.begin();
    };
    const std::string opt = fs::canonical(Path("opt")).string();
    EXPECT_EQ(at("/"), 0);
    // Parents must come before the folders they hold, on the way to the real file as well as on
    // the way to the link.
    EXPECT_LT(at(fs::canonical(root_).string()), at(opt));
    EXPECT_LT(at(Path("x;touch${IFS}")), at(hostile));
    EXPECT_EQ(program.directories[at(opt)].status.mode, 0750u);

    // Whatever rights it lacks, where anyone may have put it no fix line names it.
    const Diagnosis diagnosis = Diagnose(state);
    EXPECT_TRUE(std::any_of(
        diagnosis.findings.begin(), diagnosis.findings.end(),
        [](const Finding& finding) { return finding.cause == Cause::ProgramNotVouchedFor; }));
    // The word touch stands in the path of the link's folder, so finding it in a step would mean
    // that the path got into a command.
    for (const Finding& finding : diagnosis.findings)
        for (const std::string& step : finding.fix)
            EXPECT_EQ(step.find("touch"), std::string::npos) << step;
}

TEST_F(FakedRoot, TheReleaseIsReadBelowTheRoot) {
    Write("usr/lib/os-release", "ID=debian\nVERSION_ID=\"11\"\nVERSION_CODENAME=bullseye\n");
    SystemState state = Read();
    EXPECT_EQ(state.running_release.version_id, "11");
    EXPECT_EQ(state.running_release.codename, "bullseye");
    // Comes from the build, not from the tree, so the faked release files must not change it.
    EXPECT_EQ(state.built_release.codename, BuiltDebianRelease().codename);

    // os-release(5): /etc's file comes first.
    Write("etc/os-release", "ID=debian\nVERSION_ID=\"13\"\nVERSION_CODENAME=trixie\n");
    // The file under usr/lib stays in place, so the second reading has both to choose from.
    state = Read();
    EXPECT_EQ(state.running_release.version_id, "13");
    EXPECT_EQ(state.running_release.codename, "trixie");
}

TEST_F(FakedRoot, HowEachProgramIsLinkedIsReadFromItsFile) {
    const std::string linked_in = LINKAGE_STATIC;
    // copy_file does not create missing folders, unlike Write.
    fs::create_directories(Path("bin"));
    fs::copy_file(LINKAGE_SHARED, Path("bin/brenval"));
    Write("bin/brenvalfile", "#!/bin/sh\n", fs::perms(0755));
    // LINKAGE_STATIC may be empty; the third program is then left out and two are expected instead
    // of three.
    if (!linked_in.empty()) fs::copy_file(linked_in, Path("bin/esao3-record"));

    const SystemState state = Read();
    ASSERT_EQ(state.programs.size(), linked_in.empty() ? 2u : 3u);
    ASSERT_TRUE(state.programs[0].linkage);
    const auto& needed = state.programs[0].linkage->needed;
    EXPECT_NE(std::find(needed.begin(), needed.end(), "libc.so.6"), needed.end());
    // A shell script has no linkage at all, whereas the statically linked program below has one
    // that names no interpreter and no libraries.
    EXPECT_FALSE(state.programs[1].linkage);
    if (linked_in.empty()) return;
    ASSERT_TRUE(state.programs[2].linkage);
    EXPECT_EQ(state.programs[2].linkage->interpreter, "");
    EXPECT_TRUE(state.programs[2].linkage->needed.empty());
}

TEST_F(FakedRoot, TheWinePrefixsCopiesOfBrenvalfileAreFoundInDriveCAlone) {
    Write("bin/brenvalfile", "#!/bin/sh\n", fs::perms(0755));
    Write("wine/drive_c/Program Files/Labo/brenvalfile", "#!/bin/sh\n", fs::perms(0755));
    // Must not be listed: in the prefix only copies named brenvalfile are looked for.
    Write("wine/drive_c/Program Files/Labo/brenval", "#!/bin/sh\n", fs::perms(0755));
    fs::create_directories(Path("wine/drive_c/users/eleve"));
    // A link to a file does count, and is listed under its own path although its target lies
    // outside drive_c.
    fs::create_symlink(Path("bin/brenvalfile"), Path("wine/drive_c/users/eleve/brenvalfile"));
    // Z: leads to the whole system, and a link to a folder out of the prefix.
    fs::create_directories(Path("wine/dosdevices"));
    fs::create_directory_symlink("/", Path("wine/dosdevices/z:"));
    // If this folder link were followed, the script in bin would turn up a third time, as
    // drive_c/bin/brenvalfile.
    fs::create_directory_symlink(Path("bin"), Path("wine/drive_c/bin"));
    // Lies beside drive_c and not in it, so it must not be found.
    Write("wine/brenvalfile", "#!/bin/sh\n", fs::perms(0755));

    const SystemState state = Read();
    EXPECT_EQ(state.wine_prefix, Path("wine"));
    std::vector<std::string> found;
    for (const ProgramState& copy : state.wine_copies) found.push_back(copy.path);
    // Sorted so that the comparison does not depend on the order in which the folders are walked.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{Path("wine/drive_c/Program Files/Labo/brenvalfile"),
                                               Path("wine/drive_c/users/eleve/brenvalfile")}));
    for (const ProgramState& copy : state.wine_copies) {
        EXPECT_FALSE(copy.capability);
        EXPECT_EQ(copy.file.mode, 0755u);
    }
}

TEST_F(FakedRoot, TheWinePrefixIsWinesOwn) {
    struct Case {
        const char* wine_prefix;  // nullptr: unset
        const char* home;
        std::string expected;
    };
    const std::string saved_prefix = std::getenv("WINEPREFIX") ? std::getenv("WINEPREFIX") : "";
    const std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    // Remembers whether the variable was set at all, since saved_prefix is empty both for an unset
    // variable and for an empty one.
    const bool had_prefix = std::getenv("WINEPREFIX") != nullptr;
    // An empty WINEPREFIX counts like an unset one: both lead to .wine in the home folder.
    for (const Case& c : {Case{"/srv/labo/wine", "/home/eleve", "/srv/labo/wine"},
                          Case{"", "/home/eleve", "/home/eleve/.wine"},
                          Case{nullptr, "/home/eleve", "/home/eleve/.wine"}}) {
        SCOPED_TRACE(c.expected);
        if (c.wine_prefix != nullptr)
            setenv("WINEPREFIX", c.wine_prefix, 1);
        else
            unsetenv("WINEPREFIX");
        setenv("HOME", c.home, 1);
        // The prefix taken from the environment is expected as it stands, without root_ in front.
        EXPECT_EQ(ReadSystemState({root_, Path("bin"), std::nullopt}).wine_prefix, c.expected);
    }
    // The loop uses EXPECT and not ASSERT, so a mismatch still reaches these lines and the
    // environment is put back.
    setenv("HOME", saved_home.c_str(), 1);
    if (had_prefix)
        setenv("WINEPREFIX", saved_prefix.c_str(), 1);
    else
        unsetenv("WINEPREFIX");
}
