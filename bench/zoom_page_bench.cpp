// Setting a 12-megapixel JPEG on the zoomable image page (decode, fit and
// centre, all synchronous) against libjpeg-turbo's own djpeg decoding the
// same file to PPM in the same run. djpeg runs as a process per iteration,
// so its figure carries a process start (about a millisecond) on top of the
// decode.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/ui/Bitmap.h"
#include "platform/ui/image/Image.h"
#include "platform/ui/image/ImageEncoder.h"
#include "widgets/media/WDXZoomableImageView.h"

namespace fs = std::filesystem;
using namespace platform::ui;

namespace {

// A 4000 × 3000 photo-like picture (smooth gradients with fine detail), so
// the JPEG is neither trivially small nor noise.
struct Fixture {
    WDXImageData jpeg;
    fs::path file;
    Fixture() {
        const int w = 4000, h = 3000;
        auto bitmap = Bitmap::make(w, h, 1, true);
        for (int y = 0; y < h; ++y) {
            auto* row =
                reinterpret_cast<std::uint32_t*>(bitmap->data() + static_cast<std::size_t>(y) * bitmap->stride());
            for (int x = 0; x < w; ++x) {
                std::uint32_t r = (x * 255 / w) ^ ((x * y) & 0x0F);
                std::uint32_t g = (y * 255 / h) ^ ((x + y) & 0x07);
                std::uint32_t b = ((x + 2 * y) / 40) & 0xFF;
                row[x] = 0xFF000000u | (r << 16) | (g << 8) | b;
            }
        }
        bitmap->markDirty();
        auto bytes = jpegData(*Image::withBitmap(bitmap, 1), 0.9);
        jpeg = std::make_shared<const platform::Bytes>(std::move(bytes.value()));
        file = fs::temp_directory_path() / ("zoom_page_bench_" + std::to_string(::getpid()) + ".jpg");
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(jpeg->data()), static_cast<std::streamsize>(jpeg->size()));
    }
    ~Fixture() {
        std::error_code ec;
        fs::remove(file, ec);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_ZoomPageSetJPEG(benchmark::State& state) {
    auto& f = fixture();
    auto page = WDXZoomableImageView::make({0, 0, 390, 844});
    for (auto _ : state) {
        page->setImageData(f.jpeg);
        benchmark::DoNotOptimize(page->photoSize());
        page->setImageData(nullptr);
    }
    state.counters["bytes"] = static_cast<double>(f.jpeg->size());
}
BENCHMARK(BM_ZoomPageSetJPEG)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DjpegSameFile(benchmark::State& state) {
    auto& f = fixture();
    const std::string command = "djpeg -outfile /dev/null '" + f.file.string() + "'";
    if (std::system("command -v djpeg >/dev/null 2>&1") != 0) {
        state.SkipWithError("djpeg is not installed (libjpeg-turbo-progs)");
        return;
    }
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("djpeg failed");
            return;
        }
    }
}
BENCHMARK(BM_DjpegSameFile)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
