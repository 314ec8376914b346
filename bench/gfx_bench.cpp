// Drawing against a plain copy of the same frame: a full-screen 800 x 480 blur (radius 5, the
// three colour channels) and a page's worth of blits (40 nine-slice buttons with captions).
//
// Counters: us (time per frame), memcpy_us (memcpy of one 800 x 480 x 4-byte frame, measured
// in the same run on the same thread) and ratio (us / memcpy_us).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "gui/Blur.h"
#include "gui/KXFdc.h"
#include "platform/gfx/Raster.h"
#include "platform/gfx/Shapes.h"

namespace {

constexpr int W = 800, H = 480;

// The reference: one memcpy of a whole frame, in us.
double MemcpyUs() {
    static std::vector<uint32_t> a(size_t(W) * H, 0x12345678u), b(size_t(W) * H);
    const int n = 200;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) {
        std::memcpy(b.data(), a.data(), a.size() * 4);
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
    auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::micro>(t1 - t0).count() / n;
}

void Report(benchmark::State& state, double reference, std::chrono::steady_clock::duration spent) {
    double us = std::chrono::duration<double, std::micro>(spent).count() / double(state.iterations());
    state.counters["us"] = us;
    state.counters["memcpy_us"] = reference;
    state.counters["ratio"] = us / reference;
}

plat::Surface Noise() {
    plat::Surface s(W, H);
    uint32_t x = 12345;
    for (int y = 0; y < H; ++y)
        for (int i = 0; i < W; ++i) {
            x = x * 1664525u + 1013904223u;
            s.Set(i, y, x | 0xFF000000u);
        }
    return s;
}

void BM_Memcpy(benchmark::State& state) {
    std::vector<uint32_t> a(size_t(W) * H, 0x12345678u), b(size_t(W) * H);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), a.size() * 4);
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMicrosecond);

// The three channels blurred one after the other, as a panel of up to 1024 px does.
void BM_BlurThreeChannels(benchmark::State& state) {
    double reference = MemcpyUs();
    plat::Surface data = Noise(), temp(W, H);
    auto* d = reinterpret_cast<uint8_t*>(data.Pixels());
    auto* t = reinterpret_cast<uint8_t*>(temp.Pixels());
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (int c = 0; c < 3; ++c) GaussianBlur(d + c, t + c, 0, 0, W, H, 5, W);
        benchmark::DoNotOptimize(t);
        benchmark::ClobberMemory();
    }
    Report(state, reference, std::chrono::steady_clock::now() - t0);
}
BENCHMARK(BM_BlurThreeChannels)->Unit(benchmark::kMicrosecond);

// The whole dialog background: two copies, the blur, the forced alpha, the copy back; on one
// thread (argument 0) or three (1).
void BM_DialogBackground(benchmark::State& state) {
    double reference = MemcpyUs();
    plat::Surface screen = Noise();
    bool threaded = state.range(0) != 0;
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        BlurBackground(screen, screen.Bounds(), 5, threaded);
        benchmark::DoNotOptimize(screen.Pixels());
    }
    Report(state, reference, std::chrono::steady_clock::now() - t0);
}
BENCHMARK(BM_DialogBackground)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A button picture like a skin's: rounded, soft-edged, with a transparent margin.
KXFbitmap ButtonPicture() {
    KXFbitmap b(40, 40);
    plat::Pen pen{plat::Rgb(60, 60, 60), 2};
    uint32_t fill = plat::Rgb(220, 225, 235);
    plat::DrawRoundRect(b, nullptr, {1, 1, 38, 38}, 16, 16, &pen, &fill);
    return b;
}

// A page: the background restored over the whole frame, then 40 framed buttons (8 x 5 grid
// cells of 99 x 59) each with a centred caption.
void BM_PageComposition(benchmark::State& state) {
    double reference = MemcpyUs();
    plat::Surface background = Noise(), frame(W, H);
    KXFbitmap button = ButtonPicture();
    InstallStockLookup([&button](const std::string&) { return &button; });
    theFonts[3] = plat::FontLibrary::Instance().Open("DejaVu Sans", 20);
    KXFdc dc(&frame);
    dc.SelectFont(0x18);
    const wchar_t* captions[] = {L"Start", L"Stop", L"Belt", L"Fans", L"Heating", L"Parameters", L"Exit", L"Info"};
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        plat::Copy(frame, nullptr, background, {0, 0});
        for (int row = 0; row < 5; ++row)
            for (int col = 0; col < 8; ++col) {
                int x = 4 + col * 99, y = 4 + row * 59;
                dc.DrawButtonFrame(x, y, 95, 55, 0, 1);
                plat::Rect r{x, y, 95, 55};
                dc.DrawTextW(captions[col], -1, r, plat::TEXT_SINGLELINE | plat::TEXT_VCENTER | plat::TEXT_CENTER);
            }
        benchmark::DoNotOptimize(frame.Pixels());
        benchmark::ClobberMemory();
    }
    Report(state, reference, std::chrono::steady_clock::now() - t0);
    InstallStockLookup(nullptr);
    theFonts[3] = plat::Font();
}
BENCHMARK(BM_PageComposition)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
