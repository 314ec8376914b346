/*
 * Packs a list of files into one compressed backup, writes and reads that backup, and puts its
 * files back. BuildArchive joins the files' bytes in entry order and deflates them as one stream,
 * and WriteArchive stores such an image. ReadArchive checks and inflates a stored backup, turning
 * the version 0 layout into the same in-memory form, and RestoreArchive accepts only that inflated
 * form. No entry holds an offset: a file's place in the contents is the sum of the sizes before
 * it, so entries and contents must stay in the same order.
 */
#include "framework/Archive.h"

#include <algorithm>
#include <cstdio>
#include <sys/stat.h>
#include <zlib.h>

#include "framework/Log.h"
#include "framework/WriteFilter.h"
#include "platform/Clock.h"
#include "platform/Files.h"

namespace {

// The function-local static registers the log channel on the first call and reuses its number
// afterwards.
int Channel() {
    static const int channel = theLog.RegisterChannel("Archive");
    return channel;
}

// ---- little-endian fields ----------------------------------------------------------------

void Put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
// Writes the lowest byte first whatever the host's byte order, so 0x01020304 is stored as 04 03 02
// 01.
void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p) {
    // Each byte is widened to uint32_t before its shift, because shifting a promoted int by 24
    // could run into the sign bit.
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Fields go to fixed offsets rather than by copying the struct, so padding and byte order of the
// host never reach the file. The last field starts at 44 and ends at 48, so p needs at least 48
// writable bytes.
void EncodeHeader(const ArchiveHeader& h, uint8_t* p) {
    Put16(p + 0, uint16_t(h.version));
    Put16(p + 2, uint16_t(h.count));
    memcpy(p + 4, h.title, 32);
    Put32(p + 36, h.time);
    Put32(p + 40, uint32_t(h.totalSize));
    Put32(p + 44, uint32_t(h.compressedSize));
}

// Mirrors EncodeHeader and judges nothing. The casts back to signed types let a stored 0xFFFF
// count appear as -1, which ReadArchive then refuses.
ArchiveHeader DecodeHeader(const uint8_t* p) {
    ArchiveHeader h;
    h.version = int16_t(Get16(p + 0));
    h.count = int16_t(Get16(p + 2));
    memcpy(h.title, p + 4, 32);
    h.time = Get32(p + 36);
    h.totalSize = int32_t(Get32(p + 40));
    h.compressedSize = int32_t(Get32(p + 44));
    return h;
}

// One entry takes 88 bytes: 36 for the name, 44 for the description, then time and size.
// DecodeEntry must keep the same offsets.
void EncodeEntry(const ArchiveEntry& e, uint8_t* p) {
    memcpy(p + 0, e.file, 36);
    memcpy(p + 36, e.description, 44);
    Put32(p + 80, e.time);
    Put32(p + 84, uint32_t(e.size));
}

ArchiveEntry DecodeEntry(const uint8_t* p) {
    ArchiveEntry e;
    memcpy(e.file, p + 0, 36);
    memcpy(e.description, p + 36, 44);
    e.time = Get32(p + 80);
    e.size = int32_t(Get32(p + 84));
    return e;
}

// Entries whose name starts with '[' are headings such as "[TITLE]". They keep their place in the
// list, and so count in indexes, but stand for no file.
bool IsMarker(const ArchiveEntry& e) { return e.file[0] == '['; }

// True when the first `count` entries have sizes of 0 or more that add up to exactly `total`.
bool SizesAddUp(const std::vector<ArchiveEntry>& entries, size_t count, int64_t total) {
    if (entries.size() < count) return false;
    int64_t sum = 0;
    for (size_t i = 0; i < count; ++i) {
        if (entries[i].size < 0) return false;
        sum += entries[i].size;
        // Stopping as soon as the sum passes the total also keeps it far from overflow. Sizes 10,
        // 0, 20 match a total of 30; with a total of 25 the third entry ends the check.
        if (sum > total) return false;
    }
    return sum == total;
}

// Inflates a whole zlib stream into exactly `outSize` bytes in one call. False unless the
// stream ends there: a stream that ends early, runs long or is damaged is refused.
bool InflateExactly(const uint8_t* in, size_t inSize, uint8_t* out, size_t outSize) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    uint8_t none = 0;
    // Empty input or output may come with a null pointer from an empty vector, so zlib is given
    // the address of a dummy byte with a length of 0.
    z.next_in = const_cast<Bytef*>(inSize ? in : &none);
    z.avail_in = uInt(inSize);
    z.next_out = outSize ? out : &none;
    z.avail_out = uInt(outSize);
    int r = inflate(&z, Z_SYNC_FLUSH);
    // Both conditions are needed: a stream with more data than outSize does not reach its end, and
    // one with less reaches it with total_out too small.
    bool ok = r == Z_STREAM_END && z.total_out == outSize;
    inflateEnd(&z);
    return ok;
}

// The longest stream that the largest contents can deflate to: a header claiming more is refused
// before the stream is read into memory.
uLong MaxStreamSize() {
    static const uLong bound = compressBound(uLong(ARCHIVE_MAX_CONTENTS));
    return bound;
}

void SetMessage(std::string* message, const char* text) {
    if (message) *message = text;
}

struct FileCloser {
    void operator()(FILE* f) const { fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// A size of 0 succeeds without calling fread, as an empty vector's data pointer may be null.
bool ReadExactly(FILE* f, void* data, size_t size) { return size == 0 || fread(data, 1, size, f) == size; }

// ---- names that may be restored --------------------------------------------------------

// One component of a path, nothing more: no separators, no drive, no "." or "..", no controls.
bool IsPlainName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (unsigned char c : name)
        if (c == '/' || c == '\\' || c == ':' || c < 0x20 || c == 0x7f) return false;
    return true;
}

// Allows a plain name, or a plain name directly under "Media/". "Media/a.bmp" passes; "Media/"
// fails because the rest is empty, and "Media/x/a.bmp" because the rest still has a separator. The
// prefix is case-sensitive, so "media/a.bmp" fails too.
bool IsRestorableName(std::string_view name) {
    static constexpr std::string_view media = "Media/";
    if (name.substr(0, media.size()) == media) return IsPlainName(name.substr(media.size()));
    return IsPlainName(name);
}

// The users' files hand out access levels: a backup never rewrites them.
bool IsUsersFile(std::string_view name) {
    std::string lower(name);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
    return lower.find("admins.dat") != std::string::npos || lower.find("users.dat") != std::string::npos;
}

// A program file of the folder (the panel, its tools: anything executable). A backup only holds
// data files; restoring over a program would leave a panel that no longer starts.
bool IsProgramFile(const std::string& name) {
    struct stat st;
    return stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

// ---- the version 0 archive -----------------------------------------------------------------

constexpr size_t LEGACY_PARMS = 44, LEGACY_PARM_SIZE = 64, LEGACY_PARM_COUNT = 32;
// The media table follows directly on the parameter table: 44 + 32 * 64 = 2092. Its 64 records of
// 28 bytes end at 3884.
constexpr size_t LEGACY_MEDIA = 2092, LEGACY_MEDIA_SIZE = 28, LEGACY_MEDIA_COUNT = 64;

// Loads the whole file, inflates what follows the uncompressed header and hands header plus plain
// contents to ConvertLegacyArchive. Both the file's length and the total it claims are bounded
// before memory is sized from them.
std::unique_ptr<ArchiveImage> ReadLegacyArchive(FILE* f, int64_t fileSize, std::string* message) {
    if (fileSize < int64_t(ARCHIVE_LEGACY_HEADER_SIZE)) {
        SetMessage(message, "Invalid parameter file length!");
        return nullptr;
    }
    if (fileSize - int64_t(ARCHIVE_LEGACY_HEADER_SIZE) > ARCHIVE_MAX_CONTENTS) {
        SetMessage(message, "Invalid parameter file length (Allocation failed)!");
        return nullptr;
    }
    std::vector<uint8_t> file(static_cast<size_t>(fileSize));
    // ReadArchive has already consumed the start of the file, so reading must go back to offset 0.
    if (fseek(f, 0, SEEK_SET) != 0 || !ReadExactly(f, file.data(), file.size())) {
        SetMessage(message, "Invalid parameter file length!");
        return nullptr;
    }
    int32_t total = int32_t(Get32(file.data() + 40));
    if (total < 0 || total > ARCHIVE_MAX_CONTENTS) {
        SetMessage(message, "Invalid parameter file length (Allocation failed)!");
        return nullptr;
    }
    std::vector<uint8_t> image(ARCHIVE_LEGACY_HEADER_SIZE + size_t(total));
    memcpy(image.data(), file.data(), ARCHIVE_LEGACY_HEADER_SIZE);
    if (!InflateExactly(file.data() + ARCHIVE_LEGACY_HEADER_SIZE, file.size() - ARCHIVE_LEGACY_HEADER_SIZE,
                        image.data() + ARCHIVE_LEGACY_HEADER_SIZE, size_t(total))) {
        SetMessage(message, "Parameter file decompression error!");
        return nullptr;
    }
    auto archive = ConvertLegacyArchive(image, fileSize);
    // The conversion copies the sizes from the tables without comparing them with the contents, so
    // the sum is checked here.
    if (!archive || !SizesAddUp(archive->entries, size_t(archive->header.count), archive->header.totalSize)) {
        SetMessage(message, "Parameter file decompression error!");
        return nullptr;
    }
    return archive;
}

} // namespace

// Returns a deflated image ready for WriteArchive, or null when the contents grow too large or
// compression fails. File names are opened as they stand, relative to the current directory.
std::unique_ptr<ArchiveImage> BuildArchive(const char* title, std::span<const ArchiveEntry> list) {
    auto archive = std::make_unique<ArchiveImage>();
    ArchiveHeader& h = archive->header;
    h.version = ARCHIVE_VERSION;
    SetArchiveText(h.title, title ? title : "");
    h.time = uint32_t(plat::WallNow().seconds);

    std::vector<uint8_t> data;
    for (const ArchiveEntry& row : list) {
        // An empty name ends the list, so rows after it are ignored.
        if (row.file[0] == 0) break;
        // The header's count is a signed 16-bit field, so at most 32767 entries can be recorded.
        if (archive->entries.size() >= size_t(INT16_MAX)) break;
        ArchiveEntry e;
        SetArchiveText(e.file, ArchiveText(row.file));
        SetArchiveText(e.description, ArchiveText(row.description));
        if (!IsMarker(e)) {
            std::string name = ArchiveText(e.file);
            struct stat st;
            // A missing file or one that is not regular is left out together with its entry; the
            // backup goes on with the rest.
            if (stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            // The size is what was read, not what stat saw: a file rewritten in between (the
            // parameter saver runs meanwhile) still matches its entry.
            std::string bytes;
            if (!plat::ReadWholeFile(name, bytes)) {
                theLog.Printf(Channel(), "Backup: cannot read %s", name.c_str());
                continue;
            }
            // The contents never exceed the maximum at this point, so the subtraction cannot wrap,
            // while adding the two sizes first is avoided. Keeping under the limit also matters
            // because ReadArchive refuses a larger total.
            if (bytes.size() > size_t(ARCHIVE_MAX_CONTENTS) - data.size()) {
                theLog.Printf(Channel(), "Backup: contents too large at %s", name.c_str());
                return nullptr;
            }
            e.time = uint32_t(st.st_mtim.tv_sec);
            e.size = int32_t(bytes.size());
            data.insert(data.end(), bytes.begin(), bytes.end());
        }
        // Reached only after the bytes were appended, which keeps the list and the contents in
        // step.
        archive->entries.push_back(e);
    }
    // Counted before the spare entry is added, so entries.size() is always count + 1, which
    // WriteArchive requires.
    h.count = int16_t(archive->entries.size());
    h.totalSize = int32_t(data.size());
    archive->entries.push_back(ArchiveEntry{});   // the spare entry

    // Level 9, one call that finishes the stream. The room covers zlib's worst case too, so
    // incompressible contents cannot leave a cut stream behind.
    z_stream z{};
    if (deflateInit(&z, 9) != Z_OK) return nullptr;
    size_t room = std::max<size_t>(data.size() + 10000, deflateBound(&z, uLong(data.size())));
    archive->contents.resize(room);
    uint8_t none = 0;
    z.next_in = data.empty() ? &none : data.data();
    z.avail_in = uInt(data.size());
    z.next_out = archive->contents.data();
    z.avail_out = uInt(room);
    int r = deflate(&z, Z_FINISH);
    size_t produced = z.total_out;
    deflateEnd(&z);
    // With Z_FINISH anything other than Z_STREAM_END means that the stream is incomplete, so no
    // image is returned.
    if (r != Z_STREAM_END) {
        theLog.Printf(Channel(), "Backup: compression failed (%d)", r);
        return nullptr;
    }
    archive->contents.resize(produced);
    h.compressedSize = int32_t(produced);
    return archive;
}

// Lays out header, count + 1 entries and stream in one block so that the file is replaced in a
// single atomic write. The image is released only after a successful write and if freeAfter is
// set; on failure the caller still holds it.
bool WriteArchive(const std::string& path, std::unique_ptr<ArchiveImage>& archive, bool freeAfter) {
    if (!archive) return false;
    const ArchiveImage& a = *archive;
    size_t count = a.header.count < 0 ? 0 : size_t(a.header.count);
    // An image from ReadArchive holds plain contents while its compressedSize still describes the
    // stream, so it is refused here. The size checks also guarantee that the loop and the copy
    // below stay within the vectors.
    if (a.inflated || a.header.count < 0 || a.entries.size() != count + 1 ||
        a.header.compressedSize < 0 || a.contents.size() != size_t(a.header.compressedSize)) {
        theLog.Printf(Channel(), "Backup: not a built archive, %s not written", path.c_str());
        return false;
    }
    std::vector<uint8_t> block(ARCHIVE_HEADER_SIZE + ARCHIVE_ENTRY_SIZE * (count + 1) + a.contents.size());
    EncodeHeader(a.header, block.data());
    for (size_t i = 0; i <= count; ++i)
        EncodeEntry(a.entries[i], block.data() + ARCHIVE_HEADER_SIZE + ARCHIVE_ENTRY_SIZE * i);
    if (!a.contents.empty())
        memcpy(block.data() + ARCHIVE_HEADER_SIZE + ARCHIVE_ENTRY_SIZE * (count + 1), a.contents.data(),
               a.contents.size());
    if (!plat::WriteFileAtomic(path, block.data(), block.size())) {
        theLog.Printf(Channel(), "Backup: cannot write %s", path.c_str());
        return false;
    }
    if (freeAfter) archive.reset();
    return true;
}

// Returns an inflated image whose sizes are verified, or null with the reason in message if one
// was passed. Success leaves message untouched.
std::unique_ptr<ArchiveImage> ReadArchive(const std::string& path, std::string* message) {
    File f(fopen(plat::NativePath(path).c_str(), "rb"));
    struct stat st;
    // Taking the size from the open handle ensures that it belongs to the file being read, even if
    // the path is replaced meanwhile.
    if (!f || fstat(fileno(f.get()), &st) != 0 || !S_ISREG(st.st_mode)) {
        SetMessage(message, "<Backup file not found>");
        return nullptr;
    }
    const int64_t fileSize = st.st_size;

    // Header and first entry can be read together because even an archive with a count of 0
    // carries the spare entry.
    uint8_t first[ARCHIVE_HEADER_SIZE + ARCHIVE_ENTRY_SIZE];
    if (!ReadExactly(f.get(), first, sizeof first)) {
        SetMessage(message, "<Invalid backup file header>");
        return nullptr;
    }
    ArchiveHeader h = DecodeHeader(first);
    if (h.version == 0) return ReadLegacyArchive(f.get(), fileSize, message);
    // Versions 1 to 99 (and negative ones) are neither layout: refused as a bad header.
    if (h.version < ARCHIVE_VERSION || h.count < 0 || h.totalSize < 0 || h.compressedSize < 0 ||
        h.totalSize > ARCHIVE_MAX_CONTENTS) {
        SetMessage(message, "<Invalid backup file header>");
        return nullptr;
    }

    // Every claim is checked against the file's size before memory is taken for it.
    const size_t count = size_t(h.count);
    // The list has count + 1 entries. With a count of 3, the stream starts after the header and
    // four entries.
    const int64_t listEnd = int64_t(ARCHIVE_HEADER_SIZE + ARCHIVE_ENTRY_SIZE * (count + 1));
    if (listEnd > fileSize) {
        SetMessage(message, "<Invalid backup file list>");
        return nullptr;
    }
    auto archive = std::make_unique<ArchiveImage>();
    archive->header = h;
    archive->entries.reserve(count + 1);
    archive->entries.push_back(DecodeEntry(first + ARCHIVE_HEADER_SIZE));
    // One entry is already decoded from the first block, so exactly count remain, the spare one
    // included.
    std::vector<uint8_t> list(ARCHIVE_ENTRY_SIZE * count);
    if (!ReadExactly(f.get(), list.data(), list.size())) {
        SetMessage(message, "<Invalid backup file list>");
        return nullptr;
    }
    for (size_t i = 0; i < count; ++i) archive->entries.push_back(DecodeEntry(list.data() + ARCHIVE_ENTRY_SIZE * i));

    // A stream beyond what the largest contents could compress to, or beyond the file, is one
    // that the file does not hold in full.
    if (uLong(h.compressedSize) > MaxStreamSize() || h.compressedSize > fileSize - listEnd) {
        SetMessage(message, "<Invalid backup file data>");
        return nullptr;
    }
    std::vector<uint8_t> stream(size_t(h.compressedSize));
    if (!ReadExactly(f.get(), stream.data(), stream.size())) {
        SetMessage(message, "<Invalid backup file data>");
        return nullptr;
    }
    // Done before inflating, so a list that disagrees with the header costs no decompression.
    if (!SizesAddUp(archive->entries, count, h.totalSize)) {
        SetMessage(message, "<Backup file decompression error>");
        return nullptr;
    }
    archive->contents.resize(size_t(h.totalSize));
    if (!InflateExactly(stream.data(), stream.size(), archive->contents.data(), archive->contents.size())) {
        SetMessage(message, "<Backup file decompression error>");
        return nullptr;
    }
    // From here the contents are plain bytes, which RestoreArchive requires and WriteArchive
    // refuses.
    archive->inflated = true;
    return archive;
}

// Takes the old header followed by contents that are already inflated; legacyFileSize is the size
// of the compressed file and serves only to fill compressedSize. Returns null if the span is
// shorter than header plus claimed total. Whether the entry sizes match the contents is left to
// the caller.
std::unique_ptr<ArchiveImage> ConvertLegacyArchive(std::span<const uint8_t> legacy, int64_t legacyFileSize) {
    if (legacy.size() < ARCHIVE_LEGACY_HEADER_SIZE) return nullptr;
    const uint8_t* p = legacy.data();
    int32_t total = int32_t(Get32(p + 40));
    if (total < 0 || legacy.size() - ARCHIVE_LEGACY_HEADER_SIZE < size_t(total)) return nullptr;

    auto archive = std::make_unique<ArchiveImage>();
    ArchiveHeader& h = archive->header;
    h.version = ARCHIVE_VERSION;
    SetArchiveText(h.title, ArchiveText(reinterpret_cast<const char*>(p + 4), 32));
    h.time = Get32(p + 36);
    h.totalSize = total;
    int64_t compressed = legacyFileSize - int64_t(ARCHIVE_LEGACY_HEADER_SIZE);
    h.compressedSize = int32_t(std::clamp<int64_t>(compressed, 0, INT32_MAX));

    auto marker = [&](const char* file, const char* description) {
        ArchiveEntry e;
        SetArchiveText(e.file, file);
        SetArchiveText(e.description, description);
        archive->entries.push_back(e);
    };
    marker("[TITLE]", "Parameters");
    // The table ends at the first record with an empty name, or after 32. Each record is 24 bytes
    // of name, 36 of description and 4 of size.
    for (size_t i = 0; i < LEGACY_PARM_COUNT; ++i) {
        const uint8_t* r = p + LEGACY_PARMS + LEGACY_PARM_SIZE * i;
        if (r[0] == 0) break;
        ArchiveEntry e;
        SetArchiveText(e.file, ArchiveText(reinterpret_cast<const char*>(r), 24));
        SetArchiveText(e.description, ArchiveText(reinterpret_cast<const char*>(r + 24), 36));
        // The old records hold no time of their own, so every file gets the header's.
        e.time = h.time;
        e.size = int32_t(Get32(r + 60));
        archive->entries.push_back(e);
    }
    marker("[COLUMN]", "");
    marker("[TITLE]", "Media Settings");
    // Media files come after the parameter files, and their bytes must lie in that order in the
    // contents, since offsets are summed along the list.
    for (size_t i = 0; i < LEGACY_MEDIA_COUNT; ++i) {
        const uint8_t* r = p + LEGACY_MEDIA + LEGACY_MEDIA_SIZE * i;
        if (r[0] == 0) break;
        std::string name = ArchiveText(reinterpret_cast<const char*>(r), 24);
        ArchiveEntry e;
        // The old table stores bare names; the prefix is what sends the file to the Media folder
        // on restore. At most 6 + 24 = 30 characters, it fits the 36-byte field.
        SetArchiveText(e.file, "Media/" + name);
        SetArchiveText(e.description, name);
        e.time = h.time;
        e.size = int32_t(Get32(r + 24));
        archive->entries.push_back(e);
    }
    // At most 3 markers, 32 parameter files and 64 media files, 99 in all, so the cast loses
    // nothing.
    h.count = int16_t(archive->entries.size());
    archive->entries.push_back(ArchiveEntry{});
    archive->contents.assign(p + ARCHIVE_LEGACY_HEADER_SIZE, p + ARCHIVE_LEGACY_HEADER_SIZE + total);
    archive->inflated = true;
    return archive;
}

// Writes the selected files relative to the current directory. A null mask selects everything;
// otherwise the mask is indexed by entry, headings included, and entries beyond its end are not
// restored. One failed file does not stop the others, so false can mean a partly restored set.
bool RestoreArchive(const ArchiveImage& archive, const std::vector<uint8_t>* mask) {
    const ArchiveHeader& h = archive.header;
    // This guarantees sizes of 0 or more that exactly fill the contents, so every pointer and
    // length in the loop stays inside the buffer.
    if (!archive.inflated || h.count < 0 ||
        !SizesAddUp(archive.entries, size_t(h.count), int64_t(archive.contents.size()))) {
        theLog.Printf(Channel(), "Restore refused: the entries do not match the contents");
        return false;
    }
    bool ok = true;
    size_t offset = 0;
    for (size_t i = 0; i < size_t(h.count); ++i) {
        const ArchiveEntry& e = archive.entries[i];
        const uint8_t* data = archive.contents.data() + offset;
        const size_t size = size_t(e.size);
        // Must advance before any of the skips below; otherwise every file after a skipped one
        // would receive the wrong bytes.
        offset += size;
        if (IsMarker(e)) continue;
        std::string name = ArchiveText(e.file);
        // Tested before the mask, so a users' file is skipped even if selected. Unlike the
        // refusals further down, this leaves the result true.
        if (IsUsersFile(name)) {
            theLog.Printf(Channel(), "Restore: %s skipped (users' file)", name.c_str());
            continue;
        }
        if (mask && (i >= mask->size() || (*mask)[i] == 0)) continue;
        if (!IsRestorableName(name)) {
            theLog.Printf(Channel(), "Restore: %s skipped (not a file of the program folder)", name.c_str());
            ok = false;
            continue;
        }
        if (IsProgramFile(name)) {
            theLog.Printf(Channel(), "Restore: %s skipped (program file)", name.c_str());
            ok = false;
            continue;
        }
        if (!plat::WriteFileAtomic(name, data, size)) {
            theLog.Printf(Channel(), "Restore: cannot write %s", name.c_str());
            ok = false;
            continue;
        }
        if (CommitFile(name.c_str(), false) != 0) ok = false;
    }
    return ok;
}
