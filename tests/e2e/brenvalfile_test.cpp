// brenvalfile on the virtual card, each run on a throwaway root of its own:
// the directories, links, mounts and users a client might meet are set up
// there as root, and the files are examined there after the run.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

#include "card_run.hpp"
#include "extra_users.hpp"

using card_run::Accesses;
using card_run::WithoutAddress;
using card_run::Wrapped;
using Strings = std::vector<std::string>;

namespace {

const std::string Title = "ESAO3 (et ESAO4 ?)\n";
const std::string User = "1000:1000";
// The virtual card's /dev/port is root:root 0660: a pupil in the device's
// group, as the udev rule makes every lab account, may open it.
const std::string Pupil = "1000:0";

std::string Report(const std::string& message) {
    return "Exception EInOutError dans le module brenvalfile dans XXXXXXXX.\n" + message + "\n";
}

std::string Directory(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Shell lines that copy the program to path, creating its directory.
std::string Install(const std::string& path) {
    return "mkdir -p " + Quoted(Directory(path)) + " && cp /build/brenvalfile " + Quoted(path) + "\n";
}

std::string Show(const std::string& path) {
    return "if [ -e " + Quoted(path) + " ]; then echo present; cat " + Quoted(path) +
           "; else echo absent; fi\n";
}

std::string Present(const std::string& content) { return "present\n" + content; }
const std::string Absent = "absent\n";

// Every result file on the throwaway root, each followed by what it holds.
const std::string EveryResultFile = "find / -xdev -name fdll32.txt -print -exec cat {} \\;\n";

struct Launch {
    Strings card;  // virtual card options
    std::string setup;
    Strings launcher;  // options of the throwaway root: user, directory, argv0...
    std::string program = "/opt/x/brenvalfile";
    Strings arguments;
    std::string check;
};

struct Observed {
    card_run::Outcome outcome;
    std::string check;  // what the observing and checking scripts printed
};

class CheckFile {
public:
    CheckFile() {
        char name[] = "/tmp/esao3-root-XXXXXX";
        if (mkdtemp(name) == nullptr) throw std::runtime_error("mkdtemp");
        directory_ = name;
    }
    ~CheckFile() {
        unlink(Path().c_str());
        rmdir(directory_.c_str());
    }
    std::string Path() const { return directory_ + "/check"; }
    std::string Content() const {
        std::ifstream file(Path(), std::ios::binary);
        std::ostringstream content;
        content << file.rdbuf();
        return content.str();
    }

private:
    std::string directory_;
};

Observed RunOnThrowawayRoot(const Launch& launch) {
    const CheckFile check_file;
    const std::string program = BRENVALFILE;
    Strings command = {THROWAWAY_ROOT, "--bind", Directory(program) + ":/build", "--check-output",
                       check_file.Path(), "--env", "LANG=en_US.UTF-8", "--env", "HOME=/home/u"};
    // LANG names one of the tests' own locales, which the root must show too.
    if (const char* locpath = std::getenv("LOCPATH"); locpath != nullptr && *locpath != '\0')
        command.insert(command.end(), {"--bind", std::string(locpath) + ":" + locpath});
    command.insert(command.end(), {"--setup", launch.setup, "--check", launch.check});
    command.insert(command.end(), launch.launcher.begin(), launch.launcher.end());
    command.insert(command.end(), {"--", launch.program});
    command.insert(command.end(), launch.arguments.begin(), launch.arguments.end());
    Observed observed;
    observed.outcome = card_run::Run(launch.card, command);
    observed.check = check_file.Content();
    return observed;
}

std::string Trace(const Launch& launch) {
    std::string text;
    for (const std::string& option : launch.launcher) text += option + " ";
    text += launch.program;
    for (const std::string& argument : launch.arguments) text += " " + argument;
    return text;
}

// A run that writes nothing on standard output, by what it reported, its
// status, its port accesses and what the check found on the root.
void ExpectQuietRun(const Observed& observed, const std::string& err, int status,
                    const Strings& log, const std::string& check) {
    EXPECT_EQ(observed.outcome.out, "");
    EXPECT_EQ(WithoutAddress(observed.outcome.err), err);
    EXPECT_EQ(observed.outcome.status, status);
    EXPECT_EQ(Accesses(observed.outcome), log);
    EXPECT_EQ(observed.check, check);
}

const Strings AnalogRead0 = {"write 0x0309 0x00", "read 0x030D 0xFE", "read 0x030C 0x00"};

TEST(Brenvalfile, ResultFileLiesInTheDirectoryOfTheProgramPath) {
    struct Row {
        std::string installed;  // where the program is copied to
        std::string extra_setup;
        std::string started;  // as the launcher starts it: a path, or a name found along PATH
        Strings launcher;
        std::string result_path;  // as find prints it
    };
    const std::string home_bin = "/home/u/bin/brenvalfile";
    const Row rows[] = {
        {"/home/u/work/brenvalfile", "", "./brenvalfile", {"--directory", "/home/u/work"},
         "/home/u/work/fdll32.txt"},
        {"/opt/x/brenvalfile", "mkdir -p /home/u/work", "/opt/x/brenvalfile",
         {"--directory", "/home/u/work"}, "/opt/x/fdll32.txt"},
        {"/opt/x/brenvalfile", "mkdir -p /home/u/work", "brenvalfile",
         {"--directory", "/home/u/work", "--env", "PATH=/opt/x:/usr/bin:/bin"}, "/home/u/work/fdll32.txt"},
        // The link is not resolved: the file lies beside the link.
        {"/opt/x/brenvalfile", "mkdir -p /opt/links && ln -s /opt/x/brenvalfile /opt/links/brenvalfile",
         "/opt/links/brenvalfile", {}, "/opt/links/fdll32.txt"},
        {home_bin, "mkdir -p /home/u/work", "../bin/brenvalfile", {"--directory", "/home/u/work"},
         "/home/u/bin/fdll32.txt"},
        {"/home/u/work/bin/brenvalfile", "", "bin//brenvalfile", {"--directory", "/home/u/work"},
         "/home/u/work/bin/fdll32.txt"},
        {"/opt/y/brenvalfile", "mkdir -p /opt/x", "/opt/./x/../y/brenvalfile", {}, "/opt/y/fdll32.txt"},
        {"/opt/...x/brenvalfile", "", "/opt/...x/brenvalfile", {}, "/opt/...x/fdll32.txt"},
        {home_bin, "", home_bin, {"--argv0", "~/bin/brenvalfile"}, "/home/u/bin/fdll32.txt"},
        // A user's home comes from the user database, not from $HOME.
        {"/root/bin/brenvalfile", "", "/root/bin/brenvalfile", {"--argv0", "~root/bin/brenvalfile"},
         "/root/bin/fdll32.txt"},
        // Only the first word of the expansion is expanded; the rest is kept as it stands.
        {"/home/u/my bin/brenvalfile", "", "/home/u/my bin/brenvalfile", {"--argv0", "~/my bin/brenvalfile"},
         "/home/u/my bin/fdll32.txt"},
        {"/brenvalfile", "mkdir -p /a/b", "../../../../brenvalfile", {"--directory", "/a/b"}, "/fdll32.txt"},
        {"/brenvalfile", "", "/brenvalfile", {"--directory", "/tmp"}, "/fdll32.txt"},
        {"/opt/x/brenvalfile", "", "brenvalfile", {"--env", "PATH=/opt/x:/usr/bin:/bin"}, "/fdll32.txt"},
        {"/opt/x/brenvalfile", "mkdir -p /home/u", "/opt/x/brenvalfile",
         {"--argv0", "", "--directory", "/home/u"}, "/fdll32.txt"},
        // The current directory as the system reports it, links resolved, not
        // $PWD: folded after /opt/here, the ".." would lead to the root.
        {"/opt/x/brenvalfile", "mkdir /opt/x/work && ln -s /opt/x/work /opt/here", "../brenvalfile",
         {"--directory", "/opt/here", "--env", "PWD=/opt/here"}, "/opt/x/fdll32.txt"},
    };
    for (const Row& row : rows) {
        Launch launch;
        launch.setup = Install(row.installed) + row.extra_setup;
        launch.launcher = row.launcher;
        launch.program = row.started;
        launch.arguments = {"titre"};
        launch.check = EveryResultFile;
        SCOPED_TRACE(Trace(launch));
        const Observed observed = RunOnThrowawayRoot(launch);
        EXPECT_EQ(observed.outcome.out, "");
        EXPECT_EQ(observed.outcome.err, "");
        EXPECT_EQ(observed.outcome.status, 0);
        EXPECT_EQ(observed.check, row.result_path + "\n" + Title);
    }
}

TEST(Brenvalfile, EmptyArgumentVectorGivesTheRootDirectory) {
    Launch launch;
    launch.setup = Install("/opt/x/brenvalfile") + "mkdir -p /home/u";
    launch.launcher = {"--no-arguments", "--directory", "/home/u"};
    launch.check = EveryResultFile;
    const Observed observed = RunOnThrowawayRoot(launch);
    EXPECT_EQ(observed.outcome.err, "");
    EXPECT_EQ(observed.outcome.status, 0);
    // Linux since 5.18 gives such a program one empty argument: the program
    // path is empty either way. There is no command name, so the file is
    // only created.
    EXPECT_EQ(observed.check, "/fdll32.txt\n");
}

TEST(Brenvalfile, WhatTheFileHoldsAfterEachKindOfRun) {
    const std::string not_a_number = "' n'est pas une valeur en virgule flottante correcte.";
    const std::string earlier = "earlier result\n";
    const std::string result_file = "/opt/x/fdll32.txt";
    const std::string read_only = "mount --bind /opt/x /opt/x && mount -o remount,bind,ro /opt/x\n";
    struct Row {
        std::optional<std::string> before;
        std::string extra_setup;
        Strings card;
        Strings arguments;
        std::string err;
        int status;
        Strings log;
        std::string after;
    };
    const Row rows[] = {
        {earlier, "", {}, {"ea", "abc"},
         "Exception EConvertError dans le module brenvalfile dans XXXXXXXX.\n'abc" + not_a_number + "\n", 1, {},
         Present(earlier)},
        {earlier, "", {}, {"sa", "0", "1x"},
         "Exception EConvertError dans le module brenvalfile dans XXXXXXXX.\n'1x" + not_a_number + "\n", 1, {},
         Present(earlier)},
        {std::nullopt, "", {}, {"titre", "abc"},
         "Exception EConvertError dans le module brenvalfile dans XXXXXXXX.\n'abc" + not_a_number + "\n", 1, {},
         Absent},
        {earlier, read_only, {}, {"sa", "0", "100"}, Report("Erreur E/S 30."), 1, {}, Present(earlier)},
        // The number converts; only the operation cannot take it, after the file is emptied.
        {earlier, "", {}, {"ea", "1e300"},
         "Exception EInvalidOp dans le module brenvalfile dans XXXXXXXX.\n"
         "Op\xC3\xA9ration en virgule flottante incorrecte.\n",
         1, {}, Present("")},
        {earlier, "", {}, {"EA", "3"}, "", 0, {}, Present("")},
        {std::nullopt, "", {}, {}, "", 0, {}, Present("")},
        {earlier, "", {"--fault", "open:2"}, {"ea", "0"}, Report("Fichier introuvable."), 1,
         {"open O_RDWR error 2"}, Present("")},
        // The last read of the conversion fails: nothing reached the file before it.
        {earlier, "", {"--fault", "read@0x30C:5", "--analog", "0=512"}, {"ea", "0"},
         Report("Acc\xC3\xA8s au fichier refus\xC3\xA9."), 1,
         {"open O_RDWR", "write 0x0309 0x00", "close", "open O_RDWR", "read 0x030D 0xFE", "close",
          "open O_RDWR", "read 0x030C error 5", "close"},
         Present("")},
        {std::string(80, 'x') + "\n", "", {}, {"titre"}, "", 0, {}, Present(Title)},
        {earlier, "", {}, {"sa", "0", "100"}, "", 0, Wrapped({"write 0x0310 0x64"}), Present("100\n")},
        {std::nullopt, "", {"--analog", "0=512"}, {"ea", "0"}, "", 0, Wrapped(AnalogRead0), Present("512\n")},
    };
    for (const Row& row : rows) {
        Launch launch;
        launch.card = row.card;
        launch.setup = Install("/opt/x/brenvalfile");
        if (row.before) launch.setup += "printf %s " + Quoted(*row.before) + " > " + result_file + "\n";
        launch.setup += row.extra_setup;
        launch.arguments = row.arguments;
        launch.check = Show(result_file);
        SCOPED_TRACE(Trace(launch));
        const Observed observed = RunOnThrowawayRoot(launch);
        ExpectQuietRun(observed, row.err, row.status, row.log, row.after);
    }
}

TEST(Brenvalfile, FileIsEmptyWhileTheConversionPauses) {
    Launch launch;
    launch.card = {"--analog", "0=512"};
    launch.setup = Install("/opt/x/brenvalfile") + "echo earlier > /opt/x/fdll32.txt\n";
    // The second open of the port device is the read that ends the pause.
    launch.launcher = {"--at-open", "2:/dev/port", "--observe", Show("/opt/x/fdll32.txt")};
    launch.arguments = {"ea", "0"};
    launch.check = Show("/opt/x/fdll32.txt");
    const Observed observed = RunOnThrowawayRoot(launch);
    EXPECT_EQ(observed.outcome.err, "");
    EXPECT_EQ(observed.outcome.status, 0);
    // The observer's own opens of the port device show in the card's log
    // too, with their closes at no fixed place: only the transfers are
    // the program's alone.
    Strings transfers;
    for (const std::string& access : Accesses(observed.outcome))
        if (access.starts_with("read ") || access.starts_with("write ")) transfers.push_back(access);
    EXPECT_EQ(transfers, AnalogRead0);
    EXPECT_EQ(observed.check, Present("") + Present("512\n"));
}

TEST(Brenvalfile, NewFileTakesTheMaskExistingFileKeepsModeAndOwner) {
    const std::string result_file = "/opt/x/fdll32.txt";
    struct Row {
        std::string existing;  // shell lines that prepare an existing file
        std::string umask;
        std::string after;  // mode, owner and content
    };
    const std::string existing = "echo earlier > " + result_file + " && chmod 640 " + result_file +
                                 " && chown " + User + " " + result_file;
    const Row rows[] = {
        {"", "022", "644 0:0\n" + Title},
        {"", "077", "600 0:0\n" + Title},
        {"", "000", "666 0:0\n" + Title},
        {existing, "077", "640 1000:1000\n" + Title},
        {existing, "000", "640 1000:1000\n" + Title},
    };
    for (const Row& row : rows) {
        Launch launch;
        launch.setup = Install("/opt/x/brenvalfile") + row.existing;
        launch.launcher = {"--umask", row.umask};
        launch.arguments = {"titre"};
        launch.check = "stat -c '%a %u:%g' " + result_file + " && cat " + result_file;
        SCOPED_TRACE(Trace(launch) + " " + row.existing);
        const Observed observed = RunOnThrowawayRoot(launch);
        EXPECT_EQ(observed.outcome.err, "");
        EXPECT_EQ(observed.check, row.after);
    }
}

TEST(Brenvalfile, LinkNamedLikeTheResultFileIsFollowed) {
    struct Row {
        std::string target_setup;
        std::string after;  // the link, then the target's state
    };
    const std::string link = "ln -s /opt/target/result /opt/x/fdll32.txt\n";
    const Row rows[] = {
        {"mkdir -p /opt/target && echo an-earlier-and-longer-line > /opt/target/result\n",
         "/opt/target/result\n" + Present(Title)},
        {"mkdir -p /opt/target\n", "/opt/target/result\n" + Present(Title)},
    };
    for (const Row& row : rows) {
        Launch launch;
        launch.setup = Install("/opt/x/brenvalfile") + row.target_setup + link;
        launch.arguments = {"titre"};
        launch.check = "readlink /opt/x/fdll32.txt\n" + Show("/opt/target/result");
        SCOPED_TRACE(row.target_setup);
        const Observed observed = RunOnThrowawayRoot(launch);
        EXPECT_EQ(observed.outcome.err, "");
        EXPECT_EQ(observed.outcome.status, 0);
        EXPECT_EQ(observed.check, row.after);
    }
}

TEST(Brenvalfile, RefusedResultFileIsReportedWithTheSystemsNumber) {
    struct Row {
        std::string setup;
        Strings launcher;
        std::string message;
        Strings log;
        std::string check;
        std::string after;
    };
    const std::string install = Install("/opt/x/brenvalfile");
    const std::string nowhere = "";  // no result file anywhere on the root
    const Row rows[] = {
        {install, {"--argv0", "/opt/missing/brenvalfile"}, "Fichier introuvable.", {}, EveryResultFile, nowhere},
        // A user that no database knows: the path stays as it was given, a folder that is not there.
        {install, {"--argv0", "~nosuchuser/brenvalfile"}, "Fichier introuvable.", {}, EveryResultFile, nowhere},
        // A refused open comes before the command: the output is not set.
        {install, {"--user", User}, "Erreur E/S 13.", {}, EveryResultFile, nowhere},
        {install + "echo earlier > /opt/x/fdll32.txt\n", {"--user", User}, "Erreur E/S 13.", {},
         Show("/opt/x/fdll32.txt"), Present("earlier\n")},
        {install, {"--argv0", "/opt/x/brenvalfile/brenvalfile"}, "Erreur E/S 20.", {}, EveryResultFile, nowhere},
        {install + "mkdir /opt/x/fdll32.txt\n", {}, "Erreur E/S 21.", {}, "ls -A /opt/x/fdll32.txt", ""},
        // No inode left for a new file.
        {install + "mkdir /opt/full && mount -t tmpfs -o nr_inodes=1 full /opt/full\n",
         {"--argv0", "/opt/full/brenvalfile"}, "Erreur E/S 28.", {}, "ls -A /opt/full", ""},
        {install + "mkdir /opt/ro && mount -t tmpfs -o ro ro /opt/ro\n", {"--argv0", "/opt/ro/brenvalfile"},
         "Erreur E/S 30.", {}, "ls -A /opt/ro", ""},
        // A name longer than any file system takes, however much of the path is kept.
        {install, {"--argv0", "/" + std::string(300, 'n') + "/brenvalfile"}, "Erreur E/S 36.", {},
         EveryResultFile, nowhere},
        // Room for the file but not for its line: the operation has been performed.
        {install + "mkdir /opt/full && mount -t tmpfs -o size=4k full /opt/full && "
                   "{ cat /dev/zero > /opt/full/filler 2>/dev/null || true; }\n",
         {"--argv0", "/opt/full/brenvalfile"}, "Erreur E/S 28.", Wrapped({"write 0x0310 0x64"}),
         Show("/opt/full/fdll32.txt"), Present("")},
    };
    for (const Row& row : rows) {
        Launch launch;
        launch.setup = row.setup;
        launch.launcher = row.launcher;
        launch.arguments = {"sa", "0", "100"};
        launch.check = row.check;
        SCOPED_TRACE(Trace(launch) + " after: " + row.setup);
        const Observed observed = RunOnThrowawayRoot(launch);
        ExpectQuietRun(observed, Report(row.message), 1, row.log, row.after);
    }
}

// A relative program path needs the current directory; when the system
// cannot give it, nothing is formed from it, no file is made and no port touched.
TEST(Brenvalfile, UnknownCurrentDirectoryFailsBeforeAnything) {
    const std::string descend_deep =  // far beyond the 4096 bytes a path may have
        "name=$(printf 'd%.0s' $(seq 250)); for i in $(seq 20); do mkdir $name && cd $name || exit 9; done; ";
    struct Row {
        std::string shell;  // leaves the current directory in a state, then starts the program
        std::string message;
    };
    const Row rows[] = {
        {"mkdir /opt/gone && cd /opt/gone && rmdir /opt/gone && ", "Fichier introuvable."},
        {"cd /opt && " + descend_deep, "Erreur E/S 34."},
    };
    for (const Row& row : rows) {
        Launch launch;
        launch.setup = Install("/opt/x/brenvalfile");
        launch.program = "/bin/bash";
        launch.arguments = {"-c", row.shell + "exec -a brenvalfile /opt/x/brenvalfile sa 0 100"};
        launch.check = EveryResultFile;
        SCOPED_TRACE(row.shell);
        const Observed observed = RunOnThrowawayRoot(launch);
        ExpectQuietRun(observed, Report(row.message), 1, {}, "");
    }
}

// A program path whose expansion would nest 2000 levels deep, run with the
// smallest stack a client may give it: the path is kept as it stands, as
// any relative one, instead of exhausting the stack in the expansion.
TEST(Brenvalfile, DeeplyNestedProgramPathUnderASmallStackIsKept) {
    std::string opened, closed;
    for (int level = 0; level < 2000; ++level) {
        opened += "${a:-";
        closed += "}";
    }
    Launch launch;
    launch.setup = Install("/opt/x/brenvalfile") + "mkdir -p '/home/u/~'\n";
    launch.launcher = {"--directory", "/home/u"};
    launch.program = "/bin/bash";
    // The ".." leaves the nested name, far too long for a directory.
    launch.arguments = {"-c", "ulimit -s 64 && exec -a \"$0\" /opt/x/brenvalfile titre",
                        "~/" + opened + "d" + closed + "/../brenvalfile"};
    launch.check = EveryResultFile;
    const Observed observed = RunOnThrowawayRoot(launch);
    ExpectQuietRun(observed, "", 0, {}, "/home/u/~/fdll32.txt\n" + Title);
}

// The ways a copy is given raised rights, each as shell lines for the copy
// at path, and the user that runs it: a pupil in the device's group, or for
// the setgid copy, whose group is the device's, a user outside it.
struct RaisedRights {
    const char* name;
    std::string (*give)(const std::string& path);
    std::string user;
};
const RaisedRights EveryRaisedRights[] = {
    {"file capability", [](const std::string& path) { return "/usr/sbin/setcap cap_sys_rawio+ep " + path + "\n"; },
     Pupil},
    {"setuid root", [](const std::string& path) { return "chown 0:0 " + path + " && chmod 4755 " + path + "\n"; },
     Pupil},
    {"setgid", [](const std::string& path) { return "chgrp 0 " + path + " && chmod 2755 " + path + "\n"; }, User},
};

// The program in /home/u/bin, all of /home/u the user's, with raised rights.
std::string HomeBinCopy(const RaisedRights& rights) {
    return Install("/home/u/bin/brenvalfile") + "chown -R 1000 /home/u\n" + rights.give("/home/u/bin/brenvalfile");
}

// A run that gets raised rights (secure mode) takes no LOCPATH: one of the
// tests' locales is copied to where the system keeps its own, and only
// there, so that no other process opens its files (a mark of the open watch
// is on the file itself, wherever it is opened from).
std::string SystemLocale(const std::string& locale) {
    return "mkdir -p /opt/locale && cp -r \"$LOCPATH/" + locale + "\" /opt/locale/ && "
           "mount --bind /opt/locale /usr/lib/locale\n";
}

// The rights of the process that opened the observed file, and whether it
// is a child of the run: the run itself loads no collation, which only a
// pattern's matches need, so the open of LC_COLLATE is the expanding child's.
const std::string ExpanderRights =
    "grep -E '^(Uid|Gid|CapPrm|CapEff):' /proc/$OPENER_PID/status\n"
    "parent=$(sed -n 's/^PPid:[[:space:]]*//p' /proc/$OPENER_PID/status)\n"
    "[ \"$(cat /proc/$parent/comm)\" = brenvalfile ] && echo 'a child of the run'\n";

std::string NoRightsOf(const std::string& user) {
    const std::string uid = user.substr(0, user.find(':')), gid = user.substr(user.find(':') + 1);
    return "Uid:\t" + uid + "\t" + uid + "\t" + uid + "\t" + uid + "\n" + "Gid:\t" + gid + "\t" + gid + "\t" +
           gid + "\t" + gid + "\n" + "CapPrm:\t0000000000000000\nCapEff:\t0000000000000000\n" +
           "a child of the run\n";
}

// The C library's pattern matching and character sets work in the locale's
// multibyte set: under each, for each kind of expansion, the run must not
// die and must find its file, and the process that expands holds no right
// at all, however the copy was given them: no capability, even permitted,
// and none of the ids or the group it was installed with.
TEST(Brenvalfile, ProgramPathIsExpandedWithoutAnyRightInEveryLocale) {
    const char* locales[] = {"en_US.UTF-8", "fr_FR.ISO-8859-1", "ja_JP.EUC-JP"};
    struct Path {
        std::string argv0;
        Strings environment;
    };
    const Path paths[] = {
        {"~/*/brenvalfile", {}},
        {"~/${folder#*}/brenvalfile", {"--env", "folder=bin"}},
        {"~/bin/brenvalfile", {}},
    };
    for (const RaisedRights& rights : EveryRaisedRights) {
        for (const char* locale : locales) {
            for (const Path& path : paths) {
#ifdef ESAO3_PROGRAMS_LEAK_CHECKED
                // LeakSanitizer traces the run it checks, which the saved group of a
                // setgid run forbids to the run's own user, as it should.
                if (rights.user == User) continue;
#endif
                Launch launch;
                launch.setup = HomeBinCopy(rights) + SystemLocale(locale);
                const std::string collation = std::string("1:/usr/lib/locale/") + locale + "/LC_COLLATE";
                launch.launcher = {"--user", rights.user, "--argv0", path.argv0, "--env",
                                   std::string("LANG=") + locale, "--at-open", collation, "--observe",
                                   ExpanderRights};
                launch.launcher.insert(launch.launcher.end(), path.environment.begin(), path.environment.end());
                launch.program = "/home/u/bin/brenvalfile";
                launch.arguments = {"titre"};
                launch.check = EveryResultFile;
                SCOPED_TRACE(std::string(rights.name) + ", " + locale + ": " + path.argv0);
                const Observed observed = RunOnThrowawayRoot(launch);
                ExpectQuietRun(observed, "", 0, {},
                               NoRightsOf(rights.user) + "/home/u/bin/fdll32.txt\n" + Title);
            }
        }
    }
}

// Root starts no run with raised rights: it holds its capabilities itself,
// and a copy's file capability gives it nothing more. The child that expands
// its path holds none of them all the same, permitted or in effect; the run
// it is a child of holds every one.
TEST(Brenvalfile, ProgramPathOfARootCallerIsExpandedWithoutAnyCapability) {
    const std::string run_holds_every_capability =
        "awk '$1 == \"CapEff:\" { effective = $2 } $1 == \"CapBnd:\" { bounding = $2 }\n"
        "     END { if (effective == bounding && effective !~ /^0*$/) print \"the run holds every capability\" }' "
        "/proc/$parent/status\n";
    struct Row {
        const char* what;
        std::string rights;  // given to the copy in /home/u/bin
    };
    const Row rows[] = {
        {"plain copy", ""},
        {"file capability", EveryRaisedRights[0].give("/home/u/bin/brenvalfile")},
    };
    for (const Row& row : rows) {
        Launch launch;
        launch.setup = Install("/home/u/bin/brenvalfile") + row.rights + SystemLocale("en_US.UTF-8");
        // Root's run is not in secure mode and would take the tests' locales from LOCPATH.
        launch.launcher = {"--argv0", "~/*/brenvalfile", "--env", "LOCPATH=", "--at-open",
                           "1:/usr/lib/locale/en_US.UTF-8/LC_COLLATE", "--observe",
                           ExpanderRights + run_holds_every_capability};
        launch.program = "/home/u/bin/brenvalfile";
        launch.arguments = {"titre"};
        launch.check = EveryResultFile;
        SCOPED_TRACE(row.what);
        const Observed observed = RunOnThrowawayRoot(launch);
        ExpectQuietRun(observed, "", 0, {},
                       NoRightsOf("0:0") + "the run holds every capability\n/home/u/bin/fdll32.txt\n" + Title);
    }
}

// Whatever a caller leaves the run to start with, the child expands the path
// and the file lies where the path names it.
TEST(Brenvalfile, ProgramPathIsExpandedUnderWhatTheCallerLeaves) {
    std::string nested;
    for (int level = 0; level < 16; ++level) nested += "${unset:-";
    nested += "bin" + std::string(16, '}');
    struct Row {
        std::string shell;  // before the program is started
        std::string argv0;
    };
    const Row rows[] = {
        {"ulimit -s 64", "~/*/brenvalfile"},
        {"ulimit -s 64", "~/" + nested + "/brenvalfile"},
        {"exec 0<&- 1>&- 2>&-", "~/*/brenvalfile"},
        {"trap '' CHLD", "~/*/brenvalfile"},
    };
    const RaisedRights& capability = EveryRaisedRights[0];
    for (const Row& row : rows) {
        Launch launch;
        launch.setup = HomeBinCopy(capability);
        launch.launcher = {"--user", capability.user};
        launch.program = "/bin/bash";
        launch.arguments = {"-c", row.shell + " && exec -a \"$0\" /home/u/bin/brenvalfile titre", row.argv0};
        launch.check = EveryResultFile;
        SCOPED_TRACE(row.shell + "; " + row.argv0);
        const Observed observed = RunOnThrowawayRoot(launch);
        ExpectQuietRun(observed, "", 0, {}, "/home/u/bin/fdll32.txt\n" + Title);
    }
}

// A child that is killed while it expands, or that cannot be started at all,
// leaves the path as it stands, as a failed expansion does: relative, here
// to a folder named ~.
TEST(Brenvalfile, ExpansionWhoseChildDiesOrCannotStartKeepsThePath) {
    struct Row {
        const char* what;
        std::string shell;  // before the program is started; none: started at once
        Strings launcher;
    };
    const Row rows[] = {
        {"killed", "", {"--at-open", "1:/usr/lib/locale/en_US.UTF-8/LC_COLLATE", "--observe", "kill -KILL $OPENER_PID"}},
        {"no process left to the user", "ulimit -u 0", {}},
    };
    for (const Row& row : rows) {
#ifdef ESAO3_PROGRAMS_LEAK_CHECKED
        // LeakSanitizer checks a run from a thread of its own, which the limit forbids too.
        if (!row.shell.empty()) continue;
#endif
        Launch launch;
        launch.setup = HomeBinCopy(EveryRaisedRights[0]) + SystemLocale("en_US.UTF-8") +
                       "mkdir -p '/home/u/~/*' && chown 1000 '/home/u/~/*'\n";
        launch.launcher = {"--user", User, "--directory", "/home/u"};
        launch.launcher.insert(launch.launcher.end(), row.launcher.begin(), row.launcher.end());
        if (row.shell.empty()) {
            launch.launcher.insert(launch.launcher.end(), {"--argv0", "~/*/brenvalfile"});
            launch.program = "/home/u/bin/brenvalfile";
            launch.arguments = {"titre"};
        } else {
            launch.program = "/bin/bash";
            launch.arguments = {"-c", row.shell + " && exec -a '~/*/brenvalfile' /home/u/bin/brenvalfile titre"};
        }
        launch.check = EveryResultFile;
        SCOPED_TRACE(row.what);
        const Observed observed = RunOnThrowawayRoot(launch);
        ExpectQuietRun(observed, "", 0, {}, "/home/u/~/*/fdll32.txt\n" + Title);
    }
}

// ~account names the home of an account that /etc/passwd lacks, as any
// service that nsswitch.conf names may give it.
TEST(Brenvalfile, AccountOfAnotherUserDatabaseServiceGivesItsHome) {
    if (!extra_users::ServiceInstalled()) GTEST_SKIP() << "no libnss-extrausers for this build's architecture";
    const std::string copy = Install("/home/eleve/bin/brenvalfile") + "chown -R 1500:1500 /home/eleve\n";
    struct Row {
        const char* what;
        std::string rights;
        std::string user;
    };
    const Row rows[] = {
        {"plain copy", "", "1500:1500"},
        {"file capability", EveryRaisedRights[0].give("/home/eleve/bin/brenvalfile"), "1500:0"},
    };
    for (const Row& row : rows) {
        Launch launch;
        launch.setup = extra_users::Setup + copy + row.rights;
        launch.launcher = {"--user", row.user, "--argv0", "~eleve/bin/brenvalfile"};
        launch.program = "/home/eleve/bin/brenvalfile";
        launch.arguments = {"titre"};
        launch.check = EveryResultFile;
        SCOPED_TRACE(row.what);
        const Observed observed = RunOnThrowawayRoot(launch);
        ExpectQuietRun(observed, "", 0, {}, "/home/eleve/bin/fdll32.txt\n" + Title);
    }
}

// Installed setuid root for /dev/port, the program must still not let its
// caller reach, through argv[0] or a planted link, a file the caller could
// not write himself; and the files it makes are the caller's.
TEST(Brenvalfile, SetuidCopyOpensTheResultFileWithTheCallersRights) {
    const std::string setuid_copy = Install("/opt/x/brenvalfile") +
                                    "chown 0:0 /opt/x/brenvalfile && chmod 4755 /opt/x/brenvalfile\n"
                                    "mkdir -p /home/u && chown " + User + " /home/u\n";
    const std::string planted_link =
        "mkdir -p /opt/secret && echo root-owned > /opt/secret/file && chmod 644 /opt/secret/file && "
        "ln -s /opt/secret/file /home/u/fdll32.txt && chown -h " + User + " /home/u/fdll32.txt\n";
    struct Row {
        std::string setup;
        Strings launcher;
        Strings card;
        Strings arguments;
        std::string err;
        int status;
        Strings log;
        std::string check;
        std::string after;
    };
    const Row rows[] = {
        {setuid_copy + planted_link, {"--user", User, "--argv0", "/home/u/brenvalfile"}, {}, {"sa", "0", "100"},
         Report("Erreur E/S 13."), 1, {}, Show("/opt/secret/file"), Present("root-owned\n")},
        {setuid_copy + "mkdir -p /root && chmod 700 /root\n", {"--user", User, "--argv0", "/root/brenvalfile"},
         {}, {"sa", "0", "100"}, Report("Erreur E/S 13."), 1, {}, "ls -A /root", ""},
        {setuid_copy, {"--user", Pupil, "--argv0", "/home/u/brenvalfile", "--umask", "022"},
         {"--analog", "0=512"}, {"ea", "0"}, "", 0, Wrapped(AnalogRead0),
         "stat -c '%a %u:%g' /home/u/fdll32.txt && cat /home/u/fdll32.txt", "644 1000:0\n512\n"},
        // Root itself may write there: the link is followed like any other.
        {setuid_copy + planted_link, {"--argv0", "/home/u/brenvalfile"}, {}, {"sa", "0", "100"}, "", 0,
         Wrapped({"write 0x0310 0x64"}), Show("/opt/secret/file"), Present("100\n")},
    };
    for (const Row& row : rows) {
        Launch launch;
        launch.card = row.card;
        launch.setup = row.setup;
        launch.launcher = row.launcher;
        launch.arguments = row.arguments;
        launch.check = row.check;
        SCOPED_TRACE(Trace(launch));
        const Observed observed = RunOnThrowawayRoot(launch);
        ExpectQuietRun(observed, row.err, row.status, row.log, row.after);
    }
}

// However the copy is given raised rights, they are in effect only while
// /dev/port is opened: while the result file is opened, before any port is
// touched, and while the card is read through a descriptor already opened,
// the run holds the caller's ids and no capability in effect, and root is
// gone for good. Of root's rights a setuid run keeps CAP_SYS_RAWIO and its
// file permission, CAP_DAC_OVERRIDE; a file capability gives CAP_SYS_RAWIO
// alone, whatever else the file grants.
TEST(Brenvalfile, RaisedRightsAreInEffectOnlyWhileThePortDeviceIsOpened) {
    const std::string copy = "mkdir -p /home/u && cp /build/brenvalfile /home/u/ && "
                             "touch /home/u/fdll32.txt && chown -R 1000 /home/u && ";
    const auto rights_of = [](const std::string& process) {
        return "grep -E '^(Uid|Gid|CapPrm|CapEff):' /proc/" + process + "/status\n";
    };
    const auto at_open = [&](const std::string& open) {
        return Strings{"--at-open", open, "--observe", rights_of("$OPENER_PID")};
    };
    // The card's first read, 0x30D, after its open: the rights are lowered again.
    const Strings at_first_read = {"--at-read", "1:/dev/port", "--observe", rights_of("$READER_PID")};
    const std::string pupil = "Uid:\t1000\t1000\t1000\t1000\n";
    const std::string pupils_group = "Gid:\t0\t0\t0\t0\n";
    const std::string rawio_kept = "CapPrm:\t0000000000020000\nCapEff:\t0000000000000000\n";
    const std::string rawio_in_effect = "CapPrm:\t0000000000020000\nCapEff:\t0000000000020000\n";
    const std::string root_kept = "CapPrm:\t0000000000020002\nCapEff:\t0000000000000000\n";
    const std::string root_in_effect = "CapPrm:\t0000000000020002\nCapEff:\t0000000000020002\n";
    const std::string no_capability = "CapPrm:\t0000000000000000\nCapEff:\t0000000000000000\n";
    struct Row {
        std::string rights;  // how the copy is given them
        Strings when;        // the open or read during which the rights are shown
        std::string seen;
    };
    const std::string setuid_root = "chown 0:0 /home/u/brenvalfile && chmod 4755 /home/u/brenvalfile\n";
    const std::string capability = "/usr/sbin/setcap cap_sys_rawio+ep /home/u/brenvalfile\n";
    const std::string capability_with_file_permission =
        "/usr/sbin/setcap cap_sys_rawio,cap_dac_override+ep /home/u/brenvalfile\n";
    // Set to the device's group, for a pupil outside it.
    const std::string setgid = "chgrp 0 /home/u/brenvalfile && chmod 2755 /home/u/brenvalfile\n";
    const std::string setgid_lowered = pupil + "Gid:\t1000\t1000\t0\t1000\n" + no_capability;
    const Row rows[] = {
        {setuid_root, at_open("1:/home/u/fdll32.txt"), pupil + pupils_group + root_kept},
        {setuid_root, at_open("1:/dev/port"), pupil + pupils_group + root_in_effect},
        {setuid_root, at_first_read, pupil + pupils_group + root_kept},
        {capability, at_open("1:/home/u/fdll32.txt"), pupil + pupils_group + rawio_kept},
        {capability, at_open("3:/dev/port"), pupil + pupils_group + rawio_in_effect},
        {capability, at_first_read, pupil + pupils_group + rawio_kept},
        {capability_with_file_permission, at_open("1:/home/u/fdll32.txt"), pupil + pupils_group + rawio_kept},
        {capability_with_file_permission, at_open("2:/dev/port"), pupil + pupils_group + rawio_in_effect},
        {capability_with_file_permission, at_first_read, pupil + pupils_group + rawio_kept},
        {setgid, at_open("1:/home/u/fdll32.txt"), setgid_lowered},
        {setgid, at_open("2:/dev/port"), pupil + "Gid:\t1000\t0\t0\t0\n" + no_capability},
        {setgid, at_first_read, setgid_lowered},
    };
    for (const Row& row : rows) {
#ifdef ESAO3_PROGRAMS_LEAK_CHECKED
        // LeakSanitizer traces the run it checks, which the saved group of a
        // setgid run forbids to the run's own user, as it should.
        if (row.rights == setgid) continue;
#endif
        Launch launch;
        launch.card = {"--analog", "0=512"};
        launch.setup = copy + row.rights;
        launch.launcher = {"--user", row.rights == setgid ? User : Pupil};
        launch.launcher.insert(launch.launcher.end(), row.when.begin(), row.when.end());
        launch.program = "/home/u/brenvalfile";
        launch.arguments = {"ea", "0"};
        SCOPED_TRACE(row.rights + " " + row.when[0] + " " + row.when[1]);
        const Observed observed = RunOnThrowawayRoot(launch);
        EXPECT_EQ(observed.outcome.err, "");
        EXPECT_EQ(observed.outcome.status, 0);
        EXPECT_EQ(observed.check, row.seen);
    }
}

// A folder of the class that its members may write: a pupil may plant there,
// under the result file's name, a link to a classmate's file or a FIFO that
// would hold the run or take its line. Only entries made by the caller or by
// the folder's owner are used; anything else ends the run with 13 before any
// port is touched and is left as it was. Regular files are used as always.
TEST(Brenvalfile, EntriesPlantedInASharedFolderByOthersAreRefused) {
    const std::string folder = "/opt/class";
    const std::string entry = folder + "/fdll32.txt";
    // The folder belongs to the teacher (2000) and is writable by the class,
    // the device's group; 1000 runs the program, 1001 plants.
    const std::string shared = Install(folder + "/brenvalfile") + "chown 2000:0 " + folder +
                               " && chmod 0775 " + folder + "\n" +
                               "mkdir -p /home/u && echo notes > /home/u/notes && "
                               "chown -R " + Pupil + " /home/u && chmod 600 /home/u/notes\n";
    const std::string link = "ln -s /home/u/notes " + entry + " && chown -h ";
    const std::string fifo = "mkfifo -m 0666 " + entry + " && chown 1001:0 " + entry + "\n";
    const std::string own_fifo = "mkfifo -m 0600 " + entry + " && chown " + Pupil + " " + entry + "\n";
    // Keeps the FIFO open for reading until the check; what it was given stays in it.
    const std::string read_fifo = "(exec 3<>" + entry + "; touch /tmp/reading; exec sleep 20 <&3) & "
                                  "echo $! > /tmp/reader; while [ ! -e /tmp/reading ]; do sleep 0.01; done\n";
    const std::string taken = "dd if=" + entry + " iflag=nonblock bs=64 count=1 2>/dev/null; "
                              "echo taken; kill $(cat /tmp/reader)\n";
    const Strings written = Wrapped({"write 0x0310 0x64"});
    struct Row {
        std::string plant;
        std::string err;
        Strings log;
        std::string check;
        std::string after;
    };
    const Row rows[] = {
        {link + "1001:0 " + entry + "\n", Report("Erreur E/S 13."), {}, Show("/home/u/notes"),
         Present("notes\n")},
        {link + Pupil + " " + entry + "\n", "", written, Show("/home/u/notes"), Present("100\n")},
        {link + "2000:2000 " + entry + "\n", "", written, Show("/home/u/notes"), Present("100\n")},
        {fifo, Report("Erreur E/S 13."), {}, "stat -c %F " + entry, "fifo\n"},
        {fifo + read_fifo, Report("Erreur E/S 13."), {}, taken, "taken\n"},
        {own_fifo + read_fifo, "", written, taken, "100\ntaken\n"},
        {"echo planted > " + entry + " && chown 1001:0 " + entry + " && chmod 666 " + entry + "\n", "",
         written, Show(entry), Present("100\n")},
    };
    for (const Row& row : rows) {
        Launch launch;
        launch.setup = shared + row.plant;
        launch.launcher = {"--user", Pupil};
        launch.program = folder + "/brenvalfile";
        launch.arguments = {"sa", "0", "100"};
        launch.check = row.check;
        SCOPED_TRACE(row.plant);
        const Observed observed = RunOnThrowawayRoot(launch);
        ExpectQuietRun(observed, row.err, row.err.empty() ? 0 : 1, row.log, row.after);
    }
}

// The same rule along the whole way to the file: every link met while
// following fdll32.txt, at the file's name or as a folder of a target path,
// and the file found at its end, are judged by the folder that holds them.
// A classmate may plant a link, a FIFO or a hard link where a trusted link
// leads; each ends the run with 13 before any port is touched, and the
// caller's notes stay as they were. Chains of trusted links still lead to
// the file, each relative target taken from its own link's folder.
TEST(Brenvalfile, EveryStepOnTheWayToTheFileIsJudgedByItsFolder) {
    const std::string folder = "/opt/class";
    const std::string entry = folder + "/fdll32.txt";
    const std::string out = folder + "/out.txt";
    const std::string teacher = "2000:2000";
    const std::string classmate = "1001:0";
    // As in the test above: the teacher's folder, writable by the class.
    const std::string shared = Install(folder + "/brenvalfile") + "chown 2000:0 " + folder +
                               " && chmod 0775 " + folder + "\n" +
                               "mkdir -p /home/u/work && echo notes > /home/u/notes && "
                               "chown -R " + Pupil + " /home/u && chmod 600 /home/u/notes\n";
    const auto link = [](const std::string& owner, const std::string& target, const std::string& name) {
        return "ln -s " + Quoted(target) + " " + Quoted(name) + " && chown -h " + owner + " " +
               Quoted(name) + "\n";
    };
    const std::string classmates_fifo = "mkfifo -m 0666 " + out + " && chown " + classmate + " " + out + "\n";
    // A file that a wrong way would reach, writable by the caller.
    const auto decoy = [](const std::string& path) {
        return "mkdir -p " + Quoted(Directory(path)) + " && echo decoy > " + Quoted(path) + " && chown -R " +
               Pupil + " " + Quoted(Directory(path)) + "\n";
    };
    const std::string result = "/opt/results/r";
    // As many links in a row from fdll32.txt, the last one to the result, all the teacher's.
    const auto chain = [&](int links) {
        std::string shell = "cd " + folder + " && ln -s l1 fdll32.txt";
        for (int i = 1; i < links - 1; ++i)
            shell += " && ln -s l" + std::to_string(i + 1) + " l" + std::to_string(i);
        shell += " && ln -s " + result + " l" + std::to_string(links - 1);
        return shell + " && chown -h " + teacher + " fdll32.txt l* && cd /\n" + decoy(result);
    };
    // Keeps the FIFO open for reading until the check; what it was given stays in it.
    const std::string read_fifo = "(exec 3<>" + out + "; touch /tmp/reading; exec sleep 20 <&3) & "
                                  "echo $! > /tmp/reader; while [ ! -e /tmp/reading ]; do sleep 0.01; done\n";
    const std::string taken = "dd if=" + out + " iflag=nonblock bs=64 count=1 2>/dev/null; "
                              "echo taken; kill $(cat /tmp/reader)\n";
    const std::string kernel_follows = "cat " + entry + " 2>/dev/null || echo the kernel refuses\n";
    const std::string notes = Show("/home/u/notes");
    const std::string notes_kept = Present("notes\n");
    const std::string refused = Report("Erreur E/S 13.");
    const Strings written = Wrapped({"write 0x0310 0x64"});
    struct Row {
        std::string what;
        std::string plant;
        std::string err;
        Strings log;
        std::string check;
        std::string after;
        std::string program = "/opt/class/brenvalfile";
        std::string directory = "/";  // the caller's current folder
    };
    const Row rows[] = {
        {"the teacher's link to a classmate's link",
         link(teacher, "out.txt", entry) + link(classmate, "/home/u/notes", out), refused, {}, notes,
         notes_kept},
        {"the teacher's link to a classmate's FIFO that no one reads",
         link(teacher, "out.txt", entry) + classmates_fifo, refused, {}, "stat -c %F " + out, "fifo\n"},
        {"the teacher's link to a classmate's FIFO that is read",
         link(teacher, "out.txt", entry) + classmates_fifo + read_fifo, refused, {}, taken, "taken\n"},
        // Made here by root, as a classmate may where fs.protected_hardlinks is 0.
        {"a hard link to the caller's notes", "ln /home/u/notes " + entry + "\n", refused, {},
         notes + "stat -c %h /home/u/notes\n", notes_kept + "2\n"},
        {"the teacher's link to a hard link to the caller's notes",
         link(teacher, "out.txt", entry) + "ln /home/u/notes " + out + "\n", refused, {}, notes, notes_kept},
        {"a classmate's link as a folder of the teacher's target",
         link(teacher, "results/notes", entry) + link(classmate, "/home/u", folder + "/results"), refused, {},
         notes, notes_kept},
        {"the caller's own link, from his own folder, to a classmate's link",
         Install("/home/u/lab/brenvalfile") + "chown -R " + Pupil + " /home/u/lab\n" +
             link(Pupil, out, "/home/u/lab/fdll32.txt") + link(classmate, "/home/u/notes", out),
         refused, {}, notes, notes_kept, "/home/u/lab/brenvalfile"},
        {"the teacher's link to the teacher's link to a file",
         link(teacher, "out.txt", entry) + link(teacher, result, out) + decoy(result), "", written,
         Show(result), Present("100\n")},
        {"the caller's own chain",
         link(Pupil, "mine", entry) + link(Pupil, "/home/u/result", folder + "/mine"), "", written,
         Show("/home/u/result"), Present("100\n")},
        // Each relative target lands in its own link's folder: neither in the
        // caller's current folder, nor in the folder of the link before it.
        {"relative targets, from another current folder",
         link(teacher, "../data/mid", entry) + "mkdir -p /opt/data\n" +
             link(teacher, "out/r", "/opt/data/mid") + decoy("/opt/data/out/r") + decoy("/home/u/data/mid") +
             decoy("/home/u/work/out/r") + decoy(folder + "/out/r"),
         "", written, "cat /opt/data/out/r /home/u/data/mid /home/u/work/out/r " + folder + "/out/r",
         "100\ndecoy\ndecoy\ndecoy\n", "/opt/class/brenvalfile", "/home/u/work"},
        // The ".." is taken from where the link led, as the kernel takes it, not from the text.
        {"a \"..\" after a link to a folder",
         link(teacher, "deep/../r", entry) + "mkdir -p /opt/else/inner\n" +
             link(teacher, "/opt/else/inner", folder + "/deep") + decoy("/opt/else/r") + "echo decoy > " +
             folder + "/r\n",
         "", written, "cat /opt/else/r " + folder + "/r", "100\ndecoy\n"},
        {"a loop of the teacher's links",
         link(teacher, "a", entry) + link(teacher, "fdll32.txt", folder + "/a"), Report("Erreur E/S 40."), {},
         "", ""},
        {"40 links in a row, as many as the kernel follows", chain(40), "", written, kernel_follows, "100\n"},
        {"41 links in a row", chain(41), Report("Erreur E/S 40."), {}, Show(result) + kernel_follows,
         Present("decoy\n") + "the kernel refuses\n"},
    };
    for (const Row& row : rows) {
        Launch launch;
        launch.setup = shared + row.plant;
        launch.launcher = {"--user", Pupil, "--directory", row.directory};
        launch.program = row.program;
        launch.arguments = {"sa", "0", "100"};
        launch.check = row.check;
        SCOPED_TRACE(row.what);
        const Observed observed = RunOnThrowawayRoot(launch);
        ExpectQuietRun(observed, row.err, row.err.empty() ? 0 : 1, row.log, row.after);
    }
}

// A run started with standard error closed: the result file must not become
// descriptor 2, or the report of a failed operation would land in it.
TEST(Brenvalfile, ReportOfARunWithoutStandardErrorStaysOutOfTheFile) {
    Launch launch;
    launch.card = {"--fault", "open:2"};
    launch.setup = Install("/opt/x/brenvalfile") + "echo earlier > /opt/x/fdll32.txt\n";
    launch.program = "/bin/sh";
    launch.arguments = {"-c", "exec 2>&- && exec /opt/x/brenvalfile ea 0"};
    launch.check = Show("/opt/x/fdll32.txt");
    const Observed observed = RunOnThrowawayRoot(launch);
    ExpectQuietRun(observed, "", 1, {"open O_RDWR error 2"}, Present(""));
}

}  // namespace
