// The image cache: a memory hit; a cold disk hit (memory emptied, file read
// and decoded) of a 1-megapixel PNG and JPEG against a bare libpng and
// libjpeg-turbo decode of the same file in the same run; 10,000 cached
// images held within the memory budget and the folder's cap; and the
// decoding of a progressive JPEG of many tiny scans, at and past the bound.
#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <png.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "platform/storage/AppFolders.h"
#include "platform/ui/image/Image.h"
#include "platform/ui/image/ImageEncoder.h"
#include "platform/ui/image/ImageOperations.h"
#include "ui/images/WDXImageCache.h"
#include "ui/images/WDXNetworkImageProvider.h"
#include "ui/images/detail/CacheFolder.h"

namespace fs = std::filesystem;
using platform::ui::ImagePtr;

namespace {

struct Fixture {
    fs::path root;
    fs::path pngFile, jpegFile;
    std::shared_ptr<WDXNetworkImageProvider> provider;
    platform::Url pngURL{"https://images.example/photo.png"};
    platform::Url jpegURL{"https://images.example/photo.jpg"};

    Fixture() {
        root = fs::temp_directory_path() / ("image-cache-bench-" + std::to_string(::getpid()));
        fs::create_directories(root);
        platform::AppFolders::setRoot(root / "app");
        // A photo-like megapixel: smooth gradients with fine noise.
        auto bitmap = platform::ui::Bitmap::make(1000, 1000, 1, true);
        std::mt19937 random(7);
        for (int y = 0; y < 1000; ++y) {
            for (int x = 0; x < 1000; ++x) {
                auto n = static_cast<int>(random() % 24);
                bitmap->setPixel(x, y,
                                 {static_cast<std::uint8_t>((x * 255 / 999 + n) & 255),
                                  static_cast<std::uint8_t>((y * 255 / 999 + n) & 255),
                                  static_cast<std::uint8_t>((128 + 100 * std::sin(x / 40.0) + n) / 1.2), 255});
            }
        }
        bitmap->markDirty();
        auto image = platform::ui::Image::withBitmap(bitmap);
        ORVOImageCacheSettings settings;
        settings.memoryBudgetBytes = 64u << 20;
        provider = WDXNetworkImageProvider::initWithCacheDirectoryNamed("ImageCache", settings);
        provider->setImage(image, pngURL);
        pngFile = provider->localPathForURL(pngURL, std::nullopt);
        auto jpeg = platform::ui::jpegData(*image, 0.85);
        jpegFile = root / "photo.jpg";
        std::ofstream(jpegFile, std::ios::binary)
            .write(reinterpret_cast<const char*>(jpeg->data()), static_cast<std::streamsize>(jpeg->size()));
        // What the engine keeps for a JPEG the server sent: its PNG.
        provider->setImage(platform::ui::Image::withData(*jpeg), jpegURL);
    }
    ~Fixture() {
        provider.reset();
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

platform::Bytes readAll(const fs::path& path) { return *orvo::images::detail::CacheFolder::read(path, 64u << 20); }

void BM_MemoryHit(benchmark::State& state) {
    auto& f = fixture();
    f.provider->imageFromURL(f.pngURL, std::nullopt, nullptr);  // in memory from here on
    for (auto _ : state) {
        benchmark::DoNotOptimize(f.provider->imageFromURL(f.pngURL, std::nullopt, nullptr));
    }
}
BENCHMARK(BM_MemoryHit);

void diskHit(benchmark::State& state, const platform::Url& url) {
    auto& f = fixture();
    for (auto _ : state) {
        f.provider->clearCache();
        ImagePtr image = f.provider->imageFromURL(url, std::nullopt, nullptr);
        if (!image || image->pixelWidth() != 1000) state.SkipWithError("no image");
        benchmark::DoNotOptimize(image);
    }
}
void BM_ColdDiskHit_PNG(benchmark::State& state) { diskHit(state, fixture().pngURL); }
BENCHMARK(BM_ColdDiskHit_PNG)->Unit(benchmark::kMillisecond);
// A JPEG the server sent is kept as PNG: its disk hit decodes that PNG.
void BM_ColdDiskHit_JPEGStoredAsPNG(benchmark::State& state) { diskHit(state, fixture().jpegURL); }
BENCHMARK(BM_ColdDiskHit_JPEGStoredAsPNG)->Unit(benchmark::kMillisecond);

// The memory cache's file read and decode of the JPEG file itself.
void BM_ColdDiskHit_JPEGFile(benchmark::State& state) {
    auto& f = fixture();
    WDXImageCache cache(64u << 20, {});
    for (auto _ : state) {
        cache.removeAllObjects();
        ImagePtr image = cache.imageForPath(f.jpegFile.string());
        if (!image || image->pixelWidth() != 1000) state.SkipWithError("no image");
        benchmark::DoNotOptimize(image);
    }
}
BENCHMARK(BM_ColdDiskHit_JPEGFile)->Unit(benchmark::kMillisecond);

// Bare libpng (simplified API, straight RGBA) of the same file, read each time.
void bareLibpng(benchmark::State& state, const fs::path& file) {
    for (auto _ : state) {
        platform::Bytes data = readAll(file);
        png_image image;
        std::memset(&image, 0, sizeof image);
        image.version = PNG_IMAGE_VERSION;
        png_image_begin_read_from_memory(&image, data.data(), data.size());
        image.format = PNG_FORMAT_RGBA;
        std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
        if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) state.SkipWithError("libpng");
        benchmark::DoNotOptimize(pixels.data());
    }
}
void BM_BareLibpng(benchmark::State& state) { bareLibpng(state, fixture().pngFile); }
BENCHMARK(BM_BareLibpng)->Unit(benchmark::kMillisecond);
// The same of the PNG the engine stored for the JPEG URL: the anchor of its disk hit.
void BM_BareLibpng_JPEGStoredAsPNG(benchmark::State& state) {
    auto& f = fixture();
    bareLibpng(state, f.provider->localPathForURL(f.jpegURL, std::nullopt));
}
BENCHMARK(BM_BareLibpng_JPEGStoredAsPNG)->Unit(benchmark::kMillisecond);

// Bare libjpeg-turbo straight into RGBA rows of the same file, read each time.
void BM_BareLibjpegTurbo(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        platform::Bytes data = readAll(f.jpegFile);
        jpeg_decompress_struct cinfo;
        jpeg_error_mgr err;
        cinfo.err = jpeg_std_error(&err);
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
        jpeg_read_header(&cinfo, TRUE);
        cinfo.out_color_space = JCS_EXT_RGBA;
        jpeg_start_decompress(&cinfo);
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(cinfo.output_width) * cinfo.output_height * 4);
        while (cinfo.output_scanline < cinfo.output_height) {
            JSAMPROW row = pixels.data() + static_cast<std::size_t>(cinfo.output_scanline) * cinfo.output_width * 4;
            jpeg_read_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        benchmark::DoNotOptimize(pixels.data());
    }
}
BENCHMARK(BM_BareLibjpegTurbo)->Unit(benchmark::kMillisecond);

// A 2048 x 2048 flat grey progressive JPEG (DC, AC high bits, AC low bit)
// whose last scan, an AC refinement of about 16 bytes, is repeated until the
// file holds `scans` scans.
platform::Bytes manyScanJPEG(int scans) {
    constexpr int kSide = 2048;
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = cinfo.image_height = kSide;
    cinfo.input_components = 1;
    cinfo.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    static const jpeg_scan_info script[] = {{1, {0}, 0, 0, 0, 0}, {1, {0}, 1, 63, 0, 1}, {1, {0}, 1, 63, 1, 0}};
    cinfo.scan_info = script;
    cinfo.num_scans = 3;
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<std::uint8_t> row(kSide, 128);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    platform::Bytes file(out, out + size - 2);  // without the end marker
    std::free(out);
    std::size_t last = file.size() - 2;
    while (!(file[last] == 0xff && file[last + 1] == 0xda)) --last;
    platform::Bytes refine(file.begin() + static_cast<std::ptrdiff_t>(last), file.end());
    for (int i = 3; i < scans; ++i) file.insert(file.end(), refine.begin(), refine.end());
    file.push_back(0xff);
    file.push_back(0xd9);
    return file;
}

// Image::withData (as the network images and the media cache call it) of
// such a file: 100 scans decode, more are refused as the 101st begins.
// Before scans were counted, 1,000 took about 2 s and 10,000 about 20 s.
void BM_DecodeManyScanJPEG(benchmark::State& state) {
    const auto scans = static_cast<int>(state.range(0));
    const platform::Bytes file = manyScanJPEG(scans);
    bool decoded = false;
    for (auto _ : state) {
        decoded = platform::ui::Image::withData(file) != nullptr;
        benchmark::DoNotOptimize(decoded);
    }
    if (decoded != (scans <= 100)) state.SkipWithError("the scan bound did not hold");
    state.counters["file_bytes"] = static_cast<double>(file.size());
    state.counters["decoded"] = decoded ? 1 : 0;
}
BENCHMARK(BM_DecodeManyScanJPEG)->Arg(3)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// 10,000 distinct 64 x 64 images (16 KiB of pixels each, 160 MiB together)
// stored through the engine with a 32 MiB memory budget and a 64 MiB folder cap.
void BM_TenThousandImagesWithinBudget(benchmark::State& state) {
    auto& f = fixture();
    ORVOImageCacheSettings settings;
    settings.memoryBudgetBytes = 32u << 20;
    settings.diskCapBytes = 64u << 20;
    for (auto _ : state) {
        auto provider = WDXNetworkImageProvider::initWithDirectoryPath((f.root / "many").string(), settings);
        auto tile = platform::ui::imageWithColor(platform::ui::Color::rgba(0.2, 0.4, 0.6), {64, 64}, 1);
        std::size_t peakMemory = 0;
        for (int i = 0; i < 10'000; ++i) {
            provider->setImage(tile, platform::Url{"https://images.example/tile/" + std::to_string(i)});
            peakMemory = std::max(peakMemory, provider->imageCache().totalCost());
        }
        orvo::images::detail::CacheFolder folder(f.root / "many", settings.diskCapBytes);
        state.counters["memory_bytes_peak"] = static_cast<double>(peakMemory);
        state.counters["memory_budget"] = static_cast<double>(settings.memoryBudgetBytes);
        state.counters["memory_images"] = static_cast<double>(provider->imageCache().count());
        state.counters["disk_bytes"] = static_cast<double>(folder.knownBytes());
        state.counters["disk_cap"] = static_cast<double>(settings.diskCapBytes);
        if (peakMemory > settings.memoryBudgetBytes) state.SkipWithError("memory budget exceeded");
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        state.counters["process_peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024;
        std::error_code ec;
        fs::remove_all(f.root / "many", ec);
    }
}
BENCHMARK(BM_TenThousandImagesWithinBudget)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
