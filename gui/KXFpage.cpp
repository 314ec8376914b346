// KXFpage: the base behaviour of a page that the window's page switch relies on.
#include "gui/KXFpage.h"

#include <cstdlib>

#include "gui/KXFwnd.h"

KXFpage::~KXFpage() { ClearDescriptors(); }

void KXFpage::Load() {
    if (!m_Descriptors) {
        // A list holding only the end row.
        m_Descriptors = static_cast<WidgetDescriptor*>(std::calloc(1, sizeof(WidgetDescriptor)));
        m_DescriptorCount = 0;
        m_DescriptorCapacity = 0;
    }
}

void KXFpage::PaintBackground(KXFwnd* host) {
    if (!host) return;
    host->DrawBackgroundImage(nullptr);
    host->RestoreFrame(0, 0, 0, 0);
}

void KXFpage::ClearDescriptors() {
    if (m_Descriptors) {
        for (int i = 0; i < m_DescriptorCount; ++i) {
            WidgetDescriptor* row = &m_Descriptors[i];
            if (row->textOwned) std::free(const_cast<char*>(row->text));
            if (row->nameOwned) std::free(const_cast<char*>(row->name));
        }
        std::free(m_Descriptors);
    }
    m_Descriptors = nullptr;
    m_DescriptorCount = 0;
    m_DescriptorCapacity = 0;
}
