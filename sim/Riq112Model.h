#pragma once
// The simulated I/O head: a CANopen node with up to eight plug-in modules behind the gateway.
// It answers its software version (0x100A, four ASCII digits) and the type of each module
// position (0x2000, sub = position; optionally "busy" 0xFE once first), stores and records the
// settings the PC writes, sends the input image of every input module as its transmit PDO of
// that position (at "operational" and on every change) and takes the output images from the
// PC's PDOs. A firmware upload addressed to it gives it a new version.
//
// Every call below runs under the gateway's model lock (SimGateway::Lock) once the model has
// been added to a gateway.
#include <cstdint>
#include <string>
#include <vector>

#include "sim/SimNode.h"

namespace sim {

class Riq112Model : public SimNode {
public:
    static constexpr int POSITIONS = 8;
    // Where the dryer's head sits: line 0, node 1.
    static constexpr int DEFAULT_LINE = 0;
    static constexpr int DEFAULT_NODE = 1;
    // The analog range of the head's sensors (raw readings).
    static constexpr uint16_t ANALOG_MIN = 350;
    static constexpr uint16_t ANALOG_MAX = 65520;

    struct Options {
        // Four ASCII digits; "9999" is above any firmware file, so no upload starts.
        std::string version = "9999";
        // Module type codes by position (1 digital in, 2 digital out, 3 mixed, 4 analog).
        uint8_t types[POSITIONS] = {2, 1, 1, 0, 4, 0, 0, 0};
        // The first type read of each position answers 0xFE ("still identifying").
        bool busyOnce = false;
        // The version after an accepted upload; empty: taken from the file's S0 record when
        // that holds four digits, else kept.
        std::string versionAfterUpload;
    };

    Riq112Model() : Riq112Model(Options{}) {}
    explicit Riq112Model(const Options& options);

    // ---- the node ---------------------------------------------------------------------------
    uint32_t SdoRead(uint16_t index, uint8_t sub, size_t maxLen, std::vector<uint8_t>& data) override;
    void ReceivePdo(int n, uint64_t value) override;
    void Step(const StepContext& step, NodeOutput& out) override;
    void Operational(NodeOutput& out) override;
    void FirmwareUploaded(const std::vector<std::string>& lines) override;

    // ---- inputs (tests and the console) ----------------------------------------------------
    // Digital input bit (1..16) of an input or mixed module; false when the position has none.
    bool SetDigitalInput(int position, int bit, bool on);
    bool DigitalInput(int position, int bit) const;
    // Analog input channel (1..4 on an analog module, 1..2 on a mixed one), clamped to the
    // sensors' range; false when the position has no such channel.
    bool SetAnalogInput(int position, int channel, int raw);
    int AnalogInput(int position, int channel) const;
    // The inputs as at power-up: the normally-closed contacts closed, analog at the bottom of
    // the range.
    void SetIdleInputs();

    // ---- outputs (what the PC sent) --------------------------------------------------------
    bool DigitalOutput(int position, int bit) const;
    int AnalogOutput(int position, int channel) const;
    uint64_t OutputImage(int position) const;
    uint64_t InputImage(int position) const;
    // Output PDOs received for a position so far.
    int OutputPdos(int position) const;

    // ---- the head itself -------------------------------------------------------------------
    void SetVersion(const std::string& fourDigits);
    std::string Version() const { return m_Version; }
    void SetVersionAfterUpload(const std::string& fourDigits) { m_Options.versionAfterUpload = fourDigits; }
    int Uploads() const { return m_Uploads; }
    uint8_t Type(int position) const;
    // The settings written to a position's settings object by sub-index (the object is
    // 0x2011, 0x2021, 0x2031 or 0x2041 by type, plus position - 1); -1 when never written.
    int64_t Setting(int position, uint8_t sub) const;

    // A console line: "di P B 0|1", "ai P C RAW", "do P B", "ao P C", "version DDDD",
    // "idle", "show". Answers the reply text; false for an unknown or malformed line.
    bool Command(const std::string& line, std::string* reply);

private:
    // The byte offset and mask of a digital bit, or false.
    bool BitOf(int position, int bit, bool input, int* byte, uint8_t* mask) const;
    // The byte offset of an analog channel's word, or -1.
    int WordOf(int position, int channel) const;
    bool HasInputs(int position) const;

    Options m_Options;
    std::string m_Version;
    uint8_t m_BusyGiven[POSITIONS] = {};
    uint8_t m_In[POSITIONS][8] = {};
    uint8_t m_Out[POSITIONS][8] = {};
    int m_OutPdos[POSITIONS] = {};
    bool m_Operational = false;
    int m_Uploads = 0;
};

} // namespace sim
