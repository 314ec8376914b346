// SdlBackend: SDL2 window, surface updates and the translation of SDL events.
#include "platform/ui/SdlBackend.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <algorithm>
#include <climits>

#include "platform/Clock.h"

namespace plat {

namespace {

// Shows the composed screen through an SDL window's surface and turns SDL events into InputEvents.
// Open creates the window; without one, Flush and NextInput return at once. NextInput fetches SDL
// events one by one, Translate appends the results to m_Ready, and NextInput returns them from the
// front, because one SDL event can yield none or several. The button state and last pointer
// position are kept between events, so that a press can be ended when the window loses the
// pointer. Wake ends a wait by pushing an event of a registered type.
unsigned Modifiers(bool buttonDown) {
    unsigned flags = buttonDown ? unsigned(KEYFLAG_LBUTTON) : 0u;
    SDL_Keymod mod = SDL_GetModState();
    if (mod & KMOD_CTRL) flags |= KEYFLAG_CONTROL;
    if (mod & KMOD_SHIFT) flags |= KEYFLAG_SHIFT;
    return flags;
}

// Our key code of an SDL key, 0 for keys the program does not know.
uint32_t KeyOf(SDL_Keycode k) {
    // SDL's letter keys have lower-case ASCII codes whatever Shift does, so SDLK_c gives 'A' + 2 =
    // 'C'.
    if (k >= SDLK_a && k <= SDLK_z) return uint32_t('A' + (k - SDLK_a));
    if (k >= SDLK_0 && k <= SDLK_9) return uint32_t('0' + (k - SDLK_0));
    // Both ranges are contiguous: F5 gives 0x70 + 4 = 0x74.
    if (k >= SDLK_F1 && k <= SDLK_F12) return KEY_F1 + uint32_t(k - SDLK_F1);
    switch (k) {
    case SDLK_BACKSPACE: return KEY_BACK;
    case SDLK_TAB: return KEY_TAB;
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return KEY_RETURN;
    case SDLK_ESCAPE: return KEY_ESCAPE;
    case SDLK_SPACE: return KEY_SPACE;
    case SDLK_LEFT: return KEY_LEFT;
    case SDLK_UP: return KEY_UP;
    case SDLK_RIGHT: return KEY_RIGHT;
    case SDLK_DOWN: return KEY_DOWN;
    case SDLK_DELETE: return KEY_DELETE;
    case SDLK_LSHIFT:
    case SDLK_RSHIFT: return KEY_SHIFT;
    case SDLK_LCTRL:
    case SDLK_RCTRL: return KEY_CONTROL;
    // Translate drops a key with code 0, but text typed with it still arrives through
    // SDL_TEXTINPUT.
    default: return 0;
    }
}

} // namespace

// The window goes before SDL shuts down. The two checks are separate because video may have
// started without a window being created.
SdlBackend::~SdlBackend() {
    if (m_Window) SDL_DestroyWindow(m_Window);
    if (m_Video) SDL_Quit();
}

// With a window already open, this returns true and ignores the new options. On failure m_Error
// holds the reason.
bool SdlBackend::Open(const Options& o) {
    if (m_Window) return true;
    // The screen goes out as plain pixels to the window's own framebuffer: no GL renderer (and
    // no graphics driver) is loaded behind it.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // A touch on the panel arrives as the left mouse button (SDL's default, stated here).
    SDL_SetHint(SDL_HINT_TOUCH_MOUSE_EVENTS, "1");
    // Both hints are set before this so that they are in force when the window and its surface are
    // made.
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        m_Error = std::string("no display: ") + SDL_GetError();
        return false;
    }
    m_Video = true;
    Uint32 flags = SDL_WINDOW_SHOWN | (o.fullScreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    m_Window = SDL_CreateWindow(o.title.c_str(), o.x, o.y, o.width, o.height, flags);
    if (!m_Window) {
        m_Error = std::string("no window: ") + SDL_GetError();
        return false;
    }
    // Reserves an event number that SDL itself does not use, by which NextInput recognises a wake.
    m_WakeEvent = SDL_RegisterEvents(1);
    SDL_StartTextInput();
    return true;
}

unsigned long SdlBackend::NativeWindow() const {
    if (!m_Window) return 0;
    SDL_SysWMinfo info;
    // SDL requires the version to be filled in before the query, as it tells which layout of the
    // structure the caller was built with.
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(m_Window, &info) || info.subsystem != SDL_SYSWM_X11) return 0;
#if defined(SDL_VIDEO_DRIVER_X11)
    // The x11 member exists only when SDL's headers were configured with X11, hence the
    // compile-time check besides the one at run time.
    return info.info.x11.window;
#else
    return 0;
#endif
}

void SdlBackend::Flush(const Rect& changed, const Surface& screen) {
    if (!m_Window) return;
    Rect r = changed.Intersect(screen.Bounds());
    if (r.Empty()) return;
    // Fetched on each flush rather than kept, because SDL invalidates the window surface when the
    // window is resized.
    SDL_Surface* target = SDL_GetWindowSurface(m_Window);
    if (!target) return;
    // Our pixels are ARGB8888 words: SDL converts to the window's format if it differs.
    SDL_Surface* part = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint32_t*>(screen.Row(r.y) + r.x), r.w, r.h, 32,
                                                           screen.Stride() * 4, SDL_PIXELFORMAT_ARGB8888);
    if (!part) return;
    // A surface with alpha blends by default, which would mix the new pixels with the old picture;
    // this makes the blit a plain copy.
    SDL_SetSurfaceBlendMode(part, SDL_BLENDMODE_NONE);
    SDL_Rect dst{r.x, r.y, r.w, r.h};
    SDL_BlitSurface(part, nullptr, target, &dst);
    // Frees only the wrapper; the pixels still belong to `screen`.
    SDL_FreeSurface(part);
    // A fresh rectangle is needed because SDL_BlitSurface may write the clipped result back into
    // `dst`.
    SDL_Rect update{r.x, r.y, r.w, r.h};
    SDL_UpdateWindowSurfaceRects(m_Window, &update, 1);
}

// Stamps the moment of translation from the same counter NextInput waits on; SDL's own event time
// is not used.
void SdlBackend::Push(InputEvent e) {
    e.ticks = PerfCounter();
    m_Ready.push_back(e);
}

void SdlBackend::Translate(const SDL_Event& e) {
    InputEvent out;
    switch (e.type) {
    case SDL_MOUSEMOTION:
        m_LastX = e.motion.x;
        m_LastY = e.motion.y;
        out.type = InputEvent::MOUSE_MOVE;
        out.x = e.motion.x;
        out.y = e.motion.y;
        out.flags = Modifiers(m_ButtonDown);
        Push(out);
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        if (e.button.button != SDL_BUTTON_LEFT) break;
        // Updated before Modifiers is called, so a press carries KEYFLAG_LBUTTON and a release
        // does not.
        m_ButtonDown = e.type == SDL_MOUSEBUTTONDOWN;
        m_LastX = e.button.x;
        m_LastY = e.button.y;
        out.type = m_ButtonDown ? InputEvent::BUTTON_DOWN : InputEvent::BUTTON_UP;
        out.x = e.button.x;
        out.y = e.button.y;
        out.flags = Modifiers(m_ButtonDown);
        Push(out);
        break;
    case SDL_WINDOWEVENT:
        if ((e.window.event == SDL_WINDOWEVENT_LEAVE || e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) &&
            m_ButtonDown) {
            // The pointer left (or the window lost the input) with the button down: the press
            // ends here.
            m_ButtonDown = false;
            out.type = InputEvent::BUTTON_UP;
            // Window events carry no pointer position, so the release takes the last one seen.
            out.x = m_LastX;
            out.y = m_LastY;
            out.flags = Modifiers(false);
            Push(out);
        } else if (e.window.event == SDL_WINDOWEVENT_EXPOSED) {
            out.type = InputEvent::EXPOSE;
            Push(out);
        }
        break;
    case SDL_KEYDOWN: {
        uint32_t key = KeyOf(e.key.keysym.sym);
        if (!key) break;
        out.type = InputEvent::KEY_DOWN;
        out.key = key;
        out.flags = Modifiers(m_ButtonDown);
        Push(out);
        // The control characters come as characters too (text input carries only printing ones).
        if (key == KEY_ESCAPE || key == KEY_BACK || key == KEY_RETURN || key == KEY_TAB) {
            InputEvent c;
            c.type = InputEvent::CHAR;
            // These four key codes equal their character codes, for example Escape 0x1B = 27 and
            // Return 0x0D = 13.
            c.ch = char32_t(key);
            c.flags = out.flags;
            Push(c);
        }
        break;
    }
    case SDL_TEXTINPUT: {
        // The length includes the terminating zero, which the loop below relies on to stop. Each
        // character becomes four bytes: C3 A9 in UTF-8 turns into E9 00 00 00, read back as 0xE9.
        char* utf32 = SDL_iconv_string("UTF-32LE", "UTF-8", e.text.text, SDL_strlen(e.text.text) + 1);
        if (!utf32) break;
        for (const char* p = utf32;; p += 4) {
            char32_t c = char32_t(uint8_t(p[0])) | char32_t(uint8_t(p[1])) << 8 | char32_t(uint8_t(p[2])) << 16 |
                         char32_t(uint8_t(p[3])) << 24;
            if (c == 0) break;
            InputEvent ch;
            ch.type = InputEvent::CHAR;
            ch.ch = c;
            ch.flags = Modifiers(m_ButtonDown);
            Push(ch);
        }
        SDL_free(utf32);
        break;
    }
    case SDL_QUIT:
        out.type = InputEvent::QUIT;
        Push(out);
        break;
    default:
        break;
    }
}

bool SdlBackend::NextInput(InputEvent& out, int64_t untilTicks) {
    if (!m_Window) return false;
    SDL_Event e;
    // Events left from an earlier translation go out before SDL is asked again. An SDL event that
    // yields nothing keeps the loop running, with the remaining time worked out anew.
    while (m_Ready.empty()) {
        int64_t now = PerfCounter();
        int got;
        if (untilTicks <= now) {
            got = SDL_PollEvent(&e);
        } else {
            // Rounds up so that a wait is at least 1 ms: with half a millisecond left the division
            // gives 0, and the loop would spin. SDL takes an int, hence the cap below.
            int64_t ms = (untilTicks - now) * 1000 / PerfFrequency() + 1;
            got = SDL_WaitEventTimeout(&e, int(std::min<int64_t>(ms, INT_MAX)));
        }
        if (!got) return false;
        // Returns without an input event so that the caller can look at what it was woken for.
        if (e.type == m_WakeEvent) return false;
        Translate(e);
    }
    out = m_Ready.front();
    m_Ready.pop_front();
    return true;
}

// SDL_PushEvent may be called from other threads. Each call queues its own event, so several wakes
// can end several NextInput calls.
void SdlBackend::Wake() {
    if (!m_WakeEvent) return;
    SDL_Event e;
    SDL_zero(e);
    e.type = m_WakeEvent;
    SDL_PushEvent(&e);
}

void SdlBackend::SetCursorVisible(bool visible) {
    if (m_Window) SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE);
}

} // namespace plat
