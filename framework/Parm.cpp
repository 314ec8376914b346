// One parameter: its constructors, the bound variable, the text forms and the edit protocol.
#include "framework/Parm.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <type_traits>

// Keeps a parameter in step with the program variable it is bound to, the text an operator types
// or a file holds, and the registry that hears of changes. Apart from the null form, the
// constructors fill the fields and end in Init, which registers the parameter and writes its
// default to the variable. SetFromText parses into m_Value or m_Text, and WriteVariable converts
// that to the variable's type; GetText and FormatFileText go the other way, reading a numeric
// variable first. BeginEdit sets m_Editing, which holds back variable access and change marks
// until Commit or CancelEdit clears it. Changes are made under a recursive mutex; CurrentValue
// relies on atomics instead.
Parm theNullParm{Parm::NullTag{}};

namespace {

// What IsRefused lets through for numeric parameters before m_Refused takes more away. There is no
// 'e', so an exponent is refused here although strtod in parseNumber would read one.
const char NUMERIC_CHARS[] = "0123456789+-.";

// Refused characters of the numeric forms.
const char* integerRefused(double min, double max) { return min >= 0 && max > min ? ".+-" : "."; }
// Signs are refused only for a real range starting at zero or above. Limits of 0 and 0 mean no
// range, as in parseNumber, so signs stay allowed.
const char* realRefused(double min, double max) { return min >= 0 && max > min ? "+-" : nullptr; }

// dst must hold TEXT_SIZE characters. Null counts as empty, and longer text is cut to 63
// characters so that the terminator always fits.
void copyText(char* dst, const char* src) {
    if (!src) src = "";
    size_t n = strnlen(src, Parm::TEXT_SIZE - 1);
    memcpy(dst, src, n);
    dst[n] = 0;
}

// The bound variable is written by the automation loop while the saver reads it: access it as a
// whole value. A variable that is not aligned for an atomic access is copied bytewise.
template <class T>
T loadVar(const void* p) {
    // atomic_ref needs a non-const object, hence the cast; the variable is only read.
    T* t = static_cast<T*>(const_cast<void*>(p));
    if (reinterpret_cast<uintptr_t>(t) % std::atomic_ref<T>::required_alignment == 0)
        return std::atomic_ref<T>(*t).load(std::memory_order_relaxed);
    T v;
    memcpy(&v, p, sizeof v);
    return v;
}

template <class T>
void storeVar(void* p, T v) {
    T* t = static_cast<T*>(p);
    if (reinterpret_cast<uintptr_t>(t) % std::atomic_ref<T>::required_alignment == 0)
        std::atomic_ref<T>(*t).store(v, std::memory_order_relaxed);
    else
        memcpy(p, &v, sizeof v);
}

// A double truncated toward zero into a 64-bit integer, saturating; not-a-number gives 0.
int64_t truncToInt64(double v) {
    // Infinities and not-a-number are settled first, because converting them to an integer is
    // undefined.
    if (!std::isfinite(v)) return std::isnan(v) ? 0 : (v > 0 ? INT64_MAX : INT64_MIN);
    double t = std::trunc(v);
    // INT64_MAX has no exact double; the nearest is 2^63, already one too large, so the test is
    // >=. The lower limit -2^63 is exact and may pass, hence < there.
    if (t >= 0x1p63) return INT64_MAX;
    if (t < -0x1p63) return INT64_MIN;
    return int64_t(t);
}

// Saturates twice, first to 64 and then to 32 bits: 3e9 gives INT32_MAX.
int truncToInt(double v) {
    int64_t t = truncToInt64(v);
    if (t > INT32_MAX) return INT32_MAX;
    if (t < INT32_MIN) return INT32_MIN;
    return int(t);
}

// The value as the variable's type holds it: truncated toward zero; signed types saturate at
// their limits, unsigned types keep the low bits; a float is rounded to single (saturating).
template <class T>
T convertTo(double v) {
    if constexpr (std::is_floating_point_v<T>) {
        if constexpr (std::is_same_v<T, float>) {
            if (std::isnan(v)) return 0.0f;
            // Limits are compared in double, before narrowing, because converting a double beyond
            // the float range is undefined.
            if (v > FLT_MAX) return FLT_MAX;
            if (v < -FLT_MAX) return -FLT_MAX;
            return float(v);
        } else {
            return v;
        }
    } else {
        int64_t t = truncToInt64(v);
        if constexpr (std::is_signed_v<T>) {
            if (t > std::numeric_limits<T>::max()) return std::numeric_limits<T>::max();
            if (t < std::numeric_limits<T>::min()) return std::numeric_limits<T>::min();
            return T(t);
        } else {
            // Going through uint64_t keeps negative values defined: for uint8_t, -1 becomes 255
            // and 300 becomes 44.
            return T(uint64_t(t));   // modulo 2^N: the low bits
        }
    }
}

// Compares in the variable's type, not in double. A value of 2.7 bound to an integer holding 2 is
// therefore no difference; otherwise the rounding of WriteVariable would itself look like a
// change.
template <class T>
bool differs(const void* var, double value) {
    T now = loadVar<T>(var);
    T want = convertTo<T>(value);
    if constexpr (std::is_floating_point_v<T>) {
        // Not-a-number never equals itself, so without this test a double holding it would count
        // as changed on every check.
        if (std::isnan(now) && std::isnan(want)) return false;
    }
    return now != want;
}

// Calls f with a value of the bound variable's C++ type for a numeric type code.
template <class F>
auto withVariableType(int8_t type, F f) {
    // The argument passed to f serves only as a type tag. Text types would land in the default
    // case and be handled as double, so callers test IsTextType first.
    switch (type) {
    case PARM_INT8: return f(int8_t{});
    case PARM_UINT8: return f(uint8_t{});
    case PARM_INT16: return f(int16_t{});
    case PARM_UINT16: return f(uint16_t{});
    case PARM_INT32: return f(int32_t{});
    case PARM_UINT32: return f(uint32_t{});
    case PARM_FLOAT: return f(float{});
    default: return f(double{});
    }
}

// The three two-digit numbers of a time or date text (cut or filled to six with '0');
// false unless all six are digits.
bool clockNumbers(const char* text, int out[3]) {
    // Filling on the right makes "12" read as 120000, that is 12, 0, 0. A separator within the
    // first six characters makes the result false; parseClock strips them beforehand.
    char six[7] = "000000";
    size_t n = strnlen(text, 6);
    memcpy(six, text, n);
    for (int i = 0; i < 6; ++i)
        if (six[i] < '0' || six[i] > '9') return false;
    for (int i = 0; i < 3; ++i) out[i] = (six[2 * i] - '0') * 10 + (six[2 * i + 1] - '0');
    return true;
}

// Four decimal numbers of one to three digits, separated by '.', nothing before or after;
// the first not 0, each at most 255.
bool isIpAddress(const char* s) {
    for (int part = 0; part < 4; ++part) {
        // A string that ends early fails here on its terminator, so nothing past the end is read.
        if (part > 0 && *s++ != '.') return false;
        int digits = 0, v = 0;
        // Stops after a fourth digit, which is enough to refuse the part below and keeps v at 9999
        // or less, far from overflow.
        while (*s >= '0' && *s <= '9' && digits < 4) {
            v = v * 10 + (*s++ - '0');
            ++digits;
        }
        if (digits == 0 || digits > 3 || v > 255) return false;
        if (part == 0 && v == 0) return false;
    }
    return *s == 0;
}

// Serves parameters without a registry. As a function-local static it is built at first use, so it
// is ready even while other static objects are being constructed.
std::recursive_mutex& detachedMutex() {
    static std::recursive_mutex m;
    return m;
}

} // namespace

// ---- construction ---------------------------------------------------------------------------

Parm::Parm(NullTag) {
    // Skips Init, so nothing is registered; m_Registry stays null and lock() falls back on
    // detachedMutex.
    m_Type = PARM_STRING;
    m_Format = "";
}

// All numeric constructors meet here. Limits and default are kept as double, which holds every
// 32-bit integer exactly.
void Parm::initNumeric(const char* name, double min, double def, double max, void* variable, int id,
                       const char* format, int8_t type, Parms* registry) {
    copyText(m_Name, name);
    m_Min = min;
    m_Default = def;
    m_Max = max;
    m_Value = def;
    m_Format = format ? format : "";
    m_Variable = variable;
    m_Id = id;
    m_Numeric = true;
    m_MaxLength = 20;
    const bool integer = type != PARM_FLOAT && type != PARM_DOUBLE;
    m_Refused = integer ? integerRefused(min, max) : realRefused(min, max);
    // Must be set before Init, which registers through it and takes its mutex.
    m_Registry = registry ? registry : &theParms;
    Init(type);
}

Parm::Parm(const char* name, uint8_t min, uint8_t def, uint8_t max, uint8_t* variable, int id,
           const char* const* options, const char* format, Parms* registry) {
    // The array is kept by pointer and must outlive the parameter, as must the format text.
    m_Options = options;
    initNumeric(name, min, def, max, variable, id, format, PARM_UINT8, registry);
}

Parm::Parm(const char* name, int8_t min, int8_t def, int8_t max, int8_t* variable, int id,
           const char* format, Parms* registry) {
    initNumeric(name, min, def, max, variable, id, format, PARM_INT8, registry);
}

Parm::Parm(const char* name, int16_t min, int16_t def, int16_t max, int16_t* variable, int id,
           const char* format, Parms* registry) {
    initNumeric(name, min, def, max, variable, id, format, PARM_INT16, registry);
}

Parm::Parm(const char* name, uint16_t min, uint16_t def, uint16_t max, uint16_t* variable, int id,
           const char* format, Parms* registry) {
    initNumeric(name, min, def, max, variable, id, format, PARM_UINT16, registry);
}

Parm::Parm(const char* name, int32_t min, int32_t def, int32_t max, int32_t* variable, int id,
           const char* format, Parms* registry) {
    initNumeric(name, min, def, max, variable, id, format, PARM_INT32, registry);
}

Parm::Parm(const char* name, uint32_t min, uint32_t def, uint32_t max, uint32_t* variable, int id,
           const char* format, Parms* registry) {
    initNumeric(name, min, def, max, variable, id, format, PARM_UINT32, registry);
}

Parm::Parm(const char* name, float min, float def, float max, float* variable, int id,
           const char* format, Parms* registry) {
    initNumeric(name, min, def, max, variable, id, format, PARM_FLOAT, registry);
}

Parm::Parm(const char* name, double min, double def, double max, double* variable, int id,
           const char* format, Parms* registry) {
    initNumeric(name, min, def, max, variable, id, format, PARM_DOUBLE, registry);
}

Parm::Parm(const char* name, const char* defaultText, int id, const char* format,
           const char* refused, Parms* registry) {
    copyText(m_Name, name);
    copyText(m_DefaultText, defaultText);
    copyText(m_Text, defaultText);
    copyText(m_BackupText, defaultText);
    m_Id = id;
    m_Format = format ? format : "";
    m_Registry = registry ? registry : &theParms;
    int8_t type = PARM_STRING;
    // The format must match exactly: "%T" makes a time, while "%T " makes a free text.
    if (strcmp(m_Format, "%N") == 0) {
        type = PARM_IP;
        m_Numeric = true;
        m_MaxLength = 15;
        m_Refused = "+-";
    } else if (strcmp(m_Format, "%D") == 0 || strcmp(m_Format, "%T") == 0) {
        type = m_Format[1] == 'D' ? PARM_DATE : PARM_TIME;
        m_Numeric = true;
        m_MaxLength = 6;
        // Together with NUMERIC_CHARS this leaves only the digits, six of them for a time or a
        // date.
        m_Refused = "+-.";
    } else {
        m_Numeric = false;
        m_MaxLength = 63;
        m_Refused = refused;
    }
    Init(type);
}

Parm::~Parm() {
    // The null parameter has no registry and nothing to be removed from.
    if (Parms* r = m_Registry) r->Remove(this);
}

// Relies on the fields set by the constructor. The half that does not belong to the type is
// cleared: numbers for text types, texts for numeric ones.
void Parm::Init(int8_t type) {
    m_Sign = 0;
    m_Offset = 0;
    m_Editing = false;
    m_Type = type;
    m_TextForm[0] = 0;
    if (IsTextType()) {
        m_Backup = m_Min = m_Max = m_Default = m_Value = 0;
    } else {
        m_DefaultText[0] = m_Text[0] = m_BackupText[0] = 0;
    }
    if (m_Registry) m_Registry->add(this);   // throws for a named parameter after the load
    // Comes after the registration, so when add throws, the bound variable has not been touched.
    // Otherwise the variable now holds the default.
    WriteVariable();
}

// ---- helpers ----------------------------------------------------------------------------------

std::unique_lock<std::recursive_mutex> Parm::lock() const {
    // The mutex has to be recursive because locked methods call one another: SetFromText holds it
    // while WriteVariable and MarkModified take it again.
    return std::unique_lock<std::recursive_mutex>(m_Registry ? m_Registry->Mutex() : detachedMutex());
}

// Writers hold the lock, but CurrentValue does not, so every store it may meet has to be atomic.
void Parm::setValue(double v) { std::atomic_ref<double>(m_Value).store(v, std::memory_order_relaxed); }
void Parm::setBackup(double v) { std::atomic_ref<double>(m_Backup).store(v, std::memory_order_relaxed); }
// The release pairs with the acquire in CurrentValue: a reader that sees the flag set also sees
// the backup stored before it.
void Parm::setEditing(bool on) { std::atomic_ref<bool>(m_Editing).store(on, std::memory_order_release); }

// Takes the backup during an edit, so half-typed numbers do not reach program code. The cast is
// needed because atomic_ref wants a non-const object.
double Parm::CurrentValue() const {
    Parm* self = const_cast<Parm*>(this);
    if (std::atomic_ref<bool>(self->m_Editing).load(std::memory_order_acquire))
        return std::atomic_ref<double>(self->m_Backup).load(std::memory_order_relaxed);
    return std::atomic_ref<double>(self->m_Value).load(std::memory_order_relaxed);
}

// ---- the bound variable -----------------------------------------------------------------------

void Parm::ReadVariable() {
    auto l = lock();
    // Reading during an edit would replace what the operator is typing.
    if (m_Editing || !m_Variable) return;
    if (IsTextType()) copyText(m_Text, static_cast<const char*>(m_Variable));
    else withVariableType(m_Type, [&](auto t) { setValue(loadVar<decltype(t)>(m_Variable)); });
}

void Parm::WriteVariable() {
    auto l = lock();
    // Keeps unfinished input out of the variable; Commit writes it once the flag is cleared.
    if (m_Editing || !m_Variable) return;
    if (IsTextType()) copyText(static_cast<char*>(m_Variable), m_Text);
    else withVariableType(m_Type, [&](auto t) { storeVar(m_Variable, convertTo<decltype(t)>(m_Value)); });
}

bool Parm::VariableChanged() const {
    auto l = lock();
    if (m_Editing || !m_Variable) return false;
    // Compares at most the 63 characters that copyText can store, so an equal cut text is not
    // reported as changed.
    if (IsTextType()) return strncmp(static_cast<const char*>(m_Variable), m_Text, TEXT_SIZE - 1) != 0;
    return withVariableType(m_Type, [&](auto t) { return differs<decltype(t)>(m_Variable, m_Value); });
}

void Parm::MarkModified() {
    auto l = lock();
    // Unnamed parameters belong to no group file, and an edit is marked once, by Commit.
    if (!IsNamed() || m_Editing || !m_Registry) return;
    m_Registry->raiseModified(m_Group);
}

// ---- values and edits -------------------------------------------------------------------------

bool Parm::SetValue(int value) {
    // The value is taken without comparing it with m_Min and m_Max; WriteVariable fits it to the
    // variable's type.
    auto l = lock();
    setValue(value);
    m_Sign = 0;
    WriteVariable();
    MarkModified();
    return true;
}

void Parm::RestoreDefault() {
    auto l = lock();
    if (IsTextType()) copyText(m_Text, m_DefaultText);
    else setValue(m_Default);
    m_Sign = 0;
    WriteVariable();
    MarkModified();
}

// Pair each call with one Commit or CancelEdit: a second call in between would replace the backup
// with the half-typed value. The result is the keyboard's starting text, the present content for a
// free text and empty for the others.
const char* Parm::BeginEdit() {
    auto l = lock();
    setBackup(m_Value);
    copyText(m_BackupText, m_Text);
    // Set last, once the backup is complete, since CurrentValue switches to it at this moment.
    setEditing(true);
    return m_Type == PARM_STRING ? m_Text : "";
}

void Parm::Commit() {
    auto l = lock();
    // Has to come first: WriteVariable and MarkModified do nothing while m_Editing is set.
    setEditing(false);
    m_Sign = 0;
    WriteVariable();
    MarkModified();
}

void Parm::CancelEdit() {
    auto l = lock();
    // The old value is put back before the flag is cleared, so a lock-free reader gets it both
    // before and after the switch. The variable was not written during the edit and needs no
    // restoring.
    setValue(m_Backup);
    copyText(m_Text, m_BackupText);
    m_Sign = 0;
    setEditing(false);
}

bool Parm::IsRefused(char c) const {
    // strchr also finds the terminator, so a zero character would otherwise pass as numeric.
    if (c == 0) return true;
    if (m_Numeric && !strchr(NUMERIC_CHARS, c)) return true;
    return m_Refused && strchr(m_Refused, c);
}

bool Parm::IsZero() const {
    auto l = lock();
    return IsTextType() ? m_Text[0] == 0 : m_Value == 0;
}

bool Parm::IsTrue(bool flag) const {
    auto l = lock();
    return flag && m_Value != 0;
}

int Parm::Scale(int factor) const {
    auto l = lock();
    // Truncates after multiplying: factor 3 and value 2.5 give 7.
    return truncToInt(double(factor) * m_Value);
}

bool Parm::DiffersFrom(int value) const {
    auto l = lock();
    // Compares whole parts only, so 2.9 does not differ from 2.
    return value != truncToInt(m_Value);
}

// ---- parsing ----------------------------------------------------------------------------------

bool Parm::SetFromText(const char* text, bool quiet) {
    if (!text) text = "";
    auto l = lock();
    // Kept because the parsers below overwrite m_Value before they know whether the text is
    // acceptable.
    const double before = m_Value;
    if (m_Options) {
        m_Text[0] = 0;
        // Provisional: a text that matches no option goes on to parseNumber, so an index such as
        // "2" works too. If that finds no number, the former value returns.
        setValue(-1);
        for (int i = 0; m_Options[i]; ++i) {
            if (strcmp(text, m_Options[i]) == 0) {
                copyText(m_Text, m_Options[i]);
                setValue(i);
                m_Sign = 0;
                WriteVariable();
                return true;
            }
        }
    }
    switch (m_Type) {
    case PARM_STRING: {
        // Line ends never pass: the text could not be stored in its file.
        int n = 0;
        // n counts the characters kept, so skipped ones take no room in the 63.
        for (const char* s = text; *s && n < TEXT_SIZE - 1; ++s) {
            if (*s == '\n' || *s == '\r') continue;
            if (m_Refused && IsRefused(*s)) continue;
            m_Text[n++] = *s;
        }
        m_Text[n] = 0;
        WriteVariable();
        break;
    }
    case PARM_IP:
    case PARM_TIME:
    case PARM_DATE: {
        // While the keyboard edits, the text shows what was typed so far; outside an edit a
        // refused text leaves the last accepted one, so that no save writes what a load refuses.
        char lastText[TEXT_SIZE];
        copyText(lastText, m_Text);
        bool accepted;
        if (m_Type == PARM_IP) {
            copyText(m_Text, text);
            accepted = isIpAddress(m_Text);
            if (accepted) WriteVariable();
        } else {
            accepted = parseClock(text);
            if (accepted) return true;   // no variable, no mark
        }
        if (!accepted) {
            if (!m_Editing) {
                copyText(m_Text, lastText);
                setValue(before);
            }
            return false;
        }
        break;
    }
    default:
        // Both refusals return before WriteVariable, so the bound variable keeps its content.
        switch (parseNumber(text)) {
        case NumberRead::NotANumber: setValue(before); return false;   // the value stays as it was
        case NumberRead::OutOfRange: return false;
        case NumberRead::Accepted: break;
        }
        WriteVariable();
        break;
    }
    // Quiet suppresses only the change mark; the value and the variable have been set by now.
    if (!quiet && IsNamed() && !m_Editing) MarkModified();
    return true;
}

// Reads a number (or "off", "on") into the value. Out of range: the value holds what was read.
// No number at all: the sign mark tells a lone '-' or '+', and the value is left to the caller.
Parm::NumberRead Parm::parseNumber(const char* text) {
    double v;
    if (strcmp(text, "off") == 0) {
        v = 0;
    } else if (strcmp(text, "on") == 0) {
        v = 1;
    } else {
        char* end = nullptr;
        // Only the start of the text has to be a number: "5 mm" reads as 5.
        v = strtod(text, &end);
        if (end == text) {
            // Lets the display show a sign typed before any digit, where the value alone could not
            // tell it.
            m_Sign = text[0] == '-' ? -1 : text[0] == '+' ? 1 : 0;
            return NumberRead::NotANumber;
        }
        if (!std::isfinite(v)) {   // "nan", "inf" and overflows are no values
            m_Sign = 0;
            return NumberRead::NotANumber;
        }
    }
    m_Sign = 0;
    // Typed and saved numbers include the offset, which formatText adds back. With an offset of
    // 10, "25" stores 15 and shows 25. The limits below apply to the stored 15.
    v -= m_Offset;
    setValue(v);
    if (m_Min != m_Max) {
        // A float's limits are floats: compared in double, 1.9 lies above the float nearest
        // to 1.9, and a value saved as "1.900000" would be refused at the next load.
        bool outside = m_Type == PARM_FLOAT ? convertTo<float>(v) < convertTo<float>(m_Min) ||
                                                  convertTo<float>(v) > convertTo<float>(m_Max)
                                            : v < m_Min || v > m_Max;
        if (outside) return NumberRead::OutOfRange;
    }
    return NumberRead::Accepted;
}

bool Parm::parseClock(const char* text) {
    // Take the digits; the file form's separators (':' of a time, '/' of a date) are skipped.
    const char sep = m_Type == PARM_TIME ? ':' : '/';
    // Missing digits become zeros on the right, so "12:3" gives "123000", half past twelve.
    char six[7] = "000000";
    int n = 0;
    for (const char* s = text; *s && n < 6; ++s)
        if (*s != sep) six[n++] = *s;
    copyText(m_Text, six);
    // A refused text thus leaves 0, which SetFromText replaces by the former value outside an
    // edit.
    setValue(0);
    int v[3];
    if (!clockNumbers(six, v)) return false;
    if (m_Type == PARM_TIME) {
        if (v[0] > 23 || v[1] > 59 || v[2] > 59) return false;
        // For example "01:02:03" gives 3600 + 120 + 3 = 3723.
        setValue(v[0] * 3600 + v[1] * 60 + v[2]);
        return true;
    }
    const int day = v[0], month = v[1], year = v[2];
    // Accepted with the value 0; the month and day tests below would refuse it.
    if (day == 0 && month == 0 && year == 0) return true;   // no date
    static const int monthDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 8 || month < 1 || month > 12 || day < 1 || day > monthDays[month - 1]) return false;
    std::tm tm{};
    tm.tm_mday = day;
    tm.tm_mon = month - 1;
    // tm_year counts from 1900, so the two digits stand for 2000 onward: 24 gives 124, the year
    // 2024.
    tm.tm_year = 100 + year;
    // A negative value leaves it to mktime to find out whether summer time applies on that day.
    tm.tm_isdst = -1;
    setValue(double(mktime(&tm)));
    return true;
}

// ---- text forms -------------------------------------------------------------------------------

void Parm::formatText(bool display, char* out) {
    out[0] = 0;
    switch (m_Type) {
    case PARM_STRING:
        if (!display) copyText(out, m_Text);
        else if (m_Format[0]) snprintf(out, TEXT_SIZE, m_Format, m_Text);
        return;
    case PARM_IP:
        copyText(out, m_Text);
        return;
    case PARM_TIME:
    case PARM_DATE: {
        int v[3] = {0, 0, 0};
        // Text that is not six digits shows as zeros.
        if (!clockNumbers(m_Text, v)) v[0] = v[1] = v[2] = 0;
        snprintf(out, TEXT_SIZE, m_Type == PARM_TIME ? "%02d:%02d:%02d" : "%02d/%02d/%02d", v[0], v[1], v[2]);
        return;
    }
    default:
        break;
    }
    // Picks up what program code wrote directly to the variable; during an edit it does nothing
    // and the typed value is shown.
    ReadVariable();
    const double shown = m_Value + m_Offset;
    if (display) {
        if (m_Sign == -1) copyText(out, "-0");
        else if (m_Sign == 1) copyText(out, "+0");
        else if (m_Format[0]) snprintf(out, TEXT_SIZE, m_Format, shown);
        return;
    }
    if (m_Type == PARM_FLOAT || m_Type == PARM_DOUBLE) {
        // snprintf returns the length it needed, so this detects a cut number. 1e60 would take 68
        // characters with "%f"; the second form is short and keeps the full precision of a double.
        if (snprintf(out, TEXT_SIZE, "%f", shown) >= TEXT_SIZE) snprintf(out, TEXT_SIZE, "%.17g", shown);
    } else {
        snprintf(out, TEXT_SIZE, "%lld", static_cast<long long>(truncToInt64(shown)));
    }
}

// The result often lies in m_TextForm, so the next call on the same parameter overwrites it.
const char* Parm::GetText(bool display) {
    auto l = lock();
    if (display && m_Options && !IsTextType()) {
        ReadVariable();
        // After a lone sign was typed, formatText below shows it in place of an option.
        if (m_Sign == 0) {
            int count = 0;
            while (m_Options[count]) ++count;
            const int64_t i = truncToInt64(m_Value);
            if (i >= 0 && i < count) return m_Options[i];
            m_TextForm[0] = 0;   // outside its options: nothing to show
            return m_TextForm;
        }
    }
    formatText(display, m_TextForm);
    return m_TextForm;
}

void Parm::FormatFileText(char* out) {
    auto l = lock();
    formatText(false, out);
}
