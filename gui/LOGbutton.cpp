// The log viewer's buttons: creation, drawing and the press.
#include "gui/LOGbutton.h"

#include <cstdio>

#include "gui/DebugCommon.h"
#include "gui/KXFdc.h"
#include "gui/KXFlogwnd.h"
#include "platform/Utf8.h"

// Puts a log button into the window tree and answers its messages: a paint redraws the face in the
// button's own buffer and presents it, a left press hands the stored index to the owner. Both are
// stored before the window is made, so its first message finds them set.
bool LOGbutton::Create(KXFlogwnd& owner, int index, const char* caption, int x, int y) {
    plat::WindowTree* tree = plat::TheWindowTree();
    if (!tree) return false;
    m_Owner = &owner;
    m_Index = index;
    snprintf(m_Caption, sizeof m_Caption, "%s", caption);
    return tree->Create(*this, &owner, {x, y, m_Width, m_Height}, 0, true);
}

void LOGbutton::OnMessage(const plat::Message& m) {
    if (m.type == plat::MSG_PAINT) DrawItem();
    else if (m.type == plat::MSG_LBUTTONDOWN && m_Owner) m_Owner->OnButton(m_Index);
}

void LOGbutton::DrawItem() {
    plat::WindowTree* tree = plat::TheWindowTree();
    if (!tree || !Exists()) return;
    if (m_Buffer.Width() != m_Width || m_Buffer.Height() != m_Height) m_Buffer.Allocate(m_Width, m_Height);
    KXFdc dc(&m_Buffer);
    dc.FillRect({0, 0, m_Width, m_Height}, plat::Rgb(128, 128, 128));
    dc.SetFont(m_Owner ? m_Owner->Font() : OpenDebugFont(12));
    dc.SetTextColor(0, 0, 0);
    // At the default height of 35 the caption area starts at 8 and is 19 high, leaving 8 free
    // above and below.
    plat::Rect r{0, 8, m_Width, m_Height - 16};
    dc.DrawTextW(plat::DecodeUtf8(m_Caption), r, plat::TEXT_CENTER);
    tree->Present(*this, m_Buffer, m_Buffer.Bounds());
}
