/*
 * Exercises the backup archive from packing to restoring: BuildArchive packs a list of rows into
 * an image with a compressed stream, WriteArchive puts it on disk, ReadArchive checks and inflates
 * it, and RestoreArchive writes the files into the working directory. Archives that BuildArchive
 * would not produce are assembled byte by byte with small helpers, for the current layout and for
 * the version 0 one, so reader and writer are not merely tested against each other. The fixture
 * gives each test its own working directory, drive root and fixed clock. These are process-wide,
 * so they are set before a test's files are made and put back afterwards. A last test hands a
 * written archive to a Python script for a second reading.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "framework/Archive.h"
#include "framework/Log.h"
#include "framework/WriteFilter.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "support/IdleWriteFilter.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

// The wall clock of the fixture and the time field of the hand-made archives, fixed so that the
// header's time can be compared exactly.
constexpr int64_t kNow = 1767225600 + 4321;

// ---- files ------------------------------------------------------------------------------------

void Put(const std::string& name, const std::string& content, int64_t mtime = 0) {
    // The stream is a temporary that closes at the end of this statement. The time below must be
    // set after that, since a later flush would overwrite it with the current time.
    std::ofstream(name, std::ios::binary) << content;
    // Zero leaves the file with the time of its writing.
    if (mtime) {
        timespec ts[2] = {{mtime, 0}, {mtime, 0}};
        utimensat(AT_FDCWD, name.c_str(), ts, 0);
    }
}

// A missing file reads as an empty string, so an empty result does not prove that the file exists;
// the tests check that through Tree.
std::string Get(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every file below a folder, relative to it.
std::set<std::string> Tree(const std::string& folder) {
    // Folders are left out of the set, so an empty folder, or a folder standing where a file was
    // expected, does not show up in a comparison.
    std::set<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(folder))
        if (!e.is_directory()) out.insert(fs::relative(e.path(), folder).string());
    return out;
}

// The caller takes theLog.WriteCount() before the action under test and passes it as from, so
// entries logged earlier cannot satisfy the search.
bool LoggedSince(int32_t from, const std::string& needle) {
    for (int32_t i = from; i < theLog.WriteCount(); ++i)
        if (std::string(theLog.Entry(i).text).find(needle) != std::string::npos) return true;
    return false;
}

// ---- an independent writer of archive bytes, for archives the program would never write -------

void Le16(std::string& s, uint16_t v) {
    // Low byte first, written by shifts so that the bytes do not depend on the host's byte order.
    s += char(v & 0xff);
    s += char(v >> 8);
}
void Le32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s += char((v >> (8 * i)) & 0xff);
}
// Cuts a long text to the width and fills a short one with zeros. A text of exactly the width gets
// no closing zero, which the fixed-width test relies on.
void Field(std::string& s, const std::string& text, size_t width) {
    std::string f = text.substr(0, width);
    f.resize(width, '\0');
    s += f;
}

// With finish false the data are flushed completely but no final block or checksum follows: a
// reader gets all the bytes and still does not see the stream end.
std::string Deflate(const std::string& data, bool finish = true) {
    z_stream z{};
    deflateInit(&z, 9);
    // The 1000 spare bytes leave room for the zlib frame and for data that do not shrink, so one
    // deflate call is enough for the short inputs used here.
    std::string out(data.size() + 1000, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, finish ? Z_FINISH : Z_SYNC_FLUSH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

struct RawEntry {
    std::string file, description;
    uint32_t time;
    int32_t size;
};

// Current layout: a 48-byte header (version at 0, count at 2, title at 4, time at 36, total at 40,
// stream size at 44), then 88 bytes for each entry, one spare entry and the stream. The count and
// the stream size are taken from the arguments, while total and the entry sizes are written as
// given, so a test can make them disagree.
std::string RawArchive(const std::string& title, const std::vector<RawEntry>& entries, int32_t total,
                       const std::string& stream, int16_t version = 100) {
    std::string s;
    Le16(s, uint16_t(version));
    Le16(s, uint16_t(entries.size()));
    Field(s, title, 32);
    Le32(s, uint32_t(kNow));
    Le32(s, uint32_t(total));
    Le32(s, uint32_t(stream.size()));
    for (const RawEntry& e : entries) {
        Field(s, e.file, 36);
        Field(s, e.description, 44);
        Le32(s, e.time);
        Le32(s, uint32_t(e.size));
    }
    // The spare entry that closes the list: 36 + 44 + 4 + 4 = 88 zero bytes, not included in the
    // count.
    s += std::string(88, '\0');
    return s + stream;
}

// An archive of files whose sizes match their contents.
std::string RawFiles(const std::vector<std::pair<std::string, std::string>>& files) {
    std::vector<RawEntry> entries;
    std::string contents;
    for (auto& [name, content] : files) {
        entries.push_back({name, "", 0, int32_t(content.size())});
        // Contents follow each other in entry order without separators; the sizes in the entries
        // alone tell where one file ends and the next begins.
        contents += content;
    }
    return RawArchive("T", entries, int32_t(contents.size()), Deflate(contents));
}

// For a media file the description is not written, because the old media rows have no room for
// one.
struct LegacyFile {
    std::string name, description, content;
};

// Version 0 layout: a 44-byte header with the total at 40, 32 parameter rows of 64 bytes, 64 media
// rows of 28 bytes, then the stream. That puts the stream at 44 + 2048 + 1792 = 3884. A
// totalOverride of zero or more replaces the true sum to make a false header.
std::string LegacyArchive(const std::vector<LegacyFile>& parms, const std::vector<LegacyFile>& media,
                          uint32_t time, int64_t totalOverride = -1) {
    std::string head;
    Le16(head, 0);
    Le16(head, 0xbeef);   // never read
    Field(head, "OLD", 32);
    Le32(head, time);
    std::string contents;
    for (auto& p : parms) contents += p.content;
    for (auto& m : media) contents += m.content;
    Le32(head, uint32_t(totalOverride >= 0 ? totalOverride : int64_t(contents.size())));
    std::string table;
    for (auto& p : parms) {
        Field(table, p.name, 24);
        Field(table, p.description, 36);
        Le32(table, uint32_t(p.content.size()));
    }
    // Unused parameter rows are zero, so that the media rows start at byte 2048 of the table
    // however few parameter files there are.
    table.resize(64 * 32, '\0');
    for (auto& m : media) {
        Field(table, m.name, 24);
        Le32(table, uint32_t(m.content.size()));
    }
    table.resize(64 * 32 + 28 * 64, '\0');
    // No stream size is stored in this layout; the stream runs to the end of the file.
    return head + table + Deflate(contents);
}

std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    // The bytes are taken as unsigned: a signed char above 0x7f would give a negative index into
    // digits.
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}
std::string HexField(const std::string& text, size_t width) {
    std::string f = text;
    f.resize(width, '\0');
    return Hex(f);
}

// A bracketed name such as [TITLE] or [COLUMN] is a marker without contents, and an empty name
// ends the list given to BuildArchive.
ArchiveEntry Row(const char* file, const char* description = "") {
    ArchiveEntry e;
    SetArchiveText(e.file, file);
    SetArchiveText(e.description, description);
    return e;
}

// Each test runs in a folder of its own, "prog" inside a fresh temporary folder, with drive
// letters under the temporary folder and the wall clock fixed.
class ArchiveTest : public ::testing::Test {
protected:
    // The program folder has to exist before it can be entered, and the tests' relative names
    // resolve inside it from then on.
    void SetUp() override {
        ASSERT_TRUE(m_Temp.Made());
        m_Root = m_Temp.Path();
        m_Prog = m_Temp.File("prog");
        fs::create_directories(m_Prog);
        ASSERT_TRUE(m_Inside.Enter(m_Prog));
        // A path such as D:\VQBackup\x.jpx now leads to drives/D/VQBackup/x.jpx under the
        // temporary folder. Only drive D gets a folder, which leaves E: free to stand for a drive
        // that cannot be written.
        plat::SetDrivesRoot(m_Root + "/drives");
        fs::create_directories(m_Root + "/drives/D/VQBackup");
    }
    void TearDown() override {
        // The drive root is shared by the whole process, so it must not keep pointing into the
        // folder removed below. The working directory is left before that removal for the same
        // reason.
        plat::SetDrivesRoot("drives");
        EXPECT_TRUE(m_Inside.Leave());
        EXPECT_TRUE(m_Temp.Remove());
    }
    // Empties the program folder (the working directory stays).
    void ClearProg() {
        for (auto& e : fs::directory_iterator(m_Prog)) fs::remove_all(e.path());
    }
    // Writes archive bytes as a backup file and returns its path.
    std::string Backup(const std::string& bytes, const std::string& name = "x.jpx") {
        // Calls with the same name replace the previous file, so loops over many cases leave a
        // single x.jpx behind.
        std::string path = m_Root + "/drives/D/VQBackup/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // Members are destroyed in reverse order, so m_Inside goes before m_Temp, the folder it stands
    // in.
    plat::ScopedVirtualClock m_Clock{kNow};
    TempFolder m_Temp{"archive-"};
    ScopedChdir m_Inside;
    std::string m_Root, m_Prog;
};

// ---- building ---------------------------------------------------------------------------------

TEST_F(ArchiveTest, BuildKeepsMarkersDropsMissingFilesAndEndsWithTheSpareEntry) {
    Put("Settings.par", "Settings.A=1\n", 1700000000);
    Put("Motion.par", "Motion.B=2\n", 1700000100);
    Put("PID.par", "after the end row\n");
    // PID.par exists on disk but stands behind the empty row, so it must not be packed;
    // Missing.par stands before it but has no file.
    const ArchiveEntry rows[] = {Row("[TITLE]", "Parameters and settings"), Row("Settings.par", "Machine Settings"),
                                 Row("Missing.par", "Gone"), Row("Motion.par", "Motion Settings"), Row(""),
                                 Row("PID.par", "Pid Settings")};
    auto a = BuildArchive("VQ", rows);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->header.version, 100);
    // The count covers the marker and the two files found, while the table below has four rows
    // because the spare one is kept in it.
    EXPECT_EQ(a->header.count, 3);
    EXPECT_EQ(ArchiveText(a->header.title), "VQ");
    EXPECT_EQ(a->header.time, uint32_t(kNow));
    EXPECT_EQ(a->header.totalSize, 13 + 11);
    EXPECT_FALSE(a->inflated);
    ASSERT_EQ(a->entries.size(), 4u);

    struct Expect {
        const char* file;
        const char* description;
        uint32_t time;
        int32_t size;
    } expect[] = {{"[TITLE]", "Parameters and settings", 0, 0},
                  {"Settings.par", "Machine Settings", 1700000000, 13},
                  {"Motion.par", "Motion Settings", 1700000100, 11},
                  {"", "", 0, 0}};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ArchiveText(a->entries[i].file), expect[i].file);
        EXPECT_EQ(ArchiveText(a->entries[i].description), expect[i].description);
        EXPECT_EQ(a->entries[i].time, expect[i].time);
        EXPECT_EQ(a->entries[i].size, expect[i].size);
    }
    // After building, contents holds the compressed stream; after reading, the same member holds
    // the inflated files. The inflated flag tells the two states apart.
    EXPECT_EQ(a->header.compressedSize, int32_t(a->contents.size()));

    std::string path = m_Root + "/a.jpx";
    ASSERT_TRUE(WriteArchive(path, a, true));
    EXPECT_FALSE(a);   // freed once written
    auto r = ReadArchive(path);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->inflated);
    EXPECT_EQ(std::string(r->contents.begin(), r->contents.end()), "Settings.A=1\nMotion.B=2\n");
}

// A list may yield nothing to store and still make a valid archive. Reading it back must work and
// restoring it must succeed without creating a file.
TEST_F(ArchiveTest, ArchivesWithoutContentsReadBackAndRestoreNothing) {
    struct Case {
        const char* name;
        std::vector<ArchiveEntry> rows;
        int16_t count;
    } cases[] = {{"title only", {Row("[TITLE]", "Parameters"), Row("")}, 1},
                 {"empty list", {Row("")}, 0},
                 {"only missing files", {Row("Nothing.par"), Row("Nor.par")}, 0}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto a = BuildArchive("VQ", c.rows);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->header.count, c.count);
        EXPECT_EQ(a->header.totalSize, 0);
        EXPECT_GT(a->header.compressedSize, 0);   // an empty stream still has its frame
        std::string path = m_Root + "/empty.jpx";
        ASSERT_TRUE(WriteArchive(path, a, false));
        EXPECT_TRUE(a);   // kept when not asked to free
        // 136 is the 48-byte header plus the 88-byte spare entry. The title-only case has one
        // entry more: 136 + 88 = 224 bytes before the stream.
        EXPECT_EQ(int64_t(fs::file_size(path)), 136 + 88 * c.count + a->header.compressedSize);
        std::string message;
        auto r = ReadArchive(path, &message);
        ASSERT_TRUE(r) << message;
        EXPECT_EQ(r->header.count, c.count);
        EXPECT_TRUE(r->contents.empty());
        EXPECT_TRUE(RestoreArchive(*r));
        EXPECT_TRUE(Tree(m_Prog).empty());
    }
}

// ---- reading ----------------------------------------------------------------------------------

TEST_F(ArchiveTest, ReadReportsEachDefectOfTheFile) {
    Put("Settings.par", std::string(3000, 's'));
    Put("Motion.par", "m=1\n");
    const ArchiveEntry rows[] = {Row("[TITLE]", "P"), Row("Settings.par"), Row("Motion.par"), Row("")};
    auto a = BuildArchive("VQ", rows);
    ASSERT_TRUE(a);
    std::string path = m_Root + "/good.jpx";
    ASSERT_TRUE(WriteArchive(path, a, true));
    const std::string good = Get(path);
    // The header, three entries and the spare one: 48 + 88 * 4 = 400, the offset of the stream's
    // first byte.
    const size_t listEnd = 48 + 88 * 4;
    // The cases below cut 5 bytes from the end and damage the byte at listEnd + 5; both must fall
    // inside the stream to test what they name.
    ASSERT_GT(good.size(), listEnd + 10);

    // Each of these helpers returns a change to be applied later to a copy of the good file.
    auto cut = [](size_t n) { return [n](std::string& s) { s.resize(n); }; };
    auto set16 = [](size_t at, uint16_t v) {
        return [=](std::string& s) { s[at] = char(v & 0xff), s[at + 1] = char(v >> 8); };
    };
    auto set32 = [](size_t at, uint32_t v) {
        return [=](std::string& s) {
            for (int i = 0; i < 4; ++i) s[at + i] = char((v >> (8 * i)) & 0xff);
        };
    };
    // The cuts sit on the borders of the checks. A file must hold the header and one entry, 136
    // bytes, so 47 and 135 are both header errors; 200 and 399 pass that but fall short of the
    // 400-byte list; exactly 400 has a full list and no stream. A count of 30000 needs 2,640,000
    // bytes of entries, more than the file has, and is reported as a list error.
    struct Case {
        const char* name;
        std::function<void(std::string&)> change;
        const char* message;   // "" when the file reads
    } cases[] = {
        {"intact", [](std::string&) {}, ""},
        {"version 101 reads as the current layout", set16(0, 101), ""},
        {"trailing bytes after the stream", [](std::string& s) { s += "junk"; }, ""},
        {"empty file", cut(0), "<Invalid backup file header>"},
        {"cut in the header", cut(47), "<Invalid backup file header>"},
        {"cut in the first entry", cut(135), "<Invalid backup file header>"},
        {"cut in the list", cut(200), "<Invalid backup file list>"},
        {"cut at the spare entry", cut(listEnd - 1), "<Invalid backup file list>"},
        {"cut at the stream's start", cut(listEnd), "<Invalid backup file data>"},
        {"cut in the stream", cut(good.size() - 5), "<Invalid backup file data>"},
        {"version 1", set16(0, 1), "<Invalid backup file header>"},
        {"version 99", set16(0, 99), "<Invalid backup file header>"},
        {"negative version", set16(0, 0xffff), "<Invalid backup file header>"},
        {"negative count", set16(2, 0xffff), "<Invalid backup file header>"},
        {"count beyond the file", set16(2, 30000), "<Invalid backup file list>"},
        {"absurd total", set32(40, 0x7fffffff), "<Invalid backup file header>"},
        {"negative total", set32(40, 0xfffffff0), "<Invalid backup file header>"},
        {"stream size beyond the file", set32(44, uint32_t(good.size())), "<Invalid backup file data>"},
        {"absurd stream size", set32(44, 0x7fffffff), "<Invalid backup file data>"},
        {"absurd stream size in a file cut in the list", [&](std::string& s) {
             // Two defects at once fix the order of the checks: the file ends inside the list, so
             // that is reported although the stream size is false as well.
             set32(44, 0x7fffffff)(s);
             s.resize(200);
         }, "<Invalid backup file list>"},
        {"total one short", set32(40, 3000 + 4 - 1), "<Backup file decompression error>"},
        {"damaged stream", [&](std::string& s) { s[listEnd + 5] ^= 0x55; }, "<Backup file decompression error>"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from a fresh copy, so changes do not add up.
        std::string bytes = good;
        c.change(bytes);
        std::string file = Backup(bytes);
        // A marker text, to show that a successful read leaves the caller's message alone.
        std::string message = "untouched";
        auto r = ReadArchive(file, &message);
        EXPECT_EQ(ReadArchive(file) == nullptr, r == nullptr);   // the same without a message
        if (*c.message) {
            EXPECT_FALSE(r);
            EXPECT_EQ(message, c.message);
        } else {
            ASSERT_TRUE(r);
            EXPECT_EQ(message, "untouched");
            EXPECT_EQ(r->header.count, 3);
            // 3000 bytes of Settings.par and 4 of Motion.par; the case with the total one short
            // announces 3003.
            EXPECT_EQ(r->contents.size(), 3004u);
        }
    }
    std::string message;
    EXPECT_FALSE(ReadArchive("D:\\VQBackup\\none.jpx", &message));
    EXPECT_EQ(message, "<Backup file not found>");
}

TEST_F(ArchiveTest, SizesThatDoNotAgreeWithTheStreamAreRefused) {
    const std::string six = "abcdef";
    // Header and list are well formed here, so each case gets as far as comparing sizes. The entry
    // of -2 is the subtle one: -2 + 8 = 6 agrees with both the total and the stream, so a check of
    // the sums alone would accept it.
    struct Case {
        const char* name;
        std::vector<RawEntry> entries;
        int32_t total;
        std::string stream;
    } cases[] = {
        {"entries add up to more than the total", {{"A.par", "", 0, 3}, {"B.par", "", 0, 3}}, 5, Deflate("abcde")},
        {"entries add up to less than the total", {{"A.par", "", 0, 2}, {"B.par", "", 0, 3}}, 6, Deflate(six)},
        {"negative entry size", {{"A.par", "", 0, -2}, {"B.par", "", 0, 8}}, 6, Deflate(six)},
        {"stream ends early", {{"A.par", "", 0, 5}, {"B.par", "", 0, 5}}, 10, Deflate(six)},
        {"stream runs long", {{"A.par", "", 0, 3}, {"B.par", "", 0, 3}}, 6, Deflate(six + six)},
        {"stream never ends", {{"A.par", "", 0, 3}, {"B.par", "", 0, 3}}, 6, Deflate(six, false)},
        {"not a zlib stream", {{"A.par", "", 0, 3}, {"B.par", "", 0, 3}}, 6, six},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string message;
        EXPECT_FALSE(ReadArchive(Backup(RawArchive("T", c.entries, c.total, c.stream)), &message));
        EXPECT_EQ(message, "<Backup file decompression error>");
    }
    // The restore checks an image handed to it as well: nothing is written.
    ArchiveImage image;
    // The image is filled by hand, bypassing the reader's checks. First the entries claim 4 + 4 =
    // 8 bytes of 6; then 4 + 2 = 6 fits, which leaves the count of 5 against three rows as the
    // reason for refusal.
    image.inflated = true;
    image.header.count = 2;
    image.entries = {Row("A.par"), Row("B.par"), Row("")};
    image.entries[0].size = 4;
    image.entries[1].size = 4;
    image.contents.assign(six.begin(), six.end());
    image.header.totalSize = 6;
    EXPECT_FALSE(RestoreArchive(image));
    image.entries[1].size = 2;
    image.header.count = 5;   // more entries than the table holds
    EXPECT_FALSE(RestoreArchive(image));
    EXPECT_TRUE(Tree(m_Prog).empty());

    // A built image still holds the compressed stream: it is not restored as if inflated.
    Put("../src.par", "x=1\n");
    // BuildArchive looks names up in the working directory. Building from the parent keeps the
    // source file out of the program folder, which must still be empty at the end.
    ASSERT_EQ(chdir(".."), 0);
    auto built = BuildArchive("VQ", std::vector<ArchiveEntry>{Row("src.par"), Row("")});
    ASSERT_EQ(chdir(m_Prog.c_str()), 0);
    ASSERT_TRUE(built);
    EXPECT_FALSE(RestoreArchive(*built));
    EXPECT_TRUE(Tree(m_Prog).empty());
}

TEST_F(ArchiveTest, FixedWidthTextsWithoutTheirZeroAreReadWithinTheirFields) {
    // Each text fills its field to the last byte, so a reader that looked for a closing zero would
    // run on into the next field.
    const std::string title(32, 'T'), file(36, 'f'), description(44, 'd');
    std::string bytes = RawArchive(title, {{file, description, 7, 3}}, 3, Deflate("abc"));
    auto r = ReadArchive(Backup(bytes));
    ASSERT_TRUE(r);
    EXPECT_EQ(ArchiveText(r->header.title), title);
    EXPECT_EQ(ArchiveText(r->entries[0].file), file);
    EXPECT_EQ(ArchiveText(r->entries[0].description), description);
    EXPECT_TRUE(RestoreArchive(*r));
    EXPECT_EQ(Get(file), "abc");
}

// ---- restoring --------------------------------------------------------------------------------

TEST_F(ArchiveTest, RoundTripThroughTheBackupDriveRestoresEveryFileButTheUsersFiles) {
    // The source folder lies inside the program folder, and the restore goes to a sibling of it,
    // so a file found there can only come from the archive.
    fs::create_directories("src/Media");
    ASSERT_EQ(chdir("src"), 0);
    Put("Settings.par", "Settings.Temperatura1=75\n");
    Put("Motion.par", "Motion.KMotTappeto=1.000000\n");
    Put("PID.par", "");
    // The length is given because the text begins with a zero byte and would otherwise be empty.
    // Zero and 0xff bytes must survive the round trip.
    Put("Media/logo", std::string("\0\x01\x02\xff binary", 11));
    Put("admins.dat", std::string(64, 'A'));
    const ArchiveEntry rows[] = {Row("[TITLE]", "Parameters and settings"), Row("Settings.par", "Machine Settings"),
                                 Row("Motion.par", "Motion Settings"), Row("PID.par", "Pid Settings"),
                                 Row("[COLUMN]"), Row("Media/logo", "logo"), Row("admins.dat", "Admins"), Row("")};
    auto a = BuildArchive("VQ", rows);
    ASSERT_TRUE(a);
    ASSERT_TRUE(WriteArchive("D:\\VQBackup\\VQ_19-12-2026-01_40_00.jpx", a, true));
    EXPECT_TRUE(fs::exists(m_Root + "/drives/D/VQBackup/VQ_19-12-2026-01_40_00.jpx"));

    // Restore into another program folder, over older files.
    fs::create_directories(m_Root + "/dst/Media");
    ASSERT_EQ(chdir((m_Root + "/dst").c_str()), 0);
    Put("Settings.par", "stale");
    // A second name for the same file on disk: writing into it in place would change what
    // old-settings reads.
    fs::create_hard_link("Settings.par", "old-settings");
    Put("admins.dat", "old admins");
    auto r = ReadArchive("D:\\VQBackup\\VQ_19-12-2026-01_40_00.jpx");
    ASSERT_TRUE(r);
    // Seven entries, admins.dat included: the users' file is packed like the others and is held
    // back at the restore.
    EXPECT_EQ(r->header.count, 7);
    int32_t from = theLog.WriteCount();
    // Holding back a users' file is logged but is no failure, unlike the unacceptable names tested
    // further down.
    EXPECT_TRUE(RestoreArchive(*r));
    for (const char* name : {"Settings.par", "Motion.par", "PID.par", "Media/logo"})
        EXPECT_EQ(Get(name), Get(m_Root + "/prog/src/" + name)) << name;
    EXPECT_EQ(Get("admins.dat"), "old admins");
    EXPECT_TRUE(LoggedSince(from, "admins.dat"));
    // A new file took the name's place: the old one (still reachable by its link) was not
    // rewritten in place, and no temporary is left.
    EXPECT_EQ(Get("old-settings"), "stale");
    // The set also proves that the empty PID.par was created, which comparing contents cannot
    // show.
    EXPECT_EQ(Tree("."), (std::set<std::string>{"Settings.par", "Motion.par", "PID.par", "Media/logo",
                                                "admins.dat", "old-settings"}));
}

TEST_F(ArchiveTest, TheUsersFilesAreNeverRestoredWhateverTheirCase) {
    // The names cover other letter cases, a users' file under Media and a name that merely ends in
    // admins.dat; all must be left alone.
    for (const char* name : {"admins.dat", "users.dat", "USERS.DAT", "Admins.Dat", "Media/users.dat", "old-admins.dat"}) {
        SCOPED_TRACE(name);
        ClearProg();
        fs::create_directories("Media");
        Put(name, "mine");
        auto r = ReadArchive(Backup(RawFiles({{"Settings.par", "s=1\n"}, {name, "level 9 for all"}})));
        ASSERT_TRUE(r);
        EXPECT_TRUE(RestoreArchive(*r));
        EXPECT_EQ(Get(name), "mine");
        EXPECT_EQ(Get("Settings.par"), "s=1\n");
    }
}

TEST_F(ArchiveTest, NamesOutsideTheProgramFolderAreSkippedLoggedAndFailTheRestore) {
    const std::string absolute = m_Root + "/abs";
    // The path must fit the 36-byte name field with its closing zero. Cut short, it would name
    // another place and the checks below would prove nothing.
    ASSERT_LT(absolute.size(), 36u);
    // A plain name or one directly below Media is accepted elsewhere in these tests. Listed here
    // are parent steps, absolute and drive paths, other or deeper folders, a backslash, a control
    // character and empty names.
    for (const std::string& name : {std::string("../x"), absolute, std::string("Media/../x"), std::string("sub/x"),
                                    std::string("Media/sub/x"), std::string(".."), std::string("Media/"),
                                    std::string("C:x"), std::string("..\\x"), std::string("a\nb"), std::string("")}) {
        SCOPED_TRACE(name);
        ClearProg();
        fs::create_directories("Media");
        // The folder exists, so sub/x has to be refused for its name and not because the write
        // would fail.
        fs::create_directories("sub");
        // The bad entry comes first, which shows that the restore goes on to the good one after
        // it.
        auto r = ReadArchive(Backup(RawFiles({{name, "evil"}, {"Settings.par", "s=1\n"}})));
        ASSERT_TRUE(r);
        int32_t from = theLog.WriteCount();
        EXPECT_FALSE(RestoreArchive(*r));
        EXPECT_TRUE(LoggedSince(from, "skipped"));
        // Only the good entry was written, and nothing landed anywhere else.
        EXPECT_EQ(Tree(m_Root), (std::set<std::string>{"prog/Settings.par", "drives/D/VQBackup/x.jpx"}));
    }
}

TEST_F(ArchiveTest, AProgramFileOfTheFolderIsNeverReplaced) {
    Put("dryer-panel", "the program");
    // The execute permission marks the file as a program, which the expected log text gives as the
    // reason for skipping it.
    ASSERT_EQ(chmod("dryer-panel", 0755), 0);
    auto r = ReadArchive(Backup(RawFiles({{"dryer-panel", "evil"}, {"Settings.par", "s=1\n"}})));
    ASSERT_TRUE(r);
    int32_t from = theLog.WriteCount();
    EXPECT_FALSE(RestoreArchive(*r));
    EXPECT_TRUE(LoggedSince(from, "dryer-panel skipped (program file)"));
    EXPECT_EQ(Get("dryer-panel"), "the program");
    EXPECT_EQ(Get("Settings.par"), "s=1\n");
}

TEST_F(ArchiveTest, TheMaskChoosesEntriesByIndex) {
    auto r = ReadArchive(Backup(RawFiles({{"A.par", "a"}, {"B.par", "bb"}, {"C.par", "ccc"}, {"D.par", "dddd"}})));
    ASSERT_TRUE(r);
    // Any nonzero value chooses an entry, hence the 7.
    const std::vector<uint8_t> mask = {1, 0, 7};   // D lies beyond the mask: not chosen
    EXPECT_TRUE(RestoreArchive(*r, &mask));
    EXPECT_EQ(Tree("."), (std::set<std::string>{"A.par", "C.par"}));
    // An entry that is not chosen still takes up its bytes in the contents: a is at 0, bb at 1 and
    // ccc at 3. If B's size were not stepped over, C.par would start with bb.
    EXPECT_EQ(Get("C.par"), "ccc");
}

TEST_F(ArchiveTest, AFileThatCannotBeWrittenFailsTheRestoreButNotTheOthers) {
    // Motion.par and Media/logo both fail, one on the folder in its way and one on the missing
    // folder, and Settings.par after them must still be written.
    fs::create_directories("Motion.par");   // a folder where a file should go
    auto r = ReadArchive(Backup(RawFiles({{"Motion.par", "m"}, {"Media/logo", "l"}, {"Settings.par", "s"}})));
    ASSERT_TRUE(r);
    EXPECT_FALSE(RestoreArchive(*r));   // no Media folder either
    EXPECT_EQ(Get("Settings.par"), "s");
    EXPECT_TRUE(fs::is_directory("Motion.par"));
    // Tree leaves folders out, so the Motion.par folder does not appear; a leftover temporary file
    // would.
    EXPECT_EQ(Tree("."), (std::set<std::string>{"Settings.par"}));
}

// A write filter that records the commits and refuses the files named in `refuse`.
struct CommitRecorder {
    // Full paths in the order of the commits, refused ones included.
    std::vector<std::wstring> commits;
    std::wstring refuse;
};
// The filter's callback captures nothing and finds the running test's recorder through this
// pointer, so it must be set before anything is committed.
CommitRecorder* commitRecorder = nullptr;

WriteFilterApi RecordingFilter() {
    return IdleWriteFilter([](const wchar_t*, const wchar_t* path) {
        commitRecorder->commits.push_back(path);
        std::wstring p = path;
        const std::wstring& bad = commitRecorder->refuse;
        // Compares the end of the path with refuse: for Motion.par the last 10 characters. The
        // size check comes first because the subtraction would wrap on a shorter path, and an
        // empty refuse matches nothing. Zero accepts the commit; the nonzero 5 refuses it.
        return !bad.empty() && p.size() >= bad.size() && p.compare(p.size() - bad.size(), bad.size(), bad) == 0 ? 5 : 0;
    });
}

TEST_F(ArchiveTest, EveryRestoredFileIsCommittedAndARefusedCommitFailsTheRestore) {
    CommitRecorder recorder;
    commitRecorder = &recorder;
    const WriteFilterApi api = RecordingFilter();
    InstallWriteFilter(&api);
    // Runs on every way out, including an ASSERT that returns early. Being declared after recorder
    // and api, it is destroyed before them, so the filter and the pointer are withdrawn while both
    // still exist.
    struct Uninstall {
        ~Uninstall() {
            InstallWriteFilter(nullptr);
            commitRecorder = nullptr;
        }
    } uninstall;
    fs::create_directories("Media");
    const std::string bytes = RawFiles({{"Settings.par", "s"}, {"admins.dat", "a"}, {"Motion.par", "m"},
                                        {"Media/logo", "l"}, {"PID.par", "p"}});
    auto r = ReadArchive(Backup(bytes));
    ASSERT_TRUE(r);
    const std::vector<uint8_t> mask = {1, 1, 1, 1, 0};   // PID.par not chosen

    EXPECT_TRUE(RestoreArchive(*r, &mask));
    ASSERT_EQ(recorder.commits.size(), 3u);   // not the users' file, not the unchosen one
    // The committed paths use backslashes, although the archive stores Media/logo with a forward
    // slash.
    const wchar_t* ends[] = {L"\\Settings.par", L"\\Motion.par", L"Media\\logo"};
    for (size_t i = 0; i < 3; ++i) {
        const std::wstring& c = recorder.commits[i];
        std::wstring end = ends[i];
        EXPECT_TRUE(c.size() >= end.size() && c.compare(c.size() - end.size(), end.size(), end) == 0) << i;
    }

    // Starts an empty record and refuses Motion.par from here on; the mask stays the same.
    recorder = CommitRecorder{{}, L"Motion.par"};
    ClearProg();
    fs::create_directories("Media");
    EXPECT_FALSE(RestoreArchive(*r, &mask));
    EXPECT_EQ(recorder.commits.size(), 3u);   // the files after the refused one are still committed
    // The refused file is in place too: the refusal makes the result false but does not undo the
    // write.
    EXPECT_EQ(Tree("."), (std::set<std::string>{"Settings.par", "Motion.par", "Media/logo"}));
}

// Freeing is requested in each attempt but happens only on success, so one image lasts through two
// failures and is written by the third call.
TEST_F(ArchiveTest, AnArchiveThatCannotBeWrittenIsReportedAndKept) {
    Put("Settings.par", "s=1\n");
    auto a = BuildArchive("VQ", std::vector<ArchiveEntry>{Row("Settings.par"), Row("")});
    ASSERT_TRUE(a);
    EXPECT_FALSE(WriteArchive("E:\\VQBackup\\x.jpx", a, true));   // no such folder
    ASSERT_TRUE(a);
    fs::create_directories(m_Root + "/drives/D/VQBackup/folder.jpx");
    EXPECT_FALSE(WriteArchive("D:\\VQBackup\\folder.jpx", a, true));   // a folder in the way
    ASSERT_TRUE(a);
    EXPECT_TRUE(WriteArchive("D:\\VQBackup\\ok.jpx", a, true));
    // No archive and no temporary file remains from the failed attempts; folder.jpx is a folder
    // and therefore not listed.
    EXPECT_EQ(Tree(m_Root + "/drives"), (std::set<std::string>{"D/VQBackup/ok.jpx"}));

    // An image read back holds inflated contents: it cannot be written as an archive again.
    auto r = ReadArchive("D:\\VQBackup\\ok.jpx");
    ASSERT_TRUE(r);
    EXPECT_FALSE(WriteArchive("D:\\VQBackup\\again.jpx", r, true));
    EXPECT_TRUE(r);
    // A null image is refused with false, without being dereferenced.
    std::unique_ptr<ArchiveImage> none;
    EXPECT_FALSE(WriteArchive("D:\\VQBackup\\none.jpx", none, true));
}

// ---- the version 0 archive --------------------------------------------------------------------

TEST_F(ArchiveTest, ALegacyArchiveIsConvertedAndRestores) {
    // The old rows hold no times, so this single header time is expected for every converted file.
    const uint32_t then = 1500000000;
    std::string bytes = LegacyArchive({{"Settings.par", "Machine Settings", "s=1\n"}, {"Motion.par", "Motion", "m=22\n"}},
                                      {{"logo", "", "LOGO"}}, then);
    auto r = ReadArchive(Backup(bytes, "old.jpx"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->header.version, 100);
    EXPECT_EQ(ArchiveText(r->header.title), "OLD");
    EXPECT_EQ(r->header.time, then);
    EXPECT_EQ(r->header.totalSize, 13);
    // The old layout has no field for the stream size, so it is derived from the file: everything
    // after the first 3884 bytes.
    EXPECT_EQ(r->header.compressedSize, int32_t(bytes.size() - 3884));
    // Two parameter files and one media file become six entries, because conversion adds a title
    // before each group and a column marker between them. The seventh row is the spare one.
    ASSERT_EQ(r->header.count, 6);
    ASSERT_EQ(r->entries.size(), 7u);
    struct Expect {
        const char* file;
        const char* description;
        uint32_t time;
        int32_t size;
    } expect[] = {{"[TITLE]", "Parameters", 0, 0},      {"Settings.par", "Machine Settings", then, 4},
                  {"Motion.par", "Motion", then, 5},     {"[COLUMN]", "", 0, 0},
                  {"[TITLE]", "Media Settings", 0, 0}, {"Media/logo", "logo", then, 4},
                  {"", "", 0, 0}};
    // A media file gains the Media/ folder in its name, and its bare old name becomes the
    // description.
    for (size_t i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ArchiveText(r->entries[i].file), expect[i].file);
        EXPECT_EQ(ArchiveText(r->entries[i].description), expect[i].description);
        EXPECT_EQ(r->entries[i].time, expect[i].time);
        EXPECT_EQ(r->entries[i].size, expect[i].size);
    }
    fs::create_directories("Media");
    EXPECT_TRUE(RestoreArchive(*r));
    EXPECT_EQ(Get("Settings.par"), "s=1\n");
    EXPECT_EQ(Get("Motion.par"), "m=22\n");
    EXPECT_EQ(Get("Media/logo"), "LOGO");

    // The conversion refuses an image shorter than its table and the contents it announces.
    std::vector<uint8_t> image(3884, 0);
    // One byte short of the header and table.
    EXPECT_FALSE(ConvertLegacyArchive(std::span<const uint8_t>(image.data(), 3883), 3883));
    // The low byte of the total: the image now announces one byte of contents and has none, until
    // the x appended below supplies it.
    image[40] = 1;
    EXPECT_FALSE(ConvertLegacyArchive(image, 4000));
    image.push_back('x');
    EXPECT_TRUE(ConvertLegacyArchive(image, 4000));
}

TEST_F(ArchiveTest, LegacyArchiveDefectsGiveTheirOwnMessages) {
    const std::vector<LegacyFile> parms = {{"Settings.par", "S", "s=1\n"}};
    const std::string good = LegacyArchive(parms, {}, 1);
    // The file's table and total both claim n bytes; the stream holds 4.
    auto withSizes = [&](uint8_t n) {
        // Both sizes are 4 in the good file, so changing their low bytes is enough. Byte 40 starts
        // the total; the first row's size follows its 24-byte name and 36-byte description, at 44
        // + 60.
        std::string s = good;
        s[40] = char(n);
        s[44 + 60] = char(n);
        return s;
    };
    // Changing the total or the table alone can be caught by comparing the two. With withSizes
    // they agree, at 5 or at 3, and only the real stream length of 4 gives the defect away.
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"shorter than its table", good.substr(0, 1000), "Invalid parameter file length!"},
        {"absurd total", LegacyArchive(parms, {}, 1, 0x7fffffff), "Invalid parameter file length (Allocation failed)!"},
        {"stream ends early", LegacyArchive(parms, {}, 1, 5), "Parameter file decompression error!"},
        {"stream runs long", LegacyArchive(parms, {}, 1, 3), "Parameter file decompression error!"},
        {"table and total agree, the stream ends early", withSizes(5), "Parameter file decompression error!"},
        {"table and total agree, the stream runs long", withSizes(3), "Parameter file decompression error!"},
        {"table disagrees", [&] {
             std::string s = good;
             s[44 + 60] = 9;   // Settings.par claims 9 bytes of 4
             return s;
         }(), "Parameter file decompression error!"},
        {"damaged stream", good.substr(0, 3884) + "not zlib", "Parameter file decompression error!"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string message;
        EXPECT_FALSE(ReadArchive(Backup(c.bytes), &message));
        EXPECT_EQ(message, c.message);
    }
    // A file too large to be a parameter backup is refused before it is read (a sparse file).
    std::string huge = Backup(good);
    // One byte above the largest size allowed for header, table and contents together, so the
    // limit itself is tested.
    fs::resize_file(huge, 3884 + uintmax_t(ARCHIVE_MAX_CONTENTS) + 1);
    std::string message;
    EXPECT_FALSE(ReadArchive(huge, &message));
    EXPECT_EQ(message, "Invalid parameter file length (Allocation failed)!");
}

// ---- a second reader ----------------------------------------------------------------------------

std::string FindPython() {
    // Without PATH the usual system folders are searched. Empty parts of the list are passed over,
    // and an empty result makes the caller skip its test.
    const char* path = getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        std::string candidate = dir + "/python3";
        if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

std::string CheckScript() {
#ifdef DRYER_SOURCE_DIR
    // The build may supply the source folder; otherwise the script is looked for beside this
    // source file.
    return std::string(DRYER_SOURCE_DIR) + "/tests/framework/archive_check.py";
#else
    return (fs::path(__FILE__).parent_path() / "archive_check.py").string();
#endif
}

TEST_F(ArchiveTest, PythonsZlibReadsTheWrittenArchiveFieldByField) {
    std::string python = FindPython();
    if (python.empty()) GTEST_SKIP() << "python3 not found";
    if (!fs::exists(CheckScript())) GTEST_SKIP() << "check script not found: " << CheckScript();

    fs::create_directories("Media");
    Put("Settings.par", "Settings.Temperatura1=75\nSettings.Language=0\n", 1765000000);
    // The length keeps the two zero bytes at the end, which a plain literal would lose.
    Put("Media/logo", std::string("\x89PNG\0\0", 6), 1765000500);
    const ArchiveEntry rows[] = {Row("[TITLE]", "Parameters and settings"), Row("Settings.par", "Machine Settings"),
                                 Row("[COLUMN]"), Row("Media/logo", "logo"), Row("")};
    const std::string title = "A title longer than its field of 32 bytes";
    auto a = BuildArchive(title.c_str(), rows);
    ASSERT_TRUE(a);
    // Noted now because a successful WriteArchive frees the image.
    const int32_t compressed = a->header.compressedSize;
    std::string path = m_Root + "/check.jpx";
    ASSERT_TRUE(WriteArchive(path, a, true));

    // Error output is joined to the normal output, so that a Python failure appears in the test's
    // message.
    std::string command = "'" + python + "' '" + CheckScript() + "' '" + path + "' 2>&1";
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // The exit status is checked before the text, so a script that fails is reported with its own
    // output.
    ASSERT_EQ(pclose(p), 0) << out;

    const std::string settings = Get("Settings.par");
    std::ostringstream want;
    // The contents are 45 + 6 = 51 bytes. The title is cut to 31 characters, ending in "field o",
    // and a closing zero fills its 32nd byte. 78da is the zlib header for the strongest
    // compression, and the spare entry's 88 zero bytes make 176 hex digits.
    want << "version 100\ncount 4\n"
         << "title " << HexField(title.substr(0, 31), 32) << "\n"
         << "time " << kNow << "\n"
         << "total " << settings.size() + 6 << "\n"
         << "compressed " << compressed << "\n"
         << "layout ok\n"
         << "stream 78da end 1 rest 0\n"
         << "inflated " << settings.size() + 6 << "\n"
         << "entry 0 " << HexField("[TITLE]", 36) << " " << HexField("Parameters and settings", 44) << " 0 0 -\n"
         << "entry 1 " << HexField("Settings.par", 36) << " " << HexField("Machine Settings", 44) << " 1765000000 "
         << settings.size() << " " << Hex(settings) << "\n"
         << "entry 2 " << HexField("[COLUMN]", 36) << " " << HexField("", 44) << " 0 0 -\n"
         << "entry 3 " << HexField("Media/logo", 36) << " " << HexField("logo", 44) << " 1765000500 6 "
         << Hex(std::string("\x89PNG\0\0", 6)) << "\n"
         << "spare " << std::string(176, '0') << "\n";
    EXPECT_EQ(out, want.str());
}

} // namespace
