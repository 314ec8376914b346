// The object dictionary of a simulated node.
#include "sim/ObjectStore.h"

#include <algorithm>
#include <cstring>

namespace sim {

// Holds a node's objects, pending refusals and received writes in containers keyed by index and
// sub. The gateway's Read and Write first use up a due refusal, then apply the strict mode and,
// for writes, the read-only flag; seeding bypasses all of these. One non-recursive mutex guards
// the state, so a method holding it must not call another that locks: Seed, SeedText and Text
// delegate without holding it. TakeRefusal takes no lock and relies on its caller's.
void ObjectStore::SetMode(Mode mode) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Mode = mode;
}

ObjectStore::Mode ObjectStore::GetMode() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Mode;
}

void ObjectStore::Seed(uint16_t index, uint8_t sub, uint64_t value, size_t len) {
    uint8_t bytes[8] = {};
    // Length 0 becomes 1 and lengths above 8 become 8, which keeps the loop inside the buffer and
    // the shift below 64 bits. Value 0x1234 with length 2 is stored as 34 12.
    len = std::min<size_t>(std::max<size_t>(len, 1), 8);
    for (size_t i = 0; i < len; ++i) bytes[i] = uint8_t(value >> (8 * i));
    SeedBytes(index, sub, bytes, len);
}

void ObjectStore::SeedBytes(uint16_t index, uint8_t sub, const void* data, size_t len) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    Object& o = m_Objects[Key(index, sub)];
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // Just the bytes are replaced, so a read-only flag set earlier survives a new seed.
    o.bytes.assign(p, p + len);
}

void ObjectStore::SeedText(uint16_t index, uint8_t sub, const std::string& text) {
    SeedBytes(index, sub, text.data(), text.size());
}

void ObjectStore::SetReadOnly(uint16_t index, uint8_t sub, bool readOnly) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    // An object not yet seeded is created empty here; from then on it exists for strict mode too,
    // and a read answers no bytes instead of zeros.
    m_Objects[Key(index, sub)].readOnly = readOnly;
}

void ObjectStore::Refuse(uint16_t index, uint8_t sub, uint32_t abortCode, int count) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Code 0 must lift the refusal as well, because TakeRefusal uses 0 for "none due".
    if (count == 0 || abortCode == 0)
        m_Refusals.erase(Key(index, sub));
    else
        m_Refusals[Key(index, sub)] = Refusal{abortCode, count};
}

uint32_t ObjectStore::TakeRefusal(uint32_t key) {
    auto it = m_Refusals.find(key);
    if (it == m_Refusals.end()) return 0;
    const uint32_t code = it->second.code;
    // A count of 2 refuses twice and is then erased; -1 is never counted down. The code is copied
    // beforehand because erasing invalidates the iterator.
    if (it->second.count > 0 && --it->second.count == 0) m_Refusals.erase(it);
    return code;
}

uint32_t ObjectStore::Read(uint16_t index, uint8_t sub, size_t maxLen, std::vector<uint8_t>& data) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    data.clear();
    const uint32_t key = Key(index, sub);
    if (const uint32_t refused = TakeRefusal(key)) return refused;
    auto it = m_Objects.find(key);
    if (it == m_Objects.end()) {
        if (m_Mode == Mode::Strict) return SDO_ABORT_NO_OBJECT;
        data.assign(maxLen, 0);
        return SDO_OK;
    }
    const std::vector<uint8_t>& b = it->second.bytes;
    // A shorter object answers its own length without padding; a 4-byte object read with maxLen 2
    // gives its two low bytes.
    data.assign(b.begin(), b.begin() + std::min(b.size(), maxLen));
    return SDO_OK;
}

uint32_t ObjectStore::Write(uint16_t index, uint8_t sub, const uint8_t* data, size_t len) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    const uint32_t key = Key(index, sub);
    SdoWriteRecord rec;
    rec.index = index;
    rec.sub = sub;
    rec.data.assign(data, data + len);
    uint32_t result = TakeRefusal(key);
    auto it = m_Objects.find(key);
    if (result == 0) {
        if (it == m_Objects.end() && m_Mode == Mode::Strict)
            result = SDO_ABORT_NO_OBJECT;
        else if (it != m_Objects.end() && it->second.readOnly)
            result = SDO_ABORT_READ_ONLY;
        else
            m_Objects[key].bytes = rec.data;
    }
    rec.result = result;
    // The record is moved away here, so the answer comes from the local result.
    m_Writes.push_back(std::move(rec));
    return result;
}

bool ObjectStore::Has(uint16_t index, uint8_t sub) const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Objects.count(Key(index, sub)) != 0;
}

std::vector<uint8_t> ObjectStore::Bytes(uint16_t index, uint8_t sub) const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    auto it = m_Objects.find(Key(index, sub));
    return it == m_Objects.end() ? std::vector<uint8_t>{} : it->second.bytes;
}

uint64_t ObjectStore::Value(uint16_t index, uint8_t sub, uint64_t fallback) const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    auto it = m_Objects.find(Key(index, sub));
    if (it == m_Objects.end()) return fallback;
    uint64_t v = 0;
    const std::vector<uint8_t>& b = it->second.bytes;
    // Bytes past the eighth are ignored, since their shift would exceed 64 bits. An existing but
    // empty object gives 0, not the fallback.
    for (size_t i = 0; i < b.size() && i < 8; ++i) v |= uint64_t(b[i]) << (8 * i);
    return v;
}

std::string ObjectStore::Text(uint16_t index, uint8_t sub) const {
    const std::vector<uint8_t> b = Bytes(index, sub);
    return std::string(b.begin(), b.end());
}

std::vector<SdoWriteRecord> ObjectStore::Writes() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Writes;
}

int ObjectStore::WriteCount(uint16_t index, uint8_t sub) const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return int(std::count_if(m_Writes.begin(), m_Writes.end(), [&](const SdoWriteRecord& w) {
        return w.index == index && w.sub == sub;
    }));
}

void ObjectStore::ClearWrites() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Writes.clear();
}

} // namespace sim
