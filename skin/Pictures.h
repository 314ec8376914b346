#pragma once
// Every picture of the default skin, by group: the stock frames and marks of "KXF", the dialogs'
// grounds and frames, the icons of the screens and keyboard, and the page backgrounds. Nine-slice
// pictures are 40 px square (30 px high for the value fields) around 12-px corners.
#include <string>
#include <vector>

#include "skin/Canvas.h"

namespace skin {

class Pictures {
public:
    Pictures(std::string folder, const IconFont& icons) : m_Folder(std::move(folder)), m_Icons(icons) {}
    // Draws and writes every picture; false (with a line on stderr) when one cannot be written.
    bool DrawAll();
    // The names written so far, relative to the skin folder and without ".tif".
    const std::vector<std::string>& Written() const { return m_Written; }

private:
    void Save(const Canvas& c, const std::string& name);
    void Buttons();
    void Fields();
    void Marks();
    void Scrollbars();
    void Dialogs();
    void Icons();
    void Backgrounds();
    // A glyph of the icon font alone on a transparent square picture.
    void Glyph(const std::string& name, uint32_t code, int size, const Colour& c, double inset = 0);

    std::string m_Folder;
    const IconFont& m_Icons;
    std::vector<std::string> m_Written;
    bool m_Ok = true;
};

} // namespace skin
