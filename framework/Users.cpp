// Users and access levels: the user files, password hashing and the login check.
#include "framework/Users.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "framework/KXFapp.h"
#include "framework/Log.h"
#include "framework/WriteFilter.h"
#include "platform/Files.h"
#include "platform/Utf8.h"

namespace {

// Keeps two tables of fixed-size records, administrators and users, in memory and on disk, and
// turns a typed password into an access level. Loading replaces a table only after its file has
// been read, then writes both tables back; a per-table unread flag blocks that write when memory
// does not hold the whole file. Hashing and checking share one derivation, so the cost and salt
// stored with a hash are enough to repeat it. The command-line tool works on the files directly,
// through the same read, write and hash functions, without touching the tables in memory.
constexpr const char* ADMINS_FILE = "admins.dat";
constexpr const char* USERS_FILE = "users.dat";
// One cost byte, this salt and the digest fill the hash exactly: 1 + 13 + 16 = 30 bytes, the size
// of UserRecord::password. Changing one size shifts the digest's offset and makes stored hashes
// unverifiable.
constexpr size_t SALT_SIZE = 13;
constexpr size_t DIGEST_SIZE = 16;
constexpr int ITERATIONS_PER_COST = 4096;

// PBKDF2-HMAC-SHA256 of the password over the salt and cost held in hash.data.
bool Derive(std::string_view password, const PasswordHash& hash, uint8_t digest[DIGEST_SIZE]) {
    // An empty string_view may carry a null pointer, so the derivation gets a valid pointer with
    // length 0 instead.
    const char* p = password.empty() ? "" : password.data();
    return PKCS5_PBKDF2_HMAC(p, int(password.size()), hash.data + 1, int(SALT_SIZE),
                             int(hash.data[0]) * ITERATIONS_PER_COST, EVP_sha256(), int(DIGEST_SIZE),
                             digest) == 1;
}

void Wipe(std::string& s) {
    // The bytes are overwritten before clear(), which only resets the length and would leave the
    // text in the buffer. OPENSSL_cleanse is used because a plain memset on a dying buffer may be
    // optimised away.
    if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
    s.clear();
}

// Cost 0 would ask for zero iterations, so the range starts at 1. It ends at 32, which is 32 *
// 4096 = 131072 iterations.
bool CostAccepted(uint8_t cost) { return cost >= 1 && cost <= MAX_PASSWORD_COST; }

// How many records of the table cannot be checked (their password is not a hash of ours).
int UnusableRecords(const UserRecord* table, int count) {
    int n = 0;
    for (int i = 0; i < count; ++i) n += table[i].length != PASSWORD_FORMAT_PBKDF2;
    return n;
}

// How many hashes of ours hold a cost beyond the accepted one.
int ExcessiveCostRecords(const UserRecord* table, int count) {
    int n = 0;
    for (int i = 0; i < count; ++i)
        n += table[i].length == PASSWORD_FORMAT_PBKDF2 && table[i].password[0] > MAX_PASSWORD_COST;
    return n;
}

// Loads one table from its file; see KXFapp::LoadUsers.
void LoadTable(const char* file, UserRecord*& table, int16_t& count, bool& unread) {
    // Without a file name nothing changes, not even the unread flag.
    if (!file || !*file) return;
    // Cleared before reading, so that a failure in an earlier load does not go on blocking saves
    // after a good one.
    unread = false;
    std::vector<UserRecord> records;
    size_t trailing = 0;
    switch (ReadUserFile(file, records, &trailing)) {
    case UserFileRead::Missing:
        return;   // the table stays as it was
    case UserFileRead::Failed:
        // Rewriting it now would destroy users that are still on the disk.
        theLog.Printf(AppLogChannel(), "%s cannot be read: its users are not loaded and the file is kept",
                      file);
        // SaveTable checks this flag and leaves the file alone. The previous table and count stay
        // in use.
        unread = true;
        return;
    case UserFileRead::Read:
        break;
    }
    if (trailing)
        theLog.Printf(AppLogChannel(), "%s: %zu bytes of a partial record ignored", file, trailing);
    // The count is an int16_t, so 32767 records is the limit. A shortened table is marked unread
    // because saving it would delete the records beyond the limit from the disk.
    if (records.size() > size_t(INT16_MAX)) {
        theLog.Printf(AppLogChannel(), "%s: %zu records, only the first %d are loaded; the file is kept",
                      file, records.size(), INT16_MAX);
        records.resize(INT16_MAX);
        unread = true;
    }
    // The old table is released only here, after every early return, so a missing or unreadable
    // file never costs the users already in memory.
    delete[] table;
    // The parentheses zero the array. The extra element also keeps the table non-null for an empty
    // file, and its format 0 verifies no password.
    table = new UserRecord[records.size() + 1]();   // one spare zero record behind the last
    if (!records.empty()) memcpy(table, records.data(), records.size() * sizeof(UserRecord));
    count = int16_t(records.size());
    if (int bad = UnusableRecords(table, count))
        theLog.Printf(AppLogChannel(), "%s: %d of %d users have no usable password and cannot log in", file,
                      bad, int(count));
    if (int costly = ExcessiveCostRecords(table, count))
        theLog.Printf(AppLogChannel(),
                      "%s: %d of %d users have a password hash cost above %d and cannot log in", file,
                      costly, int(count), int(MAX_PASSWORD_COST));
}

void SaveTable(const char* file, const UserRecord* table, int16_t count, bool unread) {
    if (unread) {
        theLog.Printf(AppLogChannel(), "%s not rewritten: it could not be read", file);
        return;
    }
    // A negative count is taken as 0, since converting it to size_t would give a huge length.
    if (!WriteUserFile(file, table, size_t(count > 0 ? count : 0)))
        theLog.Printf(AppLogChannel(), "%s cannot be written", file);
}

// The first record whose hash the password verifies, or none.
const UserRecord* FindByPassword(const UserRecord* table, int count, std::string_view password) {
    // The search stops at the first match, so file order decides between records that share a
    // password. A null table gives no match.
    for (int i = 0; table && i < count; ++i)
        if (VerifyPassword(password, HashOf(table[i]))) return &table[i];
    return nullptr;
}

} // namespace

// ---- password hashing ------------------------------------------------------------------------

bool HashPassword(std::string_view password, PasswordHash& out, uint8_t cost) {
    // Cleared first, so every failure below leaves format 0, which VerifyPassword refuses.
    out = {};
    if (password.size() > MAX_PASSWORD || !CostAccepted(cost)) return false;
    PasswordHash h;
    h.data[0] = cost;
    // Cost and salt must be in place before Derive, which reads both from h. The digest then goes
    // to offset 1 + 13 = 14, behind the bytes that Derive reads.
    if (RAND_bytes(h.data + 1, int(SALT_SIZE)) != 1) return false;
    if (!Derive(password, h, h.data + 1 + SALT_SIZE)) return false;
    // The format is set last and h is copied out whole, so the caller never sees a half-built
    // hash.
    h.format = PASSWORD_FORMAT_PBKDF2;
    out = h;
    OPENSSL_cleanse(&h, sizeof h);
    return true;
}

bool VerifyPassword(std::string_view password, const PasswordHash& stored) {
    // These checks come before the derivation, so an unusable record adds no slow hash to a login.
    if (stored.format != PASSWORD_FORMAT_PBKDF2 || !CostAccepted(stored.data[0]) ||
        password.size() > MAX_PASSWORD)
        return false;
    uint8_t digest[DIGEST_SIZE];
    // The comparison runs only if Derive succeeded; otherwise digest holds no defined bytes.
    bool ok = Derive(password, stored, digest) &&
              CRYPTO_memcmp(digest, stored.data + 1 + SALT_SIZE, DIGEST_SIZE) == 0;
    OPENSSL_cleanse(digest, sizeof digest);
    return ok;
}

std::string PasswordHashToText(const PasswordHash& hash) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    // Two digits for the format byte and each of the 30 data bytes: 2 * 31 = 62.
    text.reserve(2 * (1 + sizeof hash.data));
    auto put = [&](uint8_t b) {
        // High half first: 0x81 becomes "81".
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 15]);
    };
    put(hash.format);
    for (uint8_t b : hash.data) put(b);
    return text;
}

bool PasswordHashFromText(std::string_view text, PasswordHash& out) {
    // Filled only after all digits have been read, so bad text leaves a cleared hash. The format
    // value is not judged here; VerifyPassword does that.
    out = {};
    if (text.size() != 2 * (1 + sizeof out.data)) return false;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    uint8_t bytes[1 + sizeof out.data];
    for (size_t i = 0; i < sizeof bytes; ++i) {
        int hi = nibble(text[2 * i]), lo = nibble(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        // The digits "8" and "1" give 8 << 4 | 1 = 129, the byte 0x81 again.
        bytes[i] = uint8_t(hi << 4 | lo);
    }
    out.format = bytes[0];
    memcpy(out.data, bytes + 1, sizeof out.data);
    return true;
}

PasswordHash HashOf(const UserRecord& record) {
    PasswordHash h;
    h.format = record.length;
    memcpy(h.data, record.password, sizeof h.data);
    return h;
}

void SetHash(UserRecord& record, const PasswordHash& hash) {
    memcpy(record.password, hash.data, sizeof record.password);
    record.length = hash.format;
}

// ---- user files ------------------------------------------------------------------------------

UserFileRead ReadUserFile(const std::string& path, std::vector<UserRecord>& records,
                          size_t* trailingBytes) {
    records.clear();
    if (trailingBytes) *trailingBytes = 0;
    // O_NONBLOCK: a fifo in the file's place must not hang the start-up.
    int fd = open(plat::NativePath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    // Only ENOENT counts as missing. Any other error, such as denied permission, means that a file
    // may be there, and callers must not replace it.
    if (fd < 0) return errno == ENOENT ? UserFileRead::Missing : UserFileRead::Failed;
    struct stat st;
    // Rejects directories, devices and the fifo that the non-blocking open let through.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return UserFileRead::Failed;
    }
    std::string data;
    char buf[8192];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        // A signal that interrupts the read is no failure; the same read is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            close(fd);
            return UserFileRead::Failed;
        }
        if (n == 0) break;
        data.append(buf, size_t(n));
    }
    close(fd);
    // The division drops an incomplete last record: 130 bytes give 2 records and 2 trailing bytes.
    size_t count = data.size() / sizeof(UserRecord);
    records.resize(count);
    if (count) memcpy(records.data(), data.data(), count * sizeof(UserRecord));
    if (trailingBytes) *trailingBytes = data.size() % sizeof(UserRecord);
    return UserFileRead::Read;
}

bool WriteUserFile(const std::string& path, const UserRecord* records, size_t count) {
    // Gives the write a valid address when records is null; the length is then 0 and the file
    // becomes empty.
    static const UserRecord none{};
    // Only the owner may read the hashes: a short password falls quickly to guessing offline.
    bool ok = plat::WriteFileAtomic(path, records ? records : &none,
                                    records ? count * sizeof(UserRecord) : 0, USER_FILE_MODE);
    CommitFile(path.c_str());   // also when the write failed: the commit logs its own failure
    return ok;
}

// ---- the application object's users ---------------------------------------------------------

bool KXFapp::LoadUsers(const char* adminsFile, const char* usersFile) {
    LoadTable(adminsFile, m_Admins, m_AdminCount, m_AdminsUnread);
    LoadTable(usersFile, m_Users, m_UserCount, m_UsersUnread);
    // Both tables are written back at once, so a missing file gets written from the table in
    // memory and a partial last record disappears. Failures reach only the log, as the result is
    // true in every case.
    SaveUsers();
    return true;
}

void KXFapp::FreeUsers() {
    delete[] m_Admins;
    delete[] m_Users;
    // Null pointers and zero counts make a repeated call harmless and let a later login simply
    // find nobody. Save before calling this: a SaveUsers afterwards writes empty files for tables
    // not marked unread.
    m_Admins = m_Users = nullptr;
    m_AdminCount = m_UserCount = 0;
}

bool KXFapp::SaveUsers() {
    SaveTable(ADMINS_FILE, m_Admins, m_AdminCount, m_AdminsUnread);
    SaveTable(USERS_FILE, m_Users, m_UserCount, m_UsersUnread);
    return true;
}

// The user is found by the password alone, so the typed password is checked against every
// record's salted hash in turn: one slow hash per record, which suits the few users of a panel.
int KXFapp::CheckPassword(char* name, const char* password) {
    // A null password is treated as an empty one.
    std::string_view typed = password ? password : "";
    int level = 0;
    const UserRecord* match = nullptr;
    if (typed.size() <= MAX_PASSWORD) {
        if (const UserRecord* u = FindByPassword(m_Users, m_UserCount, typed)) {
            level = u->level;
            match = u;
        }
        // Administrators are searched even after a user matched, and their match wins. With level
        // 1 in both tables, a shared password gives 1 + 1 = 2 and the administrator's name. A
        // result of 0 means no match or a matching user of level 0.
        if (const UserRecord* a = FindByPassword(m_Admins, m_AdminCount, typed)) {
            // The login state holds a signed byte: 127 stays 127 instead of turning into -128.
            level = std::min(a->level + 1, int(INT8_MAX));
            match = a;
        }
    }
    // The name is filled in only when the caller passes an empty one. Its buffer needs 31 bytes,
    // 30 for the name and one for the zero.
    if (name && name[0] == 0 && match) {
        // The login state holds 30 characters; a longer name in a file is cut, at a whole
        // character.
        size_t n = strnlen(match->name, sizeof match->name);
        if (n > MAX_USER_NAME) n = plat::Utf8CompleteLength(match->name, MAX_USER_NAME);
        memcpy(name, match->name, n);
        name[n] = 0;
    }
    return level;
}

// ---- the user-file maker ----------------------------------------------------------------------

namespace {

// One line from fd without its line end; false at the end of input before any byte.
bool ReadLine(int fd, std::string& line) {
    line.clear();
    line.reserve(1024);   // no reallocation leaves copies of a password behind
    bool any = false;
    for (;;) {
        char c;
        // Reading one byte at a time takes nothing beyond the line end, so the next read from the
        // same descriptor starts at the next line.
        ssize_t n = read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Set for a bare line end too, so an empty password differs from the end of input.
        any = true;
        if (c == '\n') break;
        if (line.size() < 1024) line.push_back(c);   // what follows cannot be a valid password
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return any;
}

// The terminal's settings while echo is off, put back when a signal ends the program there.
termios s_SavedTerminal;
// The descriptor whose settings the handler must put back, or -1 for none. This type can be
// written by the program and read in a signal handler without tearing.
volatile sig_atomic_t s_SavedFd = -1;

void RestoreTerminalAndDie(int sig) {
    if (s_SavedFd >= 0) tcsetattr(s_SavedFd, TCSANOW, &s_SavedTerminal);
    // With the default action back, the raised signal ends the program as it would have without
    // the handler. It is blocked while the handler runs and takes effect on return.
    signal(sig, SIG_DFL);
    raise(sig);
}

bool ReadHidden(int fd, FILE* err, const char* prompt, std::string& line) {
    static const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    struct sigaction before[4];
    termios old;
    // This fails for pipes and files, and then neither the settings nor the signal handlers are
    // touched.
    bool tty = tcgetattr(fd, &old) == 0;
    if (tty) {
        // The settings are stored before the descriptor, and both before the handlers are
        // installed, so the handler never restores from an unfilled structure.
        s_SavedTerminal = old;
        s_SavedFd = fd;
        struct sigaction sa {};
        sa.sa_handler = RestoreTerminalAndDie;
        sigemptyset(&sa.sa_mask);
        for (int i = 0; i < 4; ++i) sigaction(signals[i], &sa, &before[i]);
        termios quiet = old;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        // Still echoes the line end, so the next output starts on a fresh line although the typed
        // text stays hidden.
        quiet.c_lflag |= ECHONL;
        tcsetattr(fd, TCSANOW, &quiet);
    }
    fputs(prompt, err);   // only once the echo is off
    fflush(err);
    bool ok = ReadLine(fd, line);
    if (tty) {
        // The terminal comes first and the handlers last. In the other order, a signal in between
        // would end the program with the echo still off.
        tcsetattr(fd, TCSANOW, &old);
        s_SavedFd = -1;
        for (int i = 0; i < 4; ++i) sigaction(signals[i], &before[i], nullptr);
    }
    return ok;
}

// Only these two words lead to a file, so the argument itself never becomes part of a path.
const char* FileOf(const std::string& which) {
    if (which == "users") return USERS_FILE;
    if (which == "admins") return ADMINS_FILE;
    return nullptr;
}

bool ValidName(const std::string& name) {
    if (name.empty() || name.size() > MAX_USER_NAME) return false;
    // The unsigned type matters: bytes of a UTF-8 name are 0x80 and up, and as negative chars they
    // would fail the test below 0x20.
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F) return false;
    return true;
}

bool HasName(const UserRecord& record, const std::string& name) {
    // Equal lengths are required first, so "ann" does not match a record named "anna".
    return strnlen(record.name, sizeof record.name) == name.size() &&
           memcmp(record.name, name.data(), name.size()) == 0;
}

void PrintName(FILE* out, const char* name) {
    size_t n = strnlen(name, sizeof(UserRecord::name));
    for (size_t i = 0; i < n; ++i) {
        // Control characters from a file are shown as '?', since a tab or line end in a name would
        // break the listing's columns and an escape could drive the terminal.
        unsigned char c = (unsigned char)name[i];
        fputc(c < 0x20 || c == 0x7F ? '?' : c, out);
    }
}

int Usage(FILE* err) {
    fputs("usage: dryer-users [-C FOLDER] add users|admins NAME [LEVEL]\n"
          "       dryer-users [-C FOLDER] remove users|admins NAME\n"
          "       dryer-users [-C FOLDER] list users|admins\n"
          "       dryer-users admin-hash\n"
          "The password of 'add' is asked for on the terminal (or read as one line from the\n"
          "standard input when that is not a terminal). LEVEL is 0 to 126, 1 when left out;\n"
          "an administrator logs in with its level + 1. FOLDER is the program's folder\n"
          "(the working directory when left out). The files are readable by their owner\n"
          "only: run this as the user that runs the panel. 'admin-hash' prints the salted hash\n"
          "of a password as the text of the panel's administrator-password setting.\n",
          err);
    return 2;
}

} // namespace

bool ReadPassword(int fd, FILE* err, const char* prompt, bool confirm, std::string& password) {
    // Emptied at the start and assigned only on success, so after a failure the caller holds no
    // password.
    Wipe(password);
    const bool tty = isatty(fd);
    std::string first, second;
    bool ok = tty ? ReadHidden(fd, err, prompt, first) : ReadLine(fd, first);
    if (!ok) {
        fputs("no password given\n", err);
        return false;
    }
    if (ok && tty && confirm) {
        ok = ReadHidden(fd, err, "Once more: ", second) && second == first;
        if (!ok) fputs("the two passwords differ\n", err);
    }
    // The login takes a zero-terminated string, so a password with a zero byte inside could never
    // be entered there.
    if (ok && first.find('\0') != std::string::npos) {
        fputs("a password cannot hold a zero byte\n", err);
        ok = false;
    }
    if (ok && first.size() > MAX_PASSWORD) {
        fprintf(err, "a password has at most %zu characters\n", MAX_PASSWORD);
        ok = false;
    }
    if (ok) password = first;
    Wipe(first);
    Wipe(second);
    return ok;
}

int RunUsersTool(int argc, char** argv, int inFd, FILE* out, FILE* err) {
    std::string folder;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-C" || a == "--dir") {
            // The option takes the next argument as its value; with none left, the usage is shown.
            if (++i >= argc) return Usage(err);
            folder = argv[i];
        } else if (a.rfind("--dir=", 0) == 0) {
            folder = a.substr(6);
        } else if (a == "-h" || a == "--help") {
            Usage(out);
            return 0;
        } else {
            args.push_back(a);
        }
    }
    // Handled before the count check below because this command names no user file.
    if (args.size() == 1 && args[0] == "admin-hash") {
        std::string password;
        PasswordHash hash;
        const bool ok = ReadPassword(inFd, err, "Password: ", true, password) && HashPassword(password, hash);
        Wipe(password);
        if (!ok) return 1;
        fprintf(out, "%s\n", PasswordHashToText(hash).c_str());
        return 0;
    }
    if (args.size() < 2) return Usage(err);
    const std::string& command = args[0];
    const char* fileName = FileOf(args[1]);
    if (!fileName) return Usage(err);
    const std::string path = folder.empty() ? std::string(fileName) : folder + "/" + fileName;

    std::vector<UserRecord> records;
    size_t trailing = 0;
    UserFileRead read = ReadUserFile(path, records, &trailing);
    // Only a failed read stops here. A missing file goes on with no records, so 'add' can start a
    // new one.
    if (read == UserFileRead::Failed) {
        fprintf(err, "%s cannot be read\n", path.c_str());
        return 1;
    }

    if (command == "list") {
        if (args.size() != 2) return Usage(err);
        if (read == UserFileRead::Missing) fprintf(err, "%s does not exist\n", path.c_str());
        if (trailing)
            fprintf(err, "%s ends in %zu bytes of a partial record (ignored)\n", path.c_str(), trailing);
        for (const UserRecord& r : records) {
            PrintName(out, r.name);
            fprintf(out, "\tlevel %d%s\n", int(r.level),
                    r.length == PASSWORD_FORMAT_PBKDF2 ? "" : "\t(no usable password: cannot log in)");
        }
        return 0;
    }

    if (command != "add" && command != "remove") return Usage(err);
    // A rewrite holds whole records only and would discard the extra bytes, so both changing
    // commands refuse. 'list' has already returned and merely reports them.
    if (trailing) {
        fprintf(err, "%s is %zu bytes too long for whole records; not changed\n", path.c_str(),
                trailing);
        return 1;
    }
    if (args.size() < 3) return Usage(err);
    const std::string& name = args[2];

    if (command == "remove") {
        if (args.size() != 3) return Usage(err);
        size_t before = records.size();
        // Removes every record with this name, should the file hold duplicates.
        std::erase_if(records, [&](const UserRecord& r) { return HasName(r, name); });
        if (records.size() == before) {
            fprintf(err, "%s is not in %s\n", name.c_str(), path.c_str());
            return 1;
        }
        if (!WriteUserFile(path, records.data(), records.size())) {
            fprintf(err, "%s cannot be written\n", path.c_str());
            return 1;
        }
        fprintf(out, "removed %s from %s\n", name.c_str(), path.c_str());
        return 0;
    }

    // add
    if (args.size() > 4) return Usage(err);
    if (!ValidName(name)) {
        fprintf(err, "a user name has 1 to %zu characters and no control characters\n", MAX_USER_NAME);
        return 1;
    }
    long level = 1;
    if (args.size() == 4) {
        char* end = nullptr;
        errno = 0;
        level = strtol(args[3].c_str(), &end, 10);
        // Refuses overflow, text without digits and trailing characters such as "12x". The limit
        // of 126 leaves room for the administrator's extra level: 126 + 1 = 127, the largest
        // signed byte.
        if (errno || end == args[3].c_str() || *end || level < 0 || level > 126) {
            fputs("LEVEL is a number from 0 to 126\n", err);
            return 1;
        }
    }
    // Name and capacity are checked before the password is asked for, so nobody types one in vain.
    for (const UserRecord& r : records) {
        if (HasName(r, name)) {
            fprintf(err, "%s is already in %s\n", name.c_str(), path.c_str());
            return 1;
        }
    }
    // LoadTable keeps at most this many records, so one more would never be loaded.
    if (records.size() >= size_t(INT16_MAX)) {
        fprintf(err, "%s is full\n", path.c_str());
        return 1;
    }

    std::string password;
    if (!ReadPassword(inFd, err, "Password: ", true, password)) return 1;
    // The login finds a user by the password alone: a second user of the same file with the same
    // password could never log in.
    for (const UserRecord& r : records) {
        // Costs one derivation for each usable record, so adding to a long file takes noticeably
        // longer.
        if (VerifyPassword(password, HashOf(r))) {
            Wipe(password);
            fprintf(err, "another user of %s has this password; choose another\n", path.c_str());
            return 1;
        }
    }
    PasswordHash hash;
    bool hashed = HashPassword(password, hash);
    // The plain password is wiped before the result is examined, so both outcomes leave without
    // it.
    Wipe(password);
    if (!hashed) {
        fputs("the password cannot be hashed\n", err);
        return 1;
    }
    // Starts zeroed, so the name of at most 30 bytes copied next is already terminated within its
    // 32.
    UserRecord record{};
    memcpy(record.name, name.data(), name.size());
    SetHash(record, hash);
    record.level = int8_t(level);
    records.push_back(record);
    if (!WriteUserFile(path, records.data(), records.size())) {
        fprintf(err, "%s cannot be written\n", path.c_str());
        return 1;
    }
    fprintf(out, "added %s (level %ld) to %s\n", name.c_str(), level, path.c_str());
    return 0;
}
