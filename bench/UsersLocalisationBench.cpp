// The cost of one password check (it must be slow: tens of milliseconds) against one bare SHA-256,
// and a translation against a plain UTF-8 decode of the same text.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "framework/KXFapp.h"
#include "framework/Localisation.h"
#include "platform/Utf8.h"
#include "framework/Users.h"

// Four independent timings run in two pairs, each setting a costly operation beside a cheap
// baseline on the same input. Setup such as hashing the password or loading the language table
// happens before the timing loop, so only the repeated call is measured. DoNotOptimize and
// ClobberMemory keep the compiler from dropping work whose result is unused.
static void BM_VerifyPassword(benchmark::State& state) {
    PasswordHash hash;
    HashPassword("operator-1", hash);
    for (auto _ : state) benchmark::DoNotOptimize(VerifyPassword("operator-1", hash));
}
BENCHMARK(BM_VerifyPassword)->Unit(benchmark::kMillisecond);

static void BM_Sha256Once(benchmark::State& state) {
    unsigned char digest[32];
    unsigned int size = 0;
    for (auto _ : state) {
        // 10 is the length of "operator-1" without its terminator.
        EVP_Digest("operator-1", 10, digest, &size, EVP_sha256(), nullptr);
        benchmark::DoNotOptimize(digest);
    }
}
BENCHMARK(BM_Sha256Once)->Unit(benchmark::kMicrosecond);

static const char* const kText = "<Retry> <FieldBus>|<Node not found> Kp/Ki: 12.5 °C";

static void BM_Translate(benchmark::State& state) {
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return state.SkipWithError("no working directory");
    std::string dir = (std::filesystem::temp_directory_path() / "bench-loc-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so dir then holds the real folder name.
    if (!mkdtemp(dir.data()) || chdir(dir.c_str()) != 0) return state.SkipWithError("no table folder");
    {
        // The inner scope closes the stream, so the table is flushed to disk before LoadLanguages
        // runs.
        std::ofstream csv("Languages.csv");
        csv << "EN,IT\nEnglish,Italiano\nRetry,Riprova\nFieldBus,Bus di campo\nNode not found,Nodo assente\n";
        for (int i = 0; i < 2000; ++i) csv << "Key " << i << ",Testo " << i << "\n";
    }
    KXFapp app;
    app.LoadLanguages();
    app.SelectLanguage(1);
    // The outcome is kept rather than acted on at once, so the temporary folder is removed even
    // when the return fails.
    const bool back = chdir(cwd) == 0;
    std::filesystem::remove_all(dir);
    if (!back) return state.SkipWithError("cannot return to the working directory");
    wchar_t out[256];
    for (auto _ : state) {
        benchmark::DoNotOptimize(app.Translate(kText, out, 256));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Translate);

static void BM_DecodeOnly(benchmark::State& state) {
    wchar_t out[256];
    for (auto _ : state) {
        // The limit of 255 leaves the last of the 256 elements for the terminating 0.
        out[plat::DecodeUtf8(kText, out, 255, false)] = 0;
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DecodeOnly);

BENCHMARK_MAIN();
