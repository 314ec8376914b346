/*
 * Turns a compile-time table into the dryer's live parameters. Each row reaches its machine
 * variable through a small function instead of an address, so one table serves whichever MACHINE
 * is passed in. The compiler derives a parameter code from the variable's C++ type and compares it
 * with the row's declared type, which keeps the later casts from void pointers valid. At run time
 * DeclareDryerParameters walks the rows in order and MakeParm resolves the variable and picks the
 * Parm constructor, first asking MakeOptionList for a heap list when the row has option texts.
 */
#include "app/ParameterDeclarations.h"

#include <cstdarg>
#include <new>
#include <type_traits>
#include <utility>

#include "app/Ids.h"
#include "framework/Parm.h"
#include "machine/Machine.h"

namespace {

// Takes the PARM_ code from the variable itself and not from what was typed in the row. BOUND
// feeds it the declared type of the machine field: a double such as m_KMotTappeto gives
// PARM_DOUBLE.
template <typename T>
constexpr int8_t ParmTypeOf() {
    // The match is exact, without conversions, so a bool or enum field ends in the last branch.
    // The condition there depends on T, so the assertion fires only when such a type is really
    // used.
    if constexpr (std::is_same_v<T, int8_t>) return PARM_INT8;
    else if constexpr (std::is_same_v<T, uint8_t>) return PARM_UINT8;
    else if constexpr (std::is_same_v<T, int16_t>) return PARM_INT16;
    else if constexpr (std::is_same_v<T, uint16_t>) return PARM_UINT16;
    else if constexpr (std::is_same_v<T, int32_t>) return PARM_INT32;
    else if constexpr (std::is_same_v<T, uint32_t>) return PARM_UINT32;
    else if constexpr (std::is_same_v<T, float>) return PARM_FLOAT;
    else if constexpr (std::is_same_v<T, double>) return PARM_DOUBLE;
    else static_assert(sizeof(T) == 0, "no parameter can be bound to a variable of this type");
}

// Marks a row without a variable. It has to differ from every PARM_ code, because the type check
// below skips the rows that carry it.
constexpr int8_t NO_VARIABLE = -1;

} // namespace

// The bound variable of a row: its parameter type and where it lies in the machine.
#define BOUND(field)                                                                               \
    ParmTypeOf<std::remove_reference_t<decltype(std::declval<MACHINE&>().field)>>(),               \
        [](MACHINE& m) -> void* { return &m.field; }
#define UNBOUND NO_VARIABLE, nullptr

// Rows are filled by position, so a field inserted in the struct needs its value at the same place
// in each row or macro. A row too many does not compile, but a missing one would be zero-filled
// silently: change the count together with the rows. Limits are doubles for every type, so integer
// rows need whole numbers that fit the type: a maximum of 100000 fits PARM_INT32 but not
// PARM_INT16.
constexpr ParameterDeclaration theParameterDeclarations[PARAMETER_DECLARATION_COUNT] = {
    // key, type, min, default, max, format, options, id, bound variable
    {nullptr, PARM_TIME, 0, 0, 0, "%T", {}, ID_TIME, UNBOUND},
    {nullptr, PARM_DATE, 0, 0, 0, "%D", {}, ID_DATE, UNBOUND},
    {"Settings.SetPointStacco", PARM_FLOAT, 0, 20, 100, "%.1lf mm", {}, ID_SETPOINT_STACCO,
     BOUND(m_SetPointStacco)},
    {"Settings.SetPointBallerino", PARM_FLOAT, 0, 20, 100, "%.1lf mm", {}, ID_SETPOINT_BALLERINO,
     BOUND(m_SetPointBallerino)},
    {"Settings.Ciclo", PARM_UINT8, 0, 0, 1, "%.0lf", {"<1 Pass>", "<3 Pass>"}, ID_CICLO_ASCIUGATURA,
     BOUND(m_Ciclo)},
    {"Settings.Temperatura1", PARM_INT16, 0, 50, 180, "%.0lf", {}, ID_TEMPERATURA_1,
     BOUND(m_Temperatura1)},
    {"Settings.Temperatura2", PARM_INT16, 0, 50, 180, "%.0lf", {}, ID_TEMPERATURA_2,
     BOUND(m_Temperatura2)},
    {"Settings.Tipo", PARM_UINT8, 0, 0, 1, "%.0lf", {"Gas", "no Gas"}, 77, BOUND(m_Tipo)},
    {"Settings.Language", PARM_UINT8, 0, 0, 2, "%.0lf", {"English", "Italiano", "Potugues"},
     ID_LANGUAGE, BOUND(m_Language)},
    {"Settings.TipoUscita", PARM_UINT8, 0, 0, 1, "%.0lf", {"<Plaiter>", "<Winder>"}, ID_TIPO_USCITA,
     BOUND(m_TipoUscita)},
    {"Settings.Campo1On", PARM_UINT8, 0, 0, 1, "%.0lf", {}, 0, BOUND(m_Campo[0].On)},
    {"Settings.Campo2On", PARM_UINT8, 0, 0, 1, "%.0lf", {}, 0, BOUND(m_Campo[1].On)},
    {"Settings.DueCampi", PARM_UINT8, 0, 0, 1, "%.0lf", {"<No>", "<Yes>"}, 79, BOUND(m_DueCampi)},
    {"Settings.DelayFansOff", PARM_INT32, 0, 30, 300, "%.0lf", {}, 80, BOUND(m_DelayFansOff)},
    {"Settings.VelVentole", PARM_INT16, 40, 70, 100, "%.0lf", {}, ID_VEL_VENTOLE,
     BOUND(m_VelVentole)},
    {"Settings.VelEsaustori", PARM_INT16, 30, 70, 100, "%.0lf", {}, ID_VEL_ESAUSTORI,
     BOUND(m_VelEsaustori)},
    {"Settings.VelJogTappeto", PARM_INT16, 0, 30, 100, "%.0lf", {}, 93, BOUND(m_VelJogTappeto)},
    {"Settings.VelJogTerzoPassaggio", PARM_INT16, 0, 30, 100, "%.0lf", {}, 94,
     BOUND(m_VelJogTerzoPassaggio)},
    {"Settings.VelJogFaldatore", PARM_INT16, 0, 30, 100, "%.0lf", {}, 95, BOUND(m_VelJogFaldatore)},
    {"Settings.AccPosPendoloFaldatore", PARM_INT32, 0, 800, 100000, "%.0lf", {}, 97,
     BOUND(m_AccPosPendoloFaldatore)},
    {"Settings.VelJogAvvolgitore", PARM_INT16, 0, 30, 100, "%.0lf", {}, 96,
     BOUND(m_VelJogAvvolgitore)},
    {"Settings.Presence.Riq112", PARM_UINT8, 0, 0, 1, "%.0lf", {}, ID_PRES_RIQ112,
     BOUND(m_PresenceRiq112)},
    {"Settings.Presence.Tappeto", PARM_UINT8, 0, 0, 1, "%.0lf", {}, ID_PRES_TAPPETO,
     BOUND(m_PresenceTappeto)},
    {"Settings.Presence.Traino", PARM_UINT8, 0, 0, 1, "%.0lf", {}, ID_PRES_TRAINO,
     BOUND(m_PresenceTraino)},
    {"Settings.Presence.Faldatore", PARM_UINT8, 0, 0, 1, "%.0lf", {}, ID_PRES_FALDATORE,
     BOUND(m_PresenceFaldatore)},
    {"Settings.Presence.Pendolo", PARM_UINT8, 0, 0, 1, "%.0lf", {}, ID_PRES_PENDOLO,
     BOUND(m_PresencePendolo)},
    {"Settings.Presence.Avvolgitore", PARM_UINT8, 0, 0, 1, "%.0lf", {}, ID_PRES_AVVOLGITORE,
     BOUND(m_PresenceAvvolgitore)},
    {"Settings.Presence.Ventole", PARM_UINT8, 0, 0, 1, "%.0lf", {}, ID_PRES_VENTOLE,
     BOUND(m_PresenceVentole)},
    {"Settings.Presence.Esaustore", PARM_UINT8, 0, 0, 1, "%.0lf", {}, ID_PRES_ESAUSTORE,
     BOUND(m_PresenceEsaustore)},
    {"Settings.ErrorBuz", PARM_UINT8, 0, 0, 1, "%.0lf", {"<No>", "<Yes>"}, ID_BUZZER_ENABLED,
     BOUND(m_ErrorBuz)},
    {"Motion.KMotTappeto", PARM_DOUBLE, 0.1, 0.37, 1.9, "%.3lf", {}, ID_K_MOT_TAPPETO,
     BOUND(m_KMotTappeto)},
    // The default lies below the minimum: taken unchecked here, refused when read or typed.
    {"Motion.KMotTerzoPassaggio", PARM_DOUBLE, 1.01, 1, 1.2, "%.3lf", {}, ID_K_MOT_TERZO_PASSAGGIO,
     BOUND(m_KMotTerzoPassaggio)},
    {"Motion.KMotFaldatore", PARM_DOUBLE, 0, 0, 20, "%.3lf", {}, 83, BOUND(m_KMotFaldatore)},
    {"Motion.KMotAvvolgitore", PARM_DOUBLE, 0, 0, 20, "%.3lf", {}, 84, BOUND(m_KMotAvvolgitore)},
    {"Motion.Enable.GestionePIDStacco", PARM_UINT8, 0, 1, 1, "%.0lf", {}, ID_ENABLE_PID_STACCO,
     BOUND(m_GestionePIDStacco)},
    {"Motion.Enable.GestionePIDBallerino", PARM_UINT8, 0, 1, 1, "%.0lf", {},
     ID_ENABLE_PID_BALLERINO, BOUND(m_GestionePIDBallerino)},
    {"Motion.stacco.MaxRangeSensore", PARM_INT16, 1, 150, 1000, "%.0lf", {}, 109,
     BOUND(m_MaxRangeSensore)},
    {"Motion.stacco.MaxRangeBallerino", PARM_INT16, 1, 150, 1000, "%.0lf", {}, 110,
     BOUND(m_MaxRangeBallerino)},
    {"Motion.Pendulum.Resolution", PARM_DOUBLE, 10, 1000, 100000, "%.3lf", {}, 98,
     BOUND(m_PendulumResolution)},
    {"Motion.Pendulum.TrainoResolution", PARM_DOUBLE, 10, 1000, 100000, "%.3lf", {}, 99,
     BOUND(m_TrainoResolution)},
    {"Motion.Pendulum.KConversion", PARM_DOUBLE, -100, 1, 100, "%.3lf", {}, 100,
     BOUND(m_KConversion)},
    {"Motion.Pendulum.FoldDimension", PARM_DOUBLE, 200, 700, 2000, "%.0lf", {}, ID_FOLD_DIMENSION,
     BOUND(m_FoldDimension)},
    {"PID.stacco.kp", PARM_DOUBLE, -100, 1.25, 100, "%.3lf", {}, ID_KP_STACCO,
     BOUND(m_PidStacco.kp)},
    {"PID.stacco.ki", PARM_DOUBLE, -100, 0, 100, "%.3lf", {}, ID_KI_STACCO, BOUND(m_PidStacco.ki)},
    {"PID.stacco.iMin", PARM_DOUBLE, -100, -5, 100, "%.3lf", {}, ID_I_STACCO_MIN,
     BOUND(m_PidStacco.iMin)},
    {"PID.stacco.iMax", PARM_DOUBLE, -100, 5, 100, "%.3lf", {}, ID_I_STACCO_MAX,
     BOUND(m_PidStacco.iMax)},
    {"PID.ballerino.kp", PARM_DOUBLE, -100, 1.3, 100, "%.3lf", {}, ID_KP_BALLERINO,
     BOUND(m_PidBallerino.kp)},
    {"PID.ballerino.ki", PARM_DOUBLE, -100, 0, 100, "%.3lf", {}, ID_KI_BALLERINO,
     BOUND(m_PidBallerino.ki)},
    {"PID.ballerino.iMin", PARM_DOUBLE, -100, -5, 100, "%.3lf", {}, ID_I_BALLERINO_MIN,
     BOUND(m_PidBallerino.iMin)},
    {"PID.ballerino.iMax", PARM_DOUBLE, -100, 5, 100, "%.3lf", {}, ID_I_BALLERINO_MAX,
     BOUND(m_PidBallerino.iMax)},
    // The motion pages' own widget states: unnamed and unbound.
    {nullptr, PARM_INT32, 0, 0, 1, nullptr, {}, ID_DEBUG_ESAUSTORE + ITEM_ENABLE, UNBOUND},
    {nullptr, PARM_UINT8, 0, 10, 100, "%.0f %%", {}, ID_DEBUG_ESAUSTORE + ITEM_SPEED, UNBOUND},
    {nullptr, PARM_INT32, 0, 0, 1, nullptr, {}, ID_DEBUG_VENTOLE + ITEM_ENABLE, UNBOUND},
    {nullptr, PARM_UINT8, 0, 10, 100, "%.0f %%", {}, ID_DEBUG_VENTOLE + ITEM_SPEED, UNBOUND},
    {nullptr, PARM_INT32, 0, 0, 1, nullptr, {}, ID_DEBUG_TAPPETO + ITEM_ENABLE, UNBOUND},
    {nullptr, PARM_INT32, 0, 0, 1, nullptr, {}, ID_DEBUG_3PASS + ITEM_ENABLE, UNBOUND},
    {nullptr, PARM_INT32, 0, 0, 1, nullptr, {}, ID_DEBUG_FALDATORE + ITEM_ENABLE, UNBOUND},
    {nullptr, PARM_INT32, 0, 0, 1, nullptr, {}, ID_DEBUG_PENDOLO + ITEM_ENABLE, UNBOUND},
    {nullptr, PARM_INT32, 0, 0, 1, nullptr, {}, ID_DEBUG_AVVOLGITORE + ITEM_ENABLE, UNBOUND},
    {nullptr, PARM_INT32, 0, 0, 1, nullptr, {}, ID_DEBUG_PENDOLO + ITEM_HOME, UNBOUND},
};

#undef BOUND
#undef UNBOUND

namespace {

// Every bound row's variable has the row's own type, so the constructor writes the right width.
constexpr bool BindingsMatchTheirTypes() {
    // Only types are compared. If m_Temperatura1 became an int32_t, its row would hold PARM_INT32
    // against PARM_INT16 and the build would stop; a wrong range or id passes unnoticed.
    for (const ParameterDeclaration& d : theParameterDeclarations)
        if (d.boundType != NO_VARIABLE && d.boundType != d.type) return false;
    return true;
}
static_assert(BindingsMatchTheirTypes(), "a parameter is bound to a variable of another type");

// Serves the types that take a plain number. T selects the Parm constructor as well as the
// conversion of the limits: for int16_t, 50.0 becomes 50, and a fraction would be cut off.
template <typename T>
Parm* MakeNumeric(const ParameterDeclaration& d, void* variable, Parms* registry) {
    // The cast relies on the static_assert above having matched T to the variable's real type; a
    // null variable stays null.
    return new (std::nothrow) Parm(d.key, T(d.min), T(d.def), T(d.max), static_cast<T*>(variable),
                                   d.id, d.format, registry);
}

// Option texts are looked at only for PARM_UINT8; on a row of another type they would be ignored
// without notice.
Parm* MakeParm(const ParameterDeclaration& d, MACHINE& machine, Parms* registry) {
    // This is the field's address inside the given machine, so it is good only as long as that
    // machine exists.
    void* variable = d.variable ? d.variable(machine) : nullptr;
    switch (d.type) {
    case PARM_UINT8: {
        const char** options = nullptr;
        if (d.options[0]) {
            // All four slots are passed, and the extra null ends the list for a row that fills
            // them all. The three language texts end at their null fourth slot.
            options = MakeOptionList(d.options[0], d.options[1], d.options[2], d.options[3], nullptr);
            if (!options) return nullptr;
        }
        Parm* p = new (std::nothrow) Parm(d.key, uint8_t(d.min), uint8_t(d.def), uint8_t(d.max),
                                          static_cast<uint8_t*>(variable), d.id, options, d.format,
                                          registry);
        // The Parm has been handed the list, so the list is freed here only when no Parm was made.
        // The texts are string literals and are not freed.
        if (!p) delete[] options;
        return p;
    }
    case PARM_INT16: return MakeNumeric<int16_t>(d, variable, registry);
    case PARM_INT32: return MakeNumeric<int32_t>(d, variable, registry);
    case PARM_FLOAT: return MakeNumeric<float>(d, variable, registry);
    case PARM_DOUBLE: return MakeNumeric<double>(d, variable, registry);
    case PARM_TIME:
    case PARM_DATE:
        // The limits and the variable of the row are not passed on, so setting them for a text
        // type has no effect.
        return new (std::nothrow) Parm(d.key, "", d.id, d.format, nullptr, registry);
    default: return nullptr;   // the table holds no other type
    }
}

} // namespace

const char** MakeOptionList(const char* text, ...) {
    constexpr int MAX_OPTIONS = 31;
    const char* texts[MAX_OPTIONS];
    int n = 0;
    va_list args;
    va_start(args, text);
    // Stops at the first null or after 31 texts, dropping the rest. For "<No>", "<Yes>", null, n
    // ends at 2; a null first argument leaves it at 0 without reading further arguments.
    for (const char* t = text; t && n < MAX_OPTIONS; t = va_arg(args, const char*)) texts[n++] = t;
    va_end(args);
    // One slot more than the texts, for the closing null: two texts take three pointers. An empty
    // list still gets its one slot, so a null result means failure and not "no texts".
    const char** list = new (std::nothrow) const char*[n + 1];
    if (!list) return nullptr;
    for (int i = 0; i < n; ++i) list[i] = texts[i];
    list[n] = nullptr;
    return list;
}

int DeclareDryerParameters(MACHINE& machine, Parms* registry) {
    int made = 0;
    // A failed row leaves the count one short and the loop goes on, so the later parameters still
    // exist. The count tells the caller that some are absent, but not which.
    for (const ParameterDeclaration& d : theParameterDeclarations)
        if (MakeParm(d, machine, registry)) ++made;
    return made;
}

int DeclareDryerParameters() { return DeclareDryerParameters(theMachine, &theParms); }
