#pragma once
// User records of "users.dat" and "admins.dat", password hashing, and the user-file maker
// behind the program dryer-users.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

// One record of a user file: 64 bytes, no header, records one after the other.
struct UserRecord {
    char name[32];          // zero-terminated, at most 30 characters
    uint8_t password[30];   // the password hash (see PasswordHash)
    uint8_t length;         // the format of the hash (PASSWORD_FORMAT_PBKDF2)
    int8_t level;           // access level
};
static_assert(sizeof(UserRecord) == 64, "a user record is 64 bytes");

// The longest password and user name accepted (the login state holds 30 characters).
inline constexpr size_t MAX_PASSWORD = 30;
inline constexpr size_t MAX_USER_NAME = 30;

// A salted, slow hash of a password. Format PASSWORD_FORMAT_PBKDF2:
//   data[0]      cost: PBKDF2 iterations / 4096
//   data[1..13]  random salt (13 bytes)
//   data[14..29] the first 16 bytes of PBKDF2-HMAC-SHA256(password, salt, iterations)
// Stored in a UserRecord as password = data, length = format. Any other format (the values 0 to
// 30 included) verifies nothing.
inline constexpr uint8_t PASSWORD_FORMAT_PBKDF2 = 0x81;
// 65536 iterations: a check takes tens of milliseconds (bench/UsersLocalisationBench measures it).
// The login checks the typed password against every record in turn, so a login takes that per user.
inline constexpr uint8_t PASSWORD_COST = 16;
// The highest cost a record may hold: twice the one written. A record beyond it verifies nothing,
// so that a crafted file cannot make each login run millions of iterations per record.
inline constexpr uint8_t MAX_PASSWORD_COST = 2 * PASSWORD_COST;

struct PasswordHash {
    uint8_t format = 0;
    uint8_t data[30] = {};
};

// Hashes with a fresh random salt; false (and out cleared) when no random bytes or no hash can be
// had, or the password is longer than MAX_PASSWORD.
bool HashPassword(std::string_view password, PasswordHash& out, uint8_t cost = PASSWORD_COST);
// True when the password hashes to the stored hash (compared in constant time).
bool VerifyPassword(std::string_view password, const PasswordHash& stored);
// The hash as 62 hexadecimal digits (format then data) and back, for keeping it in a setting.
std::string PasswordHashToText(const PasswordHash& hash);
bool PasswordHashFromText(std::string_view text, PasswordHash& out);

PasswordHash HashOf(const UserRecord& record);
void SetHash(UserRecord& record, const PasswordHash& hash);

// Reading a user file whole.
enum class UserFileRead {
    Read,      // records holds every whole record (a trailing partial record is left out)
    Missing,   // no such file
    Failed,    // the file exists but could not be read to its end: it must not be rewritten
};
UserFileRead ReadUserFile(const std::string& path, std::vector<UserRecord>& records,
                          size_t* trailingBytes = nullptr);
// The permission bits of a user file: read and written by its owner only.
inline constexpr unsigned USER_FILE_MODE = 0600;
// Writes the records through the atomic write and commits the file; false when it was not written.
bool WriteUserFile(const std::string& path, const UserRecord* records, size_t count);

// Reads a password from fd: on a terminal, with the prompt on err and without echo (asked twice
// when confirm is set, both must agree); otherwise one line. False on end of input, a mismatch,
// a zero byte or a password longer than MAX_PASSWORD (a line is told on err).
bool ReadPassword(int fd, FILE* err, const char* prompt, bool confirm, std::string& password);

// The whole of the program dryer-users: argv as given to main, the password from inFd, listings
// on out, messages on err. Returns the process exit code (0 success, 1 failure, 2 usage).
int RunUsersTool(int argc, char** argv, int inFd, FILE* out, FILE* err);
