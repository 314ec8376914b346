// The gateway link: requests, records, the gateway object with its connections and threads,
// and the gateway node.
#include "automation/RIQ204.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "automation/KXFauto.h"
#include "framework/Log.h"
#include "platform/Clock.h"
#include "platform/Process.h"
#include "platform/Socket.h"

namespace {

// Address hands this text and the gateway number to the formatter, so the %d stands for that
// number.
constexpr const char* DEFAULT_TEMPLATE = "2.1.1.%d";
// The pause after an answered watchdog exchange. The time of the exchange itself comes on top, so
// requests are spaced somewhat wider than this.
constexpr int WATCHDOG_PERIOD_MS = 250;
constexpr uint32_t WATCHDOG_VALUE = 1000;

// Lowest byte first whatever the byte order of the host; bits above 16 are dropped, so 0x12345 is
// stored as 45 23.
void put16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
// Each byte is widened before its shift: an unwidened p[3] would be shifted as a signed int and a
// value of 0x80 or more would reach the sign bit.
uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t get64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= uint64_t(p[i]) << (8 * i);
    return v;
}

// The command code fills bytes 0 to 3, so the parameters of the builders below begin at byte 4.
riq::Request request(uint32_t command) {
    riq::Request r;
    put32(r.bytes, command);
    return r;
}

// Asked anew at each call, so a changed log channel is picked up; functions that keep the result
// in a local stay on the channel they began with.
int fieldBusChannel() { return theFieldBus.m_LogChannel; }

// The template of the gateway addresses: "-gateway_ip=T" or "2.1.1.%d".
std::string addressTemplate() {
    const std::string t = plat::OptionValue("-gateway_ip=");
    return t.empty() ? DEFAULT_TEMPLATE : t;
}

} // namespace

// ---- requests -----------------------------------------------------------------------------------

namespace riq {

// Read back from the bytes that are sent, so SendCmd can treat some commands specially without
// being told the command separately.
uint32_t Request::Command() const { return get32(bytes); }

Request VersionQuery() { return request(CMD_VERSION); }

// config must point at eight readable bytes; they land in bytes 7 to 14.
Request NodeConfiguration(int line, int nodeId, const uint8_t config[8]) {
    Request r = request(CMD_NODE_CONFIG);
    r.bytes[4] = uint8_t(line);
    r.bytes[5] = uint8_t(nodeId);
    r.bytes[6] = 1;
    memcpy(r.bytes + 7, config, 8);
    return r;
}

// The fields both SDO transfers share: line, node id, object, sub-index, length.
static Request sdoRequest(uint32_t command, int line, int nodeId, uint16_t index, uint8_t sub, int len) {
    // Bytes 10 and 11 are not set here and write data starts at byte 12. The index goes low byte
    // first: object 0x2000 becomes 00 20 in bytes 6 and 7.
    Request r = request(command);
    r.bytes[4] = uint8_t(line);
    r.bytes[5] = uint8_t(nodeId);
    put16(r.bytes + 6, index);
    r.bytes[8] = sub;
    r.bytes[9] = uint8_t(len);
    return r;
}

// The length is limited before it is written into the request, so byte 9 and the number of copied
// bytes agree. Data that is too long is cut here without a sign to the caller; SendSDO refuses
// such a length beforehand.
Request SdoWrite(int line, int nodeId, uint16_t index, uint8_t sub, int len, const void* data) {
    if (len < 0) len = 0;
    if (len > MAX_SDO_WRITE) len = MAX_SDO_WRITE;
    Request r = sdoRequest(CMD_SDO_WRITE, line, nodeId, index, sub, len);
    if (data && len > 0) memcpy(r.bytes + 12, data, size_t(len));
    return r;
}

// The length is narrowed to one byte without a check, so the caller has to keep it in range, as
// ReadSDO does.
Request SdoRead(int line, int nodeId, uint16_t index, uint8_t sub, int len) {
    return sdoRequest(CMD_SDO_READ, line, nodeId, index, sub, len);
}

Request LinesOperational() { return request(RIQ_LCAN_OPERATIONAL); }

// A request whose parameters are its bytes 4 and 5.
static Request twoBytes(uint32_t command, uint8_t b4, uint8_t b5) {
    Request r = request(command);
    r.bytes[4] = b4;
    r.bytes[5] = b5;
    return r;
}

Request LineSetup() { return twoBytes(CMD_LINE_SETUP, 0, 3); }

Request LineStart() { return request(CMD_LINE_START); }
Request LineState() { return request(CMD_LINE_STATE); }

Request LineDetail(int line) {
    Request r = request(CMD_LINE_DETAIL);
    r.bytes[4] = uint8_t(line);
    return r;
}

// Bytes 9 to 16 flag the used places and bytes 17 to 24 hold the node ids. An id of 0 leaves its
// place empty without moving the others: ids 5, 0, 7 give flags 1, 0, 1 and ids 5, 0, 7.
Request Line3Nodes(const uint8_t* nodeIds, int count) {
    Request r = request(CMD_LINE3_NODES);
    put16(r.bytes + 4, 250);
    put16(r.bytes + 6, 1000);
    r.bytes[8] = 4;
    // A ninth flag would land on byte 17, where the ids begin, so further ids are dropped.
    if (count > 8) count = 8;
    for (int i = 0; i < count; ++i) {
        r.bytes[9 + i] = nodeIds[i] != 0 ? 1 : 0;
        r.bytes[17 + i] = nodeIds[i];
    }
    return r;
}

Request AnnouncePdo(int running, int line, int nodeId, int n) {
    Request r = request(CMD_ANNOUNCE_PDO);
    r.bytes[4] = uint8_t(running);
    r.bytes[5] = 1;
    r.bytes[6] = uint8_t(line);
    r.bytes[7] = uint8_t(nodeId);
    r.bytes[8] = uint8_t(n);
    r.bytes[9] = 0;
    r.bytes[10] = 14;
    return r;
}

Request Line3Start() { return request(CMD_LINE3_START); }

Request Line3Run() { return twoBytes(CMD_LINE3_RUN, 0, 1); }

Request Watchdog() {
    Request r = request(CMD_WATCHDOG);
    put32(r.bytes + 4, WATCHDOG_VALUE);
    return r;
}

Request LineParameters(bool line0, bool line1) {
    Request r = request(CMD_LINE_PARAMS);
    r.bytes[4] = line0 ? 1 : 0;
    r.bytes[5] = line1 ? 1 : 0;
    put16(r.bytes + 6, 500);
    put16(r.bytes + 8, 500);
    return r;
}

Request ResetBoard() {
    Request r = request(CMD_RESET_BOARD);
    // The conversion to unsigned is well defined: -17 becomes 0xFFFFFFEF and goes out as EF FF FF
    // FF.
    put32(r.bytes + 4, uint32_t(-17));
    return r;
}

Request StopConnection() {
    Request r = request(RIQ_STOP_CONNECTION);
    put32(r.bytes + 4, 2);
    return r;
}

// out must have room for TX_RECORD bytes, and all of them are cleared first because the whole
// record is sent, bytes 6 and 7 included. The value follows from byte 8, lowest byte first: 0x0102
// gives 02 in byte 8 and 01 in byte 9.
void TxRecord(uint8_t out[TX_RECORD], int line, int nodeId, int n, uint64_t value) {
    memset(out, 0, TX_RECORD);
    out[0] = 'b';
    out[1] = 14;
    out[2] = uint8_t(line);
    out[3] = uint8_t(nodeId);
    out[4] = uint8_t(n);
    out[5] = 8;
    for (int i = 0; i < 8; ++i) out[8 + i] = uint8_t(value >> (8 * i));
}

// ---- records ------------------------------------------------------------------------------------

namespace {
bool validPlace(int line, int nodeId) {
    return (line == 0 || line == 1 || line == 3) && nodeId >= 0 && nodeId <= 31;
}
} // namespace

// Records lie back to back, and byte 1 of each gives its whole length, header included: a 16-byte
// 'a' followed by an 18-byte 0x60 is walked at positions 0, 16 and 34. A fault in the framing or
// size ends the packet, since the start of the next record is then in doubt; a bad line, node or
// PDO number costs just its own record. Records already handed to the sink stay delivered.
void WalkPacket(const uint8_t* packet, int length, RecordSink& sink) {
    int pos = 0;
    while (pos < length) {
        const int remaining = length - pos;
        const uint8_t* r = packet + pos;
        // A record needs its code and length bytes.
        if (remaining < 2) {
            sink.OnRefused(REFUSED_PAST_PACKET, remaining);
            return;
        }
        const int len = r[1];
        // A length of 0 would leave pos where it is and the loop would not end.
        if (len == 0) {
            sink.OnRefused(REFUSED_ZERO_LENGTH, remaining);
            return;
        }
        // The buffer is reused between packets, so reading on past this one could pick up bytes of
        // an earlier packet as if they were new.
        if (len > remaining) {
            sink.OnRefused(REFUSED_PAST_PACKET, remaining);
            return;
        }
        // The smallest length that holds a record's fields ('a' has exactly its own).
        int need = 0;
        bool exact = false;
        switch (r[0]) {
        case 'a': need = 16; exact = true; break;
        case 0x60: need = 18; break;
        case '^': need = 40; break;
        case '_': need = 28; break;
        default: need = 5; break;   // the unknown-code line shows bytes 0 to 4
        }
        if (len < need || (exact && len != need)) {
            if (r[0] == 'a' || r[0] == 0x60 || r[0] == '^' || r[0] == '_') {
                sink.OnRefused(REFUSED_WRONG_SIZE, remaining);
                return;
            }
        }
        switch (r[0]) {
        case 'a': {
            // The PDO number counts from 1, and the eight value bytes 8 to 15 fill the record up
            // to its exact 16 bytes.
            const int line = r[3], node = r[4], n = r[5];
            if (!validPlace(line, node)) sink.OnRefused(REFUSED_PLACE, remaining);
            else if (n < 1 || n > ACC_DEV::MAX_PDOS) sink.OnRefused(REFUSED_PDO_NUMBER, remaining);
            else sink.OnPdo(line, node, n, get64(r + 8));
            break;
        }
        // The emergency code is in bytes 10 and 11, low byte first, and the register in byte 12.
        // The five data bytes 13 to 17 are what makes 18 the smallest length.
        case 0x60: {
            const int line = r[3], node = r[4];
            if (!validPlace(line, node)) sink.OnRefused(REFUSED_PLACE, remaining);
            else sink.OnEmcy(line, node, uint16_t(r[10] | r[11] << 8), r[12], r + 13);
            break;
        }
        case '^': {
            // Eight 32-bit words from byte 8 on end at byte 39, hence the minimum of 40.
            LineStatus s;
            s.general = get32(r + 8);
            s.line0Status = get32(r + 12);
            s.line0Error = get32(r + 16);
            s.line1Status = get32(r + 20);
            s.line1Error = get32(r + 24);
            s.info1 = get32(r + 28);
            s.info2 = get32(r + 32);
            s.info3 = get32(r + 36);
            sink.OnLineStatus(s);
            break;
        }
        case '_': {
            // Four words from byte 12 to 27, hence the minimum of 28; byte 8 tells the sink what
            // changed.
            const uint32_t values[4] = {get32(r + 12), get32(r + 16), get32(r + 20), get32(r + 24)};
            sink.OnAuxStatus(r[8], values);
            break;
        }
        default:
            // An unknown code does not end the walk: its length byte still leads to the next
            // record.
            sink.OnUnknown(r, len);
            break;
        }
        // The step is the record's own length and not the minimum, so extra bytes at the end of a
        // longer record are passed over with it.
        pos += len;
    }
}

// ---- firmware files -------------------------------------------------------------------------------

namespace {
// Accepts both letter cases; -1 marks any other character, and the caller has to test for it
// before joining two digits.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The line without its end (LF, CR LF or CR).
std::string stripEnd(const std::string& line) {
    size_t n = line.size();
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) --n;
    return line.substr(0, n);
}

// Checks one line without its end: 'S', a type digit, then pairs of hex digits. For S9030000FC the
// count byte is 3, which matches (10 - 4) / 2, and 03 + 00 + 00 + FC gives FF, so the line is
// valid. The even length is tested first because the loop reads two characters at a time.
bool validSRecord(const std::string& text) {
    if (text.size() < 4 || text[0] != 'S' || text[1] < '0' || text[1] > '9' || text.size() % 2 != 0)
        return false;
    unsigned sum = 0;
    size_t count = 0;
    for (size_t i = 2; i < text.size(); i += 2) {
        const int hi = hexValue(text[i]), lo = hexValue(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        const unsigned byte = unsigned(hi << 4 | lo);
        // The first pair is the count byte; it also belongs to the sum, so it is not skipped.
        if (i == 2) count = byte;
        sum += byte;
    }
    // The count byte counts the address, data and checksum bytes; all of them together with the
    // count sum to 0xFF in their low byte.
    return count == (text.size() - 4) / 2 && (sum & 0xFF) == 0xFF;
}
} // namespace

// Gives the whole file or nothing: on failure the lines are cleared and error holds the reason.
// Lines are checked without their ends but stored with them, because PlanUpload brings the ends
// into one form. A null path counts as a file that cannot be opened.
bool ReadFirmware(const char* path, FirmwareFile* file) {
    file->lines.clear();
    file->error.clear();
    // Binary mode keeps CR and LF as they stand in the file, with no translation by the C library.
    FILE* f = path ? fopen(path, "rb") : nullptr;
    if (!f) {
        file->error = "cannot be opened";
        return false;
    }
    std::string line;
    int c;
    bool ok = true;
    // Checks and stores the collected line. An empty line fails as an S-record, so blank lines are
    // not tolerated, even at the end of the file. The number in a message is one more than the
    // lines stored so far, which is the number of the current line.
    auto finishLine = [&] {
        const std::string text = stripEnd(line);
        if (text.size() > size_t(MAX_FIRMWARE_LINE)) {
            file->error = "line " + std::to_string(file->lines.size() + 1) + " longer than 249 characters";
            return false;
        }
        if (!validSRecord(text)) {
            file->error = "line " + std::to_string(file->lines.size() + 1) + " is no valid S-record";
            return false;
        }
        if (file->lines.size() >= size_t(MAX_FIRMWARE_LINES)) {
            file->error = "more than " + std::to_string(MAX_FIRMWARE_LINES) + " lines";
            return false;
        }
        file->lines.push_back(line);
        line.clear();
        return true;
    };
    while (ok && (c = fgetc(f)) != EOF) {
        line.push_back(char(c));
        // The two extra characters leave room for CR LF. The test runs while reading, so a file
        // without any line ends is given up after 252 characters instead of being collected whole.
        // A line of 250 characters with a lone LF passes here and is refused in finishLine.
        if (line.size() > size_t(MAX_FIRMWARE_LINE) + 2) {
            file->error = "line " + std::to_string(file->lines.size() + 1) + " longer than 249 characters";
            ok = false;
        } else if (c == '\n') {
            ok = finishLine();
        }
    }
    // The last line may lack its LF; it is then still pending when the loop ends.
    if (ok && !line.empty()) ok = finishLine();
    // fgetc returns EOF for a read error as well, so without this test a file cut short by an
    // error could pass as complete.
    if (ok && ferror(f)) {
        file->error = "read error";
        ok = false;
    }
    fclose(f);
    if (ok && file->lines.empty()) {
        file->error = "empty";
        ok = false;
    }
    if (!ok) file->lines.clear();
    return ok;
}

// Splits the lines into blocks, each led by a byte with its number of lines. Blocks take ten
// lines, or nine when the total is a multiple of ten, so the last block has fewer than ten: 25
// lines give 10, 10, 5 and 20 lines give 9, 9, 2. The result tells whether the last S-record was
// an S7 or S8; an empty list gives no blocks and false.
bool PlanUpload(const std::vector<std::string>& lines, UploadPlan* plan) {
    plan->blocks.clear();
    plan->checksum = 0;
    plan->endRecord = false;
    const int count = int(lines.size());
    const int perBlock = count % 10 == 0 ? 9 : 10;
    int sent = 0;
    while (sent < count) {
        UploadBlock block;
        // Keeps the place of the line count, which is known only once the block is filled.
        block.bytes.push_back(0);
        for (int i = 0; i < perBlock && sent < count; ++i, ++sent) {
            std::string l = lines[size_t(sent)];
            // Each S-record overwrites the flag, so an S7 or S8 followed by another kind of record
            // does not count as the end.
            if (!l.empty() && l[0] == 'S') plan->endRecord = l.size() > 1 && (l[1] == '7' || l[1] == '8');
            // The line's own end becomes CR LF; a line without an end stays as it is.
            if (!l.empty() && l.back() == '\n') {
                l.pop_back();
                if (!l.empty() && l.back() == '\r') l.pop_back();
                l += "\r\n";
            } else if (!l.empty() && l.back() == '\r') {
                l += "\n";
            }
            block.bytes.insert(block.bytes.end(), l.begin(), l.end());
            ++block.lines;
        }
        // Must come before the checksum loop, which adds this byte too.
        block.bytes[0] = uint8_t(block.lines);
        block.last = sent >= count;
        // Bytes are added as signed values: 0x7F adds 127, 0x80 takes away 128. The sum runs over
        // the blocks as built, with count bytes and changed line ends, not over the file as read.
        for (uint8_t b : block.bytes) plan->checksum += int8_t(b);
        plan->blocks.push_back(std::move(block));
    }
    return plan->endRecord;
}

} // namespace riq

// ---- tables -------------------------------------------------------------------------------------

std::atomic<RIQ204*> theGatewaysByNumber[RIQ204::GATEWAY_NUMBERS] = {};
// theGateways and theGatewayThreads share their index: the destructor clears the thread entry
// together with the gateway's own.
std::atomic<RIQ204*> theGateways[RIQ204::MAX_GATEWAYS] = {};
std::atomic<int32_t> theGatewayCount{0};
std::atomic<plat::Thread*> theGatewayThreads[RIQ204::MAX_GATEWAYS] = {};

// Milliseconds. Connect reads the command and connect limits, so a change takes effect at its next
// call and leaves the open command socket as it is.
std::atomic<int> RIQ204::s_CommandTimeoutMs{5000};
std::atomic<int> RIQ204::s_UploadTimeoutMs{15000};
std::atomic<int> RIQ204::s_ConnectTimeoutMs{3000};

// ---- the gateway object ---------------------------------------------------------------------------

RIQ204::RIQ204(const char* name, int deviceNumber, int gatewayNumber) {
    snprintf(m_Name, sizeof m_Name, "%s", name ? name : "");
    m_Number = deviceNumber;
    m_GatewayNumber = gatewayNumber;
}

// Ends the connections and joins the threads before the tables are cleared and the members go,
// since both threads work on this object. No stop command is sent from here.
RIQ204::~RIQ204() {
    Shutdown(false);
    JoinThreads();
    for (auto& g : theGatewaysByNumber) {
        // A failed exchange writes the found pointer into self, so self has to be set again for
        // each entry. The comparison also leaves entries of other gateways alone.
        RIQ204* self = this;
        g.compare_exchange_strong(self, nullptr);
    }
    for (int i = 0; i < MAX_GATEWAYS; ++i) {
        RIQ204* self = this;
        if (theGateways[i].compare_exchange_strong(self, nullptr)) theGatewayThreads[i].store(nullptr);
    }
}

// "Time" is accepted without storing its value, and Get returns the int it was given for that key;
// any other key, or null, gives 0.
int RIQ204::Set(const char* key, ...) { return key && strcasecmp(key, "Time") == 0 ? 1 : 0; }

int RIQ204::Get(const char* key, ...) {
    if (!key || strcasecmp(key, "Time") != 0) return 0;
    va_list args;
    va_start(args, key);
    const int value = va_arg(args, int);
    va_end(args);
    return value;
}

// Nodes with the same gateway number share one object: a later call takes a further reference, and
// its name and device number are then ignored. Each call that returns a gateway needs its own
// release, as in the destructor of ACC_DEV_RIQ. A number outside the table gives null.
RIQ204* RIQ204::Acquire(const char* name, int deviceNumber, int gatewayNumber) {
    if (gatewayNumber < 0 || gatewayNumber >= GATEWAY_NUMBERS) return nullptr;
    if (RIQ204* g = theGatewaysByNumber[gatewayNumber].load()) {
        KXFauto::AddRefDrive(g);
        return g;
    }
    auto* g = new RIQ204(name, deviceNumber, gatewayNumber);
    theGatewaysByNumber[gatewayNumber].store(g);
    return g;
}

std::string RIQ204::Address() const { return plat::FormatAddress(addressTemplate(), m_GatewayNumber); }

// Returns 1 when both connections stand, 2 when the data port answers but the command port does
// not, which is taken as a gateway in its bootloader, and 0 on failure. The sockets are stored
// only in the first case, so after 0 or 2 the object is unconnected. StartThreads has to follow,
// because the receive thread takes its socket from here.
int RIQ204::Connect() {
    const int ch = fieldBusChannel();
    theLog.Printf(ch, "RIQ204->Connect");
    // What is left of an earlier connection ends first (its threads see a stop, not a loss), so
    // no thread or descriptor of it lives on beside the new one.
    m_Stopping.store(true);
    Close();
    JoinThreads();
    const std::string addr = Address();
    if (addr.empty()) {
        theLog.Printf(ch, "RIQ204->Address template \"%s\" refused", addressTemplate().c_str());
        theFieldBus.SetError(RIQ_ERR_CONNECT, EINVAL, m_GatewayNumber, nullptr);
        return 0;
    }
    // A failure here is only logged; the TCP connect below decides.
    const int arp = plat::ResolveHardwareAddress(addr.c_str());
    if (arp != 0) theLog.Printf(ch, "RIQ204->%s: hardware address not known (%d)", addr.c_str(), arp);
    int error = 0;
    const int data = plat::TcpConnect(addr.c_str(), riq::DATA_PORT, s_ConnectTimeoutMs.load(), &error);
    if (data < 0) {
        theFieldBus.SetError(RIQ_ERR_CONNECT, error, m_GatewayNumber, nullptr);
        return 0;
    }
    const int command = plat::TcpConnect(addr.c_str(), riq::COMMAND_PORT, s_ConnectTimeoutMs.load(), &error);
    if (command < 0) {
        // This socket has not been stored in m_DataSocket, so Close could not find it later.
        plat::ShutdownSocket(data);
        plat::CloseSocket(data);
        theLog.Printf(ch, "RIQ204->Connected to bootloader");
        return 2;
    }
    // Every wait for a reply has a limit, the bring-up's too: a silent gateway fails the start.
    plat::SetReceiveTimeout(command, s_CommandTimeoutMs.load());
    plat::SetNoDelay(data);
    // Cleared only once both connections stand: after a failed attempt the flag stays set, and
    // nothing is then reported as a lost gateway.
    m_Stopping.store(false);
    m_CommandSocket.store(command);
    m_DataSocket.store(data);
    theLog.Printf(ch, "RIQ204->Connected to userproc");
    return 1;
}

// The caller must hold neither the command nor the data mutex, because both are locked here and
// are not recursive.
void RIQ204::Close() {
    // Shut down first: an exchange or a read blocked on another thread returns at once.
    const int command = m_CommandSocket.load();
    const int data = m_DataSocket.load();
    plat::ShutdownSocket(command);
    plat::ShutdownSocket(data);
    {
        // Every exchange holds the command mutex: closed here, no one uses it any more.
        std::lock_guard<std::mutex> lock(m_CommandMutex);
        // Leaving -1 behind keeps a later Close from closing a descriptor number that the system
        // has meanwhile given to something else. The lock ends before the join below: the receive
        // thread may itself be waiting for this mutex in HandleLineStatus.
        plat::CloseSocket(m_CommandSocket.exchange(-1));
    }
    // The data socket is read by the receive thread: closed once it has ended (by the thread
    // itself when the close runs on it); the writers hold the data mutex.
    if (m_ReceiveThread.Joinable()) {
        // A thread cannot join itself. The end of ReceiveLoop closes the data socket in this case.
        if (m_ReceiveThread.IsCurrent()) return;
        m_ReceiveThread.Join();
    }
    std::lock_guard<std::mutex> lock(m_DataMutex);
    plat::CloseSocket(m_DataSocket.exchange(-1));
}

// The caller holds m_CommandMutex. The descriptor is closed only if the member still holds it, so
// it cannot be closed twice.
void RIQ204::DropCommandLocked(int fd) {
    plat::ShutdownSocket(fd);
    int expected = fd;
    if (m_CommandSocket.compare_exchange_strong(expected, -1)) plat::CloseSocket(fd);
}

int RIQ204::Send(int socket, const void* data, int n) {
    int error = 0;
    const int rc = plat::SendAll(socket, data, n, &error);
    if (rc < 0 && error != 0) theLog.Printf(fieldBusChannel(), "RIQ204->Write error code: %d", error);
    return rc;
}

// SendCmd relies on the difference between 0 for a time-out and a negative value for a failed
// connection. A negative result with error 0 is not logged.
int RIQ204::Receive(int socket, void* buffer, int n) {
    int error = 0;
    const int rc = plat::RecvAll(socket, buffer, n, &error);
    if (rc == 0) theLog.Printf(fieldBusChannel(), "RIQ204->Read timeout");
    else if (rc < 0 && error != 0) theLog.Printf(fieldBusChannel(), "RIQ204->Read error code: %d", error);
    return rc;
}

// One exchange. The reply always belongs to its request: a time-out or a failed send closes
// the command connection (a late reply can never be read as the next one), and a time-out
// stores 427 (the gateway fell silent) except for the two commands whose reply says nothing.
bool RIQ204::SendCmd(const riq::Request& request, uint8_t reply[64], void* dest, int destLen) {
    const uint32_t command = request.Command();
    // After an exchange that never got a reply the caller finds zeros and not old stack contents.
    memset(reply, 0, 64);
    if (m_CommandSocket.load() < 0) return false;
    int got;
    {
        // Held over both send and receive, so two threads cannot take each other's replies. The
        // price is that a command may wait for the full reply limit of the one before it.
        std::lock_guard<std::mutex> lock(m_CommandMutex);
        const int fd = m_CommandSocket.load();
        if (fd < 0) return false;   // closed while this one waited
        if (Send(fd, request.bytes, 64) != 64) {
            DropCommandLocked(fd);
            return false;
        }
        got = Receive(fd, reply, 64);
        if (got != 64) DropCommandLocked(fd);
    }
    // Stored after the mutex is released: a stop started on this thread as a reaction would lock
    // the same mutex in Close. During a stop a silent gateway is expected and is no fault.
    if (got == 0 && command != riq::CMD_RESET_BOARD && command != riq::RIQ_STOP_CONNECTION && !m_Stopping.load())
        theFieldBus.SetError(FB_ERR_CONNECTION_LOST, 1, 0, nullptr);
    if (got != 64) return false;
    // For the watchdog true means only that a reply came; WatchdogLoop judges byte 0 itself and
    // logs the contents.
    if (command == riq::CMD_WATCHDOG) return true;
    if (reply[0] != 0) return false;
    // SDO data starts at byte 4 of the reply. The copy takes destLen bytes up to the limit
    // whatever size the gateway reports, so dest must hold that many and the reader needs reply[1]
    // for the valid part.
    if (command == riq::CMD_SDO_READ && dest && destLen > 0)
        memcpy(dest, reply + 4, size_t(destLen > riq::MAX_SDO_READ ? riq::MAX_SDO_READ : destLen));
    return true;
}

bool RIQ204::Diagnose() {
    uint8_t reply[64];
    if (!SendCmd(riq::LineState(), reply)) {
        theFieldBus.SetError(RIQ_ERR_NO_DETAIL, 0, 0, nullptr);
        return false;
    }
    const uint32_t line0 = get32(reply + 4), line1 = get32(reply + 8);
    if (!(line0 & 0x20) && !(line1 & 0x20)) return true;
    const int line = (line0 & 0x20) ? 0 : 1;
    if (!SendCmd(riq::LineDetail(line), reply)) {
        theFieldBus.SetError(RIQ_ERR_NO_DETAIL, line + 1, 0, nullptr);
        return false;
    }
    const uint32_t wordB = get32(reply + 8);
    if (wordB & 0x4) theFieldBus.SetError(RIQ_ERR_NO_DEVICES, line + 1, 0, nullptr);
    else if (wordB & 0x400) theFieldBus.SetError(RIQ_ERR_NODE_NOT_READY, line, reply[16], nullptr);
    else theFieldBus.SetError(RIQ_ERR_UNKNOWN, 0, 0, nullptr);
    return false;
}

// ---- the send buffer ------------------------------------------------------------------------------

void RIQ204::AppendTx(int line, int nodeId, int n, uint64_t value) {
    // The fill is tested before writing, so a full buffer goes out early and the record starts an
    // empty one. The buffer and its fill level are not covered by the data mutex, so this and
    // FlushSendBuffer must run on the same thread.
    if (m_SendFill + riq::TX_RECORD > SEND_BUFFER) FlushSendBuffer();   // more than 64 records
    riq::TxRecord(m_SendBuffer + m_SendFill, line, nodeId, n, value);
    m_SendFill += riq::TX_RECORD;
}

bool RIQ204::FlushSendBuffer() {
    if (m_SendFill == 0) return true;
    bool ok = false;
    {
        std::lock_guard<std::mutex> lock(m_DataMutex);
        const int fd = m_DataSocket.load();
        // The descriptor is read under the mutex that Close needs for closing it, so it stays
        // valid during the send. A partial send counts as failed.
        if (fd >= 0) ok = Send(fd, m_SendBuffer, m_SendFill) == m_SendFill;
    }
    m_SendFill = 0;   // a failed send is not repeated: the values go again when they change
    return ok;
}

// ---- the receive thread -----------------------------------------------------------------------------

// Routes the records of a packet to the nodes, as one batch, and to the line-status handling.
class RiqReceiveSink final : public riq::RecordSink {
public:
    explicit RiqReceiveSink(RIQ204& g) : m_Gateway(g) {}
    // Values are collected and passed on by Flush, so one packet reaches the nodes together unless
    // a line status record in its middle forces an earlier flush.
    void OnPdo(int line, int nodeId, int n, uint64_t value) override { m_Batch.Pdo(line, nodeId, n, value); }
    void OnEmcy(int line, int nodeId, uint16_t code, uint8_t reg, const uint8_t data[5]) override {
        m_Batch.Emcy(line, nodeId, code, reg, data);
    }
    void OnLineStatus(const riq::LineStatus& s) override {
        m_Batch.Flush();   // the handling may wait for a command exchange
        m_Gateway.HandleLineStatus(s);
    }
    // The packet is walked: its records reach the loop.
    void EndPacket() { m_Batch.Flush(); }
    void OnAuxStatus(uint8_t changed, const uint32_t v[4]) override {
        theLog.Printf(fieldBusChannel(), "RIQ CANaux StatusChanged: %d, 0x%X, 0x%X, 0x%X, 0x%X\n", changed,
                      v[0], v[1], v[2], v[3]);
    }
    void OnUnknown(const uint8_t* r, int) override {
        theLog.Printf(fieldBusChannel(), "RIQ_Callback: unknown code %d (0x%X%X%X%X%X)\n", r[0], r[0], r[1],
                      r[2], r[3], r[4]);
    }
    void OnRefused(riq::Refusal why, int remaining) override { m_Gateway.RecordFault(why, remaining); }

private:
    RIQ204& m_Gateway;
    FieldBus::ReceiveBatch m_Batch{theFieldBus};
};

// Counts each refusal but logs only the first of its kind, since a disturbed gateway could
// otherwise fill the log: exchange returns the earlier flag, which is false just once.
void RIQ204::RecordFault(riq::Refusal why, int remaining) {
    m_Refused[why].fetch_add(1);
    if (m_RefusalLogged[why].exchange(true)) return;
    // Indexed by riq::Refusal, so the order must follow that enumeration.
    static const char* const kinds[riq::REFUSAL_KINDS] = {
        "invalid data len", "record past the packet end", "record of a wrong size",
        "line or node outside the table", "invalid PDO number"};
    if (why == riq::REFUSED_ZERO_LENGTH)
        theLog.Printf(fieldBusChannel(), "RIQ Callback: invalid data len (rx_len=%d)!", remaining);
    else
        theLog.Printf(fieldBusChannel(), "RIQ Callback: %s (rx_len=%d), refused", kinds[why], remaining);
}

// Runs on the receive thread and waits there for command replies, so no further packet is read
// until it returns. States other than 1, 8 and 10 are ignored unless a line has bit 0x20 set.
// Unlike Diagnose it asks for the detail of both marked lines.
void RIQ204::HandleLineStatus(const riq::LineStatus& s) {
    const uint8_t state = s.GeneralState();
    const bool line0 = (s.line0Status & 0x20) != 0, line1 = (s.line1Status & 0x20) != 0;
    if (!(state == 1 || state == 8 || state == 10 || line0 || line1)) return;
    const int ch = fieldBusChannel();
    theLog.Printf(ch, "LCanGenStatus: %d", state);
    theLog.Printf(ch, "LCan0Status: %d, LCan0Error: %d, LCan1Status: %d, LCan1Error: %d", s.line0Status,
                  s.line0Error, s.line1Status, s.line1Error);
    theLog.Printf(ch, "GeneralInfo1: 0x%X, GeneralInfo2: 0x%X, GeneralInfo3: 0x%X", s.info1, s.info2, s.info3);
    for (int line = 0; line < 2; ++line) {
        if (!((line == 0 ? s.line0Status : s.line1Status) & 0x20)) continue;
        uint8_t reply[64];
        if (!SendCmd(riq::LineDetail(line), reply)) return;
        const uint32_t a = get32(reply + 4), b = get32(reply + 8), c = get32(reply + 12);
        theLog.Printf(ch, "    Can: %d, Node: %d, Module: %d", line, reply[16], reply[17]);
        theLog.Printf(ch, "    Level: %d,%d,%d", a, b, c);
        theLog.Printf(ch, "    Err/Warns: %d,%d,%d,%d,%d", reply[19], reply[20], reply[21], reply[22], reply[23]);
        // Only the levels 1001 and 1002 become faults; other values are just logged.
        if (a == 1001) {
            theFieldBus.SetError(FB_ERR_CONNECTION_LOST, line, int32_t(b), nullptr);
        } else if (a == 1002) {
            // Bit 0x40 wins over 0x200: c = 0x240 gives 419, c = 0x200 the pre-operational error,
            // and c = 0 the node failure.
            const int32_t code = (c & 0x40) ? 419 : (c & 0x200) ? RIQ_ERR_PREOPERATIONAL : RIQ_ERR_NODE_FAILURE;
            theFieldBus.SetError(code, line, reply[16], nullptr);
        }
    }
}

void RIQ204::RIQ_Callback(RIQ204* gateway) { gateway->ReceiveLoop(); }

// The stream is a two-byte length, low byte first, followed by that many bytes of records: 22 00
// in hex announces 34 bytes. The socket is read from the member once, so the thread must be
// started after Connect, and Close must not close the descriptor while this loop may still use it.
void RIQ204::ReceiveLoop() {
    const int ch = fieldBusChannel();
    theLog.Printf(ch, "RIQ Callback started!");
    RiqReceiveSink sink(*this);
    const int fd = m_DataSocket.load();
    uint8_t packet[riq::MAX_PACKET];
    bool lost = false;
    while (fd >= 0) {
        uint8_t head[2];
        // Also the way out at a stop: Close shuts the socket down and the blocked read returns
        // short.
        if (plat::RecvAll(fd, head, 2) != 2) {
            lost = true;
            break;
        }
        const int length = head[0] | head[1] << 8;
        if (length > riq::MAX_PACKET) {
            // The stream cannot be followed past a length it cannot hold.
            theLog.Printf(ch, "RIQ Callback: invalid packet size!");
            lost = true;
            break;
        }
        // Nothing follows an empty packet, so the stream is still in step and reading goes on
        // after it is counted.
        if (length == 0) {
            RecordFault(riq::REFUSED_ZERO_LENGTH, 0);
            continue;
        }
        if (plat::RecvAll(fd, packet, length) != length) {
            lost = true;
            break;
        }
        riq::WalkPacket(packet, length, sink);
        sink.EndPacket();
    }
    // A connection that ends without a stop is a lost gateway.
    if (lost && !m_Stopping.load()) theFieldBus.SetError(FB_ERR_CONNECTION_LOST, 1, 0, nullptr);
    theLog.Printf(ch, "RIQ Callback ended.");
    // The flag is read again here because a stop may have begun since the test above. The exchange
    // lets only one side close the descriptor.
    if (fd >= 0 && m_Stopping.load()) {
        // A stop that ran on this thread left the close of the data socket to it.
        std::lock_guard<std::mutex> lock(m_DataMutex);
        int expected = fd;
        if (m_DataSocket.compare_exchange_strong(expected, -1)) {
            plat::ShutdownSocket(fd);
            plat::CloseSocket(fd);
        }
    }
}

// ---- the watchdog -----------------------------------------------------------------------------------

void RIQ204::WatchdogThread(RIQ204* gateway) { gateway->WatchdogLoop(); }

// Repeats the exchange until it fails, the gateway answers with a non-zero byte 0, or a stop
// begins. A lost connection is stored with detail 1, a refused watchdog with detail 2 and its
// reply in the log.
void RIQ204::WatchdogLoop() {
    if (plat::HasOption("-no_watchdog")) return;
    uint8_t reply[64];
    while (true) {
        if (!SendCmd(riq::Watchdog(), reply)) {
            // The exchange failed: a closed connection that no stop explains is a lost gateway
            // (a time-out stored its fault already).
            if (!m_Stopping.load()) theFieldBus.SetError(FB_ERR_CONNECTION_LOST, 1, 0, nullptr);
            return;
        }
        if (reply[0] != 0) break;
        std::unique_lock<std::mutex> lock(m_WaitMutex);
        // The condition is tested before sleeping and after each wake-up, so a stop set earlier
        // ends the thread at once and a chance wake-up does not shorten the pause.
        if (m_WaitCv.wait_for(lock, std::chrono::milliseconds(WATCHDOG_PERIOD_MS), [&] { return m_Stopping.load(); }))
            return;
    }
    theFieldBus.SetError(FB_ERR_CONNECTION_LOST, 2, 0, nullptr);
    theLog.Printf(fieldBusChannel(), "RIQ204->Failure: %X,%X,%X,%X,%X,%X,%X,%X", get32(reply), get32(reply + 4),
                  get32(reply + 8), get32(reply + 12), get32(reply + 16), get32(reply + 20), get32(reply + 24),
                  get32(reply + 28));
}

// Needs the sockets of a successful Connect. If the second start fails, the receive thread is
// already running; the next Shutdown or Connect ends it.
bool RIQ204::StartThreads() {
    JoinThreads();   // threads of an earlier bring-up have ended with its connections
    // Cleared after the join: an old watchdog that saw false again would go on instead of ending.
    m_Stopping.store(false);
    if (!m_ReceiveThread.Start([this] { RIQ_Callback(this); }, plat::ThreadPriority::Normal, "RIQ Callback"))
        return false;
    if (!m_WatchdogThread.Start([this] { WatchdogThread(this); }, plat::ThreadPriority::Normal, "RIQ Watchdog"))
        return false;
    return true;
}

// Does not stop anything itself: the stop flag and the closed connections must come first, or a
// join would wait without end. A thread that gets here on its own is detached, because joining
// itself would deadlock.
void RIQ204::JoinThreads() {
    if (m_ReceiveThread.Joinable()) {
        if (m_ReceiveThread.IsCurrent()) m_ReceiveThread.Detach();
        else m_ReceiveThread.Join();
    }
    if (m_WatchdogThread.Joinable()) {
        if (m_WatchdogThread.IsCurrent()) m_WatchdogThread.Detach();
        else m_WatchdogThread.Join();
    }
}

// ---- the stop -----------------------------------------------------------------------------------------

void RIQ204::Shutdown(bool sendStop) {
    // The stop command needs the command connection, so it goes out before Close. The flag is set
    // ahead of it, so a gateway that drops the connection or stays silent in response is not
    // stored as lost.
    if (sendStop && m_CommandSocket.load() >= 0) {
        theLog.Printf(fieldBusChannel(), "RIQ204->SendCmd(RIQ_STOP_CONNECTION, 2)");
        m_Stopping.store(true);
        uint8_t reply[64];
        SendCmd(riq::StopConnection(), reply);
    }
    {
        // Stored under the mutex of the watchdog's wait: otherwise the flag could change between
        // its test and its sleep, and the notify would be missed.
        std::lock_guard<std::mutex> lock(m_WaitMutex);
        m_Stopping.store(true);
    }
    m_WaitCv.notify_all();
    Close();
    // The watchdog ends at its next command, which finds the connection closed.
    if (m_WatchdogThread.Joinable() && !m_WatchdogThread.IsCurrent()) m_WatchdogThread.Join();
}

// Stops the listed gateways but deletes none; they live until their nodes release them. The index
// is also held below MAX_GATEWAYS, so a larger count cannot read past the tables.
void RIQ204::StopAll() {
    const int32_t count = theGatewayCount.load();
    for (int32_t i = 0; i < count && i < MAX_GATEWAYS; ++i) {
        RIQ204* g = theGateways[i].load();
        if (!g) continue;
        g->Shutdown(true);
        theGatewayThreads[i].store(nullptr);
    }
    theGatewayCount.store(0);
}

// ---- the gateway node ---------------------------------------------------------------------------------

ACC_DEV_RIQ::ACC_DEV_RIQ(const DeviceAddress& a) {
    m_Kind = ACC_KIND_RIQ;
    m_GatewayNumber = a.gateway;
    m_Line = a.line;
    m_NodeId = a.nodeId;
    m_pGateway = RIQ204::Acquire("", 1000 + a.gateway, a.gateway);
}

ACC_DEV_RIQ::~ACC_DEV_RIQ() {
    KXFauto::ReleaseDrive(m_pGateway);   // the last reference deletes the gateway
}

// The caller owns the returned node. Null means that the address does not parse, names another
// kind of device or has a gateway number beyond the table.
ACC_DEV_RIQ* ACC_DEV_RIQ::Create(const char* address) {
    DeviceAddress a;
    if (!ParseDeviceAddress(address, &a) || a.kind != ACC_KIND_RIQ) return nullptr;
    if (a.gateway >= RIQ204::GATEWAY_NUMBERS) {
        theLog.Printf(fieldBusChannel(), "Gateway number %d of \"%s\" refused", a.gateway, address);
        return nullptr;
    }
    return new ACC_DEV_RIQ(a);
}

// Puts only changed images into the gateway's buffer; they leave with FlushSendBuffer, or earlier
// when the buffer is full. PDOs count from 0 here and from 1 in the record.
bool ACC_DEV_RIQ::CycleTx() {
    for (int n = 0; n < m_TxPdoCount; ++n) {
        uint64_t value;
        if (TakeTxChange(n, &value) && m_pGateway) m_pGateway->AppendTx(m_Line, m_NodeId, n + 1, value);
    }
    return true;
}

bool ACC_DEV_RIQ::Disconnect() {
    // Only this node is marked: the connection belongs to the gateway, which other nodes may
    // share. From now on SendSDO and ReadSDO refuse with the not-connected error.
    m_Connected = 0;
    return true;
}

// A length outside 1 to MAX_SDO_WRITE or null data fails before anything is sent, with the same
// error 414 as a refusal by the gateway.
bool ACC_DEV_RIQ::SendSDO(uint16_t index, uint8_t sub, int len, const void* data) {
    if (!m_Connected.load() || !m_pGateway) {
        theFieldBus.SetError(FB_ERR_NOT_CONNECTED, 0, m_NodeId, nullptr);
        return false;
    }
    uint8_t reply[64];
    const bool ok = len >= 1 && len <= riq::MAX_SDO_WRITE && data &&
                    m_pGateway->SendCmd(riq::SdoWrite(m_Line, m_NodeId, index, sub, len, data), reply);
    if (!ok) {
        theLog.Printf(fieldBusChannel(), "SendSDO failed: node=%d id=0x%X subid=%d\n", m_NodeId, index, sub);
        theFieldBus.SetError(414, 0, m_NodeId, nullptr);
    }
    return ok;
}

// Returns the number of valid bytes, 0 for a failure. reportError silences only error 413; a
// missing connection is stored in any case. The buffer must hold len bytes, and it may have been
// written even when the result is 0, since the copy comes before the test of the reported size.
int ACC_DEV_RIQ::ReadSDO(uint16_t index, uint8_t sub, int len, void* buffer, bool reportError) {
    if (!m_Connected.load() || !m_pGateway) {
        theFieldBus.SetError(FB_ERR_NOT_CONNECTED, 0, m_NodeId, nullptr);
        return 0;
    }
    uint8_t reply[64];
    // A reply without bytes is a failed read too (the caller takes 0 for one).
    const bool ok = len >= 1 && len <= riq::MAX_SDO_READ && buffer &&
                    m_pGateway->SendCmd(riq::SdoRead(m_Line, m_NodeId, index, sub, len), reply, buffer, len) &&
                    reply[1] != 0;
    if (!ok) {
        theLog.Printf(fieldBusChannel(), "ReadSDO failed: node=%d id=0x%X subid=%d len=%d\n", m_NodeId, index, sub,
                      len);
        if (reportError) theFieldBus.SetError(413, 0, m_NodeId, nullptr);
        return 0;
    }
    // The gateway may report the object's true size; the caller gets at most what it asked.
    return reply[1] > len ? len : reply[1];
}

// Nothing has to be prepared per PDO: the receive thread takes each one as it arrives.
bool ACC_DEV_RIQ::ArmRxPdo(int) { return true; }

// The result is 1 on every path, so it says nothing about success. Without a file the board is
// only reset and its reply ignored. With one, the call blocks for 15 seconds before the update
// begins.
int ACC_DEV_RIQ::DownloadFirmware(const char* file) {
    if (!m_pGateway) return 1;
    if (!file) {
        uint8_t reply[64];
        m_pGateway->SendCmd(riq::ResetBoard(), reply);
        return 1;
    }
    plat::SleepMs(15000);
    RIQ204::UpdateFirmware(m_pGateway, m_Name, file, 48, m_Line, m_NodeId, 3);
    return 1;
}
