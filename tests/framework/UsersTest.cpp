/*
 * These tests follow user records from a password to a login. Fixed 64-byte records are built in
 * memory or by the users tool, written to users.dat and admins.dat in a temporary working
 * directory, read by LoadUsers and then matched by CheckPassword, which looks a person up by
 * password alone. A changed file has no effect on the login until LoadUsers runs again. The log is
 * shared by the whole process, so a test notes its write count first and searches from there. The
 * last tests go further out, to a pseudo terminal and to the built program as a child process.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <openssl/evp.h>

#include "framework/KXFapp.h"
#include "framework/Log.h"
#include "framework/Users.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;

// Handed to posix_spawn below, so that the child gets the environment of the test.
extern char** environ;

namespace {

// Searches every channel for a part of a line. An empty needle is found in any entry, so callers
// must not pass one to prove that something is absent.
bool Logged(int32_t from, const std::string& needle) {
    for (int32_t i = from; i < theLog.WriteCount(); ++i)
        if (std::string(theLog.Entry(i).text).find(needle) != std::string::npos) return true;
    return false;
}

// Binary mode and the stream copy keep zero bytes, which the records are full of. A file that
// cannot be opened gives an empty string.
std::string Get(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Records made here use the lowest cost, so that the tests stay quick; the check reads the cost
// from each record.
UserRecord Record(const char* name, const char* password, int level, uint8_t cost = 1) {
    // Zeroed first, so a short name is followed by zeros. A name of 32 bytes fills its field and
    // has no terminator.
    UserRecord r{};
    memcpy(r.name, name, std::min(strlen(name), sizeof r.name));
    PasswordHash h;
    EXPECT_TRUE(HashPassword(password, h, cost));
    SetHash(r, h);
    r.level = int8_t(level);
    return r;
}

// Replaces the file with the raw records, 64 bytes each, which holds as long as UserRecord has
// that size. The tail adds bytes after the last whole record to imitate a write that was cut
// short.
void Put(const std::string& file, const std::vector<UserRecord>& records, const std::string& tail = "") {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(records.data()), std::streamsize(records.size() * 64));
    out << tail;
}

// The codes used below are 0 for done, 1 for a request that was refused and 2 for wrong usage.
struct ToolResult {
    int code;
    std::string out, err;
};

// Runs the user-file maker with the given arguments and standard input.
ToolResult Tool(std::initializer_list<const char*> args, const std::string& input = "") {
    std::vector<char*> argv{const_cast<char*>("dryer-users")};
    for (const char* a : args) argv.push_back(const_cast<char*>(a));
    argv.push_back(nullptr);
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    // The whole input goes into the pipe before the tool starts, so it has to fit the pipe's
    // buffer; with more, this write would wait for a reader that does not run yet. Closing the
    // write end afterwards gives the tool its end of input.
    EXPECT_EQ(write(fds[1], input.data(), input.size()), ssize_t(input.size()));
    close(fds[1]);
    char *outText = nullptr, *errText = nullptr;
    size_t outSize = 0, errSize = 0;
    FILE* out = open_memstream(&outText, &outSize);
    FILE* err = open_memstream(&errText, &errSize);
    ToolResult r;
    // The count leaves out the null pointer that ends argv, as in a real main.
    r.code = RunUsersTool(int(argv.size() - 1), argv.data(), fds[0], out, err);
    // Closing the memory streams brings their text pointers and sizes up to date, so the texts are
    // read after this and then freed here.
    fclose(out);
    fclose(err);
    close(fds[0]);
    r.out = outText;
    r.err = errText;
    free(outText);
    free(errText);
    return r;
}

class UsersTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_Temp.Made());
        m_Dir = m_Temp.Path();
        ASSERT_TRUE(m_Inside.Enter(m_Dir));
        m_App = std::make_unique<KXFapp>();
    }
    void TearDown() override {
        m_App.reset();
        EXPECT_TRUE(m_Inside.Leave());
        EXPECT_TRUE(m_Temp.Remove());
    }

    // The login prompt's use: an empty name in, the level out.
    int Login(const char* password, std::string* name = nullptr) {
        // Room for 30 characters and the zero. The empty name asks CheckPassword to fill in the
        // one it matched, which is also how a user of level 0 is told from nobody, since both give
        // 0.
        char buf[31] = {};
        int level = m_App->CheckPassword(buf, password);
        if (name) *name = buf;
        return level;
    }

    TempFolder m_Temp{"users-"};
    ScopedChdir m_Inside;
    std::string m_Dir;
    // A pointer, so that the application can be made after the folder is entered and destroyed
    // before it is left.
    std::unique_ptr<KXFapp> m_App;
};

TEST(UserHash, SaltedSlowHashInTheRecordsPasswordBytes) {
    // The offsets are the file format: 32 bytes of name, 30 of password data, then one byte each
    // for length and level. Moving a field would make existing files unreadable.
    EXPECT_EQ(offsetof(UserRecord, password), 32u);
    EXPECT_EQ(offsetof(UserRecord, length), 62u);
    EXPECT_EQ(offsetof(UserRecord, level), 63u);

    PasswordHash a, b, c;
    ASSERT_TRUE(HashPassword("secret", a));
    ASSERT_TRUE(HashPassword("secret", b, 1));
    ASSERT_TRUE(HashPassword("secret", c, 1));
    EXPECT_EQ(a.format, PASSWORD_FORMAT_PBKDF2);
    EXPECT_EQ(a.data[0], PASSWORD_COST);
    EXPECT_EQ(b.data[0], 1);
    EXPECT_NE(memcmp(b.data, c.data, sizeof b.data), 0);   // fresh salt each time
    // Cost and salt travel inside the hash, so verification needs no other setting and accepts
    // hashes of different cost side by side.
    EXPECT_TRUE(VerifyPassword("secret", a));
    EXPECT_TRUE(VerifyPassword("secret", b));
    EXPECT_TRUE(VerifyPassword("secret", c));
    for (const char* wrong : {"Secret", "secret ", "secre", ""})
        EXPECT_FALSE(VerifyPassword(wrong, b)) << wrong;

    // The text form has two hex digits a byte: one byte of format and 30 of data make 62. A digit
    // too few, a digit too many or a letter beyond f is refused instead of being read in part.
    PasswordHash text;
    ASSERT_TRUE(PasswordHashFromText(PasswordHashToText(a), text));
    EXPECT_EQ(PasswordHashToText(a).size(), 62u);
    EXPECT_TRUE(VerifyPassword("secret", text));
    EXPECT_EQ(memcmp(&text, &a, sizeof a), 0);
    const std::string good = PasswordHashToText(a);
    for (const std::string& bad : {std::string(), good.substr(0, 61), good + "0", good.substr(0, 61) + "g"})
        EXPECT_FALSE(PasswordHashFromText(bad, text)) << bad;

    // Thirty characters is the limit. A longer password is refused, not cut, and the hash keeps
    // format 0, which marks it as unset.
    PasswordHash none;
    EXPECT_FALSE(HashPassword(std::string(31, 'x'), none));
    EXPECT_EQ(none.format, 0);
    EXPECT_TRUE(HashPassword(std::string(30, 'x'), none, 1));
    EXPECT_TRUE(VerifyPassword(std::string(30, 'x'), none));
    PasswordHash zeroCost = none;
    // The iteration count is a multiple of the cost, so a cost of 0 would mean no hashing at all;
    // verification turns it down even though the rest of the hash is genuine.
    zeroCost.data[0] = 0;
    EXPECT_FALSE(VerifyPassword(std::string(30, 'x'), zeroCost));
}

// Two records of 64 bytes and the tail "xy" make 130 bytes. Loading keeps the 128 that form whole
// records and writes the file back at that length.
TEST_F(UsersTest, PartialRecordIsDroppedAndTheFileShortened) {
    Put("users.dat", {Record("anna", "a1", 1), Record("bert", "b2", 2)}, "xy");
    ASSERT_EQ(fs::file_size("users.dat"), 130u);
    const std::string before = Get("users.dat");
    int32_t from = theLog.WriteCount();

    EXPECT_TRUE(m_App->LoadUsers("admins.dat", "users.dat"));
    EXPECT_EQ(m_App->m_UserCount, 2);
    EXPECT_EQ(m_App->m_AdminCount, 0);
    EXPECT_EQ(Get("users.dat"), before.substr(0, 128));
    EXPECT_TRUE(fs::exists("admins.dat"));             // a missing file becomes an empty one
    EXPECT_EQ(fs::file_size("admins.dat"), 0u);
    EXPECT_TRUE(Logged(from, "users.dat: 2 bytes of a partial record ignored"));
    const UserRecord zero{};
    // The stray bytes must not show up in memory either: the record after the last user stays all
    // zero.
    EXPECT_EQ(memcmp(&m_App->m_Users[2], &zero, sizeof zero), 0);   // the spare record
    EXPECT_EQ(Login("b2"), 2);
}

// A file that is there but cannot be read must not be replaced by an empty one.
TEST_F(UsersTest, AFileThatCannotBeReadIsKept) {
    struct Case {
        const char* what;
        // The lambdas capture nothing, so they convert to this plain function pointer.
        void (*make)();
        fs::file_type type;
    } cases[] = {
        {"symlink loop", [] { ASSERT_EQ(symlink("users.dat", "users.dat"), 0); }, fs::file_type::symlink},
        {"folder", [] { fs::create_directory("users.dat"); }, fs::file_type::directory},
        {"fifo", [] { ASSERT_EQ(mkfifo("users.dat", 0600), 0); }, fs::file_type::fifo},
    };
    for (const Case& c : cases) {
        fs::remove_all("users.dat");
        c.make();
        // The extra byte gives the load a reason to rewrite admins.dat, from 65 bytes to 64, and
        // so shows that trouble with one file does not hold up the other.
        Put("admins.dat", {Record("root", "r", 3)}, "z");
        int32_t from = theLog.WriteCount();
        // A new application for each case, so that m_UsersUnread cannot be left over from the case
        // before.
        KXFapp app;
        EXPECT_TRUE(app.LoadUsers("admins.dat", "users.dat"));
        // symlink_status looks at the link itself; status would try to follow the loop.
        EXPECT_EQ(fs::symlink_status("users.dat").type(), c.type) << c.what;
        EXPECT_TRUE(Logged(from, "users.dat cannot be read")) << c.what;
        EXPECT_TRUE(Logged(from, "users.dat not rewritten")) << c.what;
        EXPECT_EQ(app.m_UserCount, 0) << c.what;
        EXPECT_EQ(fs::file_size("admins.dat"), 64u) << c.what;   // the other file is rewritten
        // The flag carries the failed read over to SaveUsers, which would otherwise write the
        // empty user list over whatever is there.
        EXPECT_TRUE(app.m_UsersUnread);
        // A save later on keeps its hands off it too.
        app.SaveUsers();
        EXPECT_EQ(fs::symlink_status("users.dat").type(), c.type) << c.what;
    }
}

// Administrators are tried before users. Both bert and root have "shared", and root wins with 1 +
// 1 = 2. Within one file the first match counts, so "apple" gives anna at level 1 and not anna2 at
// level 4. The added level stops at 127, the most the signed level byte holds. A password of 31
// characters does not match the record made from its first 30.
TEST_F(UsersTest, CheckPasswordGivesTheLevelOfTheMatchingRecord) {
    const std::string p30(30, 'p');
    Put("users.dat", {Record("anna", "apple", 1), Record("bert", "shared", 1), Record("carl", "", 2),
                      Record("long", p30.c_str(), 3), Record("anna2", "apple", 4)});
    Put("admins.dat", {Record("root", "shared", 1), Record("dora", "dora-pass", 4),
                       Record("top", "top-pass", 127)});
    ASSERT_TRUE(m_App->LoadUsers("admins.dat", "users.dat"));
    int32_t from = theLog.WriteCount();
    struct Case {
        std::string password;
        int level;
        const char* name;
    } cases[] = {
        {"apple", 1, "anna"},          // the first record that matches
        {"shared", 2, "root"},         // an administrator's match wins, with its level + 1
        {"", 2, "carl"},               // the empty password
        {"dora-pass", 5, "dora"},
        {"top-pass", 127, "top"},      // the highest level stays the highest
        {p30, 3, "long"},
        {p30 + "p", 0, ""},            // longer than 30 characters: nobody
        {"wrong", 0, ""},
        {"Apple", 0, ""},
    };
    for (const Case& c : cases) {
        // The placeholder shows that a failed login really hands back an empty name.
        std::string name = "?";
        EXPECT_EQ(Login(c.password.c_str(), &name), c.level) << c.password;
        EXPECT_EQ(name, c.name) << c.password;
    }
    for (const Case& c : cases)
        if (!c.password.empty()) {
            EXPECT_FALSE(Logged(from, c.password)) << "a password was logged";
        }

    // Records in any other format (the old scrambled one, or passwords in the clear) match nobody.
    UserRecord clear{};
    strcpy(clear.name, "eve");
    // The password lies readable in the record's bytes with its length beside it, and still
    // "apple" must not match. The second record has nothing but zeros there, and an empty password
    // must not open it.
    memcpy(clear.password, "apple", 5);
    clear.length = 5;
    clear.level = 7;
    UserRecord empty{};
    strcpy(empty.name, "nobody");
    empty.level = 7;
    Put("users.dat", {clear, empty});
    Put("admins.dat", {});
    from = theLog.WriteCount();
    // A second load replaces the users of the first, so "apple" no longer finds anna either.
    ASSERT_TRUE(m_App->LoadUsers("admins.dat", "users.dat"));
    EXPECT_TRUE(Logged(from, "users.dat: 2 of 2 users have no usable password"));
    EXPECT_EQ(Login("apple"), 0);
    EXPECT_EQ(Login(""), 0);
}

// A record made by hand in the documented format, with any cost byte.
UserRecord RecordWithCost(const char* name, const char* password, int level, uint8_t cost) {
    UserRecord r{};
    memcpy(r.name, name, std::min(strlen(name), sizeof r.name));
    PasswordHash h;
    h.format = PASSWORD_FORMAT_PBKDF2;
    h.data[0] = cost;
    // A fixed salt, 7, 14 and so on up to 91. With the cost byte before it and 16 bytes of hash
    // after it, it fills the 30 data bytes.
    for (int i = 1; i <= 13; ++i) h.data[i] = uint8_t(i * 7);
    // The hash is computed with OpenSSL directly, because HashPassword refuses a cost above the
    // limit. The count is cost times 4096, so the highest accepted cost, 32, means 131072
    // iterations and 33 would mean 135168. It also checks the format independently of the code
    // under test.
    EXPECT_EQ(PKCS5_PBKDF2_HMAC(password, int(strlen(password)), h.data + 1, 13, int(cost) * 4096,
                                EVP_sha256(), 16, h.data + 14),
              1);
    SetHash(r, h);
    r.level = int8_t(level);
    return r;
}

// A record whose cost lies beyond the accepted one verifies nothing (a crafted file must not
// make each login run millions of hash iterations) and the load says so; up to it, it logs in.
TEST_F(UsersTest, RecordsWithAnExcessiveHashCostAreRefused) {
    // One record lies exactly on the limit and one a single step above it, so an off-by-one in
    // either direction shows.
    Put("users.dat", {RecordWithCost("fair", "fair-pass", 1, MAX_PASSWORD_COST),
                      RecordWithCost("greedy", "greedy-pass", 2, MAX_PASSWORD_COST + 1)});
    Put("admins.dat", {});
    int32_t from = theLog.WriteCount();
    ASSERT_TRUE(m_App->LoadUsers("admins.dat", "users.dat"));
    EXPECT_TRUE(Logged(from, "users.dat: 1 of 2 users have a password hash cost above 32 and cannot log in"));
    EXPECT_EQ(Login("fair-pass"), 1);
    EXPECT_EQ(Login("greedy-pass"), 0);
    PasswordHash none;
    EXPECT_FALSE(HashPassword("x", none, MAX_PASSWORD_COST + 1));
    // The record stays in its file: only the login refuses it.
    EXPECT_EQ(Get("users.dat").size(), 2 * sizeof(UserRecord));
}

// The caller's buffer holds 31 bytes, so a stored name is cut to 30, and never inside a UTF-8
// character. After 29 letters a two-byte character would end at byte 31, so it goes entirely and
// 29 bytes remain. After 28 letters it ends at byte 30 and stays, and the N behind it is dropped.
TEST_F(UsersTest, TheMatchedNameFitsTheLoginState) {
    const std::string n29(29, 'N'), n30(30, 'N'), n31(31, 'N');
    struct Case {
        std::string stored;     // up to 32 bytes, with no terminating zero at 32
        std::string expected;
    } cases[] = {
        {std::string(32, 'N'), n30},
        {n31, n30},
        {n30, n30},
        {n29 + "\xC3\xA9", n29},              // a character across the cut is left out whole
        {n29 + "\xE2\x82\xAC", n29},
        {n29.substr(1) + "\xC3\xA9" + "N", n29.substr(1) + "\xC3\xA9"},
    };
    for (const Case& c : cases) {
        UserRecord user = Record("", "pw", 1);
        // Copied raw over the empty name, so a stored name of 32 bytes really has no zero before
        // the password data.
        memcpy(user.name, c.stored.data(), c.stored.size());
        Put("users.dat", {user});
        ASSERT_TRUE(m_App->LoadUsers("admins.dat", "users.dat"));
        struct {
            char name[31];
            // Both members are char arrays, so the guard follows the name without a gap and a
            // write past the 31 bytes would change its letters.
            char guard[9];
        } state;
        memset(&state, 0, sizeof state);
        // Eight letters leave the ninth byte zero, which ends the string for the comparison below.
        memset(state.guard, 'G', 8);
        EXPECT_EQ(m_App->CheckPassword(state.name, "pw"), 1);
        EXPECT_EQ(std::string(state.name), c.expected);
        EXPECT_STREQ(state.guard, "GGGGGGGG");
    }

    // A name given in is left as it is.
    char given[31] = "operator";
    // The level still comes from the record that matched; only a name that was empty is filled in.
    EXPECT_EQ(m_App->CheckPassword(given, "pw"), 1);
    EXPECT_STREQ(given, "operator");
}

// The hashes are for the panel's eyes only, whatever the umask and whatever mode the old file or a
// temporary left behind had.
TEST_F(UsersTest, UserFilesAreReadableByTheirOwnerOnly) {
    auto mode = [](const char* file) {
        struct stat st {};
        EXPECT_EQ(stat(file, &st), 0) << file;
        return st.st_mode & 0777;
    };
    // With no umask, nothing but the code itself can keep group and others out, so the usual umask
    // cannot hide a missing mode. It applies to the whole process and is put back at the end.
    const mode_t umaskBefore = umask(0);
    Put("users.dat", {Record("anna", "a1", 1)});
    // A leftover temporary file with wide permissions. If it were reused as it is, its mode would
    // pass to the file that replaces users.dat.
    Put("users.dat.tmp~", {});
    ASSERT_EQ(chmod("users.dat", 0644), 0);
    ASSERT_EQ(chmod("users.dat.tmp~", 0666), 0);

    // This load meets no partial record, yet it has to tighten the mode, create admins.dat with
    // the same one and clear the temporary file away. The login afterwards shows that the content
    // survived.
    EXPECT_TRUE(m_App->LoadUsers("admins.dat", "users.dat"));
    EXPECT_EQ(mode("users.dat"), 0600u);
    EXPECT_EQ(mode("admins.dat"), 0600u);
    EXPECT_FALSE(fs::exists("users.dat.tmp~"));
    EXPECT_EQ(Login("a1"), 1);

    ASSERT_EQ(chmod("admins.dat", 0644), 0);
    // The tool writes the same files, so it is held to the same rule.
    EXPECT_EQ(Tool({"add", "admins", "boss", "3"}, "pw-boss\n").code, 0);
    EXPECT_EQ(mode("admins.dat"), 0600u);
    umask(umaskBefore);
}

TEST_F(UsersTest, ToolPrintsTheAdministratorPasswordsHashText) {
    ToolResult r = Tool({"admin-hash"}, "pw-admin\n");
    ASSERT_EQ(r.code, 0) << r.err;
    ASSERT_EQ(r.out.size(), 63u);   // 62 digits and the line end: it fits a text setting
    PasswordHash hash;
    // The line end is cut off first, since the parser accepts exactly 62 digits.
    ASSERT_TRUE(PasswordHashFromText(r.out.substr(0, 62), hash));
    EXPECT_TRUE(VerifyPassword("pw-admin", hash));
    EXPECT_FALSE(VerifyPassword("pw-admin2", hash));
    EXPECT_EQ(r.out.find("pw-admin"), std::string::npos);
    // No input at all is an error, while an empty line counts as an empty password, as the guest
    // user in the next test shows.
    EXPECT_EQ(Tool({"admin-hash"}, "").code, 1);
}

TEST_F(UsersTest, ToolMakesFilesThatTheLoginReads) {
    ToolResult r = Tool({"add", "users", "anna", "2"}, "pw-anna\n");
    ASSERT_EQ(r.code, 0) << r.err;
    // Both characters of a Windows line end are stripped; were the carriage return kept, the login
    // below would fail.
    r = Tool({"add", "users", "bert"}, "pw-bert\r\n");   // level 1 when left out
    ASSERT_EQ(r.code, 0) << r.err;
    r = Tool({"-C", m_Dir.c_str(), "add", "admins", "boss", "3"}, "pw-boss\n");
    ASSERT_EQ(r.code, 0) << r.err;
    r = Tool({"add", "users", "guest", "0"}, "\n");       // an empty password
    ASSERT_EQ(r.code, 0) << r.err;

    r = Tool({"list", "users"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "anna\tlevel 2\nbert\tlevel 1\nguest\tlevel 0\n");
    EXPECT_EQ(r.out.find("pw-"), std::string::npos);
    // The file must not contain the password in the clear, just as the listing does not show it.
    EXPECT_EQ(Get("users.dat").find("pw-anna"), std::string::npos);
    EXPECT_EQ(fs::file_size("users.dat"), 3 * 64u);

    ASSERT_TRUE(m_App->LoadUsers("admins.dat", "users.dat"));
    std::string name;
    EXPECT_EQ(Login("pw-anna", &name), 2);
    EXPECT_EQ(name, "anna");
    EXPECT_EQ(Login("pw-bert", &name), 1);
    // Stored as 3 in the administrators' file, given as 4 by the login.
    EXPECT_EQ(Login("pw-boss", &name), 4);
    EXPECT_EQ(name, "boss");
    // Level 0 is also the answer for nobody, so the name is what proves that guest was found.
    EXPECT_EQ(Login("", &name), 0);
    EXPECT_EQ(name, "guest");

    r = Tool({"remove", "users", "anna"});
    ASSERT_EQ(r.code, 0) << r.err;
    ASSERT_TRUE(m_App->LoadUsers("admins.dat", "users.dat"));
    EXPECT_EQ(Login("pw-anna"), 0);
    EXPECT_EQ(Login("pw-bert"), 1);
    // The long form of -C.
    EXPECT_EQ(Tool({"--dir", m_Dir.c_str(), "list", "admins"}).out, "boss\tlevel 3\n");
}

// The login goes by password alone, so the tool refuses a password that another user already has:
// the second record could never be reached. Names and passwords over 30 characters, control
// characters in names and unusable levels are refused with code 1. An unknown command, an unknown
// file or a missing argument gives 2 and the usage text.
TEST_F(UsersTest, ToolRefusesWhatTheLoginCouldNotUse) {
    ASSERT_EQ(Tool({"add", "users", "anna", "2"}, "taken\n").code, 0);
    const std::string before = Get("users.dat");
    const std::string name31(31, 'n');
    struct Case {
        std::initializer_list<const char*> args;
        std::string input;
        int code;
        const char* message;
    } cases[] = {
        {{"add", "users", "anna"}, "other\n", 1, "already in"},
        {{"add", "users", "bert"}, std::string(31, 'x') + "\n", 1, "at most 30"},
        {{"add", "users", "bert"}, "taken\n", 1, "another user"},
        {{"add", "users", "bert"}, "", 1, "no password"},
        {{"add", "users", "bert", "127"}, "x\n", 1, "LEVEL"},
        {{"add", "users", "bert", "two"}, "x\n", 1, "LEVEL"},
        {{"add", "users", name31.c_str()}, "x\n", 1, "1 to 30"},
        {{"add", "users", "tab\there"}, "x\n", 1, "control"},
        {{"remove", "users", "nobody"}, "", 1, "not in"},
        {{"add", "people", "x"}, "x\n", 2, "usage"},
        {{"list"}, "", 2, "usage"},
        {{"frobnicate", "users"}, "", 2, "usage"},
    };
    for (const Case& c : cases) {
        ToolResult r = Tool(c.args, c.input);
        EXPECT_EQ(r.code, c.code) << *c.args.begin() << " " << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // Compared byte by byte after each refusal, so a half-done change would show as well.
        EXPECT_EQ(Get("users.dat"), before);
    }

    // A file with a partial record is left for a person to look at.
    { std::ofstream("users.dat", std::ios::binary | std::ios::app) << "xy"; }
    // LoadUsers would cut the two stray bytes off, but the tool refuses to add and leaves all 66
    // bytes in place. Listing still works: it prints the whole records and reports the rest on the
    // error stream.
    ToolResult r = Tool({"add", "users", "bert"}, "x\n");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(fs::file_size("users.dat"), 66u);
    r = Tool({"list", "users"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "anna\tlevel 2\n");
    EXPECT_NE(r.err.find("partial record"), std::string::npos);
}

// Reads from fd until the text has arrived (or the other end is closed).
bool WaitFor(int fd, std::string& seen, const std::string& text) {
    // The text may arrive in pieces, so everything read is gathered in seen and searched again.
    // What an earlier call left there counts too.
    while (seen.find(text) == std::string::npos) {
        char buf[256];
        ssize_t n = read(fd, buf, sizeof buf);
        // Zero is the end of a pipe. A pseudo terminal's master side reports an error instead once
        // the other side is closed, and both end the wait.
        if (n <= 0) return false;
        seen.append(buf, size_t(n));
    }
    return true;
}

// On a terminal the password is asked for twice and never echoed.
TEST(UserPassword, ATerminalAsksTwiceWithoutEcho) {
    struct Case {
        const char* first;
        const char* second;
        bool ok;
    } cases[] = {
        {"s3cret-word", "s3cret-word", true},
        {"s3cret-word", "s3cret-wore", false},
    };
    for (const Case& c : cases) {
        int master, slave;
        // ReadPassword gets the slave side as its terminal. The test holds the master side, where
        // it types and where any echo would appear.
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        // Prompts go through a pipe of their own, so they do not mix with what the terminal shows.
        int errPipe[2];
        ASSERT_EQ(pipe(errPipe), 0);
        FILE* err = fdopen(errPipe[1], "w");
        std::string password;
        bool ok = false;
        // ReadPassword waits for typing, so it runs in a thread while the test plays the person.
        // Closing err there gives the prompt pipe an end to read up to.
        std::thread reader([&] { ok = ReadPassword(slave, err, "Password: ", true, password); fclose(err); });
        std::string prompts;
        // Typing starts after the prompt has arrived, because characters sent while echo is still
        // on would show up on the terminal.
        EXPECT_TRUE(WaitFor(errPipe[0], prompts, "Password: "));
        ASSERT_EQ(write(master, c.first, strlen(c.first)), ssize_t(strlen(c.first)));
        ASSERT_EQ(write(master, "\n", 1), 1);
        EXPECT_TRUE(WaitFor(errPipe[0], prompts, "Once more: "));
        ASSERT_EQ(write(master, c.second, strlen(c.second)), ssize_t(strlen(c.second)));
        ASSERT_EQ(write(master, "\n", 1), 1);
        reader.join();
        // No prompt contains this byte, so the call reads until the pipe ends, and its result of
        // false is expected.
        WaitFor(errPipe[0], prompts, "\x01");   // the rest, up to the end
        EXPECT_EQ(ok, c.ok);
        // When the two entries differ, neither is handed out.
        EXPECT_EQ(password, c.ok ? c.first : "");
        if (!c.ok) {
            EXPECT_NE(prompts.find("differ"), std::string::npos);
        }

        termios after;
        ASSERT_EQ(tcgetattr(slave, &after), 0);
        EXPECT_TRUE(after.c_lflag & ECHO);      // echo is back on
        // With the slave side still open, the read below would wait forever once the echoed text
        // was used up.
        close(slave);
        std::string echoed;
        WaitFor(master, echoed, "\x01");       // what the terminal showed
        // Both words begin with these letters, so one search covers the first and the second
        // entry.
        EXPECT_EQ(echoed.find("s3cret"), std::string::npos) << echoed;
        close(master);
        close(errPipe[0]);
    }
}

// The program itself, as built beside the test programs.
TEST_F(UsersTest, TheProgramReadsThePasswordFromItsInput) {
    // The fixture has already changed the working directory, so the program is looked up in the
    // one the test was started from. If it has not been built there, the test is skipped.
    const std::string program = m_Inside.Previous() + "/dryer-users";
    if (access(program.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << program;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    // The child would otherwise hold a write end of its own input pipe, and that pipe would not
    // come to an end while it runs.
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {program.c_str(), "-C", m_Dir.c_str(), "add", "admins", "chief", "2", nullptr};
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[0]);
    // Eight characters and the line end. The pipe's buffer takes them whether or not the child has
    // begun to read.
    ASSERT_EQ(write(fds[1], "chief-pw\n", 9), 9);
    close(fds[1]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ASSERT_TRUE(m_App->LoadUsers("admins.dat", "users.dat"));
    std::string name;
    // Level 2 in the administrators' file becomes 3, so the record written by the separate process
    // is read just like one made by the tool inside the test.
    EXPECT_EQ(Login("chief-pw", &name), 3);
    EXPECT_EQ(name, "chief");
}

} // namespace
