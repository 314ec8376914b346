// The bring-up of the gateways and their nodes, and the firmware upload over the data port.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "automation/KXFauto.h"
#include "automation/RIQ204.h"
#include "framework/Errors.h"
#include "framework/KXFapp.h"
#include "framework/Log.h"
#include "framework/SysUtil.h"
#include "platform/Clock.h"
#include "platform/Socket.h"

namespace {

// Each attempt is a round over the whole gateway list with 1000 ms between rounds. Gateways that
// already have a command connection are skipped, so a later round only works on the ones still
// missing.
constexpr int CONNECT_ATTEMPTS = 5;
// Passes of the bring-up from its gateway list (each upload starts a new one): enough for a
// boot-loader upload and the two updates of a gateway, then the start fails instead of looping.
constexpr int MAX_PASSES = 5;
// Only state 2 pauses between polls; any other unsettled state is polled again at once. The pauses
// alone therefore add up to at most 200 x 500 ms = 100 s per gateway.
constexpr int MAX_STATE_POLLS = 200;      // line-state polls (a state 2 waits 500 ms each)

// The codes stand here as plain numbers and must stay equal to the RIQ_ERR_ values that the code
// stores. Codes 442 and 448 have no such enumerator.
const AlarmText kGatewayAlarms[] = {
    {441, kNoSub, "<FieldBus>|<CPU connection failed>", 144},
    {442, 1, "<FieldBus>|<CPU command failed>|<Operation denied>", 144},
    {442, 2, "<FieldBus>|<CPU command failed>|<Generic error>", 144},
    {442, 3, "<FieldBus>|<CPU command failed>|<Invalid command>", 144},
    {442, 4, "<FieldBus>|<CPU command failed>|<SDO write error>", 144},
    {442, 5, "<FieldBus>|<CPU command failed>|<SDO read error>", 144},
    {442, 6, "<FieldBus>|<CPU command failed>|<Function block failure>", 144},
    {442, 7, "<FieldBus>|<CPU command failed>|<Command timeout>", 144},
    {442, 8, "<FieldBus>|<CPU command failed>|<Resource not available>", 144},
    {442, 9, "<FieldBus>|<CPU command failed>|<Resource not found>", 144},
    {442, 10, "<FieldBus>|<CPU command failed>|<Invalid parameter>", 144},
    {443, kNoSub, "<CPU command failed>|<Can't get detailed error info>", 128},
    {444, 1, "<FieldBus>|<Can0: no devices found>", 144},
    {444, 2, "<FieldBus>|<Can1: no devices found>", 144},
    {445, kNoSub, "<FieldBus>|<Node not ready>|Can:$1 Node:$2", 144},
    {446, kNoSub, "<FieldBus>|<Unexpected preoperational>|Can:$1 Node:$2", 144},
    {447, kNoSub, "<FieldBus>|<Node general failure>|Can:$1 Node:$2", 144},
    {448, kNoSub, "<FieldBus>|<Unsupported gateway hardware>", 144},
    {449, kNoSub, "<FieldBus>|<Unsupported gateway firmware>", 144},
    {459, kNoSub, "<FieldBus>|<Unknown gateway error>", 144},
};

void registerAlarms() { RegisterGlobalAlarms(kGatewayAlarms, sizeof kGatewayAlarms / sizeof kGatewayAlarms[0]); }

int channel() { return theFieldBus.m_LogChannel; }

// Without an installed callback the text is dropped, so the bring-up also runs with no display
// attached.
void progress(const char* text) {
    if (theFieldBus.m_Progress) theFieldBus.m_Progress(text);
}

// Text beyond 159 characters is cut off by snprintf. The arguments must match the format as for
// printf, since the template does not check them.
template <class... A> void progressf(const char* format, A... args) {
    char text[160];
    snprintf(text, sizeof text, format, args...);
    progress(text);
}

// Null for an empty slot or a node of another kind, so every loop over the nodes has to test the
// result. The kind check is what makes the static_cast valid. The index must lie below
// m_NodeCount.
ACC_DEV_RIQ* gatewayNode(int i) {
    ACC_DEV* n = theFieldBus.m_Nodes[i];
    return n && n->m_Kind == ACC_KIND_RIQ ? static_cast<ACC_DEV_RIQ*>(n) : nullptr;
}

bool hasLines01(const RIQ204* g) { return (g->m_LineMask & 0x3) != 0; }
bool hasLine3(const RIQ204* g) { return (g->m_LineMask & 0x8) != 0; }

// The result of one upload.
enum class Upload { Accepted, Failed, FileRefused, NoSocket };

} // namespace

// ---- the firmware upload ------------------------------------------------------------------------

namespace {

class UploadLog {
public:
    // The channel number is kept in the gateway, with 0 meaning not registered yet, so later
    // uploads of the same gateway reuse it.
    explicit UploadLog(RIQ204* g) {
        if (g->m_UploadLogChannel == 0) g->m_UploadLogChannel = uint8_t(theLog.RegisterChannel("RIQ204"));
        m_Channel = g->m_UploadLogChannel;
    }
    template <class... A> void operator()(const char* format, A... args) {
        theLog.Printf(m_Channel, format, args...);
    }

private:
    int m_Channel;
};

// Shifting instead of copying memory keeps the wire order little-endian on any host: 43 becomes 2B
// 00 00 00.
void putLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Uploads over a socket of its own and blocks the caller until the end. FileRefused comes back
// before any connection is tried and stores no fault, so the caller must store one; NoSocket has
// already stored 441; Failed is only logged. Accepted includes the wait for the restart.
Upload uploadFirmware(RIQ204* g, const char* label, const char* path, int headerType, int line, int nodeId,
                      int third) {
    if (!path) return Upload::FileRefused;
    UploadLog log(g);
    // Only a file of the update folders whose own records verify goes to the gateway: the wire
    // has no check of its own beyond the block echo and the sum.
    if (!IsInUpdateFolder(path)) {
        log("RIQ UpdateFirmware: %s is not in an update folder", path);
        return Upload::FileRefused;
    }
    riq::FirmwareFile file;
    if (!riq::ReadFirmware(path, &file)) {
        log("RIQ UpdateFirmware: %s refused: %s", path, file.error.c_str());
        return Upload::FileRefused;
    }
    riq::UploadPlan plan;
    const bool endRecord = riq::PlanUpload(file.lines, &plan);
    const int lineCount = int(file.lines.size());
    progressf("Updating %s...", label);
    const std::string addr = g->Address();

    int fd = plat::NO_SOCKET;
    // Resetting fd matters because the call at the end of the function also runs after a retry has
    // already closed the socket. A stale descriptor number could by then belong to another
    // connection.
    auto closeSocket = [&] {
        plat::ShutdownSocket(fd);
        plat::CloseSocket(fd);
        fd = plat::NO_SOCKET;
    };
    bool failed = false;
    // A second attempt follows only when the header gets no reply in time or the end request is
    // not confirmed. Every other failure sets failed and ends the upload at once.
    for (int attempt = 1; attempt <= 2 && !failed; ++attempt) {
        // Up to five tries, 500 ms apart, to resolve the hardware address. The outcome decides
        // nothing by itself: the connect below is tried even when all five fail.
        for (int i = 0; i < 5; ++i) {
            const int e = plat::ResolveHardwareAddress(addr.c_str());
            if (e == 0) break;
            log("RIQ UpdateFirmware: SendARP failed (%d)", e);
            plat::SleepMs(500);
        }
        log("RIQ UpdateFirmware: socket");
        log("RIQ UpdateFirmware: connect");
        int error = 0;
        fd = addr.empty() ? plat::NO_SOCKET
                          : plat::TcpConnect(addr.c_str(), riq::DATA_PORT, RIQ204::s_ConnectTimeoutMs.load(), &error);
        if (fd < 0) {
            theFieldBus.SetError(RIQ_ERR_CONNECT, addr.empty() ? EINVAL : error, g->m_GatewayNumber, nullptr);
            return Upload::NoSocket;
        }
        // This limit holds for every read below: the header reply, each block echo and the end
        // reply.
        plat::SetReceiveTimeout(fd, RIQ204::s_UploadTimeoutMs.load());
        uint8_t header[64] = {};
        putLe32(header, uint32_t(headerType));
        // The number of lines in the file, not of blocks or bytes: 25 lines put 19 00 00 00 into
        // bytes 4 to 7.
        putLe32(header + 4, uint32_t(lineCount));
        // Bytes 8 to 10 stay zero for the other header types. The end request copies the same
        // three bytes, so both requests name the same target.
        if (headerType == 48) {
            header[8] = uint8_t(line);
            header[9] = uint8_t(nodeId);
            header[10] = uint8_t(third);
        }
        log("RIQ UpdateFirmware: write");
        if (RIQ204::Send(fd, header, 64) != 64) {
            failed = true;   // a send that failed gets no reply: the upload ends here
            break;
        }
        log("RIQ UpdateFirmware: read");
        uint8_t reply[64] = {};
        const int got = RIQ204::Receive(fd, reply, 64);
        // Zero means a time-out and is worth a fresh connection. A broken connection (-1) or a
        // reply whose first byte is not 1 ends the upload below.
        if (got == 0) {
            log("RIQ UpdateFirmware: retry %d", attempt);
            closeSocket();
            continue;
        }
        if (got != 64 || reply[0] != 1) {
            failed = true;
            break;
        }
        log("RIQ UpdateFirmware: sending data...");
        int sent = 0;
        // Blocks go in lockstep: the next one is sent only after the echo of the previous one has
        // come back and matched.
        for (const riq::UploadBlock& block : plan.blocks) {
            // The last block is held back unless it completes the line count and the file ends
            // with an S7 or S8 record. Otherwise the upload stops before the gateway has received
            // the end of the file.
            if (block.last && (sent + block.lines < lineCount || !endRecord)) {
                failed = true;
                break;
            }
            const int n = int(block.bytes.size());
            if (RIQ204::Send(fd, block.bytes.data(), n) != n) {
                failed = true;
                break;
            }
            // The zero fill matters when Receive returns -1, which is not tested separately: a
            // block ends in a line feed, so a partly filled buffer with a zero in last place
            // cannot pass the comparison below.
            std::vector<uint8_t> echo(size_t(n), 0);
            if (RIQ204::Receive(fd, echo.data(), n) == 0) {
                failed = true;
                break;
            }
            sent += block.lines;
            // Progress counts lines: 20 of 45 lines show 44%. An empty file has no end record and
            // is stopped by the last-block check before this division.
            progressf("Updating %s... %d%%", label, int(int64_t(sent) * 100 / lineCount));
            // The gateway returns a block unchanged except for the last one, where the count byte
            // comes back as 0xFE. The first byte is therefore compared separately from the rest.
            const uint8_t expected = block.last ? 0xFE : block.bytes[0];
            if (echo[0] != expected || memcmp(echo.data() + 1, block.bytes.data() + 1, size_t(n - 1)) != 0) {
                failed = true;
                break;
            }
        }
        if (failed) break;
        uint8_t end[64] = {};
        // Header type 14 is closed with 37, every other type with 43. The signed checksum follows
        // as two's complement, so -2 travels as FE FF FF FF.
        putLe32(end, headerType == 14 ? 37u : 43u);
        putLe32(end + 4, uint32_t(plan.checksum));
        memcpy(end + 8, header + 8, 3);
        if (RIQ204::Send(fd, end, 64) != 64) {
            failed = true;
            break;
        }
        uint8_t endReply[64] = {};
        // Without this confirmation the socket is closed and, after the first attempt, the whole
        // file is sent again from the header on.
        if (RIQ204::Receive(fd, endReply, 64) == 64 && endReply[0] == 1) {
            closeSocket();
            progressf("%s updated. Restarting...", label);
            // Gives the gateway time to restart before the caller connects to it again.
            plat::SleepMs(10000);
            return Upload::Accepted;
        }
        closeSocket();
    }
    log("RIQ UpdateFirmware: failed!");
    closeSocket();
    return Upload::Failed;
}

} // namespace

// Folds the detailed result into a bool, and a null gateway gives false. The bring-up calls
// uploadFirmware directly because it reacts differently to each kind of failure.
bool RIQ204::UpdateFirmware(RIQ204* gateway, const char* label, const char* path, int headerType, int line,
                            int nodeId, int third) {
    return gateway && uploadFirmware(gateway, label, path, headerType, line, nodeId, third) == Upload::Accepted;
}

// ---- the bring-up -----------------------------------------------------------------------------------

namespace {

// Again means that an upload was tried, successful or not, so connections and versions have to be
// determined anew from the gateway list on.
enum class Pass { Done, Again, Failed };

// Steps 3 to 14 of one pass.
Pass bringUpPass(int mainFile, const std::string& mainPath, int canFile, const std::string& canPath,
                 int* uploadsFailed) {
    // The gateway list, in the order of the nodes.
    theGatewayCount.store(0);
    // The thread table uses the same places as theGateways. It is emptied before the list is
    // rebuilt, so no entry of an earlier pass stays beside a different gateway.
    for (auto& t : theGatewayThreads) t.store(nullptr);
    int count = 0;
    for (int32_t i = 0; i < theFieldBus.m_NodeCount; ++i) {
        ACC_DEV_RIQ* node = gatewayNode(i);
        if (!node || !node->m_pGateway) continue;
        RIQ204* g = node->m_pGateway;
        bool listed = false;
        // Nodes behind one gateway share the same object, so the pointer decides whether it is
        // listed already. A gateway takes the place of its first node: nodes on gateways 4, 4, 7,
        // 4 give the list 4, 7.
        for (int k = 0; k < count; ++k) listed = listed || theGateways[k].load() == g;
        if (!listed) {
            if (count >= RIQ204::MAX_GATEWAYS) {
                theLog.Printf(channel(), "More than %d gateways: gateway %d refused", RIQ204::MAX_GATEWAYS,
                              g->m_GatewayNumber);
                continue;
            }
            theGateways[count++].store(g);
        }
        g->m_LineMask |= 1u << node->m_Line;
    }
    // Published only after the places are filled. Until then the count is 0 and FlushRiqGateways
    // finds nothing to send.
    theGatewayCount.store(count);
    auto gateway = [](int k) { return theGateways[k].load(); };

    // Connect, in at most five attempts.
    for (int attempt = 1;; ++attempt) {
        // Drops the 441 of the previous round, so a connect that succeeds later leaves no fault
        // behind.
        theFieldBus.ClearError();
        bool failed = false;
        for (int k = 0; k < count && !failed; ++k) {
            RIQ204* g = gateway(k);
            if (g->m_CommandSocket.load() >= 0) continue;
            const int result = g->Connect();
            if (result == 0) {
                failed = true;
            } else if (result == 2) {
                // No retry could help a gateway that has only its boot loader when there is no
                // file to give it, so the start fails at once.
                if (mainFile == 0) {
                    theLog.Printf(channel(), "RIQ204 %d runs its boot loader and no main firmware file exists",
                                  g->m_GatewayNumber);
                    theFieldBus.SetError(RIQ_ERR_FIRMWARE, RIQ_FW_NO_FILE, g->m_GatewayNumber, nullptr);
                    return Pass::Failed;
                }
                const Upload u = uploadFirmware(g, "FieldBus CPU(BL)", mainPath.c_str(), 14, 0, 0, 0);
                if (u == Upload::FileRefused) {
                    theFieldBus.SetError(RIQ_ERR_FIRMWARE, RIQ_FW_BAD_FILE, g->m_GatewayNumber, nullptr);
                    return Pass::Failed;
                }
                if (u == Upload::NoSocket) return Pass::Failed;
                // A failed upload is only counted here. Either way the pass starts over, and the
                // pass limit in StartRiqGateways ends the repetition.
                if (u != Upload::Accepted) ++*uploadsFailed;
                return Pass::Again;
            }
        }
        if (!failed) break;
        if (attempt >= CONNECT_ATTEMPTS) return Pass::Failed;   // 441 stays stored
        plat::SleepMs(1000);
    }

    // Versions.
    bool updated = false;
    for (int k = 0; k < count; ++k) {
        RIQ204* g = gateway(k);
        uint8_t reply[64];
        // A gateway that does not answer keeps its stored versions and is not updated in this
        // pass.
        if (!g->SendCmd(riq::VersionQuery(), reply)) continue;
        // Both versions are little-endian, at bytes 4 and 12: 2C 01 00 00 reads as 300. The top
        // byte is widened to unsigned before the shift because shifting it as an int could reach
        // the sign bit.
        g->m_MainVersion = uint32_t(reply[4] | reply[5] << 8 | reply[6] << 16 | uint32_t(reply[7]) << 24);
        g->m_CanVersion = uint32_t(reply[12] | reply[13] << 8 | reply[14] << 16 | uint32_t(reply[15]) << 24);
        char text[32];
        snprintf(text, sizeof text, "V%d.%d", int(g->m_MainVersion), int(g->m_CanVersion));
        if (theKXFapp) theKXFapp->SetInfoLine("FieldBus CPU", text);
        // Compared per gateway; only a newer file is uploaded, and 9999 is never updated.
        const bool mainNewer = mainFile != 0 && g->m_MainVersion != 9999 && uint32_t(mainFile) > g->m_MainVersion;
        // A file number of 0 stands for no file. File 120 replaces version 119, but not 120 or
        // 121.
        const bool canNewer = canFile != 0 && g->m_CanVersion != 9999 && uint32_t(canFile) > g->m_CanVersion;
        if ((mainFile != 0 && g->m_MainVersion != 9999 && uint32_t(mainFile) < g->m_MainVersion) ||
            (canFile != 0 && g->m_CanVersion != 9999 && uint32_t(canFile) < g->m_CanVersion))
            theLog.Printf(channel(), "RIQ204 %d: firmware newer than the update files, kept", g->m_GatewayNumber);
        if (!mainNewer && !canNewer) continue;
        theLog.Printf(channel(), "RIQ ResetBoard!");
        g->SendCmd(riq::ResetBoard(), reply);
        // Leaves the command socket closed, so the next pass does not skip this gateway when it
        // connects.
        g->Close();
        plat::SleepMs(15000);
        theLog.Printf(channel(), "RIQ UpdateFirmware!");
        // Only one image is loaded per gateway and pass, the main firmware first. If the CAN
        // firmware is newer too, the next pass finds that out from the versions and loads it.
        const Upload u = mainNewer ? uploadFirmware(g, "FieldBus CPU", mainPath.c_str(), 14, 0, 0, 0)
                                   : uploadFirmware(g, "CAN Processor", canPath.c_str(), 42, 0, 0, 0);
        if (u == Upload::FileRefused) {
            theFieldBus.SetError(RIQ_ERR_FIRMWARE, RIQ_FW_BAD_FILE, g->m_GatewayNumber, nullptr);
            return Pass::Failed;
        }
        if (u == Upload::NoSocket) return Pass::Failed;
        if (u != Upload::Accepted) {
            ++*uploadsFailed;
            return Pass::Again;
        }
        // The remaining gateways are still checked in this pass, so several can be updated before
        // the list is started again.
        updated = true;
    }
    if (updated) return Pass::Again;

    uint8_t reply[64];
    // Line set-up.
    for (int k = 0; k < count; ++k) {
        RIQ204* g = gateway(k);
        if (!g->SendCmd(riq::LineSetup(), reply) ||
            !g->SendCmd(riq::LineParameters(g->m_LineMask & 1, g->m_LineMask & 2), reply)) {
            g->Diagnose();
            return Pass::Failed;
        }
    }
    // Node configuration in the gateway.
    for (int32_t i = 0; i < theFieldBus.m_NodeCount; ++i) {
        ACC_DEV_RIQ* node = gatewayNode(i);
        if (!node || !node->m_pGateway || node->m_Line > 1 || node->m_NodeConfig[0] == 0) continue;
        if (!node->m_pGateway->SendCmd(riq::NodeConfiguration(node->m_Line, node->m_NodeId, node->m_NodeConfig),
                                       reply)) {
            node->m_pGateway->Diagnose();
            return Pass::Failed;
        }
    }
    // Line start.
    for (int k = 0; k < count; ++k) {
        RIQ204* g = gateway(k);
        if (!hasLines01(g)) continue;
        if (!g->SendCmd(riq::LineStart(), reply)) {
            g->Diagnose();
            return Pass::Failed;
        }
        bool started = false;
        for (int poll = 0; poll < MAX_STATE_POLLS; ++poll) {
            if (!g->SendCmd(riq::LineState(), reply)) break;
            const uint8_t state = reply[1];
            // These four values of reply byte 1 end the polling. A failed exchange also leaves the
            // loop, but with started still false.
            if (state == 0 || state == 1 || state == 3 || state == 8) {
                started = true;
                break;
            }
            if (state == 2) plat::SleepMs(500);
        }
        if (!started) {
            // A line that never settles (or a failed poll) has its explanation looked up; one
            // that explains nothing still fails the start with a fault.
            if (g->Diagnose()) theFieldBus.SetError(RIQ_ERR_UNKNOWN, 0, 0, nullptr);
            return Pass::Failed;
        }
    }
    // Line-3 node lists.
    for (int k = 0; k < count; ++k) {
        RIQ204* g = gateway(k);
        if (!hasLine3(g)) continue;
        uint8_t ids[8] = {};
        int n = 0;
        // The limit of eight keeps the writes inside ids and matches what one Line3Nodes request
        // can hold.
        for (int32_t i = 0; i < theFieldBus.m_NodeCount && n < 8; ++i) {
            ACC_DEV_RIQ* node = gatewayNode(i);
            if (node && node->m_pGateway == g && node->m_Line == 3) ids[n++] = node->m_NodeId;
        }
        if (!g->SendCmd(riq::Line3Nodes(ids, n), reply)) {
            g->Diagnose();
            return Pass::Failed;
        }
    }
    // Nodes.
    int running = 0;
    for (int32_t i = 0; i < theFieldBus.m_NodeCount; ++i) {
        ACC_DEV_RIQ* node = gatewayNode(i);
        if (!node || !node->m_pGateway) continue;
        node->m_Connected.store(1);
        progressf("<Initializing %s>...", node->m_Name);
        if (KXFdrv* device = node->m_pDevice) {
            // The device is configured before its PDOs are announced and its outputs sent. A
            // nonzero result ends the whole start, not just this node.
            const int result = device->Configure();
            if (result != 0) {
                node->ReportInitError(result);
                return Pass::Failed;
            }
        }
        // The running number continues across nodes and gateways: if the first node has two
        // receive PDOs they get 1 and 2, and the next node begins with 3.
        for (int n = 1; n <= node->m_RxPdoCount; ++n)
            node->m_pGateway->SendCmd(riq::AnnouncePdo(++running, node->m_Line, node->m_NodeId, n), reply);
        // Must come before CycleTx, so that the forced first transmission carries the outputs the
        // device holds after Configure.
        if (node->m_pDevice) node->m_pDevice->CopyOutputs();
        // Every transmit PDO goes out once whatever its value, also after a reconnect: the
        // gateway may have lost its images.
        for (int n = 0; n < node->m_TxPdoCount; ++n) node->m_TxPdo[n].m_ForceSend.store(1);
        node->CycleTx();
    }
    // Sends what the nodes have gathered; the pause after it comes before the first guarding
    // write.
    FlushRiqGateways();
    plat::SleepMs(250);
    // Node guarding.
    const int32_t guard = theFieldBus.m_GuardTime, life = theFieldBus.m_LifeTimeFactor;
    for (int32_t i = 0; i < theFieldBus.m_NodeCount; ++i) {
        ACC_DEV_RIQ* node = gatewayNode(i);
        if (!node || !node->m_pGateway) continue;
        // Option bit 0 switches guarding off for this node by writing zero to both objects, which
        // also clears values from an earlier start.
        const bool off = node->m_Options & 1;
        // Low byte first, as CANopen transfers it: 250 ms becomes FA 00. A node's life time is
        // guard time times factor, with the defaults 250 x 5 = 1250 ms.
        const uint8_t g[2] = {uint8_t(off ? 0 : guard), uint8_t(off ? 0 : guard >> 8)};
        const uint8_t l = uint8_t(off ? 0 : life);
        int32_t fault = 0;
        // The factor is written only after the guard time has been accepted, so 408 and 409 tell
        // which of the two writes failed.
        if (!node->SendSDO(0x100C, 0, 2, g)) fault = 408;
        else if (!node->SendSDO(0x100D, 0, 1, &l)) fault = 409;
        if (fault) {
            // The write stored its own SDO fault; the guarding fault names the step.
            theFieldBus.ClearError();
            theFieldBus.SetError(fault, 0, node->m_NodeId, nullptr);
            return Pass::Failed;
        }
    }
    // Operational.
    for (int k = 0; k < count; ++k) {
        RIQ204* g = gateway(k);
        // Lines go operational only after all nodes are configured and guarded. The results of
        // these commands are not checked. A gateway with nodes on both kinds of line gets both
        // sequences.
        if (hasLines01(g)) {
            theLog.Printf(channel(), "RIQ_SendCmd(RIQ_LCAN_OPERATIONAL)");
            g->SendCmd(riq::LinesOperational(), reply);
        }
        if (hasLine3(g)) {
            g->SendCmd(riq::Line3Start(), reply);
            g->SendCmd(riq::Line3Run(), reply);
        }
    }
    // Threads.
    for (int k = 0; k < count; ++k) {
        RIQ204* g = gateway(k);
        // A gateway without a command connection gets no threads, and its place in
        // theGatewayThreads stays null.
        if (g->m_CommandSocket.load() < 0) continue;
        if (!g->StartThreads()) {
            theLog.Printf(channel(), "RIQ204 %d: threads could not be started", g->m_GatewayNumber);
            theFieldBus.SetError(RIQ_ERR_CONNECT, EAGAIN, g->m_GatewayNumber, nullptr);
            return Pass::Failed;
        }
        theGatewayThreads[k].store(g->ReceiveThread());
    }
    return Pass::Done;
}

} // namespace

// Runs the passes until one finishes or fails. The firmware files are looked up once, so every
// pass compares against the same versions.
bool StartRiqGateways() {
    // Zero counts as not set and gets the default, so guarding cannot be switched off here, only
    // per node through its option bit.
    if (theFieldBus.m_GuardTime == 0) theFieldBus.m_GuardTime = 250;
    if (theFieldBus.m_LifeTimeFactor == 0) theFieldBus.m_LifeTimeFactor = 5;
    std::string mainPath, canPath;
    const int mainFile = FindUpdatePackage("RIQ204M", "mhx", &mainPath);
    const int canFile = FindUpdatePackage("RIQ204C", "mhx", &canPath);
    registerAlarms();
    int uploadsFailed = 0;
    for (int pass = 1;; ++pass) {
        const Pass p = bringUpPass(mainFile, mainPath, canFile, canPath, &uploadsFailed);
        if (p == Pass::Done) return true;
        if (p == Pass::Failed) return false;
        // Reached when the fifth pass also asks for another. The fault's value counts only failed
        // uploads: two failed and three accepted ones store 2.
        if (pass >= MAX_PASSES) {
            theLog.Printf(channel(), "Gateway bring-up: firmware uploads did not bring the gateways up");
            theFieldBus.SetError(RIQ_ERR_FIRMWARE, RIQ_FW_UPLOADS_FAILED, uploadsFailed, nullptr);
            return false;
        }
    }
}

// Returns true in every case; a failed send is not passed on through this result. The kind test
// saves the walk when no node belongs to these gateways.
bool FlushRiqGateways() {
    if (!(theFieldBus.m_Kinds & ACC_KIND_RIQ)) return true;
    const int32_t count = theGatewayCount.load();
    for (int32_t k = 0; k < count && k < RIQ204::MAX_GATEWAYS; ++k)
        if (RIQ204* g = theGateways[k].load()) g->FlushSendBuffer();
    return true;
}

GatewayLink RiqGatewayLink() {
    GatewayLink link;
    // The lambda is needed for the return type: it turns the ACC_DEV_RIQ pointer into the base
    // pointer the link expects, and a refused address stays null.
    link.createNode = [](const char* address) -> ACC_DEV* { return ACC_DEV_RIQ::Create(address); };
    link.startGateways = &StartRiqGateways;
    link.flushTx = &FlushRiqGateways;
    link.stopAll = &RIQ204::StopAll;
    return link;
}
