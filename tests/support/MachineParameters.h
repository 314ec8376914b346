// The machine's named parameters as the program declares them (key, type, range, default and
// bound variable), for rigs and benchmarks that boot the machine without the application.
#pragma once

#include <memory>
#include <vector>

#include "framework/Parm.h"
#include "machine/Machine.h"

namespace support {

// Declares them in the registry r (null: theParms); the caller keeps them.
inline std::vector<std::unique_ptr<Parm>> DeclareMachineParameters(MACHINE& m, Parms* r) {
    // Owns the declared parameters. Each is a separate heap object, so its address stays the same
    // while the vector grows and when it is returned.
    std::vector<std::unique_ptr<Parm>> p;
    // These helpers take their arguments in the order key, minimum, default, maximum, variable.
    // The type of the pointer must match the machine's field, and each helper fixes the display
    // format for its type.
    auto u8 = [&](const char* key, uint8_t min, uint8_t def, uint8_t max, uint8_t* v) {
        // This form takes one more argument than the others, the nullptr before the format.
        p.push_back(std::make_unique<Parm>(key, min, def, max, v, 0, nullptr, "%.0lf", r));
    };
    auto i16 = [&](const char* key, int16_t min, int16_t def, int16_t max, int16_t* v) {
        p.push_back(std::make_unique<Parm>(key, min, def, max, v, 0, "%.0lf", r));
    };
    auto i32 = [&](const char* key, int32_t min, int32_t def, int32_t max, int32_t* v) {
        p.push_back(std::make_unique<Parm>(key, min, def, max, v, 0, "%.0lf", r));
    };
    auto f32 = [&](const char* key, float min, float def, float max, float* v) {
        // The unit is part of the format, so this helper suits only lengths in millimetres.
        // Another float parameter would need a format of its own.
        p.push_back(std::make_unique<Parm>(key, min, def, max, v, 0, "%.1lf mm", r));
    };
    auto f64 = [&](const char* key, double min, double def, double max, double* v) {
        p.push_back(std::make_unique<Parm>(key, min, def, max, v, 0, "%.3lf", r));
    };
    f32("Settings.SetPointStacco", 0, 20, 100, &m.m_SetPointStacco);
    f32("Settings.SetPointBallerino", 0, 20, 100, &m.m_SetPointBallerino);
    u8("Settings.Ciclo", 0, 0, 1, &m.m_Ciclo);
    i16("Settings.Temperatura1", 0, 50, 180, &m.m_Temperatura1);
    i16("Settings.Temperatura2", 0, 50, 180, &m.m_Temperatura2);
    u8("Settings.Tipo", 0, 0, 1, &m.m_Tipo);
    u8("Settings.Language", 0, 0, 2, &m.m_Language);
    u8("Settings.TipoUscita", 0, 0, 1, &m.m_TipoUscita);
    // The keys count the fields from 1, the array from 0.
    u8("Settings.Campo1On", 0, 0, 1, &m.m_Campo[0].On);
    u8("Settings.Campo2On", 0, 0, 1, &m.m_Campo[1].On);
    u8("Settings.DueCampi", 0, 0, 1, &m.m_DueCampi);
    i32("Settings.DelayFansOff", 0, 30, 300, &m.m_DelayFansOff);
    i16("Settings.VelVentole", 40, 70, 100, &m.m_VelVentole);
    i16("Settings.VelEsaustori", 30, 70, 100, &m.m_VelEsaustori);
    i16("Settings.VelJogTappeto", 0, 30, 100, &m.m_VelJogTappeto);
    i16("Settings.VelJogTerzoPassaggio", 0, 30, 100, &m.m_VelJogTerzoPassaggio);
    i16("Settings.VelJogFaldatore", 0, 30, 100, &m.m_VelJogFaldatore);
    // The upper limit of 100000 does not fit in 16 bits (at most 32767), so this one needs i32
    // unlike the speeds around it.
    i32("Settings.AccPosPendoloFaldatore", 0, 800, 100000, &m.m_AccPosPendoloFaldatore);
    i16("Settings.VelJogAvvolgitore", 0, 30, 100, &m.m_VelJogAvvolgitore);
    // The presence flags default to 0, so a device counts as present only once a loaded or later
    // set value says so.
    u8("Settings.Presence.Riq112", 0, 0, 1, &m.m_PresenceRiq112);
    u8("Settings.Presence.Tappeto", 0, 0, 1, &m.m_PresenceTappeto);
    u8("Settings.Presence.Traino", 0, 0, 1, &m.m_PresenceTraino);
    u8("Settings.Presence.Faldatore", 0, 0, 1, &m.m_PresenceFaldatore);
    u8("Settings.Presence.Pendolo", 0, 0, 1, &m.m_PresencePendolo);
    u8("Settings.Presence.Avvolgitore", 0, 0, 1, &m.m_PresenceAvvolgitore);
    u8("Settings.Presence.Ventole", 0, 0, 1, &m.m_PresenceVentole);
    u8("Settings.Presence.Esaustore", 0, 0, 1, &m.m_PresenceEsaustore);
    u8("Settings.ErrorBuz", 0, 0, 1, &m.m_ErrorBuz);
    f64("Motion.KMotTappeto", 0.1, 0.37, 1.9, &m.m_KMotTappeto);
    f64("Motion.KMotTerzoPassaggio", 1.01, 1, 1.2, &m.m_KMotTerzoPassaggio);
    f64("Motion.KMotFaldatore", 0, 0, 20, &m.m_KMotFaldatore);
    f64("Motion.KMotAvvolgitore", 0, 0, 20, &m.m_KMotAvvolgitore);
    // These two are the only on/off parameters here that default to 1.
    u8("Motion.Enable.GestionePIDStacco", 0, 1, 1, &m.m_GestionePIDStacco);
    u8("Motion.Enable.GestionePIDBallerino", 0, 1, 1, &m.m_GestionePIDBallerino);
    i16("Motion.stacco.MaxRangeSensore", 1, 150, 1000, &m.m_MaxRangeSensore);
    i16("Motion.stacco.MaxRangeBallerino", 1, 150, 1000, &m.m_MaxRangeBallerino);
    f64("Motion.Pendulum.Resolution", 10, 1000, 100000, &m.m_PendulumResolution);
    f64("Motion.Pendulum.TrainoResolution", 10, 1000, 100000, &m.m_TrainoResolution);
    f64("Motion.Pendulum.KConversion", -100, 1, 100, &m.m_KConversion);
    f64("Motion.Pendulum.FoldDimension", 200, 700, 2000, &m.m_FoldDimension);
    // Both controllers have the same ranges and defaults except for kp, 1.25 here and 1.3 for the
    // second. The gains may be negative, which lets a setting reverse the direction of the
    // correction.
    f64("PID.stacco.kp", -100, 1.25, 100, &m.m_PidStacco.kp);
    f64("PID.stacco.ki", -100, 0, 100, &m.m_PidStacco.ki);
    f64("PID.stacco.iMin", -100, -5, 100, &m.m_PidStacco.iMin);
    f64("PID.stacco.iMax", -100, 5, 100, &m.m_PidStacco.iMax);
    f64("PID.ballerino.kp", -100, 1.3, 100, &m.m_PidBallerino.kp);
    f64("PID.ballerino.ki", -100, 0, 100, &m.m_PidBallerino.ki);
    f64("PID.ballerino.iMin", -100, -5, 100, &m.m_PidBallerino.iMin);
    f64("PID.ballerino.iMax", -100, 5, 100, &m.m_PidBallerino.iMax);
    // The parameters point into m, so m must outlive them, and so must the registry r they were
    // declared in.
    return p;
}

// The program's boot of the machine up to the runtime's start: the parameters declared into a
// registry of its own (no saver thread) and loaded from the working folder, the set-up and the
// controllers; then, when asked, KXFauto::Start.
struct MachineBoot {
    // Declared before the parameters, so that without a TearDown the members still go in the right
    // order: C++ destroys them in reverse, the parameters first and the registry last.
    std::unique_ptr<Parms> parms;
    std::vector<std::unique_ptr<Parm>> declared;
    // Keeps the result of Load for the caller to check. SetUp goes on either way.
    bool parmsLoaded = false;

    void SetUp(MACHINE& m) {
        parms = std::make_unique<Parms>(nullptr, false);
        // The registry is passed explicitly, because null would declare the parameters in the
        // global theParms.
        declared = DeclareMachineParameters(m, parms.get());
        // Load comes after the declarations, which give it the keys and variables to fill, and
        // before Configure, so that the set-up works with the loaded values.
        parmsLoaded = parms->Load();
        m.Configure();
        m.InitControl();
    }
    // After the machine's Stop: the devices freed (the program leaves them to the process's
    // end), then the parameters.
    void TearDown(MACHINE& m) {
        // Lists each device the machine may own. A new device pointer in MACHINE must be added
        // here as well, or it is not freed.
        KXFdrv* devices[] = {m.m_pIO112, m.m_pBelt, m.m_pThirdPass, m.m_pPlaiterPull, m.m_pWinder,
                             m.m_pPlaiter, m.m_pFan1, m.m_pFan2, m.m_pExauster};
        // Delete does nothing for a null pointer. The machine's own pointers are not reset, so its
        // devices must not be used after this, nor TearDown run twice on one set-up.
        for (KXFdrv* d : devices) delete d;
        // The parameters go before the registry they were declared in.
        declared.clear();
        parms.reset();
    }
};

} // namespace support
