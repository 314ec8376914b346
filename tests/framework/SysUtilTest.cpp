// System services: commands, network addresses, power, file lists and update packages.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "framework/Log.h"
#include "framework/SysUtil.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "support/TempFolder.h"

namespace {

using Argv = std::vector<std::string>;

// Entries are numbered by a running write count, so a caller notes WriteCount() as a mark, acts,
// and then gets the texts written since, oldest first. Lines on other channels are skipped and
// cannot upset an exact comparison.
std::vector<std::string> SystemLinesSince(int32_t mark) {
    std::vector<std::string> lines;
    for (int32_t i = mark; i < theLog.WriteCount(); ++i)
        if (std::string(theLog.ChannelName(theLog.Entry(i).channel)) == "System")
            lines.push_back(theLog.Entry(i).text);
    return lines;
}

// Missing parent folders are made first, so a path such as Updates/RIQ112-30.mhx/x also serves to
// make a folder that bears a package's name. A file that exists is emptied before the content goes
// in.
void Touch(const std::string& path, const std::string& content = "") {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << content;
}

// A fresh folder made the working directory for the test; PATH and the drive map come back after.
class SysUtilTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_Temp.Made());
        m_Folder = m_Temp.Path();
        ASSERT_TRUE(m_Inside.Enter(m_Folder));
        const char* path = getenv("PATH");
        m_Path = path ? path : "";
        m_DrivesRoot = plat::DrivesRoot();
        // Drive letters now lead into the temporary folder, C: to drives/C for example, so a test
        // decides which drives exist by making folders.
        plat::SetDrivesRoot(m_Folder + "/drives");
        // From here on a command is noted in runner.calls and answered from runner.results instead
        // of being started, which is what lets the reboot test run at all.
        plat::InstallProcessRunner(&runner);
        m_Mark = theLog.WriteCount();
    }
    void TearDown() override {
        // The runner is a member of the fixture, so the pointer to it is withdrawn before the
        // fixture is destroyed.
        plat::InstallProcessRunner(nullptr);
        plat::SetDrivesRoot(m_DrivesRoot);
        setenv("PATH", m_Path.c_str(), 1);
        theEmbeddedFlag = false;
        // The folder is left before it is removed, so that the process does not keep a deleted
        // working directory for the next test.
        EXPECT_TRUE(m_Inside.Leave());
        EXPECT_TRUE(m_Temp.Remove());
    }
    // PATH holds only a folder with the given programs (empty files that may be executed).
    void ProgramsOnPath(const std::vector<std::string>& programs) {
        // The folder is not emptied here: programs from an earlier call in the same test stay on
        // PATH unless the test removes bin itself.
        std::string bin = m_Folder + "/bin";
        std::filesystem::create_directories(bin);
        for (const auto& p : programs) {
            Touch(bin + "/" + p);
            // Touch makes a file without execute permission, so the mode is set for a search that
            // asks for executable programs.
            chmod((bin + "/" + p).c_str(), 0755);
        }
        setenv("PATH", bin.c_str(), 1);
    }
    std::vector<std::string> LogLines() const { return SystemLinesSince(m_Mark); }

    // The exit codes in results are handed out in order, one for each command. With none left a
    // command succeeds with 0, and -1 stands for a program that could not be started.
    plat::RecordingProcessRunner runner;
    std::string m_Folder;

private:
    // Declared before m_Inside, so destruction, which goes in reverse order, ends with the folder.
    TempFolder m_Temp{"sysutil-test-"};
    ScopedChdir m_Inside;
    std::string m_Path, m_DrivesRoot;
    int32_t m_Mark = 0;
};

// Blanks and tabs separate arguments except inside double quotes, and the quotes themselves
// disappear. A quoted part joins the text it touches, so pre"mid dle"post is one argument, and ""
// is an empty argument instead of nothing. Characters such as ; $ and | have no meaning and arrive
// unchanged.
TEST_F(SysUtilTest, RunProcessSplitsTheLineWithoutAShell) {
    struct Case {
        const char* line;
        Argv argv;
    } cases[] = {
        {"prog a b", {"prog", "a", "b"}},
        {"  prog   \"two words\"  x\t", {"prog", "two words", "x"}},
        {"prog \"\" end", {"prog", "", "end"}},
        {"prog a;reboot $(id) `x` |y", {"prog", "a;reboot", "$(id)", "`x`", "|y"}},
        {"prog pre\"mid dle\"post", {"prog", "premid dlepost"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        runner.calls.clear();
        EXPECT_EQ(RunProcess(c.line), 0);
        ASSERT_EQ(runner.calls.size(), 1u);
        EXPECT_EQ(runner.calls[0], c.argv);
    }
    // A line of blanks gives no argument at all, so nothing is started and the result is still 0.
    runner.calls.clear();
    EXPECT_EQ(RunProcess("   "), 0);
    EXPECT_TRUE(runner.calls.empty());

    // The first call passes on the program's own exit code. The second gets -1 from the runner and
    // turns it into 0, so callers cannot tell a missing program from a successful one.
    runner.results = {3, -1};
    EXPECT_EQ(RunProcess("prog"), 3);
    EXPECT_EQ(RunProcess("missing-program"), 0);   // not started: counts as 0
}

// One call and both of its traces: netsh is the exact line expected in the log, commands the
// argument lists expected to run, in order.
struct InterfaceCase {
    const char* what;
    const char* name;
    const char* address;
    const char* mask;
    const char* gateway;
    const char* netsh;
    std::vector<Argv> commands;
};

TEST_F(SysUtilTest, SetInterfaceAddressLogsTheCommandAndRunsTheSystemsOwn) {
    ProgramsOnPath({"dhclient", "udhcpc"});
    const InterfaceCase cases[] = {
        {"the gateway network, no gateway", "AutomatPort", "2.1.1.102", "255.255.255.0", "none",
         "netsh interface ip set address \"AutomatPort\" static 2.1.1.102 255.255.255.0 none",
         {{"ip", "addr", "flush", "dev", "AutomatPort"},
          {"ip", "addr", "add", "2.1.1.102/24", "dev", "AutomatPort"}}},
        {"the data network, static", "DataPort", "192.168.4.1", "255.255.255.0", "192.168.4.254",
         "netsh interface ip set address \"DataPort\" static 192.168.4.1 255.255.255.0 192.168.4.254",
         {{"ip", "addr", "flush", "dev", "DataPort"},
          {"ip", "addr", "add", "192.168.4.1/24", "dev", "DataPort"},
          {"ip", "route", "replace", "default", "via", "192.168.4.254", "dev", "DataPort"}}},
        {"the data network by DHCP, whatever mask and gateway", "DataPort", "dhcp", "1.2.3.4", "junk",
         "netsh interface ip set address \"DataPort\" dhcp",
         {{"ip", "addr", "flush", "dev", "DataPort"}, {"dhclient", "-nw", "DataPort"}}},
        {"a name with shell characters stays one argument", "Port;reboot", "10.0.0.2", "255.0.0.0", "",
         "netsh interface ip set address \"Port;reboot\" static 10.0.0.2 255.0.0.0 ",
         {{"ip", "addr", "flush", "dev", "Port;reboot"},
          {"ip", "addr", "add", "10.0.0.2/8", "dev", "Port;reboot"}}},
    };
    for (const InterfaceCase& c : cases) {
        SCOPED_TRACE(c.what);
        runner.calls.clear();
        int32_t mark = theLog.WriteCount();
        EXPECT_TRUE(SetInterfaceAddress(c.name, c.address, c.mask, c.gateway));
        // Comparing the whole list also shows that a success writes no second line.
        EXPECT_EQ(SystemLinesSince(mark), std::vector<std::string>{c.netsh});
        EXPECT_EQ(runner.calls, c.commands);
    }
}

// The first failure ends the sequence. With results {0, 2} the flush succeeds and the add fails,
// so two commands ran; with {-1} the flush never started and the add is not tried. A bad address,
// a mask whose ones are not contiguous, or a missing DHCP client is noticed before the flush, so
// the interface keeps its old address.
TEST_F(SysUtilTest, SetInterfaceAddressReportsFailures) {
    struct Case {
        const char* what;
        std::vector<std::string> programs;
        std::vector<int> results;
        const char* address;
        const char* mask;
        size_t commandsRun;
        const char* failure;
    } cases[] = {
        {"the address is refused", {}, {0, 2}, "2.1.1.102", "255.255.255.0", 2,
         "ip addr add 2.1.1.102/24 dev AutomatPort: failed with exit code 2"},
        {"ip is not installed", {}, {-1}, "2.1.1.102", "255.255.255.0", 1,
         "ip addr flush dev AutomatPort: could not be started"},
        {"a mask with a hole", {}, {}, "2.1.1.102", "255.0.255.0", 0,
         "AutomatPort: invalid address 2.1.1.102 255.0.255.0 none"},
        {"no address", {}, {}, "2.1.1", "255.255.255.0", 0,
         "AutomatPort: invalid address 2.1.1 255.255.255.0 none"},
        {"no DHCP client installed", {}, {}, "dhcp", "", 0, "AutomatPort: no DHCP client installed"},
        {"the DHCP client fails", {"udhcpc"}, {0, 1}, "dhcp", "", 2,
         "udhcpc -b -i AutomatPort: failed with exit code 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProgramsOnPath(c.programs);
        runner.calls.clear();
        runner.results = c.results;
        int32_t mark = theLog.WriteCount();
        EXPECT_FALSE(SetInterfaceAddress("AutomatPort", c.address, c.mask, "none"));
        EXPECT_EQ(runner.calls.size(), c.commandsRun);
        std::vector<std::string> lines = SystemLinesSince(mark);
        // The netsh line comes first even for input that is then refused, and the reason follows
        // it. The check is an ASSERT because lines[1] is read next.
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[1], c.failure);
        // Otherwise the programs of this case would still be found in the next one.
        std::filesystem::remove_all(m_Folder + "/bin");
    }
}

// The third result, 1, makes the last call fail. SHUTDOWN_FORCE leaves the command as it is, and
// unlike the address commands a successful shutdown or reboot logs nothing.
TEST_F(SysUtilTest, ShutdownAndRebootRunSystemctl) {
    runner.results = {0, 0, 1};
    EXPECT_TRUE(RebootSystem());
    EXPECT_TRUE(ShutdownSystem(SHUTDOWN_POWEROFF | SHUTDOWN_FORCE));
    EXPECT_FALSE(ShutdownSystem(SHUTDOWN_REBOOT));
    EXPECT_EQ(runner.calls, (std::vector<Argv>{{"systemctl", "reboot"}, {"systemctl", "poweroff"},
                                               {"systemctl", "reboot"}}));
    EXPECT_EQ(LogLines(), std::vector<std::string>{"systemctl reboot: failed with exit code 1"});
}

TEST_F(SysUtilTest, ListFilesGivesPlainFilesWithSizeAndTime) {
    Touch(m_Folder + "/list/a.jpx", "abc");
    Touch(m_Folder + "/list/b.jpx", "");
    Touch(m_Folder + "/list/.c.jpx", "hidden");
    Touch(m_Folder + "/list/d.txt", "other");
    std::filesystem::create_directories(m_Folder + "/list/e.jpx");
    struct stat st {};
    ASSERT_EQ(stat((m_Folder + "/list/a.jpx").c_str(), &st), 0);

    int count = -1;
    FileInfo* files = ListFiles("list\\*.jpx", &count);
    ASSERT_EQ(count, 2);
    ASSERT_NE(files, nullptr);
    // The order of the list is not part of the contract, so the two entries are put in order
    // before they are compared.
    if (std::string(files[0].name) != "a.jpx") std::swap(files[0], files[1]);
    EXPECT_STREQ(files[0].name, "a.jpx");
    EXPECT_EQ(files[0].size, 3);
    EXPECT_EQ(files[0].lastWrite, uint32_t(st.st_mtime));
    EXPECT_STREQ(files[1].name, "b.jpx");
    EXPECT_EQ(files[1].size, 0);
    // The array belongs to the caller. When nothing matches there is none to free: the result is
    // null and the count 0.
    delete[] files;

    EXPECT_EQ(ListFiles("list/*.none", &count), nullptr);
    EXPECT_EQ(count, 0);
}

// Numbers compare by value, so 12 beats 3 although it sorts before it as text. Those beyond
// 2147483647 are skipped, not wrapped: 4294967302 is 2^32 + 6 and would otherwise pass for 6 and
// beat 3. KX-Framework/Updates is searched before ./Updates, so of two packages numbered 7 the
// first one found stays.
TEST_F(SysUtilTest, FindUpdatePackageTakesTheHighestNumber) {
    struct Case {
        const char* what;
        bool embedded;
        std::vector<std::string> files;
        int number;
        std::string path;   // "" : left as it was
    } cases[] = {
        {"3 and 12", false, {"Updates/RIQ112-3.mhx", "Updates/RIQ112-12.mhx"}, 12,
         "./Updates/RIQ112-12.mhx"},
        {"none", false, {}, 0, ""},
        {"other names, extensions, hidden files and folders do not count", false,
         {"Updates/RIQ112-3.mhx", "Updates/RIQ204M-9.mhx", "Updates/RIQ112-8.bin",
          "Updates/.RIQ112-20.mhx", "Updates/RIQ112-30.mhx/x", "Updates/RIQ112-x.mhx"},
         3, "./Updates/RIQ112-3.mhx"},
        {"both development folders, in order; an equal number keeps the first", false,
         {"KX-Framework/Updates/RIQ112-7.mhx", "Updates/RIQ112-7.mhx", "Updates/RIQ112-5.mhx"}, 7,
         "KX-Framework/Updates/RIQ112-7.mhx"},
        {"a number beyond an int is no package", false,
         {"Updates/RIQ112-3.mhx", "Updates/RIQ112-4294967302.mhx", "Updates/RIQ112-99999999999.mhx",
          "Updates/RIQ112-2147483648.mhx", "Updates/RIQ112-99999999999999999999999.mhx"},
         3, "./Updates/RIQ112-3.mhx"},
        {"the highest int still is one", false, {"Updates/RIQ112-3.mhx", "Updates/RIQ112-2147483647.mhx"},
         2147483647, "./Updates/RIQ112-2147483647.mhx"},
        {"the target searches its drive C: only", true,
         {"drives/C/Updates/RIQ112-4.mhx", "Updates/RIQ112-12.mhx"}, 4,
         "/drives/C/Updates/RIQ112-4.mhx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(m_Folder + "/Updates");
        std::filesystem::remove_all(m_Folder + "/KX-Framework");
        std::filesystem::remove_all(m_Folder + "/drives");
        for (const auto& f : c.files) Touch(m_Folder + "/" + f);
        // The flag moves the search from the development folders to drive C:, which is why number
        // 12 in ./Updates loses to number 4 there.
        theEmbeddedFlag = c.embedded;
        std::string path = "unchanged";
        EXPECT_EQ(FindUpdatePackage("RIQ112", "mhx", &path), c.number);
        // A leading slash marks a path below the test's folder, whose name is not known until the
        // test runs. Paths from the development folders come back relative and are compared as
        // they stand.
        std::string expected = c.path.empty() ? "unchanged"
                             : c.path[0] == '/' ? m_Folder + c.path : c.path;
        EXPECT_EQ(path, expected);
        EXPECT_EQ(FindUpdatePackage("RIQ112", "mhx"), c.number);   // without an out path
    }
}

// D exists, Q does not, and the last argument is an ordinary path without a drive letter. A
// missing drive is no error to the caller.
TEST_F(SysUtilTest, FlushVolumeIsTrueForPresentAndMissingDrives) {
    std::filesystem::create_directories(m_Folder + "/drives/D/VQBackup");
    EXPECT_TRUE(FlushVolume("D:\\VQBackup\\"));
    EXPECT_TRUE(FlushVolume("Q:\\"));
    EXPECT_TRUE(FlushVolume(m_Folder.c_str()));
}

} // namespace
