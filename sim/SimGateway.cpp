// The simulated gateway (first cut: the interface only; the protocol follows).
#include "sim/SimGateway.h"

#include <map>

namespace sim {

struct SimGateway::Impl {
    std::map<int, std::unique_ptr<SimNode>> nodes;
};

SimGateway::SimGateway(GatewayOptions options) : m_Options(std::move(options)), m_Impl(new Impl) {
    m_MainVersion = m_Options.mainVersion;
    m_CanVersion = m_Options.canVersion;
    m_BootLoader = m_Options.bootLoader;
}
SimGateway::~SimGateway() { Stop(); }

SimNode* SimGateway::AddNodeModel(int line, int nodeId, std::unique_ptr<SimNode> model) {
    if ((line != 0 && line != 1 && line != 3) || nodeId < 0 || nodeId > 31) return nullptr;
    auto lock = Lock();
    SimNode* raw = model.get();
    m_Impl->nodes[line * 32 + nodeId] = std::move(model);
    return raw;
}
SimNode* SimGateway::Node(int line, int nodeId) const {
    auto it = m_Impl->nodes.find(line * 32 + nodeId);
    return it == m_Impl->nodes.end() ? nullptr : it->second.get();
}
bool SimGateway::Start() { return false; }
void SimGateway::Stop() {}
std::string SimGateway::Address() const {
    char buf[64];
    snprintf(buf, sizeof buf, m_Options.addressTemplate.c_str(), m_Options.number);
    return buf;
}
void SimGateway::Advance(int64_t us) { m_NowUs += us; }
std::vector<JournalEntry> SimGateway::Journal() const { return {}; }
std::vector<uint32_t> SimGateway::Commands(bool) const { return {}; }
void SimGateway::ClearJournal() {}
bool SimGateway::RxPdo(int, int, int, uint64_t*) const { return false; }
bool SimGateway::WaitFor(const std::function<bool()>& pred, int) { return pred(); }
void SimGateway::SetVersions(uint32_t m, uint32_t c) { m_MainVersion = m; m_CanVersion = c; }
void SimGateway::SetVersionAfterUpload(uint32_t, uint32_t) {}
void SimGateway::SetBootLoader(bool on) { m_BootLoader = on; }
void SimGateway::SetLineState(uint8_t, uint32_t, uint32_t) {}
void SimGateway::SetLineDetail(int, const LineDetail&) {}
void SimGateway::RefuseCommandPort(bool) {}
void SimGateway::RefuseDataPort(bool) {}
void SimGateway::DelayReply(int, int, int) {}
void SimGateway::FailCommand(int, uint8_t, int) {}
void SimGateway::SetWatchdogStatus(uint8_t) {}
void SimGateway::DropLink() {}
void SimGateway::SetUploadFault(UploadFault) {}
void SimGateway::SendLineStatus(const LineStatusRecord&) {}
void SimGateway::SendAuxStatus(uint8_t, const uint32_t[4]) {}
void SimGateway::SendEmergency(int, int, uint16_t, uint8_t, const uint8_t[5]) {}
void SimGateway::SendPdo(int, int, int, uint64_t) {}
void SimGateway::Flood(int, int, int, int) {}
void SimGateway::SendRaw(const std::vector<uint8_t>&) {}
void SimGateway::SendPacket(const std::vector<uint8_t>&) {}

} // namespace sim
