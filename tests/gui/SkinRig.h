// A program folder of its own for skin tests: a temporary folder entered as the working
// directory, pictures written into its skins, and the skin globals (folders, cache, stock
// pictures, fonts, the development-PC flag) restored afterwards.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "framework/SysUtil.h"
#include "gui/Skin.h"
#include "gui/SkinImages.h"
#include "platform/gfx/Tiff.h"
#include "support/TempFolder.h"

class SkinRig : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_Dir.Made());
        ASSERT_TRUE(m_Cwd.Enter(m_Dir.Path()));
        m_SavedSkin = theSkin;
        m_SavedEmbedded = theEmbeddedFlag;
        for (int i = 0; i < 8; ++i) m_SavedFonts[i] = theFonts[i];
        theEmbeddedFlag = true;   // the target: no "KX-Framework" folders unless a test asks
        theSkin.SetSkin("Test", false);
        theImageCache.Clear();
    }
    void TearDown() override {
        theImageCache.Clear();
        theStockImages.Clear();
        InstallStockLookup(nullptr);
        theSkin = m_SavedSkin;
        theEmbeddedFlag = m_SavedEmbedded;
        for (int i = 0; i < 8; ++i) theFonts[i] = m_SavedFonts[i];
    }

    // A solid picture written as "<folder>/<name>.tif" under the program folder.
    static KXFbitmap Solid(int w, int h, uint32_t pixel) {
        KXFbitmap p(w, h);
        p.Clear(pixel);
        return p;
    }
    void Write(const std::string& folder, const std::string& name, const KXFbitmap& picture) {
        const std::filesystem::path path = std::filesystem::path(folder) / (name + ".tif");
        std::filesystem::create_directories(path.parent_path());
        ASSERT_TRUE(plat::WriteTiff(path.string(), picture)) << path;
    }
    void WriteText(const std::string& path, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    TempFolder m_Dir{"skin"};
    ScopedChdir m_Cwd;
    KXFskin m_SavedSkin;
    bool m_SavedEmbedded = false;
    plat::Font m_SavedFonts[8];
};
