#pragma once
// The Gaussian blur of one byte channel (three running-sum box blurs, edges extended), its thread
// entry, the shadow bitmap made from a picture's alpha or brightness, and the blurred copy of a
// screen area behind a dialog. Pure functions on the caller's buffers: calls on different channel
// bytes of the same buffers may run at the same time on different threads.
#include <cstdint>
#include <memory>

#include "platform/gfx/Surface.h"

// Radii beyond this blur nothing (and make no shadow): far above any the toolkit uses, and it
// keeps the box arithmetic and the shadow sizes inside int.
inline constexpr int MAX_BLUR_RADIUS = 1000;

// The three box sizes (odd) for a Gaussian of standard deviation sigma.
void GaussianBoxSizes(int sigma, int sizes[3]);

// Blurs one channel byte of a 32-bit pixel buffer inside (x, y, w, h). data and temp point at
// the same channel byte of the first pixel of two buffers of (y + h) rows of `stride` pixels
// (0: w). The result is left in temp; data is scratch and its channel is overwritten. Bytes of
// the other channels are never touched. Does nothing for a null buffer, an empty or negative
// rectangle, a rectangle that does not fit the stride, or a radius below 0 or above the maximum.
void GaussianBlur(uint8_t* data, uint8_t* temp, int x, int y, int w, int h, int radius, int stride);

// The parameter block of one channel's thread, in the order of GaussianBlur's arguments.
struct GaussianBlurParams {
    uint8_t* data;
    uint8_t* temp;
    int x, y, w, h, radius, stride;
};
// Thread entry: runs GaussianBlur on the block and returns 0.
int GaussianBlurThread(void* params);

// Shadow modes: the shadow's density from the picture's alpha or from its brightness.
enum { SHADOW_FROM_ALPHA = 0, SHADOW_FROM_BRIGHTNESS = 1 };
// A (w + 6r) x (h + 6r) black bitmap whose alpha is the picture's (alpha or brightness) x
// opacity, placed at (3r, 3r) and blurred with radius r. None for no picture, an empty one,
// a radius out of range or an unknown mode. The caller owns the result.
std::unique_ptr<plat::Surface> MakeShadowBitmap(const plat::Surface* bitmap, int r, int opacity, int mode);
// The same for a solid w x h rectangle of the given alpha.
std::unique_ptr<plat::Surface> MakeRectShadowBitmap(int w, int h, int r, int opacity);

// The dialog background: the three colour channels of `area` blurred with the radius (alpha
// untouched by the blur), then every pixel's alpha set to 255; with `threaded` the channels run
// on three threads at once and the call waits for all of them (a channel whose thread cannot
// start runs on the calling thread). A radius of 0 or below only forces the alpha.
void BlurBackground(plat::Surface& pixels, const plat::Rect& area, int radius, bool threaded);
