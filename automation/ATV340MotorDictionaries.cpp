// The ATV340's motor dictionaries: which objects describe the motor depends on the motor control
// type CTT (0x2042:08) the drive is set to. Each set is written once; the dictionaries of the
// types are joined from them.
#include <array>
#include <cstddef>

#include "automation/ATV340Tables.h"

namespace {

template <size_t N> using Rows = std::array<DictionaryRow, N>;

// The rows of the parts, in order, with the end row.
template <size_t... N> constexpr Rows<(N + ... + 0) + 1> Join(const Rows<N>&... parts) {
    Rows<(N + ... + 0) + 1> out{};
    size_t k = 0;
    ((([&] {
         for (const DictionaryRow& r : parts) out[k++] = r;
     })()),
     ...);
    out[k] = DictionaryRow{0, 0, nullptr};
    return out;
}

// The first n rows of a set, and its last n rows.
template <size_t n, size_t N> constexpr Rows<n> First(const Rows<N>& set) {
    static_assert(n <= N);
    Rows<n> out{};
    for (size_t i = 0; i < n; ++i) out[i] = set[i];
    return out;
}
template <size_t n, size_t N> constexpr Rows<n> Last(const Rows<N>& set) {
    static_assert(n <= N);
    Rows<n> out{};
    for (size_t i = 0; i < n; ++i) out[i] = set[N - n + i];
    return out;
}

constexpr Rows<15> kAsynchronous = {{
    {0x2000, 0x10, "BFR"}, {0x2042, 0x0E, "NPR"}, {0x2042, 0x02, "UNS"}, {0x2042, 0x04, "NCR"},
    {0x2042, 0x03, "FRS"}, {0x2042, 0x05, "NSP"}, {0x2042, 0x0F, "MPC"}, {0x2042, 0x35, "IDA"},
    {0x2042, 0x3F, "LFA"}, {0x2042, 0x44, "TRA"}, {0x2001, 0x0A, "OFI"}, {0x2042, 0x1A, "SLP"},
    {0x207E, 0x01, "HFI"}, {0x206D, 0x1E, "RTC"}, {0x206D, 0x20, "RCSP"},
}};

// The U and F points of type 4; the numbers follow their sub-indexes.
constexpr Rows<10> kUFPoints = {{
    {0x205E, 0x04, "U1 (12403)"}, {0x205E, 0x06, "U2 (12405)"}, {0x205E, 0x08, "U3 (12407)"},
    {0x205E, 0x0A, "U4 (12409)"}, {0x205E, 0x0C, "U5 (12411)"}, {0x205E, 0x05, "F1 (12404)"},
    {0x205E, 0x07, "F2 (12406)"}, {0x205E, 0x09, "F3 (12408)"}, {0x205E, 0x0B, "F4 (12410)"},
    {0x205E, 0x0D, "F5 (12412)"},
}};

constexpr Rows<10> kSpeedLoop = {{
    {0x2042, 0x1E, "SPGU"}, {0x203D, 0x07, "SSL"}, {0x203D, 0x04, "SPG"}, {0x203D, 0x05, "SIT"},
    {0x2042, 0x16, "STA"}, {0x2042, 0x15, "FLG"}, {0x203D, 0x0B, "FFP"}, {0x203D, 0x0C, "FFV"},
    {0x203D, 0x0D, "JACO"}, {0x203D, 0x09, "JAPL"},
}};

constexpr Rows<13> kSynchronous = {{
    {0x2042, 0x47, "NCRS"}, {0x2042, 0x48, "NSPS"}, {0x2042, 0x55, "TQS"}, {0x2042, 0x49, "PPNS"},
    {0x206D, 0x1A, "AST"}, {0x2042, 0x53, "RSAS"}, {0x2042, 0x4B, "LDS"}, {0x2042, 0x4C, "LQS"},
    {0x2042, 0x50, "FRSS (9679)"}, {0x207E, 0x08, "MCR"}, {0x206D, 0x1F, "RCIR"},
    {0x2042, 0x4A, "PHS"}, {0x206D, 0x21, "RCRP"},
}};


constexpr auto kType0Dictionary = Join(kAsynchronous);
constexpr auto kType4Dictionary = Join(kAsynchronous, kUFPoints, kSpeedLoop);
constexpr auto kType5Dictionary = Join(kSynchronous);
constexpr auto kType9Dictionary = Join(First<12>(kSynchronous));
constexpr auto kType10Dictionary = Join(kSynchronous, kSpeedLoop);
constexpr auto kType12Dictionary = Join(First<12>(kSynchronous), Last<2>(kAsynchronous));
constexpr DictionaryRow kEmptyDictionary[] = {{0, 0, nullptr}};

// The dictionary of each motor control type 0 to 12.
constexpr const DictionaryRow* kByControlType[13] = {
    kType0Dictionary.data(), kEmptyDictionary,         kType0Dictionary.data(),
    kEmptyDictionary,        kType4Dictionary.data(),  kType5Dictionary.data(),
    kEmptyDictionary,        kType0Dictionary.data(),  kEmptyDictionary,
    kType9Dictionary.data(), kType10Dictionary.data(), kEmptyDictionary,
    kType12Dictionary.data(),
};

} // namespace

const DictionaryRow* Atv340MotorDictionary(int32_t controlType) {
    if (controlType < 0 || controlType > 12) return nullptr;
    return kByControlType[controlType];
}

const DictionaryRow kAtv340CosPhiDictionary[] = {
    {0x2042, 0x07, "COS: Motor 1 Cosinus Phi"},
    {0, 0, nullptr},
};
