#pragma once
// A named state machine with state names, listed in thePhaseList so that the phase monitor can
// show and trace every phase of the program.
#include <atomic>
#include <cstdint>

#include "automation/PointerList.h"

class Phase {
public:
    // A cleared phase: no name, state 0, not registered.
    Phase();
    // Copies the state names (up to the first null, if any) into a table of its own, then Init.
    //   static Phase jog("JogManTap", "IDLE", "Start", "WaitStop", "Stop", nullptr);
    template <class... More>
    Phase(const char* name, const char* firstState, More... moreStates) : Phase() {
        const char* list[] = {firstState, static_cast<const char*>(moreStates)...};
        InitCopy(name, list, int(sizeof list / sizeof list[0]));
    }
    // Uses an existing table ended by a null entry (not copied; it must outlive the phase).
    Phase(const char* name, const char* const* table);
    // Leaves thePhaseList, so that the list never points at a destroyed phase.
    ~Phase();
    Phase(const Phase&) = delete;
    Phase& operator=(const Phase&) = delete;

    // Trace off, name empty, state 0, text empty; does not register.
    void Clear();
    // Names the phase ("%s:"), takes the table (or none), resets the state to 0 and registers it
    // in thePhaseList, taking the place of a phase of the same name.
    void Init(const char* name, const char* const* table);
    // Leaves thePhaseList; later entries move up. A phase not in the list changes nothing.
    void Unregister();
    void SetState(int32_t n);
    // SetState(state + 1); returns the new state.
    int32_t Next();
    // Logs the name and the state text on the automation loop's channel.
    void Trace();

    // The current state text, safe to call from any thread: a name of the table, the state's
    // number written into buf, or "" for a phase without a table.
    const char* StateText(char (&buf)[12]) const;
    int32_t State() const { return state.load(std::memory_order_relaxed); }
    bool Tracing() const { return trace.load(std::memory_order_relaxed) != 0; }

    // ---- fields ---------------------------------------------------------------------------
    std::atomic<uint8_t> trace{0};            // while set, every change of state is logged
    char name[32] = {};                       // the name followed by ':'
    const char* const* stateNames = nullptr;  // table ended by a null entry, or none
    // Text of the current state for the loop thread: an entry of the table or numberBuffer.
    // Other threads use StateText(), which never reads numberBuffer while it is rewritten.
    std::atomic<const char*> stateText{nullptr};
    char numberBuffer[12] = {};               // "%d" of a state that has no name
    std::atomic<int32_t> state{0};            // the current state
    std::atomic<int32_t> shownState{0};       // the state whose text was last set
    int32_t nameCount = 0;                    // entries of the table before its null end

private:
    void InitCopy(const char* name, const char* const* list, int count);
    const char** m_OwnTable = nullptr;   // the copied table of the list constructor
};

// Every registered phase, in registration order (a name registered again takes its old place).
// Readers (the phase monitor) take count and entries without a lock.
struct PhaseList : PointerList<Phase, 128> {
    // Adds or replaces by name; false when the list is full (the phase then is not listed).
    bool Register(Phase* phase);
};

extern PhaseList thePhaseList;
