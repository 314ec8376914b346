#pragma once
// The ATV340 variable-speed drive on a CAN line, run through the CiA 402 drive profile. The
// machine runs its fans and the exhauster as jogs of one speed: Jog starts and stops the motor,
// and the speed follows AxisRecord::JogSpeed of axis 0 in every cycle. Only axis 0 is used.
#include <atomic>
#include <cstdint>
#include <mutex>

#include "automation/KXFdrv.h"
#include "automation/Phase.h"
#include "automation/Timer.h"

class ATV340 : public KXFdrv {
public:
    // Command words written.
    static constexpr uint16_t CMD_SHUTDOWN = 0x0006;
    static constexpr uint16_t CMD_SWITCH_ON = 0x0007;
    static constexpr uint16_t CMD_ENABLE = 0x000F;
    static constexpr uint16_t CW_ENABLE = 1u << 3;      // cleared to release a jog
    static constexpr uint16_t CW_TERMINAL = 1u << 11;   // set under terminal control
    // Status-word bits.
    static constexpr uint16_t SW_READY = 1u << 0;
    static constexpr uint16_t SW_ON = 1u << 1;
    static constexpr uint16_t SW_FAULT = 1u << 3;
    static constexpr uint16_t SW_DISABLED = 1u << 6;
    static constexpr uint16_t SW_WARNING = 1u << 7;

    // States of the jog phase.
    enum : int32_t { JOG_IDLE, JOG_POWER, JOG_WAIT_EXEC, JOG_WAIT_RELEASE, JOG_WAIT_END, JOG_END };

    // A warning whose code read gave nothing is asked again after this long at the soonest
    // (or when the warning bit rises again).
    static constexpr int WARNING_RETRY_MS = 1000;

    // Rows of the process-data monitor layout, the end row included.
    static constexpr int MONITOR_ROWS = 52;

    ATV340(const char* name, int number, const char* address);
    ~ATV340() override;

    // "ConfigFile" (text): the drive's "ccr" file; "Terminal Control" (int): the drive is run
    // from its terminals. Always 1.
    int Set(const char* key, ...) override;
    // "ErrorMessage" and "WarningMessage" (text buffer, int size). Always 0.
    int Get(const char* key, ...) override;
    // Resets the drive's fault over SDO on the calling thread (400 ms in all).
    bool ResetFault() override;
    void MapDigitalIn(int module, int input, bool* variable) override;
    void MapDigitalOut(int module, int output, bool* variable) override;
    void MapAnalogIn(int module, int channel, int16_t* variable) override;
    void MapAnalogOut(int module, int channel, int16_t* variable) override;
    void ReadInputs() override;
    void Cycle() override;
    // 0 ready, 7 when the parameter download failed.
    int Configure() override;

    // ---- the process-data images (loop thread, or the boot thread before the loop runs) ----
    uint16_t StatusWord() const { return Word(m_Rx1, 0); }
    int16_t ActualSpeedWord() const { return int16_t(Word(m_Rx1, 2)); }
    uint16_t CommandWord() const { return Word(m_Tx1, 0); }
    int16_t SpeedReference() const { return int16_t(Word(m_Tx1, 2)); }
    // The drive state of receive message 2, as the loop last decoded it (any thread).
    uint16_t DriveState() const { return m_DriveState.load(std::memory_order_relaxed); }

    // ---- fields, in order ----
    alignas(8) uint8_t m_Rx1[8] = {};    // status word, actual speed
    alignas(8) uint8_t m_Tx1[8] = {};    // command word, speed reference
    alignas(8) uint8_t m_Rx2[8] = {};    // drive state, logic inputs, analog inputs 1 and 2
    alignas(8) uint8_t m_Tx2[8] = {};    // logic outputs, analog output 1
    Timer m_StepTimer;
    Phase m_JogPhase;
    char m_ConfigFile[260] = {};         // empty: no download
    char m_DictionaryStem[17] = {};      // the configuration name the drive keeps
    char m_ErrorText[100] = {};          // guarded by m_TextMutex
    std::atomic<int32_t> m_WarningCode{0};
    char m_WarningText[100] = {};        // guarded by m_TextMutex
    uint16_t m_LastStatus = 0;
    std::atomic<uint8_t> m_TerminalControl{0};

private:
    static uint16_t Word(const uint8_t* image, int at) {
        return uint16_t(image[at] | image[at + 1] << 8);
    }
    static void SetWord(uint8_t* image, int at, uint16_t v) {
        image[at] = uint8_t(v);
        image[at + 1] = uint8_t(v >> 8);
    }
    void SetCommandWord(uint16_t v) { SetWord(m_Tx1, 0, v); }
    void SetSpeedReference(int32_t v) { SetWord(m_Tx1, 2, uint16_t(uint32_t(v))); }
    // The jog speed with its direction (negative when JogDir is 0), low 16 bits.
    int32_t SignedJogSpeed() const;
    bool Debug(int level) const { return m_DebugLevel.load(std::memory_order_relaxed) >= level; }

    void HandleEmergency(uint16_t emcyCode);
    void UpdateWarning(uint16_t status);
    void RunJog(uint16_t status);
    void EndJog();
    void TraceStatus(uint16_t status);
    // Writes the stem into the drive's name words; reads the name the drive keeps.
    bool WriteStoredName(const char* name);
    void ReadStoredName(char (&name)[17]);
    // Speed reference 0 and command word 6: the end of a fault reset and of a configuration.
    void ApplyResetImage();

    std::mutex m_TextMutex;
    // Set by ResetFault on its thread; the loop applies the reset to the transmit image, which
    // only the loop touches while it runs.
    std::atomic<uint8_t> m_ResetPending{0};
    std::atomic<uint16_t> m_DriveState{0};
    // Warning read state (loop thread).
    bool m_WarningWasOn = false;
    bool m_WarningRetryArmed = false;
    int64_t m_WarningRetryAt = 0;        // ticks
    uint64_t m_JogToken = 0;             // the jog command taken over (TakeCommand)
};

ATV340* CreateATV340(const char* name, int number, const char* address);
