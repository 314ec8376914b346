#pragma once
// The process-wide log: a ring of 8192 lines in memory and a writer thread that copies them into
// rotating files in "Logs".
//
// Appending takes no heap memory and touches no file, so any thread (the time-critical loop too)
// may log. The writer wakes when more than 6144 lines are pending, on a flush and on close.
#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include "platform/Sync.h"
#include "platform/Thread.h"

// One line of the ring: 128 bytes, copied word by word so that a line being replaced is never
// read half old, half new.
struct alignas(8) LogEntry {
    uint32_t time;          // seconds since 1970 (low 32 bits)
    uint16_t milliseconds;  // 0..999
    uint8_t channel;        // index into the channel names
    char text[120];         // at most 119 characters and the terminating zero
};
static_assert(sizeof(LogEntry) == 128, "a log line is 128 bytes");

class LogRing {
public:
    static constexpr int RING_SIZE = 8192;
    static constexpr int CHANNELS = 64;
    static constexpr int CHANNEL_NAME = 16;        // 15 characters and the terminating zero
    static constexpr int WAKE_PENDING = 6144;      // more pending lines than this wake the writer
    static constexpr long MAX_FILE_SIZE = 10485760;      // a file past this is continued in the next
    static constexpr uint64_t MAX_TOTAL_SIZE = 104857600; // the newest files kept, all together
    static constexpr int WRITER_WAIT_MS = 500;
    static constexpr size_t BATCH_BYTES = 65536;   // the writer's own buffer of whole lines

    LogRing();
    // Stops the writer and closes the file (the process's own log is never destroyed: the
    // process ends without running destructors; instances of tests are).
    ~LogRing();
    LogRing(const LogRing&) = delete;
    LogRing& operator=(const LogRing&) = delete;

    // Appends one line; returns the stored text (valid until 8192 further lines are appended).
    const char* Printf(int channel, const char* format, ...) __attribute__((format(printf, 3, 4)));
    const char* VPrintf(int channel, const char* format, va_list args);
    int RegisterChannel(const char* name);
    // Wakes the writer; with wait, also waits until the lines appended so far are in the file.
    void Flush(bool wait);
    // Opens a new file "Logs/<date> <time>.log" unless one is open; true when a file is open.
    // False (with errno telling why) when the file cannot be created.
    bool OpenFile(bool continued);
    // Deletes the oldest files in "Logs" beyond 100 MiB in all.
    void CleanLog();
    // Writes what is pending, stops the writer and closes the file; nothing when no file is open.
    void Close();

    // Read access for the log viewer (no lock). A line below the write counter is complete; it is
    // replaced 8192 appends later.
    const LogEntry& Entry(int32_t line) const { return m_Ring[uint32_t(line) % RING_SIZE]; }
    // Copies line number `line` when it is still whole in the ring; false once it was replaced
    // (or is being replaced) or was never appended.
    bool CopyEntry(int32_t line, LogEntry& out) const;
    int32_t WriteCount() const { return m_WriteCount.load(std::memory_order_acquire); }
    int32_t ReadCount() const { return m_ReadCount.load(std::memory_order_acquire); }
    const char* ChannelName(int channel) const { return m_Channels[channel & (CHANNELS - 1)]; }
    // A copy of a channel's name taken under the registration lock, for readers that look at
    // places another thread may be filling (a line's own channel is complete before the line).
    void CopyChannelName(int channel, char (&out)[CHANNEL_NAME]);
    bool IsFileOpen() const { return m_Fd.load() >= 0; }
    bool IsRunning() const { return m_Running.load(); }
    int Part() const { return m_Part.load(); }
    // The name of the open file (empty when none); for the log viewer and tests.
    void FileName(char* out, size_t size) const;
    // How many appends have woken the writer because too many lines were pending.
    int32_t PendingWakes() const { return m_PendingWakes.load(); }

    using NewLineCallback = void (*)(void* context);
    void SetNewLineCallback(NewLineCallback callback, void* context);

    // Raised by every channel registration, lowered by the log viewer once it has seen the change.
    std::atomic<int32_t> m_ChannelsChanged{0};

private:
    static void WriteLogThread(LogRing* log);
    void WriterLoop();
    const char* Append(int channel, const char* format, va_list args, int32_t* number);
    void Publish(int32_t own);
    void ReadCallback(NewLineCallback& callback, void*& context) const;
    const char* AppendNumbered(int32_t* number, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void WritePending(int fd, int32_t upTo);
    bool AddToBatch(int fd, const char* text, size_t length);
    void WriteBatch(int fd);
    void AddLostLine();
    void Rotate();
    bool OpenFileLocked(bool continued);
    void CloseFileLocked();   // closes the file (if open) and forgets its name
    int CreateFile(char (&name)[160]);
    void StoreEntry(LogEntry& slot, const LogEntry& line);

    char m_Channels[CHANNELS][CHANNEL_NAME];
    std::mutex m_ChannelMutex;   // registrations, one at a time (readers take no lock)
    std::atomic<int> m_Fd{-1};   // the open log file, -1 for none
    std::atomic<bool> m_Running{false};
    plat::Semaphore m_WriterSemaphore{0, 100};
    plat::Thread m_Writer;
    // Appending takes no lock, so the time-critical loop never waits behind another thread: each
    // append reserves its line number by raising the lines begun, stores its slot, and the write
    // counter is raised over the lines stored in order (see Publish). A line n is whole in the
    // ring as long as fewer than n + 8192 + 1 lines have begun. Every append raises both counters
    // one after the other: they share a cache line, which then mostly stays with the appending
    // processor between the two steps.
    alignas(64) std::atomic<int32_t> m_WriteCount{0};
    std::atomic<int32_t> m_Begun{0};
    alignas(64) std::atomic<int32_t> m_ReadCount{0};
    std::atomic<int32_t> m_Part{1};
    alignas(64) std::atomic<int32_t> m_Stored[RING_SIZE] = {};   // per slot: the number + 1 of the line stored last
    std::atomic<int32_t> m_PendingWakes{0};
    alignas(64) LogEntry m_Ring[RING_SIZE];
    // The callback and its context, set together: two pairs, the one in use and the one a setter
    // fills next (its version odd while it is filled).
    struct CallbackPair {
        std::atomic<uint32_t> version{0};
        std::atomic<NewLineCallback> callback{nullptr};
        std::atomic<void*> context{nullptr};
    };
    CallbackPair m_CallbackPairs[2];
    std::atomic<int> m_CallbackInUse{0};
    std::mutex m_CallbackMutex;   // setters, one at a time

    // The file's life: opening, rotation and closing take this mutex; the writer holds it while it
    // writes a batch.
    alignas(64) mutable std::mutex m_FileMutex;   // apart from what every append reads
    char m_FileName[160] = {};
    // The writer's state, under the file mutex. The file holds only whole lines: the batch is
    // handed to the system in writes that end at a line end, and a short write is undone to the
    // last whole line.
    int64_t m_FileSize = 0;          // bytes of whole lines in the file
    char m_Batch[BATCH_BYTES];
    size_t m_BatchUsed = 0;
    int32_t m_BatchReadCount = 0;    // the read counter once the batch is written
    size_t m_LostLineBytes = 0;      // the line about lost lines at the start of the batch, or 0
    bool m_BatchFailed = false;      // a write of this batch failed: its further lines are lost
    int64_t m_LostLines = 0;         // lines that could not be written, not yet told in the file
    int m_LostErrno = 0;             // why the first of them could not
    bool m_RotationFailed = false;   // the next file could not be created (said once)
    std::atomic<bool> m_Closing{false};
    std::atomic<bool> m_WriterAlive{false};
    std::atomic<bool> m_WriterBusy{false};
    // Signalled after every batch, so that a waiting flush looks again at once.
    std::mutex m_BatchMutex;
    std::condition_variable m_BatchDone;
};

extern LogRing theLog;

// A text for a time stamp (flags: 1 date "%d/%m/%y ", 2 time "%H:%M:%S", 4 milliseconds ".%03d",
// 8 duration, 0x10 "%y%m%d", 0x20 date "%d/%m/%Y ", 0x40 "%H:%M"). UTC on the target or when utc
// is set, else local time. The result lies in one of 10 static buffers used in turn.
const char* FormatTime(int flags, int64_t seconds, int milliseconds, bool utc);
