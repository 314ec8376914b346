#pragma once
// The SDO object dictionary of one simulated node: seeded values, the writes it receives, and
// refusals on demand. Thread-safe (tests read it while the gateway serves the PC).
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

// CANopen SDO abort codes the simulator answers with.
enum : uint32_t {
    SDO_OK = 0,
    SDO_ABORT_TIMEOUT = 0x05040000,        // SDO protocol timed out
    SDO_ABORT_UNSUPPORTED = 0x06010000,    // unsupported access to an object
    SDO_ABORT_WRITE_ONLY = 0x06010001,     // attempt to read a write-only object
    SDO_ABORT_READ_ONLY = 0x06010002,      // attempt to write a read-only object
    SDO_ABORT_NO_OBJECT = 0x06020000,      // object does not exist
    SDO_ABORT_LENGTH = 0x06070010,         // data type does not match, length does not match
    SDO_ABORT_NO_SUBINDEX = 0x06090011,    // sub-index does not exist
    SDO_ABORT_VALUE_RANGE = 0x06090030,    // value range exceeded
    SDO_ABORT_GENERAL = 0x08000000,        // general error
};

// One SDO write as the store received it.
struct SdoWriteRecord {
    uint16_t index = 0;
    uint8_t sub = 0;
    std::vector<uint8_t> data;
    uint32_t result = 0;                   // 0 stored, else the abort code answered
};

class ObjectStore {
public:
    // Strict: reading or writing an object that was never seeded is refused with
    // SDO_ABORT_NO_OBJECT. Lenient: a read of an unknown object answers zeros of the length
    // asked, and a write of one stores it.
    enum class Mode { Strict, Lenient };

    explicit ObjectStore(Mode mode = Mode::Lenient) : m_Mode(mode) {}
    ObjectStore(const ObjectStore&) = delete;
    ObjectStore& operator=(const ObjectStore&) = delete;

    void SetMode(Mode mode);
    Mode GetMode() const;

    // Seeds an object: an integer of len bytes (1..8, little-endian), raw bytes, or a text
    // (its characters without a terminator). Seeding is not a write (not in the write list).
    void Seed(uint16_t index, uint8_t sub, uint64_t value, size_t len);
    void SeedBytes(uint16_t index, uint8_t sub, const void* data, size_t len);
    void SeedText(uint16_t index, uint8_t sub, const std::string& text);
    // A read-only object refuses writes with SDO_ABORT_READ_ONLY.
    void SetReadOnly(uint16_t index, uint8_t sub, bool readOnly = true);
    // The next `count` transfers of (index, sub) (reads and writes; -1: all) are refused with
    // the abort code; count 0 lifts the refusal.
    void Refuse(uint16_t index, uint8_t sub, uint32_t abortCode, int count = -1);

    // The SDO transfers of the gateway. Read fills data with at most maxLen bytes of the
    // object and answers 0, or an abort code.
    uint32_t Read(uint16_t index, uint8_t sub, size_t maxLen, std::vector<uint8_t>& data);
    uint32_t Write(uint16_t index, uint8_t sub, const uint8_t* data, size_t len);

    bool Has(uint16_t index, uint8_t sub) const;
    // The object's bytes (empty when it does not exist), or the little-endian integer of its
    // first 8 bytes (fallback when it does not exist).
    std::vector<uint8_t> Bytes(uint16_t index, uint8_t sub) const;
    uint64_t Value(uint16_t index, uint8_t sub, uint64_t fallback = 0) const;
    std::string Text(uint16_t index, uint8_t sub) const;

    // Every write received, refused ones included, in order; and how many reached (index, sub).
    std::vector<SdoWriteRecord> Writes() const;
    int WriteCount(uint16_t index, uint8_t sub) const;
    void ClearWrites();

private:
    struct Object {
        std::vector<uint8_t> bytes;
        bool readOnly = false;
    };
    struct Refusal {
        uint32_t code = 0;
        int count = 0;                     // -1: every transfer
    };
    static uint32_t Key(uint16_t index, uint8_t sub) { return uint32_t(index) << 8 | sub; }
    // A refusal due for (index, sub), counted down; 0 when none.
    uint32_t TakeRefusal(uint32_t key);

    mutable std::mutex m_Mutex;
    Mode m_Mode;
    std::map<uint32_t, Object> m_Objects;
    std::map<uint32_t, Refusal> m_Refusals;
    std::vector<SdoWriteRecord> m_Writes;
};

} // namespace sim
