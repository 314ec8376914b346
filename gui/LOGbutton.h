#pragma once
// LOGbutton: one of the log viewer's owner-drawn buttons, a child window of the viewer that acts
// at once on the press (not on the release) and draws itself grey with a black caption. The
// viewer owns its buttons and handles their presses. UI thread.
#include <cstdint>

#include "platform/gfx/Surface.h"
#include "platform/ui/WindowTree.h"

class KXFlogwnd;

class LOGbutton : public plat::Window {
public:
    static constexpr int WIDTH = 150, HEIGHT = 35;

    LOGbutton() = default;
    // Creates the button's window in the viewer at (x, y); false when the tree refuses it.
    bool Create(KXFlogwnd& owner, int index, const char* caption, int x, int y);
    void OnMessage(const plat::Message& m) override;
    void DrawItem();

    int32_t m_Width = WIDTH;
    int32_t m_Height = HEIGHT;
    int32_t m_Index = 0;         // 0..3
    char m_Caption[84] = {};     // up to 83 characters

private:
    KXFlogwnd* m_Owner = nullptr;
    plat::Surface m_Buffer;
};
