#pragma once
// Backup archives: a list of data files of the working directory packed into one file, made of a
// fixed header, a table of entries and one zlib stream of the files' contents.
//
// File layout (all integers little-endian):
//   0                 ArchiveHeader, 48 bytes
//   48                ArchiveEntry x (count + 1), 88 bytes each; the last entry is spare
//   136 + 88 x count  one zlib stream: the entries' contents one after the other
//
// The older version 0 archive (a 3884-byte table, then a zlib stream) is converted on reading.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

constexpr int16_t ARCHIVE_VERSION = 100;
constexpr size_t ARCHIVE_HEADER_SIZE = 48;
constexpr size_t ARCHIVE_ENTRY_SIZE = 88;
constexpr size_t ARCHIVE_LEGACY_HEADER_SIZE = 3884;
// The largest contents an archive may hold (uncompressed). Parameter backups are a few
// kilobytes; anything claiming more is refused before memory is taken for it.
constexpr int32_t ARCHIVE_MAX_CONTENTS = 64 * 1024 * 1024;

// The first 48 bytes of an archive file.
struct ArchiveHeader {
    int16_t version = 0;
    int16_t count = 0;              // entries, not counting the spare one
    char title[32] = {};            // zero-terminated when shorter than the field
    uint32_t time = 0;              // creation, seconds since 1970
    int32_t totalSize = 0;          // uncompressed contents
    int32_t compressedSize = 0;     // the zlib stream
};

// One row of the entry table, and the shape of the rows handed to BuildArchive.
// A file beginning with '[' is a marker: "[TITLE]" (a heading, its text in the description)
// or "[COLUMN]" (a column break); markers have no contents.
struct ArchiveEntry {
    char file[36] = {};             // path relative to the working directory, or a marker
    char description[44] = {};
    uint32_t time = 0;              // modification time of the file, seconds since 1970
    int32_t size = 0;               // bytes of the file's contents in the stream
};

// The records mirror the file's fields; the file is still written and read field by field.
static_assert(sizeof(ArchiveHeader) == ARCHIVE_HEADER_SIZE);
static_assert(sizeof(ArchiveEntry) == ARCHIVE_ENTRY_SIZE);

// An archive in memory: the header, the count + 1 entries and the contents, which are the
// compressed stream after BuildArchive and the inflated files after ReadArchive.
struct ArchiveImage {
    ArchiveHeader header;
    std::vector<ArchiveEntry> entries;
    std::vector<uint8_t> contents;
    bool inflated = false;
};

// A fixed-width text field as a string: up to its first zero, or the whole field.
inline std::string ArchiveText(const char* field, size_t width) {
    return std::string(field, strnlen(field, width));
}
template <size_t N>
inline std::string ArchiveText(const char (&field)[N]) {
    return ArchiveText(field, N);
}
// Stores a text into a fixed-width field: at most N - 1 characters, the rest zeros.
template <size_t N>
inline void SetArchiveText(char (&field)[N], std::string_view text) {
    size_t n = text.size() < N - 1 ? text.size() : N - 1;
    memset(field, 0, N);
    memcpy(field, text.data(), n);
}

// Builds an archive from the rows before the first row with an empty file name (or the end of
// the list): markers are kept, files that do not exist or cannot be read are dropped.
// None when the contents cannot be compressed or exceed ARCHIVE_MAX_CONTENTS.
std::unique_ptr<ArchiveImage> BuildArchive(const char* title, std::span<const ArchiveEntry> list);

// Writes a built archive to the path (drive letters are mapped); true when the whole file was
// written. With freeAfter, a written archive is freed (archive becomes empty).
bool WriteArchive(const std::string& path, std::unique_ptr<ArchiveImage>& archive, bool freeAfter);

// Reads an archive, the contents inflated; none on failure, with the reason in *message when
// message is given.
std::unique_ptr<ArchiveImage> ReadArchive(const std::string& path, std::string* message = nullptr);

// Turns an inflated version 0 image (its 3884-byte table, then the inflated contents) into a
// current one. legacyFileSize is the size of the version 0 file. None when the image is shorter
// than its table and the contents it announces.
std::unique_ptr<ArchiveImage> ConvertLegacyArchive(std::span<const uint8_t> legacy, int64_t legacyFileSize);

// Writes the archived files back into the working directory and commits them. With a mask, only
// the entries whose mask byte (by entry index) is not 0 are restored. The users' files are never
// restored (skipped quietly but logged); an entry with any name other than a plain file name or
// "Media/" and a plain file name is skipped and logged too, and makes the result false.
// Nothing is written when the entries' sizes do not add up to the contents. False when a file
// failed to be written or committed (the others are still restored). Reloading the parameters
// from the restored files is the caller's business.
bool RestoreArchive(const ArchiveImage& archive, const std::vector<uint8_t>* mask = nullptr);
