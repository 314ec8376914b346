#include "framework/Log.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "framework/SysUtil.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Utf8.h"

namespace {

constexpr const char* CLOSE_MARKER = "---------- Automatic log close ----------";
constexpr const char* CONTINUED_LINE = "continued from previous log (part %d)";
constexpr int WORDS_PER_ENTRY = int(sizeof(LogEntry) / sizeof(uint64_t));

// Counters run for the whole life of the process and may wrap: compare them by difference.
inline int32_t Ahead(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }

// The stored mark of line n. Lines stored one after the other by different threads get marks on
// different cache lines (16 marks share one), so that they do not take the line from each other.
inline uint32_t StoredIndex(int32_t n) {
    const uint32_t slot = uint32_t(n) % LogRing::RING_SIZE;
    return (slot % 16) * (LogRing::RING_SIZE / 16) + slot / 16;
}

} // namespace

LogRing::LogRing() {
    memset(m_Channels, 0, sizeof m_Channels);
    memset(m_Ring, 0, sizeof m_Ring);
    strcpy(m_Channels[0], "KXF");
    m_Running = true;
    m_WriterAlive = true;
    // Without its writer the log stays in memory and nobody waits for a flush.
    if (!m_Writer.Start([this] { WriteLogThread(this); }, plat::ThreadPriority::Normal, "WriteLogThread"))
        m_WriterAlive = false;
    Printf(0, "Starting log");
}

LogRing::~LogRing() {
    Close();
    m_Running = false;
    m_WriterSemaphore.Release();
    m_Writer.Join();
    std::lock_guard<std::mutex> file(m_FileMutex);
    CloseFileLocked();
}

// ---- appending ---------------------------------------------------------------------------------

const char* LogRing::Printf(int channel, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const char* r = VPrintf(channel, format, args);
    va_end(args);
    return r;
}

void LogRing::StoreEntry(LogEntry& slot, const LogEntry& line) {
    uint64_t words[WORDS_PER_ENTRY];
    memcpy(words, &line, sizeof words);
    auto* to = reinterpret_cast<uint64_t*>(&slot);
#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
    // Stored past the caches: the slot was last written a ring ago, most likely by another
    // processor, and fetching its two cache lines first would cost more than the whole copy. The
    // fence makes the words visible before anything stored after them (the slot's stored mark).
    for (int i = 0; i < WORDS_PER_ENTRY; ++i) _mm_stream_si64(reinterpret_cast<long long*>(&to[i]), (long long)words[i]);
    _mm_sfence();
#else
    for (int i = 0; i < WORDS_PER_ENTRY; ++i)
        std::atomic_ref<uint64_t>(to[i]).store(words[i], std::memory_order_release);
#endif
}

const char* LogRing::VPrintf(int channel, const char* format, va_list args) {
    return Append(channel, format, args, nullptr);
}

// Appends on channel 0 and tells the line's number.
const char* LogRing::AppendNumbered(int32_t* number, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const char* r = Append(0, format, args, number);
    va_end(args);
    return r;
}

const char* LogRing::Append(int channel, const char* format, va_list args, int32_t* lineNumber) {
    // The text is formatted on the caller's stack first; the ring then takes it without a lock.
    LogEntry line;
    int n = vsnprintf(line.text, sizeof line.text, format, args);
    if (n < 0) line.text[0] = 0;
    else if (size_t(n) >= sizeof line.text) line.text[plat::Utf8CompleteLength(line.text, sizeof line.text - 1)] = 0;   // no broken character at the cut
    line.channel = uint8_t(unsigned(channel) < unsigned(CHANNELS) ? channel : 0);

    // Reserve the line's number in one atomic step; the number is the line's place in the order.
    // The reservation also announces the replacement of the slot's old line (see CopyEntry): the
    // words are stored after it, so whoever reads one of them sees the announcement.
    // A slot whose old line is still being stored is not touched: only when an append has stalled
    // for a whole ring of others does this one wait for it (the oldest line being stored never
    // waits, so the wait ends).
    const int32_t number = m_Begun.fetch_add(1, std::memory_order_acq_rel);
    while (Ahead(number, m_WriteCount.load(std::memory_order_acquire)) >= RING_SIZE)
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    plat::WallTime now = plat::WallNow();
    line.time = uint32_t(now.seconds);
    line.milliseconds = uint16_t(now.milliseconds);
    LogEntry* slot = &m_Ring[uint32_t(number) % RING_SIZE];
    if (lineNumber) *lineNumber = number;
    StoreEntry(*slot, line);
    const int32_t next = int32_t(uint32_t(number) + 1);
    Publish(number);

    // A writer without a file would only wake to do nothing; it is woken once the file is open.
    if (Ahead(next, m_ReadCount.load(std::memory_order_acquire)) > WAKE_PENDING &&
        m_Fd.load(std::memory_order_relaxed) >= 0) {
        m_PendingWakes.fetch_add(1, std::memory_order_relaxed);
        m_WriterSemaphore.Release();
    }
    NewLineCallback callback;
    void* context;
    ReadCallback(callback, context);
    if (callback) callback(context);
    return slot->text;
}

// Raises the write counter over the append's own line and every later line stored already,
// whichever append stored it. Mostly the counter stands at the append's own line; when an earlier
// line is still being stored, this line is marked stored and left to the earlier line's append,
// which comes here after it and takes both. Nobody waits for anybody.
void LogRing::Publish(int32_t own) {
    const int32_t next = int32_t(uint32_t(own) + 1);
    int32_t w = own;
    if (!m_WriteCount.compare_exchange_strong(w, next, std::memory_order_seq_cst)) {
        m_Stored[StoredIndex(own)].store(next, std::memory_order_seq_cst);
        // The earlier append may have raised the counter to this line just before the mark; then
        // this append goes on itself (or another one that saw the mark has already).
        w = own;
        if (!m_WriteCount.compare_exchange_strong(w, next, std::memory_order_seq_cst)) return;
    }
    w = next;
    while (m_Stored[StoredIndex(w)].load(std::memory_order_seq_cst) == int32_t(uint32_t(w) + 1)) {
        // On failure w is the counter as another append raised it: look at that line next.
        if (m_WriteCount.compare_exchange_weak(w, int32_t(uint32_t(w) + 1), std::memory_order_seq_cst))
            w = int32_t(uint32_t(w) + 1);
    }
}

// The callback and its context as they were set together, without a lock: the setter fills the
// pair that is not in use and then switches to it, so a reader only looks again when two changes
// passed while it read.
void LogRing::ReadCallback(NewLineCallback& callback, void* &context) const {
    for (;;) {
        const CallbackPair& pair = m_CallbackPairs[m_CallbackInUse.load(std::memory_order_acquire)];
        const uint32_t before = pair.version.load(std::memory_order_acquire);
        // Read with acquire: a value stored during a change brings the odd version with it.
        callback = pair.callback.load(std::memory_order_acquire);
        context = pair.context.load(std::memory_order_acquire);
        if ((before & 1) == 0 && pair.version.load(std::memory_order_relaxed) == before) return;
    }
}

bool LogRing::CopyEntry(int32_t line, LogEntry& out) const {
    if (Ahead(WriteCount(), line) <= 0) return false;
    if (Ahead(m_Begun.load(std::memory_order_acquire), line) > RING_SIZE) return false;
    auto* from = reinterpret_cast<uint64_t*>(const_cast<LogEntry*>(&Entry(line)));
    uint64_t words[WORDS_PER_ENTRY];
    for (int i = 0; i < WORDS_PER_ENTRY; ++i)
        words[i] = std::atomic_ref<uint64_t>(from[i]).load(std::memory_order_acquire);
    // If any word came from the line that replaces this one, the replacement was announced before
    // it, and this check sees the announcement.
    if (Ahead(m_Begun.load(std::memory_order_relaxed), line) > RING_SIZE) return false;
    memcpy(&out, words, sizeof words);
    out.text[sizeof out.text - 1] = 0;
    return true;
}

void LogRing::CopyChannelName(int channel, char (&out)[CHANNEL_NAME]) {
    std::lock_guard<std::mutex> lock(m_ChannelMutex);
    memcpy(out, m_Channels[channel & (CHANNELS - 1)], CHANNEL_NAME);
}

int LogRing::RegisterChannel(const char* name) {
    char cut[CHANNEL_NAME] = {};
    if (name) strncpy(cut, name, CHANNEL_NAME - 1);
    // An empty name would leave its place free for the next name: it gets the default channel.
    if (cut[0] == 0) return 0;
    // Threads register on first use: the look for a free place and its filling go together.
    std::lock_guard<std::mutex> lock(m_ChannelMutex);
    for (int i = 1; i < CHANNELS; ++i) {
        if (m_Channels[i][0] == 0) memcpy(m_Channels[i], cut, sizeof cut);
        if (memcmp(m_Channels[i], cut, sizeof cut) == 0) {
            ++m_ChannelsChanged;
            return i;
        }
    }
    return 0;
}

void LogRing::SetNewLineCallback(NewLineCallback callback, void* context) {
    std::lock_guard<std::mutex> lock(m_CallbackMutex);
    const int unused = 1 - m_CallbackInUse.load(std::memory_order_relaxed);
    CallbackPair& pair = m_CallbackPairs[unused];
    const uint32_t version = pair.version.fetch_add(1, std::memory_order_acq_rel);   // odd: being changed
    pair.callback.store(callback, std::memory_order_release);
    pair.context.store(context, std::memory_order_release);
    pair.version.store(version + 2, std::memory_order_release);
    m_CallbackInUse.store(unused, std::memory_order_release);
}

// ---- the writer ----------------------------------------------------------------------------------

void LogRing::WriteLogThread(LogRing* log) { log->WriterLoop(); }

void LogRing::WriterLoop() {
    for (;;) {
        bool woken = m_WriterSemaphore.Wait(WRITER_WAIT_MS);
        if (!m_Running.load()) break;
        if (!woken) continue;   // a time-out never writes
        m_WriterBusy.store(true);
        {
            std::lock_guard<std::mutex> file(m_FileMutex);
            // A close may have begun since the wake: its own lines must not reach the file.
            int fd = m_Running.load() ? m_Fd.load() : -1;
            if (fd >= 0) {
                m_BatchFailed = false;
                WritePending(fd, WriteCount());
                if (!m_BatchFailed && m_FileSize > MAX_FILE_SIZE) Rotate();
            }
        }
        m_WriterBusy.store(false);
        {
            std::lock_guard<std::mutex> batch(m_BatchMutex);
        }
        m_BatchDone.notify_all();
    }
    // Ended by a close: the file goes with the writer (Close also closes it, whichever is later).
    {
        std::lock_guard<std::mutex> file(m_FileMutex);
        CloseFileLocked();
    }
    m_WriterAlive.store(false);
    {
        std::lock_guard<std::mutex> batch(m_BatchMutex);
    }
    m_BatchDone.notify_all();
}

// Writes the pending lines numbered below upTo, through the batch buffer; all of them are in the
// file (or counted as lost) when it returns.
void LogRing::WritePending(int fd, const int32_t target) {
    // A line of the writer's own (a rotation's) may stand behind appends still storing theirs.
    while (Ahead(target, WriteCount()) > 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
    int32_t next = ReadCount();
    m_BatchReadCount = next;
    int64_t stampSeconds = -1;
    char stamp[40] = {};
    while (Ahead(target, next) > 0) {
        LogEntry e;
        if (!CopyEntry(next, e)) {
            // Replaced in the ring before it was written: go on at the oldest line still whole.
            int32_t oldest = int32_t(uint32_t(m_Begun.load()) - RING_SIZE);
            next = Ahead(oldest, next) > 0 ? oldest : int32_t(uint32_t(next) + 1);
            m_BatchReadCount = next;
            continue;
        }
        if (m_BatchFailed) {
            ++m_LostLines;
        } else {
            if (int64_t(e.time) != stampSeconds) {
                stampSeconds = e.time;
                std::tm t = plat::LocalTime(stampSeconds);
                if (strftime(stamp, sizeof stamp, "%d/%m/%y %H:%M:%S", &t) == 0) stamp[0] = 0;
            }
            char name[CHANNEL_NAME];
            memcpy(name, ChannelName(e.channel), sizeof name);
            name[CHANNEL_NAME - 1] = 0;
            char text[200];
            int n = snprintf(text, sizeof text, "%s.%03d %s: %s\n", stamp, int(e.milliseconds), name, e.text);
            if (n > 0 && !AddToBatch(fd, text, std::min(size_t(n), sizeof text - 1))) ++m_LostLines;
        }
        next = int32_t(uint32_t(next) + 1);
        m_BatchReadCount = next;
    }
    WriteBatch(fd);
}

// Puts a whole line into the batch, writing the batch first when it has no room; false when the
// line cannot reach the file because a write of this batch failed.
bool LogRing::AddToBatch(int fd, const char* text, size_t length) {
    if (m_BatchUsed == 0 && m_LostLines > 0 && !m_BatchFailed) AddLostLine();
    if (m_BatchUsed + length > sizeof m_Batch) WriteBatch(fd);
    if (m_BatchFailed) return false;
    memcpy(m_Batch + m_BatchUsed, text, length);
    m_BatchUsed += length;
    return true;
}

// The line that tells how many lines the file misses; it goes first into a fresh batch, so it is
// in the file as soon as anything is.
void LogRing::AddLostLine() {
    plat::WallTime now = plat::WallNow();
    std::tm t = plat::LocalTime(now.seconds);
    char stamp[40];
    if (strftime(stamp, sizeof stamp, "%d/%m/%y %H:%M:%S", &t) == 0) stamp[0] = 0;
    // Room for the longest system message: the line always ends whole.
    constexpr size_t ROOM = 256;
    int n = snprintf(m_Batch, ROOM, "%s.%03d %s: %lld lines lost: the log file could not be written (%s)", stamp,
                     int(now.milliseconds), m_Channels[0], (long long)m_LostLines, strerror(m_LostErrno));
    m_LostLineBytes = n > 0 ? std::min(size_t(n), ROOM - 1) : 0;
    m_Batch[m_LostLineBytes++] = '\n';
    m_BatchUsed = m_LostLineBytes;
}

// Hands the batch to the system in writes of whole lines, each kept inside one page of the file
// where it can be (the system stops a write of several pages at a page's end when the process is
// killed). A short or failed write is cut back to its last whole line; the rest of the batch is
// lost and counted.
void LogRing::WriteBatch(int fd) {
    constexpr int64_t PAGE = 4096;
    size_t done = 0;
    while (done < m_BatchUsed && !m_BatchFailed) {
        const char* from = m_Batch + done;
        const size_t left = m_BatchUsed - done;
        const size_t room = size_t(PAGE - m_FileSize % PAGE);
        const void* end = memrchr(from, '\n', std::min(left, room));
        if (!end) end = memchr(from, '\n', left);   // one line across the page's end: alone
        const size_t length = end ? size_t(static_cast<const char*>(end) - from) + 1 : left;
        long w;
        do w = plat::WriteSome(fd, from, length);
        while (w < 0 && errno == EINTR);
        if (w == long(length)) {
            m_FileSize += w;
            done += length;
            continue;
        }
        const int error = w < 0 ? errno : ENOSPC;   // a short write: the disk is full
        size_t kept = 0;
        if (w > 0) {
            const void* last = memrchr(from, '\n', size_t(w));
            kept = last ? size_t(static_cast<const char*>(last) - from) + 1 : 0;
        }
        m_FileSize += int64_t(kept);
        done += kept;
        // Whatever of a torn line reached the file goes again; the file ends at a line end.
        (void)!ftruncate(fd, off_t(m_FileSize));
        if (kept > 0) continue;   // the rest is tried once more: the short write may have been the last room
        if (m_LostLines == 0) m_LostErrno = error;
        m_BatchFailed = true;
    }
    if (m_LostLineBytes && done >= m_LostLineBytes) {
        m_LostLines = 0;   // told in the file
    }
    if (m_BatchFailed) {
        // The lines still in the batch are lost (the line about lost lines is not one of them).
        const size_t lostFrom = std::max(done, m_LostLineBytes);
        for (size_t i = lostFrom; i < m_BatchUsed; ++i)
            if (m_Batch[i] == '\n') ++m_LostLines;
    }
    m_LostLineBytes = 0;
    m_BatchUsed = 0;
    // The lines up to here are in the file (or lost): only now are they read.
    m_ReadCount.store(m_BatchReadCount, std::memory_order_release);
}

// Called by the writer with the file mutex held, when the file has grown past its size. The new
// file is created first and the "continued" line appended at once: every line before it still goes
// into the old file, so that the line is the first of the new one even while others keep logging.
// When the new file cannot be created, the old one goes on (said in one line) and the next batch
// tries again.
void LogRing::Rotate() {
    const int old = m_Fd.load();
    char name[sizeof m_FileName];
    const int fresh = CreateFile(name);
    if (fresh < 0) {
        const int error = errno;
        if (!m_RotationFailed) {
            m_RotationFailed = true;
            int32_t said = 0;
            AppendNumbered(&said, "Cannot open the next log file (%s): going on in %s", strerror(error), m_FileName);
            WritePending(old, int32_t(uint32_t(said) + 1));
        }
        return;
    }
    m_RotationFailed = false;
    int32_t first = 0;
    int part = m_Part.load() + 1;
    m_Part.store(part);
    AppendNumbered(&first, CONTINUED_LINE, part);
    WritePending(old, first);
    const size_t markerLength = strlen(CLOSE_MARKER);
    if (plat::WriteSome(old, CLOSE_MARKER, markerLength) != long(markerLength))
        (void)!ftruncate(old, off_t(m_FileSize));   // no piece of the marker either
    close(old);
    m_Fd.store(fresh);
    m_FileSize = 0;
    memcpy(m_FileName, name, sizeof name);
    CleanLog();
}

// ---- the file ------------------------------------------------------------------------------------

bool LogRing::OpenFile(bool continued) {
    int error = 0;
    bool open;
    {
        std::lock_guard<std::mutex> file(m_FileMutex);
        open = OpenFileLocked(continued);
        error = errno;
    }
    errno = error;
    return open;
}

bool LogRing::OpenFileLocked(bool continued) {
    if (m_Fd.load() >= 0) return true;
    if (!m_Running.load()) {
        errno = EPIPE;   // closed: nobody would write the file any more
        return false;
    }
    char name[sizeof m_FileName];
    int fd = CreateFile(name);
    if (fd < 0) return false;
    memcpy(m_FileName, name, sizeof name);
    m_FileSize = 0;
    m_RotationFailed = false;
    m_Fd.store(fd);
    if (continued) {
        int part = m_Part.fetch_add(1) + 1;
        Printf(0, CONTINUED_LINE, part);
    } else {
        m_Part.store(1);
    }
    return true;
}

// Creates "Logs/<local date and time>.log". The clock may have been set back: a name that exists
// already is never emptied, the new file takes the next free name instead. -1 (errno telling why)
// when the folder is missing or the file cannot be created.
int LogRing::CreateFile(char (&name)[160]) {
    std::tm t = plat::LocalTime(plat::WallNow().seconds);
    for (int copy = 1; copy < 100; ++copy) {
        char copyText[8] = "";
        if (copy > 1) snprintf(copyText, sizeof copyText, " (%d)", copy);
        snprintf(name, sizeof name, "Logs/20%02d-%02d-%02d %02d.%02d.%02d%s.log", t.tm_year - 100,
                 t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, copyText);
        // Appending: after a short write is cut back, the next write goes to the new end.
        int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0666);
        if (fd >= 0) return fd;
        if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
}

void LogRing::FileName(char* out, size_t size) const {
    if (size == 0) return;
    std::lock_guard<std::mutex> file(m_FileMutex);
    snprintf(out, size, "%s", m_FileName);
}

void LogRing::CleanLog() {
    std::vector<plat::FileEntry> files = plat::ListFiles("Logs/*.log", 1000);
    std::sort(files.begin(), files.end(), [](const plat::FileEntry& a, const plat::FileEntry& b) {
        if (a.mtime != b.mtime) return a.mtime > b.mtime;
        if (a.mtimeNs != b.mtimeNs) return a.mtimeNs > b.mtimeNs;
        return a.name > b.name;
    });
    uint64_t total = 0;
    int failed = 0;
    for (const plat::FileEntry& f : files) {
        total += f.size;
        if (total > MAX_TOTAL_SIZE) {
            std::string path = "Logs/" + f.name;
            if (unlink(path.c_str()) != 0) ++failed;
        }
    }
    if (failed) Printf(0, "CleanLog failed %d files", failed);
}

void LogRing::Flush(bool wait) {
    const int32_t target = WriteCount();
    m_WriterSemaphore.Release();
    // The writer cannot wait for itself.
    if (!wait || m_Writer.IsCurrent()) return;
    std::unique_lock<std::mutex> batch(m_BatchMutex);
    while (m_Running.load() && m_WriterAlive.load() && m_Fd.load() >= 0) {
        // Done once the lines are written and the batch that wrote them has finished (the file
        // flushed, a rotation complete).
        if (Ahead(target, ReadCount()) <= 0 && !m_WriterBusy.load()) break;
        m_BatchDone.wait_for(batch, std::chrono::milliseconds(10));
    }
}

void LogRing::Close() {
    if (m_Writer.IsCurrent()) {
        // Asked from inside the writer (a new-line callback): it ends after this batch and closes
        // the file as it goes.
        m_Running.store(false);
        return;
    }
    {
        std::lock_guard<std::mutex> file(m_FileMutex);   // a batch or rotation in progress finishes
        if (m_Fd.load() < 0) return;
    }
    if (m_Closing.exchange(true)) return;
    Flush(true);
    {
        // Under the file mutex: a batch in progress ends before, a later one sees the stop.
        std::lock_guard<std::mutex> file(m_FileMutex);
        m_Running.store(false);
    }
    Printf(0, "Waiting WriteLogThread termination...");
    m_WriterSemaphore.Release();   // its next wake-up, now rather than at its time-out
    m_Writer.Join();
    Printf(0, "WriteLogThread terminated.");
    std::lock_guard<std::mutex> file(m_FileMutex);
    CloseFileLocked();
}

void LogRing::CloseFileLocked() {
    const int fd = m_Fd.exchange(-1);
    if (fd >= 0) close(fd);
    m_FileName[0] = 0;
}

// ---- time stamps ---------------------------------------------------------------------------------

namespace {
void Append(char* buf, size_t size, size_t& len, const char* piece) {
    while (*piece && len + 1 < size) buf[len++] = *piece++;
    buf[len] = 0;
}

void AppendTime(char* buf, size_t size, size_t& len, const char* format, const std::tm& t) {
    char piece[40];
    if (strftime(piece, sizeof piece, format, &t) == 0) piece[0] = 0;
    Append(buf, size, len, piece);
}
} // namespace

const char* FormatTime(int flags, int64_t seconds, int milliseconds, bool utc) {
    static char buffers[10][40];
    static std::atomic<unsigned> counter{0};
    char* buf = buffers[(counter.fetch_add(1) + 1) % 10];
    const size_t size = sizeof buffers[0];
    size_t len = 0;
    buf[0] = 0;

    if (flags & 8) {
        int64_t days = seconds / 86400, rest = seconds % 86400;
        if (days > 0)
            snprintf(buf, size, "%d:%02d:%02d:%02d", int(days), int(rest / 3600), int(rest / 60 % 60), int(rest % 60));
        else
            snprintf(buf, size, "%d:%02d:%02d", int(rest / 3600), int(rest / 60 % 60), int(rest % 60));
        return buf;
    }

    const std::tm t = (theEmbeddedFlag || utc) ? plat::UtcTime(seconds) : plat::LocalTime(seconds);
    if (flags & 1) {
        if (seconds == 0) Append(buf, size, len, "00/00/00");
        else AppendTime(buf, size, len, "%d/%m/%y ", t);
    }
    if (flags & 0x20) {
        if (seconds == 0) Append(buf, size, len, "00/00/0000");
        else AppendTime(buf, size, len, "%d/%m/%Y ", t);
    }
    if (flags & 2) AppendTime(buf, size, len, "%H:%M:%S", t);
    if (flags & 4) {
        char ms[16];
        snprintf(ms, sizeof ms, ".%03d", milliseconds);
        Append(buf, size, len, ms);
    }
    if (flags & 0x10) AppendTime(buf, size, len, "%y%m%d", t);
    if (flags & 0x40) AppendTime(buf, size, len, "%H:%M", t);
    return buf;
}
