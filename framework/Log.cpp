#include "framework/Log.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>
#include <vector>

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
    for (int i = 0; i < WORDS_PER_ENTRY; ++i)
        std::atomic_ref<uint64_t>(to[i]).store(words[i], std::memory_order_release);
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
    // The text is formatted on the caller's stack before the mutex is taken, so the mutex is held
    // only for the clock, a 128-byte copy and the counters.
    LogEntry line;
    int n = vsnprintf(line.text, sizeof line.text, format, args);
    if (n < 0) line.text[0] = 0;
    else if (size_t(n) >= sizeof line.text) line.text[plat::Utf8CompleteLength(line.text, sizeof line.text - 1)] = 0;   // no broken character at the cut
    line.channel = uint8_t(unsigned(channel) < unsigned(CHANNELS) ? channel : 0);

    LogEntry* slot;
    NewLineCallback callback;
    void* context;
    {
        std::lock_guard<std::mutex> lock(m_AppendMutex);
        // The pair as it was set together: read apart, a change between could mix two of them.
        callback = m_Callback;
        context = m_CallbackContext;
        plat::WallTime now = plat::WallNow();
        line.time = uint32_t(now.seconds);
        line.milliseconds = uint16_t(now.milliseconds);
        int32_t number = m_WriteCount.load(std::memory_order_relaxed);
        int32_t next = int32_t(uint32_t(number) + 1);
        slot = &m_Ring[uint32_t(number) % RING_SIZE];
        if (lineNumber) *lineNumber = number;
        // Announce the replacement of the slot's old line before touching it (see CopyEntry); the
        // words are stored with release, so whoever reads one of them sees the announcement.
        m_Begun.store(next, std::memory_order_relaxed);
        StoreEntry(*slot, line);
        m_WriteCount.store(next, std::memory_order_release);
        // A writer without a file would only wake to do nothing; it is woken once the file is open.
        if (Ahead(next, m_ReadCount.load(std::memory_order_acquire)) > WAKE_PENDING &&
            m_File.load(std::memory_order_relaxed) != nullptr) {
            m_PendingWakes.fetch_add(1, std::memory_order_relaxed);
            m_WriterSemaphore.Release();
        }
    }
    if (callback) callback(context);
    return slot->text;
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
    std::lock_guard<std::mutex> lock(m_AppendMutex);
    m_Callback = callback;
    m_CallbackContext = context;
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
            FILE* f = m_Running.load() ? m_File.load() : nullptr;
            if (f) {
                WritePending(f, WriteCount());
                fflush(f);
                if (ftell(f) > MAX_FILE_SIZE) Rotate();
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

// Writes the pending lines numbered below upTo.
void LogRing::WritePending(FILE* file, const int32_t target) {
    int32_t next = ReadCount();
    int64_t stampSeconds = -1;
    char stamp[40] = {};
    while (Ahead(target, next) > 0) {
        LogEntry e;
        if (!CopyEntry(next, e)) {
            // Replaced in the ring before it was written: go on at the oldest line still whole.
            int32_t oldest = int32_t(uint32_t(m_Begun.load()) - RING_SIZE);
            next = Ahead(oldest, next) > 0 ? oldest : int32_t(uint32_t(next) + 1);
            m_ReadCount.store(next, std::memory_order_release);
            continue;
        }
        if (int64_t(e.time) != stampSeconds) {
            stampSeconds = e.time;
            std::tm t = plat::LocalTime(stampSeconds);
            if (strftime(stamp, sizeof stamp, "%d/%m/%y %H:%M:%S", &t) == 0) stamp[0] = 0;
        }
        char name[CHANNEL_NAME];
        memcpy(name, ChannelName(e.channel), sizeof name);
        name[CHANNEL_NAME - 1] = 0;
        fprintf(file, "%s.%03d %s: %s\n", stamp, int(e.milliseconds), name, e.text);
        next = int32_t(uint32_t(next) + 1);
        m_ReadCount.store(next, std::memory_order_release);
    }
}

// Called by the writer with the file mutex held, when the file has grown past its size. The new
// file is created first and the "continued" line appended at once: every line before it still goes
// into the old file, so that the line is the first of the new one even while others keep logging.
void LogRing::Rotate() {
    FILE* old = m_File.load();
    char name[sizeof m_FileName];
    FILE* fresh = CreateFile(name);
    int32_t first = 0;
    if (fresh) {
        int part = m_Part.load() + 1;
        m_Part.store(part);
        AppendNumbered(&first, CONTINUED_LINE, part);
        WritePending(old, first);
    }
    fputs(CLOSE_MARKER, old);
    fclose(old);
    m_File.store(fresh);
    if (fresh) memcpy(m_FileName, name, sizeof name);
    else m_FileName[0] = 0;
    CleanLog();
}

// ---- the file ------------------------------------------------------------------------------------

bool LogRing::OpenFile(bool continued) {
    std::lock_guard<std::mutex> file(m_FileMutex);
    return OpenFileLocked(continued);
}

bool LogRing::OpenFileLocked(bool continued) {
    if (m_File.load()) return true;
    if (!m_Running.load()) return false;   // closed: nobody would write the file any more
    char name[sizeof m_FileName];
    FILE* f = CreateFile(name);
    if (!f) return false;
    memcpy(m_FileName, name, sizeof name);
    m_File.store(f);
    if (continued) {
        int part = m_Part.fetch_add(1) + 1;
        Printf(0, CONTINUED_LINE, part);
    } else {
        m_Part.store(1);
    }
    return true;
}

// Creates "Logs/<local date and time>.log". The clock may have been set back: a name that exists
// already is never emptied, the new file takes the next free name instead. Null when the folder is
// missing or the file cannot be created.
FILE* LogRing::CreateFile(char (&name)[160]) {
    std::tm t = plat::LocalTime(plat::WallNow().seconds);
    for (int copy = 1; copy < 100; ++copy) {
        char copyText[8] = "";
        if (copy > 1) snprintf(copyText, sizeof copyText, " (%d)", copy);
        snprintf(name, sizeof name, "Logs/20%02d-%02d-%02d %02d.%02d.%02d%s.log", t.tm_year - 100,
                 t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, copyText);
        if (FILE* f = fopen(name, "wx")) {
            setvbuf(f, nullptr, _IOFBF, 1 << 16);
            return f;
        }
        if (errno != EEXIST) return nullptr;
    }
    return nullptr;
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
    while (m_Running.load() && m_WriterAlive.load() && m_File.load()) {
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
        if (!m_File.load()) return;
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
    if (FILE* f = m_File.exchange(nullptr)) fclose(f);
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
