#pragma once
// The error registry: definitions registered at start-up, occurrences composed into records and
// posted to the main panel.
#include <cstdint>

class KXFdrv;

// What the registry needs to know of a device: its number, its name and the names of its axes.
// The device base class of the automation layer implements it; the registry keeps its own copy
// of the names, so a device may go away after it registered its errors.
struct ErrorUnitInfo {
    virtual int ErrorUnitNumber() const = 0;
    virtual const char* ErrorUnitName() const = 0;
    // The name of the axis record `axis` (0 or more); nullptr when the device has none.
    virtual const char* ErrorAxisName(int axis) const = 0;

protected:
    ~ErrorUnitInfo() = default;
};

struct ErrorDefinition {
    int32_t unit = 0;                // device number; 0 none; -1 in a definition: any unit
    const char* unitName = nullptr;
    int32_t axis = -1;               // -1 none; -2 in a definition: any axis
    const char* axisName = nullptr;
    int32_t code = 0;
    int32_t sub1 = 0, sub2 = 0, sub3 = 0;
    const char* text = nullptr;      // template / extra info / composed message
    const char* id = nullptr;        // id text of a record
    int32_t flags = 0;
};

// Fault-box buttons and other definition flags.
enum : int32_t {
    ERR_RETRY = 1, ERR_RESTART = 2, ERR_POWER_OFF = 4, ERR_IGNORE = 8, ERR_MAINTENANCE = 16,
    ERR_CONTINUE = 32, ERR_NO_LOG = 0x40, ERR_PROGRAM_RESTART = 128, ERR_RESET = 256,
    ERR_REINIT = 512, ERR_HEX = 0x10000,
};

// One heap block: the head, then the message and the id text. Freed with FreeErrorRecord by
// whoever owns it (the receiver once posted).
struct ErrorRecord {
    ErrorDefinition head;
    char message[512];
    char idText[512];
};

void FreeErrorRecord(ErrorRecord* record);

// The any-device marker of the registration functions (nullptr means no device).
#define ANY_DEVICE (reinterpret_cast<const ErrorUnitInfo*>(intptr_t(-1)))

// Registration (start-up). `device` is a device, nullptr for none, or ANY_DEVICE.
void RegisterError(const ErrorUnitInfo* device, int axis, int code, int sub1, int sub2, int sub3,
                   const char* text, int flags);
void RegisterGlobalError(int code, const char* text, int flags);
void RegisterGlobalSubError(int code, int sub1, const char* text, int flags);
void RegisterDeviceError(const ErrorUnitInfo* device, int code, const char* text, int flags);
void RegisterDeviceSubError(const ErrorUnitInfo* device, int code, int sub1, const char* text,
                            int flags);
void RegisterAxisError(const ErrorUnitInfo* device, int axis, int code, const char* text, int flags);
void RegisterAxisSubError(const ErrorUnitInfo* device, int axis, int code, int sub1,
                          const char* text, int flags);

// Empties the registry of theKXFapp (tests; the program never removes a definition).
void ClearErrorRegistry();

// The window message that carries a record to the main panel.
constexpr uint32_t WM_KXF_ERROR = 0x8000 + 0x41;
constexpr uint32_t KXF_ERROR_TAG = 0x4B584645;   // "KXFE"

// Where posted records go. The main panel installs its receiver; until then records wait in a
// thread-safe queue (tests read it), and installing a receiver hands the waiting ones over in
// order. The receiver owns the record it is handed and frees it. It is called with no lock held,
// on a posting (or the installing) thread, one record at a time and in the order of posting; a
// record posted from inside the receiver is handed over after it returns. Once
// InstallErrorReceiver returns, the receiver it replaced is not running and is not called again
// (unless InstallErrorReceiver is called from inside that receiver).
using ErrorReceiver = void (*)(uint32_t wParam, ErrorRecord* record, void* context);
void InstallErrorReceiver(ErrorReceiver receiver, void* context);
// Posts a record (as WM_KXF_ERROR with KXF_ERROR_TAG); the caller must not touch it afterwards.
void PostErrorRecord(ErrorRecord* record);
// Takes the oldest queued record (nullptr when none); the caller owns it.
ErrorRecord* TakeQueuedErrorRecord();
