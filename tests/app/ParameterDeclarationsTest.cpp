// The dryer's parameter declarations: every row against the declared table, and the parameter
// files reaching the machine's variables through them.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/Ids.h"
#include "app/ParameterDeclarations.h"
#include "automation/KXFauto.h"
#include "framework/Parm.h"
#include "machine/Machine.h"
#include "platform/Files.h"
#include "support/TempFolder.h"

namespace {

// Checks the dryer's parameter table from declaration to disk. A list of expected rows is compared
// with what DeclareDryerParameters registers, and further tests load, type, choose and save values
// through the registry and then read the machine's variables. For each test the fixture builds a
// new MACHINE, a new registry and an empty folder, so no value carries over from one test to the
// next. The same rows guide the clean-up, since the fixture finds the parameters to free by
// looking up each row. The last test covers the option list helper alone and needs no fixture.
std::string readFile(const std::string& path) {
    std::string data;
    plat::ReadWholeFile(path, data);
    return data;
}

// Returns void because ASSERT_TRUE can only be used in such functions. A failed write ends this
// helper and marks the test as failed, but the calling test goes on with its next line.
void writeFile(const std::string& path, const std::string& data) {
    ASSERT_TRUE(plat::WriteFileAtomic(path, data)) << path;
}

// One row as the dryer's documentation lists it.
struct Row {
    // A row without a key needs a non-zero id, because the fixture's lookup falls back to the name
    // when the id is 0.
    const char* key;   // null: unnamed
    int8_t type;
    // Doubles hold the limits of all the numeric types here exactly enough to compare; only the
    // float rows need a tolerance, since their numbers are narrowed in the parameter.
    double min, def, max;
    const char* format;
    std::vector<std::string> options;
    // 0 means the row has no id and must be found by its key, as with Settings.Campo1On and
    // Settings.Campo2On.
    int id;
    // A function rather than an address, because the table is built once while every test makes
    // its own MACHINE. Called with that machine, it gives the field's address there.
    void* (*variable)(MACHINE&);   // null: unbound
};

// Expands to a lambda without captures, which converts to the plain function pointer in Row. The
// field is pasted in as text, so nested paths such as m_Campo[0].On or m_PidStacco.kp work as well
// as simple names.
#define VAR(field) [](MACHINE& m) -> void* { return &m.field; }

// Built on the first call and shared by all tests afterwards. A new parameter needs a row here,
// new totals in EveryRowIsDeclaredAsListed and, if it has a key, a line in the matching default
// file text below. A parameter left out here would also escape the fixture's clean-up.
const std::vector<Row>& Expected() {
    static const std::vector<Row> rows = {
        {nullptr, PARM_TIME, 0, 0, 0, "%T", {}, 3, nullptr},
        {nullptr, PARM_DATE, 0, 0, 0, "%D", {}, 2, nullptr},
        {"Settings.SetPointStacco", PARM_FLOAT, 0, 20, 100, "%.1lf mm", {}, 85, VAR(m_SetPointStacco)},
        {"Settings.SetPointBallerino", PARM_FLOAT, 0, 20, 100, "%.1lf mm", {}, 102, VAR(m_SetPointBallerino)},
        {"Settings.Ciclo", PARM_UINT8, 0, 0, 1, "%.0lf", {"<1 Pass>", "<3 Pass>"}, 74, VAR(m_Ciclo)},
        {"Settings.Temperatura1", PARM_INT16, 0, 50, 180, "%.0lf", {}, 75, VAR(m_Temperatura1)},
        {"Settings.Temperatura2", PARM_INT16, 0, 50, 180, "%.0lf", {}, 76, VAR(m_Temperatura2)},
        {"Settings.Tipo", PARM_UINT8, 0, 0, 1, "%.0lf", {"Gas", "no Gas"}, 77, VAR(m_Tipo)},
        {"Settings.Language", PARM_UINT8, 0, 0, 2, "%.0lf", {"English", "Italiano", "Potugues"}, 1, VAR(m_Language)},
        {"Settings.TipoUscita", PARM_UINT8, 0, 0, 1, "%.0lf", {"<Plaiter>", "<Winder>"}, 78, VAR(m_TipoUscita)},
        {"Settings.Campo1On", PARM_UINT8, 0, 0, 1, "%.0lf", {}, 0, VAR(m_Campo[0].On)},
        {"Settings.Campo2On", PARM_UINT8, 0, 0, 1, "%.0lf", {}, 0, VAR(m_Campo[1].On)},
        {"Settings.DueCampi", PARM_UINT8, 0, 0, 1, "%.0lf", {"<No>", "<Yes>"}, 79, VAR(m_DueCampi)},
        {"Settings.DelayFansOff", PARM_INT32, 0, 30, 300, "%.0lf", {}, 80, VAR(m_DelayFansOff)},
        {"Settings.VelVentole", PARM_INT16, 40, 70, 100, "%.0lf", {}, 91, VAR(m_VelVentole)},
        {"Settings.VelEsaustori", PARM_INT16, 30, 70, 100, "%.0lf", {}, 92, VAR(m_VelEsaustori)},
        {"Settings.VelJogTappeto", PARM_INT16, 0, 30, 100, "%.0lf", {}, 93, VAR(m_VelJogTappeto)},
        {"Settings.VelJogTerzoPassaggio", PARM_INT16, 0, 30, 100, "%.0lf", {}, 94, VAR(m_VelJogTerzoPassaggio)},
        {"Settings.VelJogFaldatore", PARM_INT16, 0, 30, 100, "%.0lf", {}, 95, VAR(m_VelJogFaldatore)},
        {"Settings.AccPosPendoloFaldatore", PARM_INT32, 0, 800, 100000, "%.0lf", {}, 97, VAR(m_AccPosPendoloFaldatore)},
        {"Settings.VelJogAvvolgitore", PARM_INT16, 0, 30, 100, "%.0lf", {}, 96, VAR(m_VelJogAvvolgitore)},
        {"Settings.Presence.Riq112", PARM_UINT8, 0, 0, 1, "%.0lf", {}, 150, VAR(m_PresenceRiq112)},
        {"Settings.Presence.Tappeto", PARM_UINT8, 0, 0, 1, "%.0lf", {}, 151, VAR(m_PresenceTappeto)},
        {"Settings.Presence.Traino", PARM_UINT8, 0, 0, 1, "%.0lf", {}, 152, VAR(m_PresenceTraino)},
        {"Settings.Presence.Faldatore", PARM_UINT8, 0, 0, 1, "%.0lf", {}, 153, VAR(m_PresenceFaldatore)},
        {"Settings.Presence.Pendolo", PARM_UINT8, 0, 0, 1, "%.0lf", {}, 154, VAR(m_PresencePendolo)},
        {"Settings.Presence.Avvolgitore", PARM_UINT8, 0, 0, 1, "%.0lf", {}, 155, VAR(m_PresenceAvvolgitore)},
        {"Settings.Presence.Ventole", PARM_UINT8, 0, 0, 1, "%.0lf", {}, 156, VAR(m_PresenceVentole)},
        {"Settings.Presence.Esaustore", PARM_UINT8, 0, 0, 1, "%.0lf", {}, 157, VAR(m_PresenceEsaustore)},
        {"Settings.ErrorBuz", PARM_UINT8, 0, 0, 1, "%.0lf", {"<No>", "<Yes>"}, 158, VAR(m_ErrorBuz)},
        {"Motion.KMotTappeto", PARM_DOUBLE, 0.1, 0.37, 1.9, "%.3lf", {}, 81, VAR(m_KMotTappeto)},
        {"Motion.KMotTerzoPassaggio", PARM_DOUBLE, 1.01, 1, 1.2, "%.3lf", {}, 82, VAR(m_KMotTerzoPassaggio)},
        {"Motion.KMotFaldatore", PARM_DOUBLE, 0, 0, 20, "%.3lf", {}, 83, VAR(m_KMotFaldatore)},
        {"Motion.KMotAvvolgitore", PARM_DOUBLE, 0, 0, 20, "%.3lf", {}, 84, VAR(m_KMotAvvolgitore)},
        {"Motion.Enable.GestionePIDStacco", PARM_UINT8, 0, 1, 1, "%.0lf", {}, 90, VAR(m_GestionePIDStacco)},
        {"Motion.Enable.GestionePIDBallerino", PARM_UINT8, 0, 1, 1, "%.0lf", {}, 107, VAR(m_GestionePIDBallerino)},
        {"Motion.stacco.MaxRangeSensore", PARM_INT16, 1, 150, 1000, "%.0lf", {}, 109, VAR(m_MaxRangeSensore)},
        {"Motion.stacco.MaxRangeBallerino", PARM_INT16, 1, 150, 1000, "%.0lf", {}, 110, VAR(m_MaxRangeBallerino)},
        {"Motion.Pendulum.Resolution", PARM_DOUBLE, 10, 1000, 100000, "%.3lf", {}, 98, VAR(m_PendulumResolution)},
        {"Motion.Pendulum.TrainoResolution", PARM_DOUBLE, 10, 1000, 100000, "%.3lf", {}, 99, VAR(m_TrainoResolution)},
        {"Motion.Pendulum.KConversion", PARM_DOUBLE, -100, 1, 100, "%.3lf", {}, 100, VAR(m_KConversion)},
        {"Motion.Pendulum.FoldDimension", PARM_DOUBLE, 200, 700, 2000, "%.0lf", {}, 101, VAR(m_FoldDimension)},
        {"PID.stacco.kp", PARM_DOUBLE, -100, 1.25, 100, "%.3lf", {}, 86, VAR(m_PidStacco.kp)},
        {"PID.stacco.ki", PARM_DOUBLE, -100, 0, 100, "%.3lf", {}, 87, VAR(m_PidStacco.ki)},
        {"PID.stacco.iMin", PARM_DOUBLE, -100, -5, 100, "%.3lf", {}, 88, VAR(m_PidStacco.iMin)},
        {"PID.stacco.iMax", PARM_DOUBLE, -100, 5, 100, "%.3lf", {}, 89, VAR(m_PidStacco.iMax)},
        {"PID.ballerino.kp", PARM_DOUBLE, -100, 1.3, 100, "%.3lf", {}, 103, VAR(m_PidBallerino.kp)},
        {"PID.ballerino.ki", PARM_DOUBLE, -100, 0, 100, "%.3lf", {}, 104, VAR(m_PidBallerino.ki)},
        {"PID.ballerino.iMin", PARM_DOUBLE, -100, -5, 100, "%.3lf", {}, 105, VAR(m_PidBallerino.iMin)},
        {"PID.ballerino.iMax", PARM_DOUBLE, -100, 5, 100, "%.3lf", {}, 106, VAR(m_PidBallerino.iMax)},
        {nullptr, PARM_INT32, 0, 0, 1, "", {}, 256, nullptr},
        {nullptr, PARM_UINT8, 0, 10, 100, "%.0f %%", {}, 257, nullptr},
        {nullptr, PARM_INT32, 0, 0, 1, "", {}, 241, nullptr},
        {nullptr, PARM_UINT8, 0, 10, 100, "%.0f %%", {}, 242, nullptr},
        {nullptr, PARM_INT32, 0, 0, 1, "", {}, 166, nullptr},
        {nullptr, PARM_INT32, 0, 0, 1, "", {}, 181, nullptr},
        {nullptr, PARM_INT32, 0, 0, 1, "", {}, 196, nullptr},
        {nullptr, PARM_INT32, 0, 0, 1, "", {}, 211, nullptr},
        {nullptr, PARM_INT32, 0, 0, 1, "", {}, 226, nullptr},
        {nullptr, PARM_INT32, 0, 0, 1, "", {}, 215, nullptr},
    };
    return rows;
}

#undef VAR

// The bound variable's value as a double, read at its own width.
double VariableValue(const Parm& p) {
    // The cast must match the width of the bound field: reading a uint8_t field through an int32_t
    // pointer would take in three neighbouring bytes. Time and date have no case because their
    // rows are unbound, so reaching the default is reported as a test failure.
    switch (p.m_Type) {
    case PARM_UINT8: return *static_cast<const uint8_t*>(p.m_Variable);
    case PARM_INT16: return *static_cast<const int16_t*>(p.m_Variable);
    case PARM_INT32: return *static_cast<const int32_t*>(p.m_Variable);
    case PARM_FLOAT: return *static_cast<const float*>(p.m_Variable);
    case PARM_DOUBLE: return *static_cast<const double*>(p.m_Variable);
    default: ADD_FAILURE() << "no variable of type " << int(p.m_Type); return 0;
    }
}

const char* const DEFAULT_SETTINGS =
    "Settings.AccPosPendoloFaldatore=800\n"
    "Settings.Campo1On=0\n"
    "Settings.Campo2On=0\n"
    "Settings.Ciclo=0\n"
    "Settings.DelayFansOff=30\n"
    "Settings.DueCampi=0\n"
    "Settings.ErrorBuz=0\n"
    "Settings.Language=0\n"
    "Settings.Presence.Avvolgitore=0\n"
    "Settings.Presence.Esaustore=0\n"
    "Settings.Presence.Faldatore=0\n"
    "Settings.Presence.Pendolo=0\n"
    "Settings.Presence.Riq112=0\n"
    "Settings.Presence.Tappeto=0\n"
    "Settings.Presence.Traino=0\n"
    "Settings.Presence.Ventole=0\n"
    "Settings.SetPointBallerino=20.000000\n"
    "Settings.SetPointStacco=20.000000\n"
    "Settings.Temperatura1=50\n"
    "Settings.Temperatura2=50\n"
    "Settings.Tipo=0\n"
    "Settings.TipoUscita=0\n"
    "Settings.VelEsaustori=70\n"
    "Settings.VelJogAvvolgitore=30\n"
    "Settings.VelJogFaldatore=30\n"
    "Settings.VelJogTappeto=30\n"
    "Settings.VelJogTerzoPassaggio=30\n"
    "Settings.VelVentole=70\n";

// The part of a key before its first dot picks the file, so Motion.Pendulum.Resolution is saved
// here and not in a file of its own. In byte order capitals come before small letters, which puts
// Motion.stacco after Motion.Pendulum.
const char* const DEFAULT_MOTION =
    "Motion.Enable.GestionePIDBallerino=1\n"
    "Motion.Enable.GestionePIDStacco=1\n"
    "Motion.KMotAvvolgitore=0.000000\n"
    "Motion.KMotFaldatore=0.000000\n"
    "Motion.KMotTappeto=0.370000\n"
    "Motion.KMotTerzoPassaggio=1.000000\n"
    "Motion.Pendulum.FoldDimension=700.000000\n"
    "Motion.Pendulum.KConversion=1.000000\n"
    "Motion.Pendulum.Resolution=1000.000000\n"
    "Motion.Pendulum.TrainoResolution=1000.000000\n"
    "Motion.stacco.MaxRangeBallerino=150\n"
    "Motion.stacco.MaxRangeSensore=150\n";

// Negative defaults are written with their sign and the same six decimals, as for the two iMin
// values.
const char* const DEFAULT_PID =
    "PID.ballerino.iMax=5.000000\n"
    "PID.ballerino.iMin=-5.000000\n"
    "PID.ballerino.ki=0.000000\n"
    "PID.ballerino.kp=1.300000\n"
    "PID.stacco.iMax=5.000000\n"
    "PID.stacco.iMin=-5.000000\n"
    "PID.stacco.ki=0.000000\n"
    "PID.stacco.kp=1.250000\n";

// A machine of the test's own and a registry of its own in a fresh folder, the declarations made
// into both; the parameters are freed at the end (the program never frees them).
class Declarations : public ::testing::Test {
protected:
    // The global automation pointer is saved before the MACHINE is constructed, so that TearDown
    // can put back the value from before the test. The machine must exist before the declarations,
    // which bind parameters to its fields and write the defaults into them.
    void SetUp() override {
        ASSERT_TRUE(folder.Made());
        m_SavedAutomation = theAutomation;
        machine = std::make_unique<MACHINE>();
        reg = std::make_unique<Parms>(nullptr, false);
        reg->SetFolder(folder.Path());
        made = DeclareDryerParameters(*machine, reg.get());
    }
    // All pointers are gathered before the first delete, because Find searches the registry and
    // must not meet a parameter that is already freed. The registry goes next and the machine
    // after it, so the bound fields outlive the parameters that point to them. The global pointer
    // is restored last, once the test's machine is gone.
    void TearDown() override {
        std::vector<Parm*> all;
        for (const Row& r : Expected())
            if (Parm* p = Find(r)) all.push_back(p);
        for (Parm* p : all) {
            // Only the array of pointers is released, not the texts it points to. For a row
            // without options this may be a null pointer, which delete[] accepts.
            delete[] p->m_Options;
            delete p;
        }
        reg.reset();
        machine.reset();
        theAutomation = m_SavedAutomation;
    }

    // The id comes first because unnamed rows have nothing else; the name serves the rows whose id
    // is 0.
    Parm* Find(const Row& r) const { return r.id ? reg->FindById(r.id) : reg->FindByName(r.key); }
    Parm* Key(const char* key) const { return reg->FindByName(key); }
    std::string File(const char* name) const { return readFile(folder.File(name)); }

    // Declared before the machine and the registry, so it is destroyed after them.
    TempFolder folder{"declarations-test-"};
    std::unique_ptr<MACHINE> machine;
    std::unique_ptr<Parms> reg;
    int made = 0;

private:
    KXFauto* m_SavedAutomation = nullptr;
};

} // namespace

TEST_F(Declarations, EveryRowIsDeclaredAsListed) {
    // Guards the expected table itself, so that a row lost in an edit can't shorten the loop below
    // unnoticed. The 60 rows are 48 named ones plus 12 without a key: the two clock rows and the
    // ten at the end.
    ASSERT_EQ(Expected().size(), 60u);
    EXPECT_EQ(made, 60);
    EXPECT_EQ(reg->NamedCount(), 48);
    for (const Row& r : Expected()) {
        SCOPED_TRACE(r.key ? r.key : ("id " + std::to_string(r.id)));
        Parm* p = Find(r);
        ASSERT_NE(p, nullptr);
        // An unnamed parameter must hold an empty name, not a null one; EXPECT_STREQ tells the two
        // apart.
        EXPECT_STREQ(p->m_Name, r.key ? r.key : "");
        EXPECT_EQ(p->m_Type, r.type);
        EXPECT_EQ(p->m_Id, r.id);
        EXPECT_STREQ(p->m_Format, r.format);
        std::vector<std::string> options;
        // The null test on the list lets a parameter without options compare equal to the row's
        // empty vector.
        for (const char* const* o = p->m_Options; o && *o; ++o) options.emplace_back(*o);
        EXPECT_EQ(options, r.options);
        // Compares addresses, not values, so a parameter bound to the wrong field fails even if
        // both fields hold the same number, as with the many that default to 0.
        EXPECT_EQ(p->m_Variable, r.variable ? r.variable(*machine) : nullptr);
        // Text parameters skip the range checks, so the zeros in such a row are only fillers.
        if (p->IsTextType()) {
            EXPECT_STREQ(p->m_DefaultText, "");
            EXPECT_TRUE(p->m_Numeric);
            continue;
        }
        // A float row's limits are the floats nearest the listed numbers.
        double scale = r.type == PARM_FLOAT ? 1e-6 : 0;
        // For all types but float the tolerance is 0, so the limit must equal the listed number
        // exactly.
        EXPECT_NEAR(p->m_Min, r.min, scale);
        EXPECT_NEAR(p->m_Default, r.def, scale);
        EXPECT_NEAR(p->m_Max, r.max, scale);
        // The declaration writes the default into the bound variable.
        if (p->m_Variable) {
            // The field of a float row holds the default rounded to float, so the expected number
            // is rounded the same way. It makes no difference for 20, but a default such as 0.1
            // would otherwise fail.
            EXPECT_EQ(VariableValue(*p), r.type == PARM_FLOAT ? double(float(r.def)) : r.def);
        }
    }
}

TEST_F(Declarations, TimeAndDateRowsAreClockTexts) {
    Parm* time = reg->FindById(ID_TIME);
    Parm* date = reg->FindById(ID_DATE);
    ASSERT_TRUE(time && date);
    EXPECT_TRUE(time->SetFromText("1234"));
    // The digits are read in pairs without separators and the missing seconds count as zero: 12 *
    // 3600 + 34 * 60 = 45240 seconds, shown again as 12:34:00.
    EXPECT_EQ(time->m_Value, 12 * 3600 + 34 * 60);
    EXPECT_STREQ(time->GetText(true), "12:34:00");
    EXPECT_TRUE(date->SetFromText("000000"));
    EXPECT_FALSE(date->SetFromText("010107"));
}

TEST_F(Declarations, NoFilesKeepTheDefaultsAndTheSaveWritesThem) {
    EXPECT_FALSE(reg->Load());
    EXPECT_EQ(machine->m_Temperatura1, 50);
    EXPECT_EQ(machine->m_VelVentole, 70);
    EXPECT_EQ(machine->m_GestionePIDStacco, 1);
    EXPECT_DOUBLE_EQ(machine->m_KMotTappeto, 0.37);
    EXPECT_DOUBLE_EQ(machine->m_KMotTerzoPassaggio, 1.0);   // the default below its own minimum
    EXPECT_DOUBLE_EQ(machine->m_PidBallerino.kp, 1.3);
    EXPECT_DOUBLE_EQ(machine->m_PidStacco.iMin, -5);
    EXPECT_FLOAT_EQ(machine->m_SetPointStacco, 20.0f);

    // No value has been changed since the declaration, so this shows that untouched defaults are
    // written out too and that all three files are created.
    EXPECT_TRUE(reg->SaveModified(false));
    EXPECT_EQ(File("Settings.par"), DEFAULT_SETTINGS);
    EXPECT_EQ(File("Motion.par"), DEFAULT_MOTION);
    EXPECT_EQ(File("PID.par"), DEFAULT_PID);
}

TEST_F(Declarations, LoadedFilesReachTheMachineVariables) {
    writeFile(folder.File("Settings.par"),
              "Settings.Temperatura1=75\n"
              "Settings.Ciclo=1\r\n"                 // a file saved with Windows line ends
              "Settings.Language=2\n"
              "Settings.Campo2On=1\n"
              "Settings.SetPointStacco=12.5\n"
              "Settings.Presence.Riq112=1\n"
              "Settings.AccPosPendoloFaldatore=2500\n"
              "Settings.VelVentole=35\n"            // below its minimum of 40: refused
              "Settings.Temperatura2=500\n"         // above its maximum of 180: refused
              "Settings.Unknown=3\n"
              "no equals sign\n"
              "Settings.ErrorBuz=1");                // the last line without a line end
    writeFile(folder.File("Motion.par"),
              "Motion.KMotTerzoPassaggio=1.1\n"
              "Motion.Pendulum.KConversion=-2.5\n"
              "Motion.stacco.MaxRangeSensore=0\n");   // below its minimum of 1: refused
    writeFile(folder.File("PID.par"), "PID.stacco.kp=2.5\nPID.ballerino.iMax=7\n");

    // The load succeeds although the files contain refused values, an unknown key and a line
    // without an equals sign; such lines are passed over and the rest still take effect.
    EXPECT_TRUE(reg->Load());
    EXPECT_EQ(machine->m_Temperatura1, 75);
    EXPECT_EQ(machine->m_Ciclo, 1);
    EXPECT_EQ(machine->m_Language, 2);
    // Campo1On is not in the file, so its default stays, while its neighbour in the same array
    // changes.
    EXPECT_EQ(machine->m_Campo[0].On, 0);
    EXPECT_EQ(machine->m_Campo[1].On, 1);
    EXPECT_FLOAT_EQ(machine->m_SetPointStacco, 12.5f);
    EXPECT_EQ(machine->m_PresenceRiq112, 1);
    EXPECT_EQ(machine->m_AccPosPendoloFaldatore, 2500);
    // The refused 35 leaves the default of 70 and is not raised to the minimum of 40. In the same
    // way 500 leaves Temperatura2 at 50, and 0 leaves MaxRangeSensore at 150.
    EXPECT_EQ(machine->m_VelVentole, 70);
    EXPECT_EQ(machine->m_Temperatura2, 50);
    EXPECT_EQ(machine->m_ErrorBuz, 1);
    EXPECT_DOUBLE_EQ(machine->m_KMotTerzoPassaggio, 1.1);
    EXPECT_DOUBLE_EQ(machine->m_KConversion, -2.5);
    EXPECT_EQ(machine->m_MaxRangeSensore, 150);
    EXPECT_DOUBLE_EQ(machine->m_PidStacco.kp, 2.5);
    EXPECT_DOUBLE_EQ(machine->m_PidBallerino.iMax, 7);
    // Loading marks only the refused values' groups, for their defaults to be written back.
    ASSERT_EQ(reg->GroupCount(), 3);
    EXPECT_STREQ(reg->Groups()[0].m_Name, "Motion.par");
    EXPECT_EQ(reg->Groups()[0].m_Modified.load(), 1);
    EXPECT_STREQ(reg->Groups()[1].m_Name, "PID.par");
    EXPECT_EQ(reg->Groups()[1].m_Modified.load(), 0);
    EXPECT_STREQ(reg->Groups()[2].m_Name, "Settings.par");
    // The two are VelVentole and Temperatura2. The unknown key and the malformed line add nothing,
    // and neither do the accepted values.
    EXPECT_EQ(reg->Groups()[2].m_Modified.load(), 2);
}

TEST_F(Declarations, ChoosingThreePassesStoresOneAndSavesIt) {
    ASSERT_FALSE(reg->Load());
    // Writes the default files first, so that the later save has only the changed choice to bring
    // to disk.
    ASSERT_TRUE(reg->SaveModified(false));
    Parm* ciclo = reg->FindById(ID_CICLO_ASCIUGATURA);
    ASSERT_NE(ciclo, nullptr);
    // As the list popup sets it.
    EXPECT_TRUE(ciclo->SetValue(1));
    // The option's place in the list is what gets stored: "<1 Pass>" is 0 and "<3 Pass>" is 1, so
    // the number of passes itself never reaches m_Ciclo. Setting the value it already has must
    // still return true.
    EXPECT_TRUE(ciclo->SetFromText("<3 Pass>"));
    EXPECT_EQ(machine->m_Ciclo, 1);
    EXPECT_STREQ(ciclo->GetText(true), "<3 Pass>");
    EXPECT_TRUE(reg->SaveModified(false));
    // The leading line end makes the match start at the beginning of a line. It can be relied on
    // because other keys sort before this one in the file.
    EXPECT_NE(File("Settings.par").find("\nSettings.Ciclo=1\n"), std::string::npos);
}

TEST_F(Declarations, TypedValuesOutsideTheRangeAreRefused) {
    ASSERT_FALSE(reg->Load());
    struct Case {
        int id;
        const char* text;
        bool accepted;
    } cases[] = {
        {ID_VEL_VENTOLE, "35", false},              // minimum 40
        {ID_VEL_VENTOLE, "40", true},
        {ID_VEL_ESAUSTORI, "30", true},
        {ID_K_MOT_TERZO_PASSAGGIO, "1", false},     // its own default lies below the minimum
        {ID_K_MOT_TAPPETO, "1.9", true},
        {ID_K_MOT_TAPPETO, "1.95", false},
        {ID_SETPOINT_STACCO, "100", true},          // the float limits meet a float value
        {ID_SETPOINT_STACCO, "100.1", false},
        {ID_DEBUG_ESAUSTORE + ITEM_SPEED, "100", true},
        {ID_DEBUG_ESAUSTORE + ITEM_SPEED, "101", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + " " + c.text);
        Parm* p = reg->FindById(c.id);
        ASSERT_NE(p, nullptr);
        // Each text is tried inside an edit that is then committed or cancelled, so a refused text
        // leaves the variable as the previous case left it. The cases therefore build on each
        // other: 1.9 is committed first, and the refused 1.95 must not disturb it.
        p->BeginEdit();
        EXPECT_EQ(p->SetFromText(c.text), c.accepted);
        if (c.accepted) p->Commit();
        else p->CancelEdit();
    }
    EXPECT_EQ(machine->m_VelVentole, 40);
    // Still 1.0 because the default was never replaced, not because the typed 1 was taken.
    EXPECT_DOUBLE_EQ(machine->m_KMotTerzoPassaggio, 1.0);
    EXPECT_DOUBLE_EQ(machine->m_KMotTappeto, 1.9);
    EXPECT_FLOAT_EQ(machine->m_SetPointStacco, 100.0f);
}

TEST_F(Declarations, TheLanguageListHasThreeEntries) {
    Parm* language = reg->FindById(ID_LANGUAGE);
    ASSERT_NE(language, nullptr);
    int n = 0;
    while (language->m_Options[n]) ++n;
    // Three entries fit the declared range of 0 to 2. List and maximum have to change together, or
    // an entry could not be chosen or an index would have no text.
    EXPECT_EQ(n, 3);
    EXPECT_TRUE(language->SetFromText("Italiano"));
    EXPECT_EQ(machine->m_Language, 1);
    EXPECT_STREQ(language->GetText(true), "Italiano");
}

TEST(MakeOptionList, HoldsTheTextsUpToTheFirstNullAtMost31) {
    // The "c" after the first null must not be picked up. The caller owns the returned array and
    // frees it with delete[], while the texts stay with whoever supplied them.
    const char** two = MakeOptionList("a", "b", nullptr, "c", nullptr);
    ASSERT_NE(two, nullptr);
    EXPECT_STREQ(two[0], "a");
    EXPECT_STREQ(two[1], "b");
    EXPECT_EQ(two[2], nullptr);
    delete[] two;
    const char* t = "x";
    const char** many = MakeOptionList(t, t, t, t, t, t, t, t, t, t, t, t, t, t, t, t, t, t, t, t, t,
                                       t, t, t, t, t, t, t, t, t, t, t, t, nullptr);   // 33 texts
    ASSERT_NE(many, nullptr);
    int n = 0;
    while (many[n]) ++n;
    // The last two of the 33 texts are dropped, and the list still ends in a null, which the
    // counting loop relies on to stop. The array therefore needs room for 32 pointers.
    EXPECT_EQ(n, 31);
    delete[] many;
}
