// The simulated gateway: listeners, the command and data connections, the boot loader's upload
// protocol, the node models' clock and the faults on demand.
#include "sim/SimGateway.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "platform/Socket.h"

namespace sim {

namespace {

constexpr int SLOTS = 128;                 // line x 32 + node id
constexpr int PDOS = 8;
// Counts the records alone. The 2-byte length in front comes on top, so a full packet takes up to
// 1502 bytes on the wire.
constexpr size_t MAX_PACKET = 1500;
constexpr size_t MAX_JOURNAL = 200000;     // oldest entries dropped beyond this
constexpr int MAX_UPLOAD_LINE = 249;       // characters before CR LF
constexpr int LAST_LINE_IDLE_MS = 200;     // a last line without CR LF ends after this silence

// Built byte by byte, so neither the host's byte order nor the alignment of p matters. The casts
// come before the shifts to keep p[3] << 24 out of the sign bit of an int.
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void put64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}
bool validPlace(int line, int nodeId) { return (line == 0 || line == 1 || line == 3) && nodeId >= 0 && nodeId <= 31; }

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// An S-record line (without CR LF) whose count and checksum agree; its data bytes (address
// included) in *bytes.
bool parseSRecord(const std::string& line, std::vector<uint8_t>* bytes) {
    // Behind 'S' and the type digit come pairs of hex digits, so a valid line has an even length.
    // The type digit itself is not checked here.
    if (line.size() < 4 || line[0] != 'S' || (line.size() % 2) != 0) return false;
    std::vector<uint8_t> b;
    for (size_t i = 2; i + 1 < line.size(); i += 2) {
        const int hi = hexDigit(line[i]), lo = hexDigit(line[i + 1]);
        if (hi < 0 || lo < 0) return false;
        b.push_back(uint8_t(hi << 4 | lo));
    }
    // The count byte covers what follows it, checksum included. In S9030000FC it is 03, for 00 00
    // FC.
    if (b.empty() || b[0] != b.size() - 1) return false;
    uint8_t sum = 0;
    for (uint8_t v : b) sum = uint8_t(sum + v);
    // The checksum is the ones' complement of the sum of the bytes before it, so adding it in
    // gives FF: 03 + 00 + 00 + FC = FF. A line with a count byte of 0 and nothing else sums to 0
    // and is refused here, so the two iterators below cannot cross.
    if (sum != 0xFF) return false;
    if (bytes) bytes->assign(b.begin() + 1, b.end() - 1);
    return true;
}

// The last decimal number in the text of an S0 record (after its 2 address bytes), 0 when
// none ("RIQ204M 105" gives 105).
uint32_t versionOfS0(const std::vector<std::string>& lines) {
    for (const std::string& l : lines) {
        if (l.size() < 2 || l[1] != '0') continue;
        std::vector<uint8_t> b;
        // The first S0 record decides. When it is damaged or holds no text, the result is 0 and
        // later lines are not tried.
        if (!parseSRecord(l, &b) || b.size() < 3) return 0;
        uint32_t v = 0, last = 0;
        bool inNumber = false;
        for (size_t i = 2; i < b.size(); ++i) {
            if (b[i] >= '0' && b[i] <= '9') {
                // A digit after a non-digit starts a new number. For "RIQ204M 105" v runs 2, 20,
                // 204, is dropped at the 'M', then runs 1, 10, 105.
                v = (inNumber ? v : 0) * 10 + uint32_t(b[i] - '0');
                inNumber = true;
                last = v;
            } else {
                inNumber = false;
            }
        }
        return last;
    }
    return 0;
}

} // namespace

// ---- the implementation --------------------------------------------------------------------

struct SimGateway::Impl {
    explicit Impl(SimGateway& g) : gw(g) {}
    SimGateway& gw;

    // The send state of one PDO of one node, guarded by the model lock. Models store their latest
    // value here and CollectPdos decides later whether it goes out, so of several offers between
    // two collections the last one wins.
    struct TxState {
        uint64_t offered = 0;
        bool hasOffer = false;
        bool force = false;
        uint64_t lastSent = 0;
        // Tells "nothing sent yet" from "0 was sent". Without it a first value of 0 would equal
        // lastSent and be held back as unchanged.
        bool everSent = false;
        int64_t lastSentUs = 0;
        // Set by command 10 and cleared by DisarmAll. A value offered while this is false is kept
        // and becomes due once the PDO is armed.
        bool armed = false;
    };
    // One place on a line. It exists without a model too: the configuration, the arming and the
    // received PDOs are stored even where no node was added.
    struct Slot {
        std::unique_ptr<SimNode> model;
        NodeState state = NodeState::PreOperational;
        TxState tx[PDOS];
        uint64_t rx[PDOS] = {};
        bool hasRx[PDOS] = {};
        uint8_t config[8] = {};
        bool configured = false;
    };
    // The outputs of one node during a model call: gathered, sent once the model lock is free.
    struct Output final : NodeOutput {
        Impl* impl = nullptr;
        int slot = 0;
        void TransmitPdo(int n, uint64_t value, bool evenIfUnchanged) override {
            // A number outside 1 to 8 is ignored, which keeps the index into tx in range.
            if (n < 1 || n > PDOS) return;
            TxState& t = impl->slots[slot].tx[n - 1];
            t.offered = value;
            t.hasOffer = true;
            // Sticky until the value is sent: a forced offer followed by a plain one before the
            // next collection still goes out, even when the value is unchanged.
            t.force = t.force || evenIfUnchanged;
        }
        void Emergency(uint16_t code, uint8_t reg, const uint8_t data[5]) override {
            // Queued at once, with no look at the node's state, the arming or the line flags.
            // Those hold back PDOs only.
            impl->pendingRecords.push_back(impl->EmcyRecord(slot / 32, slot % 32, code, reg, data));
        }
        void SetState(NodeState state) override { impl->slots[slot].state = state; }
    };

    // Owned by conns through a unique_ptr, so its address stays fixed while its thread and the
    // current pointers use it.
    struct Conn {
        int fd = plat::NO_SOCKET;
        uint64_t serial = 0;                  // in the order of acceptance
        std::thread thread;
        // The last thing the connection's thread sets, so a join after seeing it hardly waits.
        std::atomic<bool> done{false};
    };

    struct Delay {
        int command;      // -1: any
        int ms;           // < 0: never answered
        // Uses left. Each match takes one off a positive count and the entry goes at 0; a negative
        // count never runs out.
        int count;
    };
    struct Fail {
        int command;
        uint8_t status;
        int count;
    };

    // ---- models (under gw.m_ModelMutex) ----
    Slot slots[SLOTS];
    std::vector<std::vector<uint8_t>> pendingRecords;   // filled under the model lock

    // ---- state (under mutex) ----
    mutable std::mutex mutex;
    // Shared by waiters with different conditions (Pause, Reconfigure, ClockLoop, WaitFor), which
    // is why the signals are notify_all and the waits test a predicate.
    std::condition_variable cv;
    uint64_t generation = 0;                  // raised by every request and state change
    std::deque<JournalEntry> journal;
    std::vector<Delay> delays;
    std::vector<Fail> fails;
    uint8_t watchdogStatus = 0;
    UploadFault uploadFault = UploadFault::None;
    bool refuseCommand = false, refuseData = false;
    uint8_t lineState = 1;
    uint32_t lineStatus[2] = {};
    LineDetail lineDetail[2];
    // 0 means no preset: the version then comes from the S0 record of the uploaded file.
    uint32_t mainAfterUpload = 0, canAfterUpload = 0;
    // Set by commands 4 and 11. Cleared by commands 16 and 25 and when the current records
    // connection ends. While a flag is false, no model PDO leaves on its lines.
    bool linesOperational01 = false, linesOperational3 = false;

    // ---- listeners (accept thread) ----
    int listenCommand = plat::NO_SOCKET, listenData = plat::NO_SOCKET;
    // A ticket pair: Reconfigure raises the first, ApplyListeners copies it to the second when
    // done, and a caller waits until its own ticket is reached.
    uint64_t wantedListeners = 0, appliedListeners = 0;
    int wakeFd = -1;
    std::atomic<bool> stopping{false};
    std::thread acceptThread, clockThread;
    std::string address;

    // ---- connections ----
    std::mutex connMutex;                     // the lists and the current pointers
    std::list<std::unique_ptr<Conn>> conns;
    Conn* commandConn = nullptr;
    Conn* dataConn = nullptr;                 // the records connection the gateway sends on
    uint64_t connSerial = 0;
    std::mutex sendMutex;                     // one writer at a time on the data connection

    // ---- helpers ----
    void Notify() {
        {
            std::lock_guard<std::mutex> l(mutex);
            // Changed under the mutex, so a waiter cannot miss it between testing its condition
            // and going to sleep.
            ++generation;
        }
        cv.notify_all();
    }
    void Record(JournalEntry::Kind kind, uint32_t code, const uint8_t* bytes, size_t n, uint64_t connection) {
        {
            std::lock_guard<std::mutex> l(mutex);
            journal.push_back(JournalEntry{kind, code, std::vector<uint8_t>(bytes, bytes + n), connection});
            // One entry came in, so dropping one is enough to hold the limit.
            if (journal.size() > MAX_JOURNAL) journal.pop_front();
            ++generation;
        }
        cv.notify_all();
    }
    // Sleeps at most ms; false when the gateway stops meanwhile.
    bool Pause(int ms) {
        std::unique_lock<std::mutex> l(mutex);
        // wait_for returns the predicate's last value, hence the negation. Since the predicate
        // looks at stopping alone, notifications about requests do not cut the pause short.
        return !cv.wait_for(l, std::chrono::milliseconds(ms), [&] { return stopping.load(); });
    }

    // An 18-byte emergency record: line and node at 3 and 4, the code low byte first at 10, the
    // register at 12, the five data bytes at 13 to 17. Null data gives zeros.
    std::vector<uint8_t> EmcyRecord(int line, int nodeId, uint16_t code, uint8_t reg, const uint8_t data[5]) {
        std::vector<uint8_t> r(18, 0);
        r[0] = 0x60;
        r[1] = 18;
        r[3] = uint8_t(line);
        r[4] = uint8_t(nodeId);
        r[10] = uint8_t(code);
        r[11] = uint8_t(code >> 8);
        r[12] = reg;
        for (int i = 0; i < 5; ++i) r[13 + i] = data ? data[i] : 0;
        return r;
    }
    // A 16-byte PDO record with line, node and PDO number at 3, 4 and 5 and the value
    // little-endian at 8 to 15. Records from the PC have these three one byte earlier, see
    // ServeRecords.
    static std::vector<uint8_t> PdoRecord(int line, int nodeId, int n, uint64_t value) {
        std::vector<uint8_t> r(16, 0);
        r[0] = 'a';
        r[1] = 16;
        r[3] = uint8_t(line);
        r[4] = uint8_t(nodeId);
        r[5] = uint8_t(n);
        put64(&r[8], value);
        return r;
    }

    // Sends bytes as they are on the current records connection; false without one.
    bool SendData(const uint8_t* bytes, size_t n) {
        // Held for the whole send, so packets from the clock, command and test threads do not mix.
        // It also keeps the descriptor open: the connection's thread must pass Forget, which takes
        // this mutex, before Reap joins it and closes the socket.
        std::lock_guard<std::mutex> s(sendMutex);
        int fd;
        {
            // Held just to read the descriptor, so a slow receiver does not hold up the accepting
            // of connections.
            std::lock_guard<std::mutex> c(connMutex);
            fd = dataConn ? dataConn->fd : plat::NO_SOCKET;
        }
        if (fd < 0) return false;
        return plat::SendAll(fd, bytes, int(n)) == int(n);
    }
    // Packs records into packets of at most 1500 bytes behind their 16-bit lengths.
    void SendRecords(const std::vector<std::vector<uint8_t>>& records) {
        std::vector<uint8_t> packet;
        auto flush = [&] {
            if (packet.empty()) return;
            std::vector<uint8_t> out(2 + packet.size());
            // The length goes low byte first and does not count its own two bytes.
            out[0] = uint8_t(packet.size());
            out[1] = uint8_t(packet.size() >> 8);
            memcpy(out.data() + 2, packet.data(), packet.size());
            // The result is ignored: without a records connection the packet is dropped, not kept
            // for the next one.
            SendData(out.data(), out.size());
            packet.clear();
        };
        for (const auto& r : records) {
            // A record is never split over two packets. With 16-byte PDO records 93 fit (1488
            // bytes); the 94th would make 1504, so it starts the next packet.
            if (packet.size() + r.size() > MAX_PACKET) flush();
            packet.insert(packet.end(), r.begin(), r.end());
        }
        flush();
    }

    // The 'a' records due now (model lock held): changed or forced, announced, operational,
    // and past the inhibit time.
    void CollectPdos(std::vector<std::vector<uint8_t>>& out, int64_t now) {
        bool operational01, operational3;
        {
            // Copied out so that the state mutex is not held during the scan. It is taken inside
            // the model lock, so no code may take the model lock while it holds this mutex.
            std::lock_guard<std::mutex> l(mutex);
            operational01 = linesOperational01;
            operational3 = linesOperational3;
        }
        for (int s = 0; s < SLOTS; ++s) {
            Slot& slot = slots[s];
            if (!slot.model || slot.state != NodeState::Operational) continue;
            if (!(s / 32 == 3 ? operational3 : operational01)) continue;
            for (int n = 1; n <= PDOS; ++n) {
                TxState& t = slot.tx[n - 1];
                if (!t.hasOffer || !t.armed) continue;
                if (t.everSent && !t.force && t.offered == t.lastSent) continue;
                // Subindex 3 of the PDO's communication object is the inhibit time in units of 100
                // us, hence the factor. For n = 2 the object is 0x1801, and a value of 50 there
                // gives 5000 us.
                const int64_t inhibitUs = int64_t(slot.model->Store().Value(uint16_t(0x1800 + n - 1), 3, 0)) * 100;
                // Measured in simulated time. A value held back here is not lost: it stays in
                // offered and the next collection after the inhibit time takes it, or whatever
                // replaced it.
                if (t.everSent && now - t.lastSentUs < inhibitUs) continue;
                out.push_back(PdoRecord(s / 32, s % 32, n, t.offered));
                // Marked as sent when collected, still under the model lock, so another thread's
                // collection cannot pick up the same change again.
                t.lastSent = t.offered;
                t.lastSentUs = now;
                t.everSent = true;
                t.force = false;
            }
        }
    }

    // ---- listeners ------------------------------------------------------------------------
    // Opens and closes the listeners as the refusals and the boot loader want (accept thread).
    void ApplyListeners() {
        // Runs on the accept thread, or in Start before that thread exists, so the listener
        // descriptors need no lock.
        bool wantCommand, wantData;
        uint64_t wanted;
        {
            std::lock_guard<std::mutex> l(mutex);
            wantCommand = !refuseCommand && !gw.m_BootLoader.load();
            wantData = !refuseData;
            // Callers change the wish first and raise the counter after it, so a counter value
            // read here guarantees that the wishes behind it have been read as well.
            wanted = wantedListeners;
        }
        // Called in each round of the accept loop, so a listener that is wanted but still closed
        // is tried again about every 100 ms.
        if (wantCommand && listenCommand < 0) listenCommand = plat::TcpListen(address.c_str(), gw.m_Options.commandPort);
        if (!wantCommand && listenCommand >= 0) {
            plat::CloseSocket(listenCommand);
            listenCommand = plat::NO_SOCKET;
        }
        if (wantData && listenData < 0) listenData = plat::TcpListen(address.c_str(), gw.m_Options.dataPort);
        if (!wantData && listenData >= 0) {
            plat::CloseSocket(listenData);
            listenData = plat::NO_SOCKET;
        }
        {
            std::lock_guard<std::mutex> l(mutex);
            appliedListeners = wanted;
            ++generation;
        }
        cv.notify_all();
    }
    // Asks the accept thread to apply the listener wishes and waits until it did.
    void Reconfigure() {
        // Must not be called on the accept thread, which would wait for itself, nor with the state
        // mutex held.
        uint64_t target;
        {
            std::lock_guard<std::mutex> l(mutex);
            target = ++wantedListeners;
        }
        if (!acceptThread.joinable()) return;   // not started: Start applies them
        const uint64_t one = 1;
        if (write(wakeFd, &one, sizeof one) < 0) return;
        std::unique_lock<std::mutex> l(mutex);
        // One round may serve several requests, hence >= and not ==. The wait ends after 5 s at
        // the latest, so a stuck accept thread does not hang the caller.
        cv.wait_for(l, std::chrono::seconds(5), [&] { return appliedListeners >= target || stopping.load(); });
    }

    void AcceptLoop() {
        while (!stopping.load()) {
            // poll skips entries with a negative descriptor, so a closed listener just reports
            // nothing. The time-out of 100 ms lets the loop notice a stop and collect ended
            // connections without any traffic.
            pollfd p[3] = {{wakeFd, POLLIN, 0}, {listenCommand, POLLIN, 0}, {listenData, POLLIN, 0}};
            const int rc = poll(p, 3, 100);
            if (stopping.load()) break;
            if (rc < 0) continue;
            if (p[0].revents & POLLIN) {
                uint64_t v;
                // Reading sets the eventfd back to zero, so several wake-ups count as one. It
                // comes before ApplyListeners: a request arriving after the read wakes the next
                // poll again.
                if (read(wakeFd, &v, sizeof v) < 0) { /* nothing pending */ }
            }
            // The data connection first: the PC connects it before the command connection, so
            // it is taken before any command is answered (records sent after the PC's first
            // reply never find it missing).
            if (listenData >= 0 && (p[2].revents & POLLIN)) {
                const int fd = plat::TcpAccept(listenData, 0);
                if (fd >= 0) StartConn(fd, false);
            }
            if (listenCommand >= 0 && (p[1].revents & POLLIN)) {
                const int fd = plat::TcpAccept(listenCommand, 0);
                if (fd >= 0) StartConn(fd, true);
            }
            ApplyListeners();
            // Joins just those threads that have finished. A command thread may be waiting in
            // Reconfigure for this very loop, so joining a running one would block both.
            Reap(false);
        }
    }

    // ---- connections ----------------------------------------------------------------------
    void StartConn(int fd, bool command) {
        auto conn = std::make_unique<Conn>();
        conn->fd = fd;
        // Taken before the move into conns below, after which conn is empty.
        Conn* raw = conn.get();
        // While the boot loader runs, a connection to the data port is an upload. It does not
        // become the current records connection, so no records are sent into it, and it replaces
        // none.
        const bool upload = !command && gw.m_BootLoader.load();
        {
            std::lock_guard<std::mutex> c(connMutex);
            conn->serial = ++connSerial;
            // A new connection replaces the one of its kind.
            Conn*& current = command ? commandConn : dataConn;
            if (!upload) {
                // Shut down but not closed: the old thread's receive fails, the thread ends, and
                // Reap closes the descriptor after joining it.
                if (current) plat::ShutdownSocket(current->fd);
                current = raw;
            }
            conns.push_back(std::move(conn));
        }
        if (command) gw.m_CommandConnects.fetch_add(1);
        else gw.m_DataConnects.fetch_add(1);
        // The thread is set after the entry is already in conns. That works because Reap runs on
        // this same accept thread, or in Stop after this thread was joined.
        raw->thread = std::thread([this, raw, command, upload] {
            if (command) ServeCommands(raw->fd, raw->serial);
            else if (upload) ServeUpload(raw->fd, raw->serial);
            else ServeRecords(raw->fd, raw->serial);
            // Comes before done, so a connection that Reap may collect is no longer pointed to as
            // a current one.
            Forget(raw);
            raw->done.store(true);
        });
        Notify();
    }
    // The connection is no longer the current one of its kind.
    void Forget(Conn* raw) {
        // Waits for a send in progress to finish. The lock order is sendMutex, connMutex, mutex,
        // and code that needs several of them must keep it.
        std::lock_guard<std::mutex> s(sendMutex);
        std::lock_guard<std::mutex> c(connMutex);
        // Compared with raw because a newer connection may have taken the place already; the old
        // one's end must not clear it or the line flags.
        if (commandConn == raw) commandConn = nullptr;
        if (dataConn == raw) {
            dataConn = nullptr;
            std::lock_guard<std::mutex> l(mutex);
            linesOperational01 = linesOperational3 = false;
        }
    }
    // Joins the connections that ended (all of them with `all`, after shutting them down).
    void Reap(bool all) {
        // The ended connections move to a local list so that they are joined without connMutex.
        // Their threads need it in Forget, and joining under it would deadlock.
        std::list<std::unique_ptr<Conn>> ended;
        {
            std::lock_guard<std::mutex> c(connMutex);
            for (auto it = conns.begin(); it != conns.end();) {
                if (all) plat::ShutdownSocket((*it)->fd);
                if (all || (*it)->done.load()) {
                    ended.push_back(std::move(*it));
                    it = conns.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (auto& c : ended) {
            if (c->thread.joinable()) c->thread.join();
            // Closed after the join, so the descriptor number cannot be reused for another socket
            // while the thread still reads from it.
            plat::CloseSocket(c->fd);
        }
    }
    // Shuts the connections accepted up to a serial down (all by default); their threads end
    // and are joined later.
    void DropAll(uint64_t upTo = UINT64_MAX) {
        std::lock_guard<std::mutex> c(connMutex);
        for (auto& conn : conns)
            if (conn->serial <= upTo) plat::ShutdownSocket(conn->fd);
    }
    uint64_t LastSerial() {
        std::lock_guard<std::mutex> c(connMutex);
        return connSerial;
    }
    void DisarmAll() {
        // The offered values stay. After this, model PDOs wait until command 10 arms them again.
        auto lock = gw.Lock();
        for (Slot& s : slots)
            for (TxState& t : s.tx) t.armed = false;
    }

    // ---- the command connection -------------------------------------------------------------
    void ServeCommands(int fd, uint64_t serial) {
        uint8_t req[64];
        while (!stopping.load()) {
            // Requests and replies are 64 bytes each, with the command number in the first four. A
            // closed link or an incomplete request ends the connection.
            if (plat::RecvAll(fd, req, 64) != 64) break;
            const uint32_t cmd = le32(req);
            // Brings simulated time up to date first, so the models answer from the present and
            // not from the last step.
            gw.Follow();
            // Journaled before it is handled, so an unanswered command shows up too. Whoever sees
            // the entry cannot yet count on its effect, unlike with the entries of ServeRecords.
            Record(JournalEntry::Command, cmd, req, 64, serial);
            int delayMs = 0;
            int status = -1;
            {
                std::lock_guard<std::mutex> l(mutex);
                // The oldest matching entry applies and the search stops there. With
                // DelayReply(13, 200, 2) followed by DelayReply(-1, 50, -1), the first two
                // commands 13 wait 200 ms and later ones 50 ms.
                for (auto it = delays.begin(); it != delays.end(); ++it) {
                    if (it->command != -1 && it->command != int(cmd)) continue;
                    delayMs = it->ms;
                    if (it->count > 0 && --it->count == 0) delays.erase(it);
                    break;
                }
                for (auto it = fails.begin(); it != fails.end(); ++it) {
                    if (it->command != -1 && it->command != int(cmd)) continue;
                    status = it->status;
                    if (it->count > 0 && --it->count == 0) fails.erase(it);
                    break;
                }
            }
            // The command is not carried out either, since Handle is not reached, but it has used
            // up its turn in both lists.
            if (delayMs < 0) continue;                      // never answered
            if (delayMs > 0 && !Pause(delayMs)) break;
            uint8_t reply[64] = {};
            Handle(cmd, req, reply);
            // A forced status replaces the first byte alone. The command has taken effect by then,
            // and the rest of the reply keeps what Handle wrote.
            if (status >= 0) reply[0] = uint8_t(status);
            const bool ends = cmd == 25 || cmd == 16;
            // The PC may connect again as soon as it has the reply: only the connections of now end.
            const uint64_t current = LastSerial();
            if (ends) {
                // The connections end; a reset starts the boot loader, which is running by the
                // time the PC has the reply (it reconnects right after).
                DisarmAll();
                {
                    std::lock_guard<std::mutex> l(mutex);
                    linesOperational01 = linesOperational3 = false;
                }
                if (cmd == 16) {
                    // Stored before Reconfigure, because ApplyListeners reads it to decide that
                    // the command listener closes.
                    gw.m_BootLoader.store(true);
                    Reconfigure();
                }
            }
            if (plat::SendAll(fd, reply, 64) != 64) break;
            if (ends) {
                DropAll(current);
                break;
            }
        }
        Notify();
    }

    // The caller hands in a zeroed reply, so a case that just breaks answers with status 0. Status
    // 10 stands for a place, number or length out of range.
    void Handle(uint32_t cmd, const uint8_t* req, uint8_t* reply) {
        switch (cmd) {
        case 0:
            put32(reply + 4, gw.m_MainVersion.load());
            put32(reply + 12, gw.m_CanVersion.load());
            break;
        case 1: {
            if (!validPlace(req[4], req[5])) { reply[0] = 10; break; }
            auto lock = gw.Lock();
            // Stored whether or not the place has a model; NodeConfig gives it back.
            Slot& s = slots[req[4] * 32 + req[5]];
            memcpy(s.config, req + 7, 8);
            s.configured = true;
            break;
        }
        case 2: SdoWrite(req, reply); break;
        case 3: SdoRead(req, reply); break;
        case 4:
        case 11: Operational(cmd == 11); break;
        case 5: case 6: case 9: case 12: case 15: break;
        case 7: {
            std::lock_guard<std::mutex> l(mutex);
            reply[1] = lineState;
            put32(reply + 4, lineStatus[0]);
            put32(reply + 8, lineStatus[1]);
            break;
        }
        case 8: {
            if (req[4] > 1) { reply[0] = 10; break; }
            std::lock_guard<std::mutex> l(mutex);
            const LineDetail& d = lineDetail[req[4]];
            put32(reply + 4, d.wordA);
            put32(reply + 8, d.wordB);
            put32(reply + 12, d.wordC);
            reply[16] = d.nodeId;
            reply[17] = d.module;
            memcpy(reply + 19, d.counts, 5);
            break;
        }
        case 10: {
            const int line = req[6], node = req[7], n = req[8];
            if (!validPlace(line, node) || n < 1 || n > PDOS) { reply[0] = 10; break; }
            auto lock = gw.Lock();
            // Nothing is sent here. A value already offered goes out with the next FlushOutputs,
            // for example at the next clock step.
            slots[line * 32 + node].tx[n - 1].armed = true;
            break;
        }
        case 13: {
            std::lock_guard<std::mutex> l(mutex);
            reply[0] = watchdogStatus;
            put32(reply + 4, le32(req + 4));
            break;
        }
        // Their work is done in ServeCommands, after this returns.
        case 16: case 25: break;
        default: reply[0] = 3; break;   // invalid command
        }
    }

    void SdoWrite(const uint8_t* req, uint8_t* reply) {
        const int line = req[4], node = req[5], len = req[9];
        const uint16_t index = le16(req + 6);
        const uint8_t sub = req[8];
        // The data starts at byte 12 of the 64-byte request, which leaves room for 52 bytes.
        if (!validPlace(line, node) || len < 1 || len > 52) { reply[0] = 10; return; }
        auto lock = gw.Lock();
        Slot& s = slots[line * 32 + node];
        // A place without a model answers with the time-out abort, like a node that is not on the
        // bus.
        const uint32_t abort = s.model ? s.model->SdoWrite(index, sub, req + 12, size_t(len)) : SDO_ABORT_TIMEOUT;
        if (abort != 0) {
            reply[0] = 4;               // SDO write error
            put32(reply + 4, abort);
        }
        // Records caused by the write leave on the data connection before the caller sends the
        // reply.
        FlushOutputs(lock);
    }
    void SdoRead(const uint8_t* req, uint8_t* reply) {
        const int line = req[4], node = req[5], len = req[9];
        const uint16_t index = le16(req + 6);
        const uint8_t sub = req[8];
        // The reply has a 4-byte head, so at most 60 data bytes fit.
        if (!validPlace(line, node) || len < 1 || len > 60) { reply[0] = 10; return; }
        auto lock = gw.Lock();
        Slot& s = slots[line * 32 + node];
        std::vector<uint8_t> data;
        const uint32_t abort = s.model ? s.model->SdoRead(index, sub, size_t(len), data) : SDO_ABORT_TIMEOUT;
        if (abort != 0) {
            reply[0] = 5;               // SDO read error
            put32(reply + 4, abort);
        } else {
            const size_t n = std::min<size_t>(data.size(), 60);
            // The length actually returned, which may differ from the length asked for.
            reply[1] = uint8_t(n);
            memcpy(reply + 4, data.data(), n);
        }
        FlushOutputs(lock);
    }
    void Operational(bool line3) {
        {
            // Set first, since the CollectPdos at the end of this method tests it. The mutex is
            // released before the model lock is taken, to keep the order model lock, then mutex.
            std::lock_guard<std::mutex> l(mutex);
            (line3 ? linesOperational3 : linesOperational01) = true;
        }
        auto lock = gw.Lock();
        for (int s = 0; s < SLOTS; ++s) {
            if (!slots[s].model || (s / 32 == 3) != line3) continue;
            slots[s].state = NodeState::Operational;
            for (TxState& t : slots[s].tx) t.force = true;   // the first images go out once
            Output out;
            out.impl = this;
            out.slot = s;
            slots[s].model->Operational(out);
        }
        FlushOutputs(lock);
    }

    // Sends what the models produced (records gathered under the model lock, sent without it).
    void FlushOutputs(std::unique_lock<std::recursive_mutex>& lock) {
        // Expects the model lock held and returns with it released, so callers must not touch a
        // slot afterwards.
        std::vector<std::vector<uint8_t>> records;
        // The swap leaves the shared list empty for the next call. Emergencies come first in the
        // packet, the PDOs after them.
        records.swap(pendingRecords);
        CollectPdos(records, gw.m_NowUs.load());
        // The model lock is recursive: the send below runs without it only when the caller holds
        // it once.
        lock.unlock();
        if (!records.empty()) SendRecords(records);
    }

    // ---- the records connection -----------------------------------------------------------
    void ServeRecords(int fd, uint64_t serial) {
        uint8_t rec[16];
        while (!stopping.load()) {
            // Unlike the packets sent to the PC, the records received here are a plain run of
            // 16-byte units without a length in front.
            if (plat::RecvAll(fd, rec, 16) != 16) break;
            gw.Follow();
            const int line = rec[2], node = rec[3], n = rec[4];
            // Applied first, then journaled: whoever sees the entry sees its effect. A record
            // that is no 'b' record or names no place is journaled only.
            if (rec[0] == 'b' && rec[1] == 14 && rec[5] == 8 && validPlace(line, node) && n >= 1 && n <= PDOS) {
                uint64_t value = 0;
                // Little-endian: bytes 01 02 followed by six zeros give 0x0201.
                for (int i = 0; i < 8; ++i) value |= uint64_t(rec[8 + i]) << (8 * i);
                auto lock = gw.Lock();
                Slot& s = slots[line * 32 + node];
                s.rx[n - 1] = value;
                // Lets RxPdo tell a received 0 from nothing received.
                s.hasRx[n - 1] = true;
                if (s.model) s.model->ReceivePdo(n, value);
                FlushOutputs(lock);
            }
            Record(JournalEntry::TxPdo, rec[4], rec, 16, serial);
        }
        Notify();
    }

    // ---- the boot loader's upload ---------------------------------------------------------
    // Reads one line up to its LF (CR LF kept in *raw); the last line of the file may come
    // without an end, which the silence after it shows.
    bool ReadUploadLine(int fd, bool mayBeUnended, std::vector<uint8_t>* raw) {
        raw->clear();
        while (true) {
            // The wait starts after the first character, so a last line that has not begun is not
            // taken for an empty one. A last line that does end in LF returns below without it.
            if (mayBeUnended && !raw->empty() && !plat::WaitReadable(fd, LAST_LINE_IDLE_MS)) return true;
            uint8_t c;
            if (plat::RecvAll(fd, &c, 1) != 1) return false;
            raw->push_back(c);
            if (c == '\n') return true;
            // At most 251 bytes with CR LF. A longer run without LF returns false, and ServeUpload
            // then drops the upload without an answer.
            if (raw->size() > size_t(MAX_UPLOAD_LINE) + 2) return false;
        }
    }

    // The dialogue is a 64-byte header and its answer, then blocks of a count byte and that many
    // lines, each block echoed, then a 64-byte end record and its answer. A broken step returns
    // early and leaves the boot loader running.
    void ServeUpload(int fd, uint64_t serial) {
        plat::SetReceiveTimeout(fd, 30000);
        uint8_t header[64];
        if (plat::RecvAll(fd, header, 64) != 64) return;
        const uint32_t type = le32(header);
        const uint32_t lines = le32(header + 4);
        Record(JournalEntry::UploadHeader, type, header, 64, serial);
        UploadFault fault;
        {
            std::lock_guard<std::mutex> l(mutex);
            fault = uploadFault;
        }
        uint8_t reply[64] = {};
        const bool known = type == 14 || type == 42 || type == 48;
        // 1 accepts and 0 refuses. A refusal is still sent before the connection ends.
        reply[0] = known && fault != UploadFault::NakHeader ? 1 : 0;
        if (plat::SendAll(fd, reply, 64) != 64 || reply[0] != 1) return;

        std::vector<std::string> text;
        int32_t checksum = 0;
        uint32_t received = 0;
        bool firstBlock = true;
        while (received < lines) {
            uint8_t count;
            if (plat::RecvAll(fd, &count, 1) != 1) return;
            // A block without lines would never bring received closer to lines.
            if (count == 0) return;
            // The count byte is part of the block because the echo and the checksum include it.
            std::vector<uint8_t> block{count};
            for (int i = 0; i < count; ++i) {
                std::vector<uint8_t> raw;
                // With 25 lines announced and 20 received, the line at i = 4 is the last one: 20 +
                // 4 + 1 = 25.
                const bool last = received + uint32_t(i) + 1 == lines;
                if (!ReadUploadLine(fd, last, &raw)) return;
                block.insert(block.end(), raw.begin(), raw.end());
                // The line without its end goes to the S-record check; the raw bytes, CR LF
                // included, go into the echo and the checksum.
                std::string line(raw.begin(), raw.end());
                while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
                text.push_back(line);
            }
            Record(JournalEntry::UploadBlock, count, block.data(), block.size(), serial);
            // Bytes are added as signed values: a byte of 0xFE counts as -2. The sum is taken from
            // block, so the changes made to the echo below do not enter it.
            for (uint8_t b : block) checksum += int8_t(b);
            received += count;
            std::vector<uint8_t> echo = block;
            // The echo of the final block starts with 0xFE in place of its count.
            if (received >= lines) echo[0] = 0xFE;
            // Flips one bit in the first character of the first line: 'S' (0x53) comes back as 's'
            // (0x73).
            if (firstBlock && fault == UploadFault::BadEcho && echo.size() > 1) echo[1] ^= 0x20;
            firstBlock = false;
            if (plat::SendAll(fd, echo.data(), int(echo.size())) != int(echo.size())) return;
        }
        uint8_t end[64];
        if (plat::RecvAll(fd, end, 64) != 64) return;
        // The end record is journaled under the same kind as the header; the type in the code
        // field tells them apart.
        Record(JournalEntry::UploadHeader, le32(end), end, 64, serial);
        const uint32_t endType = le32(end);
        // The end record must carry the same checksum at byte 4 and the type that belongs to the
        // header: 37 after 14, 43 after 42 and 48.
        bool ok = fault != UploadFault::NakEnd && int32_t(le32(end + 4)) == checksum &&
                  endType == (type == 14 ? 37u : 43u);
        // One line that is no valid S-record, an empty one included, refuses the whole file.
        for (const std::string& l : text) ok = ok && parseSRecord(l, nullptr);
        // The new firmware runs by the time the PC has the answer (it reconnects right after).
        if (ok) Accepted(type, header, text);
        uint8_t endReply[64] = {};
        endReply[0] = ok ? 1 : 0;
        plat::SendAll(fd, endReply, 64);
    }

    void Accepted(uint32_t type, const uint8_t* header, const std::vector<std::string>& text) {
        uint32_t mainAfter, canAfter;
        {
            std::lock_guard<std::mutex> l(mutex);
            mainAfter = mainAfterUpload;
            canAfter = canAfterUpload;
        }
        const uint32_t fromFile = versionOfS0(text);
        if (type == 14) {
            // A preset version wins over the file's. When both are 0 the old version stays.
            if (mainAfter) gw.m_MainVersion.store(mainAfter);
            else if (fromFile) gw.m_MainVersion.store(fromFile);
        } else if (type == 42) {
            if (canAfter) gw.m_CanVersion.store(canAfter);
            else if (fromFile) gw.m_CanVersion.store(fromFile);
        } else if (validPlace(header[8], header[9])) {
            // Type 48 is meant for one node, named by bytes 8 and 9 of the header. Without a model
            // there the file is accepted and goes nowhere.
            auto lock = gw.Lock();
            if (SimNode* m = slots[header[8] * 32 + header[9]].model.get()) m->FirmwareUploaded(text);
        }
        // The gateway restarts into its program.
        gw.m_BootLoader.store(false);
        // Waits until the command listener is open again, unless RefuseCommandPort keeps it shut.
        // The caller sends its answer after that.
        Reconfigure();
        Notify();
    }

    // ---- the clock --------------------------------------------------------------------------
    void ClockLoop() {
        const int stepUs = gw.m_Options.stepUs;
        auto last = std::chrono::steady_clock::now();
        while (true) {
            {
                std::unique_lock<std::mutex> l(mutex);
                // A sleep that a stop cuts short: true means stopping, false that the step time
                // has passed.
                if (cv.wait_for(l, std::chrono::microseconds(stepUs), [&] { return stopping.load(); })) break;
            }
            const auto now = std::chrono::steady_clock::now();
            // The measured time is used, not stepUs, so late wake-ups do not slow the simulation:
            // a 1000 us step that wakes after 1300 us advances by 1300.
            const int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(now - last).count();
            last = now;
            gw.Advance(us);
        }
    }
};

// ---- SimGateway ------------------------------------------------------------------------------

SimGateway::SimGateway(GatewayOptions options) : m_Options(std::move(options)), m_Impl(new Impl(*this)) {
    m_MainVersion = m_Options.mainVersion;
    m_CanVersion = m_Options.canVersion;
    m_BootLoader = m_Options.bootLoader;
}

// The threads use m_Impl and this object, so they must have ended before either is destroyed.
SimGateway::~SimGateway() { Stop(); }

SimNode* SimGateway::AddNodeModel(int line, int nodeId, std::unique_ptr<SimNode> model) {
    if (!validPlace(line, nodeId) || !model) return nullptr;
    auto lock = Lock();
    Impl::Slot& s = m_Impl->slots[line * 32 + nodeId];
    // Replaces and destroys an earlier model at this place, which invalidates pointers handed out
    // for it. The gateway owns the new one.
    s.model = std::move(model);
    s.state = Operational() ? NodeState::Operational : NodeState::PreOperational;
    return s.model.get();
}

// Null for a bad place and for one without a model. No lock is taken: while the gateway's threads
// run, a caller needs Lock() to work with the model.
SimNode* SimGateway::Node(int line, int nodeId) const {
    if (!validPlace(line, nodeId)) return nullptr;
    return m_Impl->slots[line * 32 + nodeId].model.get();
}

void SimGateway::SetStepHook(std::shared_ptr<StepHook> hook) {
    auto lock = Lock();
    m_StepHook = std::move(hook);
}

StepHook* SimGateway::GetStepHook() const { return m_StepHook.get(); }

std::string SimGateway::Address() const { return plat::FormatAddress(m_Options.addressTemplate, m_Options.number); }

bool SimGateway::Start() {
    Impl& d = *m_Impl;
    if (d.acceptThread.joinable()) return true;
    d.address = Address();
    // The simulation binds to loopback addresses only, so it cannot be reached from other
    // machines.
    if (d.address.empty() || !plat::IsLoopbackAddress(d.address.c_str())) {
        fprintf(stderr, "sim: gateway address \"%s\" from \"%s\" is not a loopback address\n",
                d.address.c_str(), m_Options.addressTemplate.c_str());
        return false;
    }
    d.stopping = false;
    // Done here and not on the accept thread, so that a port that cannot be bound makes Start
    // fail.
    d.ApplyListeners();
    // A listener kept closed by the boot loader or a refusal is no error; one that is wanted and
    // still closed is.
    const bool commandWanted = !m_BootLoader.load() && !d.refuseCommand;
    if ((commandWanted && d.listenCommand < 0) || (!d.refuseData && d.listenData < 0)) {
        fprintf(stderr, "sim: gateway %s: ports %u/%u cannot be bound\n", d.address.c_str(),
                m_Options.commandPort, m_Options.dataPort);
        plat::CloseSocket(d.listenCommand);
        plat::CloseSocket(d.listenData);
        d.listenCommand = d.listenData = plat::NO_SOCKET;
        return false;
    }
    // Created before the thread that polls it. Non-blocking, so the read in AcceptLoop returns
    // even when nothing is pending.
    d.wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    d.acceptThread = std::thread([&d] { d.AcceptLoop(); });
    // With a step of 0 or less there is no clock thread, and time moves through Advance and Follow
    // alone.
    if (m_Options.stepUs > 0) d.clockThread = std::thread([&d] { d.ClockLoop(); });
    return true;
}

void SimGateway::Stop() {
    Impl& d = *m_Impl;
    {
        std::lock_guard<std::mutex> l(d.mutex);
        // Set under the mutex so that a thread about to wait on cv cannot miss it.
        d.stopping = true;
    }
    d.cv.notify_all();
    if (d.wakeFd >= 0) {
        const uint64_t one = 1;
        if (write(d.wakeFd, &one, sizeof one) < 0) { /* the poll time-out ends it */ }
    }
    // The accept thread ends first: after that no new connection can appear behind Reap(true), and
    // the listeners have no other user.
    if (d.acceptThread.joinable()) d.acceptThread.join();
    if (d.clockThread.joinable()) d.clockThread.join();
    d.Reap(true);
    plat::CloseSocket(d.listenCommand);
    plat::CloseSocket(d.listenData);
    d.listenCommand = d.listenData = plat::NO_SOCKET;
    if (d.wakeFd >= 0) close(d.wakeFd);
    d.wakeFd = -1;
}

void SimGateway::Advance(int64_t us) {
    Impl& d = *m_Impl;
    // fetch_add returns the time before the step, so now is the end of this step.
    const int64_t now = m_NowUs.fetch_add(us) + us;
    auto lock = Lock();
    // Runs before the models and under the same lock, so they see what the hook changed within the
    // same step.
    if (m_StepHook) m_StepHook->Step(StepContext{now, us});
    for (int s = 0; s < SLOTS; ++s) {
        Impl::Slot& slot = d.slots[s];
        if (!slot.model) continue;
        Impl::Output out;
        out.impl = &d;
        out.slot = s;
        slot.model->Step(StepContext{now, us}, out);
    }
    // One flush after all the models, so the records of different nodes share packets.
    d.FlushOutputs(lock);
}

void SimGateway::Follow() {
    if (!m_FollowClock) return;
    // Without this lock two connection threads could measure the same gap and both advance by it.
    // With the clock at 5000 and simulated time at 3000, the first advances 2000 and the second
    // finds nothing left.
    std::lock_guard<std::mutex> l(m_FollowMutex);
    const int64_t behind = m_FollowClock() - m_NowUs.load();
    // A follow clock that is behind is ignored, so time does not run backwards here.
    if (behind > 0) Advance(behind);
}

std::vector<JournalEntry> SimGateway::Journal() const {
    std::lock_guard<std::mutex> l(m_Impl->mutex);
    return std::vector<JournalEntry>(m_Impl->journal.begin(), m_Impl->journal.end());
}

// The command numbers in order of arrival. Command 13 is left out unless asked for, so its
// repetitions do not clutter a comparison.
std::vector<uint32_t> SimGateway::Commands(bool withWatchdog) const {
    std::lock_guard<std::mutex> l(m_Impl->mutex);
    std::vector<uint32_t> out;
    for (const JournalEntry& e : m_Impl->journal)
        if (e.kind == JournalEntry::Command && (withWatchdog || e.code != 13)) out.push_back(e.code);
    return out;
}

void SimGateway::ClearJournal() {
    std::lock_guard<std::mutex> l(m_Impl->mutex);
    m_Impl->journal.clear();
}

bool SimGateway::RxPdo(int line, int nodeId, int n, uint64_t* value) const {
    if (!validPlace(line, nodeId) || n < 1 || n > PDOS) return false;
    // The const_cast is needed because locking changes the mutex, which this const method sees as
    // const.
    std::lock_guard<std::recursive_mutex> lock(const_cast<SimGateway*>(this)->m_ModelMutex);
    const Impl::Slot& s = m_Impl->slots[line * 32 + nodeId];
    if (!s.hasRx[n - 1]) return false;
    if (value) *value = s.rx[n - 1];
    return true;
}

bool SimGateway::NodeConfig(int line, int nodeId, uint8_t config[8]) const {
    if (!validPlace(line, nodeId)) return false;
    std::lock_guard<std::recursive_mutex> lock(const_cast<SimGateway*>(this)->m_ModelMutex);
    const Impl::Slot& s = m_Impl->slots[line * 32 + nodeId];
    if (!s.configured) return false;
    if (config) memcpy(config, s.config, 8);
    return true;
}

bool SimGateway::Operational() const {
    // True as soon as either line group is operational.
    std::lock_guard<std::mutex> l(m_Impl->mutex);
    return m_Impl->linesOperational01 || m_Impl->linesOperational3;
}

bool SimGateway::WaitFor(const std::function<bool()>& pred, int timeoutMs) {
    Impl& d = *m_Impl;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        uint64_t seen;
        {
            std::lock_guard<std::mutex> l(d.mutex);
            // Read before pred runs: a change during pred makes the wait below return at once
            // instead of being missed.
            seen = d.generation;
        }
        // Called without the mutex, because a predicate may use Journal, Operational and the like,
        // which lock it themselves.
        if (pred()) return true;
        std::unique_lock<std::mutex> l(d.mutex);
        // Re-checked at least every 10 ms: a condition may change without a request.
        if (!d.cv.wait_until(l, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(10)),
                             [&] { return d.generation != seen; }) &&
            std::chrono::steady_clock::now() >= deadline) {
            l.unlock();
            // One last test at the deadline, for a change that came after the previous one.
            return pred();
        }
    }
}

void SimGateway::SetVersions(uint32_t mainVersion, uint32_t canVersion) {
    m_MainVersion = mainVersion;
    m_CanVersion = canVersion;
}

void SimGateway::SetVersionAfterUpload(uint32_t mainVersion, uint32_t canVersion) {
    std::lock_guard<std::mutex> l(m_Impl->mutex);
    m_Impl->mainAfterUpload = mainVersion;
    m_Impl->canAfterUpload = canVersion;
}

void SimGateway::SetBootLoader(bool on) {
    m_BootLoader = on;
    // On return the command listener has normally been closed or opened to match. Connections that
    // already exist are left alone.
    m_Impl->Reconfigure();
}

void SimGateway::SetLineState(uint8_t state, uint32_t line0Status, uint32_t line1Status) {
    std::lock_guard<std::mutex> l(m_Impl->mutex);
    m_Impl->lineState = state;
    m_Impl->lineStatus[0] = line0Status;
    m_Impl->lineStatus[1] = line1Status;
}

void SimGateway::SetLineDetail(int line, const LineDetail& detail) {
    if (line < 0 || line > 1) return;
    std::lock_guard<std::mutex> l(m_Impl->mutex);
    m_Impl->lineDetail[line] = detail;
}

void SimGateway::RefuseCommandPort(bool refuse) {
    {
        std::lock_guard<std::mutex> l(m_Impl->mutex);
        m_Impl->refuseCommand = refuse;
    }
    // Affects new connections only; DropLink ends the existing ones.
    m_Impl->Reconfigure();
}

void SimGateway::RefuseDataPort(bool refuse) {
    {
        std::lock_guard<std::mutex> l(m_Impl->mutex);
        m_Impl->refuseData = refuse;
    }
    m_Impl->Reconfigure();
}

void SimGateway::DelayReply(int command, int delayMs, int count) {
    std::lock_guard<std::mutex> l(m_Impl->mutex);
    // A count of 0 adds nothing. Stored, it would count as unlimited, because only positive counts
    // are used up.
    if (count != 0) m_Impl->delays.push_back(Impl::Delay{command, delayMs, count});
}

void SimGateway::FailCommand(int command, uint8_t status, int count) {
    std::lock_guard<std::mutex> l(m_Impl->mutex);
    if (count != 0) m_Impl->fails.push_back(Impl::Fail{command, status, count});
}

void SimGateway::SetWatchdogStatus(uint8_t status) {
    std::lock_guard<std::mutex> l(m_Impl->mutex);
    m_Impl->watchdogStatus = status;
}

void SimGateway::DropLink() {
    // Disarmed before the sockets go down, so a PC that reconnects gets no model PDOs until it
    // arms them again. The listeners stay open for it.
    m_Impl->DisarmAll();
    m_Impl->DropAll();
}

void SimGateway::SetUploadFault(UploadFault fault) {
    std::lock_guard<std::mutex> l(m_Impl->mutex);
    m_Impl->uploadFault = fault;
}

void SimGateway::SendLineStatus(const LineStatusRecord& r) {
    std::vector<uint8_t> rec(40, 0);
    rec[0] = '^';
    rec[1] = 40;
    const uint32_t words[8] = {r.general, r.line0Status, r.line0Error, r.line1Status, r.line1Error, r.info1, r.info2, r.info3};
    // Eight words from byte 8 fill the record to its end: 8 + 8 * 4 = 40.
    for (int i = 0; i < 8; ++i) put32(&rec[8 + 4 * i], words[i]);
    SendPacket(rec);
}

void SimGateway::SendAuxStatus(uint8_t changed, const uint32_t values[4]) {
    std::vector<uint8_t> rec(28, 0);
    rec[0] = '_';
    rec[1] = 28;
    rec[8] = changed;
    for (int i = 0; i < 4; ++i) put32(&rec[12 + 4 * i], values[i]);
    SendPacket(rec);
}

void SimGateway::SendEmergency(int line, int nodeId, uint16_t code, uint8_t reg, const uint8_t data[5]) {
    SendPacket(m_Impl->EmcyRecord(line, nodeId, code, reg, data));
}

// Goes straight to the connection, past the arming, the node state and the inhibit time, and
// leaves the PDO's send state untouched.
void SimGateway::SendPdo(int line, int nodeId, int n, uint64_t value) {
    SendPacket(Impl::PdoRecord(line, nodeId, n, value));
}

void SimGateway::Flood(int line, int nodeId, int n, int count) {
    std::vector<std::vector<uint8_t>> records;
    // count must not be negative: converted to size_t it would become a huge size.
    records.reserve(size_t(count));
    // The values run from 1 to count, so a receiver can tell which records are missing or out of
    // order.
    for (int i = 0; i < count; ++i) records.push_back(Impl::PdoRecord(line, nodeId, n, uint64_t(i + 1)));
    m_Impl->SendRecords(records);
}

// No length is put in front, so malformed packets can be sent as well.
void SimGateway::SendRaw(const std::vector<uint8_t>& bytes) { m_Impl->SendData(bytes.data(), bytes.size()); }

void SimGateway::SendPacket(const std::vector<uint8_t>& records) { m_Impl->SendRecords({records}); }

} // namespace sim
