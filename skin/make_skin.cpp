// make_skin: draws the default skin into a folder (the program folder's "Skins/Default"): the
// stock pictures of "KXF" with their states, the screens' icons and backgrounds as TIFFs with
// alpha, the text fonts copied into "Fonts" and the font table "Fonts.txt". The output depends
// only on the fonts given, so every run writes the same bytes.
//   make_skin OUTDIR ICONFONT TEXTFONT... [--license FILE]
#include <tiffio.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "skin/Canvas.h"
#include "skin/Pictures.h"

namespace fs = std::filesystem;

namespace {

bool CopyFile(const std::string& from, const std::string& to) {
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    return !ec;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: make_skin OUTDIR ICONFONT TEXTFONT... [--license FILE]\n");
        return 2;
    }
    // libtiff's notes on the codec name are no fault of the pictures.
    TIFFSetWarningHandler(nullptr);
    const std::string out = argv[1];
    skin::IconFont icons(argv[2]);
    if (!icons.Valid()) {
        std::fprintf(stderr, "make_skin: cannot open the icon font %s\n", argv[2]);
        return 1;
    }
    std::vector<std::string> textFonts;
    std::string license;
    for (int i = 3; i < argc; ++i) {
        if (std::string(argv[i]) == "--license" && i + 1 < argc)
            license = argv[++i];
        else
            textFonts.push_back(argv[i]);
    }

    std::error_code ec;
    fs::create_directories(out + "/KXF", ec);
    fs::create_directories(out + "/Fonts", ec);
    if (ec) {
        std::fprintf(stderr, "make_skin: cannot make %s\n", out.c_str());
        return 1;
    }
    skin::Pictures pictures(out, icons);
    if (!pictures.DrawAll()) return 1;

    for (const std::string& f : textFonts)
        if (!CopyFile(f, out + "/Fonts/" + fs::path(f).filename().string())) {
            std::fprintf(stderr, "make_skin: cannot copy %s\n", f.c_str());
            return 1;
        }
    if (!license.empty()) CopyFile(license, out + "/Fonts/DejaVu-LICENSE.txt");

    // Cell heights in pixels for the 800 x 480 panel: captions read at arm's length, values in
    // their 30-px (small: 22-px) bars, the status line in its 56-px row, LED captions in 17 px.
    std::ofstream table(out + "/Fonts.txt", std::ios::binary | std::ios::trunc);
    table << "DEFAULT,DejaVu Sans,18\n"
             "TINY,DejaVu Sans Condensed,14\n"
             "SMALL,DejaVu Sans,16\n"
             "MEDIUM,DejaVu Sans,20\n"
             "BIG,DejaVu Sans,26\n"
             "HUGE,DejaVu Sans,36\n"
             "BOOT,DejaVu Sans,22\n"
             "NONE,DejaVu Sans,18\n";
    table.close();
    if (!table) {
        std::fprintf(stderr, "make_skin: cannot write Fonts.txt\n");
        return 1;
    }
    return 0;
}
