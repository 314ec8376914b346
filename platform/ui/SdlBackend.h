#pragma once
// SdlBackend: the real screen through SDL2, a window on a desktop or full screen on the panel.
// The composed screen's changed rectangles are copied to the window's surface; mouse buttons and
// motion, touches (which SDL delivers as mouse events), keys, typed text, quit and expose become
// InputEvents; a release is sent when the pointer leaves the window (or the window loses the
// input) with the button down, so no press stays held. UI thread, except Wake. No SDL header is seen outside this pair.
#include <cstdint>
#include <deque>
#include <string>

#include "platform/ui/Backend.h"

struct SDL_Window;
union SDL_Event;

namespace plat {

class SdlBackend final : public Backend {
public:
    struct Options {
        int x = 0, y = 0;            // desktop position
        int width = 800, height = 480;
        bool fullScreen = false;
        std::string title = "panel";
    };
    SdlBackend() = default;
    ~SdlBackend() override;

    // False (with the reason in Error()) when there is no display or no window can be made.
    bool Open(const Options& options);
    const std::string& Error() const { return m_Error; }
    // The display system's handle of the window (an X11 window id), 0 when unknown.
    unsigned long NativeWindow() const;

    void Flush(const Rect& changed, const Surface& screen) override;
    bool NextInput(InputEvent& out, int64_t untilTicks) override;
    void Wake() override;
    void SetCursorVisible(bool visible) override;

private:
    void Translate(const SDL_Event& e);
    void Push(InputEvent e);

    SDL_Window* m_Window = nullptr;
    bool m_Video = false;
    uint32_t m_WakeEvent = 0;
    bool m_ButtonDown = false;
    int m_LastX = 0, m_LastY = 0;
    std::deque<InputEvent> m_Ready;   // events made from one SDL event wait here
    std::string m_Error;
};

} // namespace plat
