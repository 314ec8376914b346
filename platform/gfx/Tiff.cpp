// Tiff: libtiff's RGBA reader and an associated-alpha writer.
#include "platform/gfx/Tiff.h"

#include <tiffio.h>

#include <vector>

namespace plat {

namespace {
// libtiff reports through global handlers; a picture that fails is answered by the return value.
void Quiet(const char*, const char*, va_list) {}
} // namespace

// Empties `out` first and fills it only after the decode succeeds, so a false return leaves it
// empty. Once the file is open, both outcomes run through the single TIFFClose.
bool ReadTiff(const std::string& path, Surface& out) {
    out = Surface();
    TIFFSetErrorHandler(Quiet);
    TIFFSetWarningHandler(Quiet);
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif) return false;
    // Starting from zero makes a missing size tag fail the range check below.
    uint32_t w = 0, h = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    bool ok = false;
    // Bounded so that the pixel count stays well inside memory and int arithmetic.
    if (w > 0 && h > 0 && w <= 16384 && h <= 16384) {
        // At the largest accepted size this holds 268,435,456 words, which is 1 GiB, before the
        // surface itself is allocated.
        std::vector<uint32_t> raster(size_t(w) * h);
        // The RGBA reader premultiplies unassociated alpha and gives opaque pixels without alpha.
        if (TIFFReadRGBAImageOriented(tif, w, h, raster.data(), ORIENTATION_TOPLEFT, 0)) {
            out.Allocate(int(w), int(h));
            for (uint32_t y = 0; y < h; ++y) {
                uint32_t* row = out.Row(int(y));
                for (uint32_t x = 0; x < w; ++x) {
                    // libtiff packs red in the lowest byte and the surface wants blue there, so
                    // the channels are repacked: 0x80112233 becomes 0x80332211.
                    uint32_t p = raster[size_t(y) * w + x];
                    row[x] = (uint32_t(TIFFGetA(p)) << 24) | (uint32_t(TIFFGetR(p)) << 16) |
                             (uint32_t(TIFFGetG(p)) << 8) | TIFFGetB(p);
                }
            }
            ok = true;
        }
    }
    TIFFClose(tif);
    return ok;
}

// A false return after the file was opened can leave a partly written file, as nothing here
// removes it.
bool WriteTiff(const std::string& path, const Surface& picture) {
    if (picture.Empty()) return false;
    TIFFSetErrorHandler(Quiet);
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) return false;
    int w = picture.Width(), h = picture.Height();
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(w));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(h));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    // Marks the fourth sample as alpha already multiplied into the colours, so the surface's
    // pixels go out without being divided by alpha.
    uint16_t extra = EXTRASAMPLE_ASSOCALPHA;
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_DEFLATE);
    // The default strip size is derived from the bytes in a row, so the width and the sample
    // layout must be set before this.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
    std::vector<uint8_t> line(size_t(w) * 4);
    bool ok = true;
    for (int y = 0; y < h && ok; ++y) {
        const uint32_t* row = picture.Row(y);
        for (int x = 0; x < w; ++x) {
            line[size_t(x) * 4 + 0] = RedOf(row[x]);
            line[size_t(x) * 4 + 1] = GreenOf(row[x]);
            line[size_t(x) * 4 + 2] = BlueOf(row[x]);
            line[size_t(x) * 4 + 3] = AlphaOf(row[x]);
        }
        // Rows are written in ascending order, as compressed strips need, and the loop stops at
        // the first failure.
        ok = TIFFWriteScanline(tif, line.data(), uint32_t(y), 0) >= 0;
    }
    TIFFClose(tif);
    return ok;
}

} // namespace plat
