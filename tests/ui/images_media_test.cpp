// Media, animated-image and file-data caches, the upload and the URL-bound
// image view against the loopback HTTPS server; the bounded size; the byte
// budget of the memory caches and the size cap of the cache folders.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <random>
#include <thread>

#include "cards/VantorCertPinningDelegate.h"
#include "platform/core/JSON.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/storage/Bundle.h"
#include "platform/ui/Bitmap.h"
#include "platform/ui/image/ImageEncoder.h"
#include "platform/ui/image/ImageOperations.h"
#include "support/ImageTestSupport.h"
#include "support/LogCapture.h"
#include "ui/images/ORVOFileDataProvider.h"
#include "ui/images/ORVOGIFProvider.h"
#include "ui/images/ORVOImageUtils.h"
#include "ui/images/ORVONetworkImageProvider.h"
#include "ui/images/ORVONetworkMediaProvider.h"
#include "ui/images/ORVOXMLParser.h"
#include "ui/images/WDXImageCache.h"
#include "ui/images/detail/CacheFolder.h"

namespace images_media_test {

using platform::ui::ImagePtr;
using uitest::waitFor;

namespace {

// Joins gtest's per-test fixture with the loopback image server, which supplies server, url(),
// caches() and dir. gtest builds a new fixture object for each TEST_F, so members do not carry
// over between tests.
class MediaTest : public ::testing::Test, public uitest::ImageServerFixture {
protected:
    // A fatal assertion in SetUp makes gtest skip the test body, so without a running server a
    // test stops here instead of waiting for its timeouts.
    void SetUp() override { ASSERT_TRUE(server->isRunning()); }
    platform::Url u(const std::string& path) const { return platform::Url{url(path)}; }
};

// Reads the file byte for byte in binary mode. A file that cannot be opened gives empty bytes, not
// an error.
platform::Bytes fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

// The expected digest covers the whole URL text, query included, and is computed outside the
// provider. The extension comes from the last path component alone: "b.gif?x=1.png" gives gif,
// because the query is ignored. An encoded slash in the extension, as in "b.g%2Ff", falls back to
// jpg, so no path separator reaches the file name.
TEST_F(MediaTest, MediaFilesAreNamedByDigestAndExtension) {
    struct Case {
        std::string url;
        std::string extension;
    } cases[] = {{"https://h.example/a/b.gif", "gif"},
                 {"https://h.example/a/b", "jpg"},
                 {"https://h.example/a/b.gif?x=1.png", "gif"},
                 {"https://h.example/a/b.g%2Ff", "jpg"},
                 {"https://h.example/a/b.gif/", "gif"},  // a trailing separator is not the last component
                 {"https://h.example/", "jpg"}};
    for (const auto& c : cases) {
        EXPECT_EQ(ORVONetworkMediaProvider::fileNameForURL(platform::Url{c.url}),
                  uitest::pythonSHA1(c.url) + "." + c.extension);
    }
}

TEST_F(MediaTest, GIFsDownloadOnceIntoTheFolderAndArriveAnimatedOnTheMainQueue) {
    ORVOGIFProvider provider("GIFContent");
    ImagePtr image;
    bool called = false;
    provider.fetchGIFFromURL(u("/anim.gif"), [&](ImagePtr i) {
        called = true;
        image = i;
    });
    ASSERT_TRUE(waitFor([&] { return called; }));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->frames().size(), 3u);
    const auto file = caches() / "GIFContent" / (uitest::pythonSHA1(url("/anim.gif")) + ".gif");
    // The folder holds the bytes exactly as served. The GIF is stored undecoded, so that a later
    // read still finds all its frames.
    EXPECT_EQ(fileBytes(file), fileBytes(server->folder() / "served-anim.gif"));

    // Cached bytes: no second GET, and the answer still comes on a later pass.
    called = false;
    // The first fetch left the file on disk, so this one is answered from there. Checking the flag
    // straight after the call shows that a cache hit does not call back synchronously, which
    // callers that set up state after the call rely on.
    provider.fetchGIFFromURL(u("/anim.gif"), [&](ImagePtr i) {
        called = true;
        image = i;
    });
    EXPECT_FALSE(called);
    ASSERT_TRUE(waitFor([&] { return called; }));
    EXPECT_EQ(server->count("GET", "/anim.gif"), 1);
}

TEST_F(MediaTest, FailedOrHostileGIFs) {
    ORVOGIFProvider provider("GIFContent");
    // A network failure never calls back; a wrong content type is a failure.
    for (const char* path : {"/missing.gif", "/wrongtype.png"}) {
        bool called = false;
        provider.fetchGIFFromURL(u(path), [&](ImagePtr) { called = true; });
        // There is no callback to wait for, so the test waits until the server has seen the
        // request, then runs the loop a little longer to give an unwanted callback time to show
        // up.
        platform::MainLoop::main()->runUntil([&] { return server->count("GET", path) == 1; }, 20);
        platform::MainLoop::main()->runFor(0.3);
        EXPECT_FALSE(called) << path;
    }
    // 100,000 frames: refused by the frame cap, delivered as no image.
    const long before = uitest::peakResidentBytes();
    bool called = false;
    // Starts as a real image, so that the null found later can only have been put there by the
    // callback.
    ImagePtr image = platform::ui::imageWithColor(platform::ui::Color::black(), {1, 1}, 1);
    provider.fetchGIFFromURL(u("/frames.gif"), [&](ImagePtr i) {
        called = true;
        image = i;
    });
    ASSERT_TRUE(waitFor([&] { return called; }, 60));
    EXPECT_EQ(image, nullptr);
    // 100L << 20 is 104,857,600 bytes. Decoding the frames before refusing them would show up as
    // growth against this limit.
    EXPECT_LT(uitest::peakResidentBytes() - before, 100L << 20);
    // A bundle name that could leave the bundle gives no image.
    called = false;
    provider.fetchGIFFromURL(platform::Url{"file://.."}, [&](ImagePtr i) {
        called = true;
        image = i;
    });
    ASSERT_TRUE(waitFor([&] { return called; }));
    EXPECT_EQ(image, nullptr);
}

TEST_F(MediaTest, FileDataIsFetchedOverHTTPSCachedAndRefreshedOnRequest) {
    auto provider = ORVOFileDataProvider::make();
    // The counter is atomic and the result sits behind a mutex so that the callback may run on a
    // thread other than the test's. The count goes up last, after the data has been stored.
    std::atomic<int> calls{0};
    std::optional<platform::Bytes> got;
    std::mutex mutex;
    provider->fileDataForFileWithURL(u("/script.js"), false,
                                     [&](platform::ErrorPtr error, std::optional<platform::Bytes> data) {
                                         EXPECT_EQ(error, nullptr);
                                         std::lock_guard lock(mutex);
                                         got = data;
                                         ++calls;
                                     });
    ASSERT_TRUE(waitFor([&] { return calls == 1; }));
    const std::string script = "window.answer = 42;\n";
    EXPECT_EQ(*got, platform::Bytes(script.begin(), script.end()));
    // This provider names its file by the bare digest, directly in the caches folder, unlike the
    // media provider with its subfolder and extension.
    EXPECT_EQ(fileBytes(caches() / uitest::pythonSHA1(url("/script.js"))), *got);

    // Cached: the callback runs before the call returns, and one refresh starts.
    bool synchronous = false;
    // Passing true asks for a refresh even though the data is cached. The caller gets the stored
    // bytes at once, and the second GET that the test waits for below is the refresh.
    provider->fileDataForFileWithURL(
        u("/script.js"), true,
        [&](platform::ErrorPtr, std::optional<platform::Bytes> data) { synchronous = data.has_value(); });
    EXPECT_TRUE(synchronous);
    ASSERT_TRUE(waitFor([&] { return server->count("GET", "/script.js") == 2; }));
}

TEST_F(MediaTest, FileDataFailuresGiveAnErrorAndOnlyHTTPSIsFetched) {
    auto provider = ORVOFileDataProvider::make();
    // Code 1 marks a URL that is refused for what it is: plain http, a file URL or none at all.
    // Code 2 marks an HTTPS request that was made and failed, here for a missing file.
    struct Case {
        std::optional<platform::Url> url;
        long code;
    } cases[] = {{platform::Url{"http://127.0.0.1/script.js"}, 1},
                 {platform::Url{"file:///etc/passwd"}, 1},
                 {std::nullopt, 1},
                 {u("/missing.js"), 2}};
    for (const auto& c : cases) {
        std::atomic<bool> called{false};
        platform::ErrorPtr error;
        // Starts with one byte in it, so that the empty result checked below proves that the
        // callback cleared it.
        std::optional<platform::Bytes> data{platform::Bytes{1}};
        // The flag is set last. It is atomic, so once the waiting thread sees it true, the error
        // and data written before it are visible too.
        provider->fetchFileDataForFileWithURL(c.url, [&](platform::ErrorPtr e, std::optional<platform::Bytes> d) {
            error = e;
            data = d;
            called = true;
        });
        ASSERT_TRUE(waitFor([&] { return called.load(); }));
        ASSERT_TRUE(error) << (c.url ? c.url->text : "nil");
        EXPECT_EQ(error->domain(), ORVOFileDataProviderErrorDomain);
        EXPECT_EQ(error->code(), c.code);
        EXPECT_FALSE(data);
    }
}

// Scripts for the web pages come only through the pinned client and within
// the byte cap: a body over the cap (3 MiB against 2 MiB) fails and stores
// nothing, and a pinning delegate that cancels keeps the script out.
TEST_F(MediaTest, ScriptDownloadsAreCappedAndJudgedByThePinningDelegate) {
    // Runs one fetch to its end, checks that no data came and returns the error. It uses EXPECT
    // because gtest's ASSERT macros return without a value and so do not compile in a lambda that
    // returns one.
    auto fetch = [&](ORVOFileDataProvider& provider, const std::string& path) {
        std::atomic<bool> called{false};
        platform::ErrorPtr error;
        std::optional<platform::Bytes> data;
        provider.fetchFileDataForFileWithURL(u(path), [&](platform::ErrorPtr e, std::optional<platform::Bytes> d) {
            error = e;
            data = std::move(d);
            called = true;
        });
        EXPECT_TRUE(waitFor([&] { return called.load(); }, 60));
        EXPECT_FALSE(data) << path;
        return error;
    };
    // The provider reports its own domain and code and keeps the transport's error under
    // NSUnderlyingError, which is where the actual cause can be read.
    auto underlying = [](const platform::ErrorPtr& error) {
        platform::Value inner = error->userInfo()["NSUnderlyingError"];
        return inner.objectAs<platform::Error>();
    };

    auto error = fetch(*ORVOFileDataProvider::make(), "/huge.png");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), ORVOFileDataProviderErrorDomain);
    EXPECT_EQ(error->code(), 2);
    // Code 2 also stands for a missing file, so by itself it does not show that the cap stopped
    // this download. The underlying error tells the two apart.
    auto cause = underlying(error);
    ASSERT_TRUE(cause);
    EXPECT_EQ(cause->domain(), "NSURLErrorDomain");
    EXPECT_EQ(cause->code(), -1103);
    EXPECT_FALSE(std::filesystem::exists(caches() / uitest::pythonSHA1(url("/huge.png"))));

    // Turns down each challenge and counts how often it was asked. The counter is atomic because
    // the test reads it on its own thread while challenges may arrive on another.
    struct Cancelling : VantorCertPinningDelegate {
        std::atomic<int> asked{0};
        void handleAuthenticationChallenge(const platform::AuthenticationChallenge&,
                                           const ChallengeCompletion& completion) override {
            ++asked;
            completion(platform::ChallengeDisposition::CancelAuthenticationChallenge, nullptr);
        }
    };
    auto delegate = std::make_shared<Cancelling>();
    // Only this local copy of the settings gets the cancelling delegate, and it reaches the
    // provider through make(settings).
    auto settings = ORVOImageCacheSettings::current();
    settings.pinningDelegate = delegate;
    error = fetch(*ORVOFileDataProvider::make(settings), "/script.js");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 2);
    // Shows that the failure went through the delegate. The bound is "at least one" because the
    // number of challenges per fetch is not part of what is tested.
    EXPECT_GE(delegate->asked.load(), 1);
    EXPECT_FALSE(std::filesystem::exists(caches() / uitest::pythonSHA1(url("/script.js"))));
}

TEST_F(MediaTest, LocalFilePathsAreReadOnlyInsideTheBundleAndCacheFolders) {
    auto provider = ORVOFileDataProvider::make();
    std::filesystem::create_directories(dir / "bundle");
    std::ofstream(dir / "bundle" / "bridge.js") << "bundle script";
    std::ofstream(caches() / "cached.js") << "cached script";
    std::ofstream(dir / "outside.js") << "secret";
    // The main bundle is process-wide state, so the old one is put back at the end. The checks in
    // between are EXPECTs, which do not return early, so a failed check cannot skip the restore.
    auto previous = platform::Bundle::mainBundle();
    platform::Bundle::setMainBundle(platform::Bundle::bundleWithPath(dir / "bundle"));
    const std::string c = caches().string(), b = (dir / "bundle").string();
    EXPECT_TRUE(provider->dataForFileAtLocalFilePath(b + "/bridge.js"));
    EXPECT_TRUE(provider->dataForFileAtLocalFilePath(c + "/cached.js"));
    // The files outside do exist, so a refusal comes from the path rule and not from a failed
    // read: b + "/../outside.js" resolves to dir / "outside.js", written above. Empty and relative
    // paths, a backslash variant and the bundle folder itself are refused as well.
    for (const std::string& refused :
         {std::string(), std::string("bridge.js"), (dir / "outside.js").string(), b + "/../outside.js",
          c + "/../../../outside.js", b + "\\..\\outside.js", std::string("/etc/passwd"), b}) {
        EXPECT_FALSE(provider->dataForFileAtLocalFilePath(refused)) << refused;
    }
    // A link inside the bundle that points outside is refused too.
    std::filesystem::create_symlink(dir / "outside.js", dir / "bundle" / "link.js");
    EXPECT_FALSE(provider->dataForFileAtLocalFilePath(b + "/link.js"));
    platform::Bundle::setMainBundle(previous);
}

TEST_F(MediaTest, UploadSendsAMultipartFormThatPythonsEmailParserReads) {
    // Has to exist before the upload starts, or the request line checked at the end would not be
    // captured.
    cstest::LogCapture log;
    platform::Bytes jpeg = fileBytes(server->folder() / "served-img.jpg");
    platform::Dictionary params;
    params.set("user", "u-secret-1");
    platform::Value answer;
    bool done = false;
    // The third argument picks how the answer is read: with 0 the response arrives as parsed JSON,
    // with 1, as in the next test, as an XML parser object. Both callbacks set the flag, so a
    // failed upload ends the wait at once and the status check then reports it.
    ORVOImageUtils::uploadImageData(
        jpeg, u("/upload?sig=abc"), 0, platform::Value(params),
        [&](const platform::Value& response) {
            answer = response;
            done = true;
        },
        [&](const platform::ErrorPtr&) { done = true; });
    ASSERT_TRUE(waitFor([&] { return done; }));
    EXPECT_EQ(answer["status"], platform::Value("ok"));

    // The server writes down the form as it understood it, so the checks below judge the bytes
    // that were sent and not the client's view of them. Parameters come first and the file part
    // last.
    std::ifstream in(server->folder() / "upload.json");
    std::string text{std::istreambuf_iterator<char>(in), {}};
    platform::Value record = platform::json::parse(text);
    ASSERT_EQ(record["multipart"], platform::Value(true));
    const auto& parts = *record["parts"].asArray();
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0]["name"], platform::Value("user"));
    EXPECT_EQ(parts[0]["text"], platform::Value("u-secret-1"));
    EXPECT_EQ(parts[1]["name"], platform::Value("file"));
    EXPECT_EQ(parts[1]["filename"], platform::Value("pic.jpg"));
    EXPECT_EQ(parts[1]["type"], platform::Value("image/jpeg"));
    // sha256sum prints 64 hex digits followed by the file name, so the first 64 characters are the
    // digest. A match means that the image bytes passed through the multipart body unchanged.
    auto digest = cstest::runCommand("sha256sum " + (server->folder() / "served-img.jpg").string());
    EXPECT_EQ(parts[1]["sha256"], platform::Value(digest.substr(0, 64)));

    // The log names the URL without its query and the parameters by name only.
    EXPECT_TRUE(log.anyLineContains("Making uploadImage request to URL: " + url("/upload") + "\npostparams: [user]"));
    EXPECT_FALSE(log.anyLineContains("u-secret-1"));
    EXPECT_FALSE(log.anyLineContains("sig=abc"));
    // The key from the server's answer must not be logged either, so response bodies stay out of
    // the log along with parameter values.
    EXPECT_FALSE(log.anyLineContains("\"status\""));
}

TEST_F(MediaTest, UploadAnswersAsXMLOrFailure) {
    platform::Value answer;
    platform::ErrorPtr failure;
    // Counts both uploads, which run at the same time and may finish in either order. Each one
    // adds to it on success and on failure, so the wait ends whatever the outcome.
    int done = 0;
    ORVOImageUtils::uploadImageData(
        {1, 2, 3}, u("/upload?xml=1"), 1, platform::Value(platform::Dictionary{}),
        [&](const platform::Value& response) {
            answer = response;
            ++done;
        },
        [&](const platform::ErrorPtr& e) {
            failure = e;
            ++done;
        });
    ORVOImageUtils::uploadImageData(
        {1, 2, 3}, u("/upload?fail=1"), 0, platform::Value(platform::Dictionary{}),
        [&](const platform::Value&) { ++done; },
        [&](const platform::ErrorPtr& e) {
            failure = e;
            ++done;
        });
    ASSERT_TRUE(waitFor([&] { return done == 2; }));
    ASSERT_TRUE(answer.asObject());
    // The success callback receives the parser itself, wrapped as an object value. The document
    // tree is built only when parse() is called.
    auto parser = std::dynamic_pointer_cast<ORVOXMLParser>(*answer.asObject());
    ASSERT_TRUE(parser);
    auto root = parser->parse();
    ASSERT_TRUE(root);
    EXPECT_EQ(root->name, "result");
    ASSERT_EQ(root->children.size(), 1u);
    EXPECT_EQ(root->children[0].text, "7");
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code(), -1011);
}

TEST(XMLParserTest, DocumentTypesAndEntitiesAreRefused) {
    // The first reads a local file through an entity, the second nests entities and the third
    // names an external DTD. The nested one would expand to only 8 x 10 = 80 characters, so it is
    // refused for its declarations and not for its size. The last has no document type and is
    // merely malformed.
    const std::string hostile[] = {
        "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><r>&e;</r>",
        "<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">]><r>&b;</r>",
        "<!DOCTYPE r SYSTEM \"https://example.invalid/r.dtd\"><r/>",
        "<r><unclosed></r>",
    };
    for (const auto& text : hostile) {
        platform::ErrorPtr error;
        ORVOXMLParser parser(platform::Bytes(text.begin(), text.end()));
        EXPECT_FALSE(parser.parse(&error)) << text;
        EXPECT_TRUE(error);
    }
}

TEST_F(MediaTest, TheURLBoundImageViewShowsTheLatestURLAndSurvivesAFailure) {
    auto view = std::make_shared<platform::ui::ImageView>();
    auto [signal, subject] = ORVOSignal<std::string>::pipe();
    ORVOImageUtils::setImageView(view, signal, std::nullopt, "unused");
    auto engine = ORVONetworkImageProvider::sharedProvider()->networkImageProvider();
    // Looks the image up in the shared engine's cache under the local path derived from its URL.
    // The comparisons below are between pointers: the view must hold the very image that the cache
    // holds.
    auto imageAt = [&](const std::string& path) {
        return engine->imageCache().imageForPath(engine->localPathForURL(u(path), std::nullopt));
    };
    // A slow first URL whose image arrives after the second one's.
    subject->sendNext(url("/slow/img.jpg"));
    subject->sendNext(url("/other.png"));
    ASSERT_TRUE(waitFor([&] { return view->image() != nullptr; }));
    // Waits until the superseded image has really arrived, then runs the loop a little longer.
    // Without this the check could pass simply because the late image had not had its chance to
    // replace the newer one.
    ASSERT_TRUE(waitFor([&] { return imageAt("/slow/img.jpg") != nullptr; }));
    platform::MainLoop::main()->runFor(0.2);
    EXPECT_EQ(view->image(), imageAt("/other.png"));
    // A failed fetch, then a good URL: the binding goes on.
    subject->sendNext(url("/missing.png"));
    ASSERT_TRUE(waitFor([&] { return server->count("GET", "/missing.png") == 1; }));
    // Lets the failure travel through the binding before the next URL is sent. Otherwise the good
    // URL might replace the request before its failure was handled.
    platform::MainLoop::main()->runFor(0.2);
    subject->sendNext(url("/img.png"));
    ASSERT_TRUE(waitFor([&] { return view->image() != nullptr && view->image() == imageAt("/img.png"); }));
}

// The bounds are 960 wide and 1280 high, and one factor serves both sides. 2000x1000 is scaled by
// 960/2000 = 0.48 to 960x480, and 100x2000 by 1280/2000 = 0.64 to 64x1280. Sizes within both
// bounds are not enlarged. Fractions are dropped, so 1x5000, at 0.256 wide, ends with a width of
// 0.
TEST(ImageUtilsTest, CompressedSizeFitsBothBounds) {
    struct Case {
        platform::ui::Size in, out;
    } cases[] = {{{800, 600}, {800, 600}},   {{960, 500}, {960, 500}},    {{2000, 1000}, {960, 480}},
                 {{100, 2000}, {64, 1280}},  {{1000, 1100}, {960, 1056}}, {{959, 1279}, {959, 1279}},
                 {{3000, 3000}, {960, 960}}, {{1, 5000}, {0, 1280}}};
    for (const auto& c : cases) {
        auto got = ORVOImageUtils::defaultCompressedSizeForSize(c.in);
        EXPECT_EQ(got.width, c.out.width) << c.in.width << "x" << c.in.height;
        EXPECT_EQ(got.height, c.out.height) << c.in.width << "x" << c.in.height;
        EXPECT_LE(got.width, std::max(960.0, c.in.width < 960 && c.in.height < 1280 ? c.in.width : 960.0));
    }
    auto image = platform::ui::imageWithColor(platform::ui::Color::black(), {2000, 1000}, 2);
    auto resized = ORVOImageUtils::defaultResizedImageforImage(image);
    EXPECT_EQ(resized->size().width, 960);
    EXPECT_EQ(resized->scale(), 2);  // keeps the source's pixel density
}

// Each tile costs 10 x 10 x 4 = 400 bytes, so two fit into 1000 and the third would make 1200. The
// lookup of "/a" leaves "/b" as the least recently used, and that is the one to go. A miss reads
// the file at the path, so these paths must not name real images.
TEST(ImageCacheBudgetTest, MemoryCachesEvictTheLeastRecentlyUsedWithinTheirBudget) {
    auto tile = platform::ui::imageWithColor(platform::ui::Color::black(), {10, 10}, 1);  // 400 bytes
    WDXImageCache cache(1000, {});
    cache.setImage(tile, "/a");
    cache.setImage(tile, "/b");
    EXPECT_TRUE(cache.imageForPath("/a"));  // "/a" is now the most recent
    cache.setImage(tile, "/c");
    EXPECT_TRUE(cache.imageForPath("/a"));
    EXPECT_FALSE(cache.imageForPath("/b"));
    EXPECT_TRUE(cache.imageForPath("/c"));
    EXPECT_LE(cache.totalCost(), 1000u);
    // An image larger than the whole budget is not kept.
    cache.setImage(platform::ui::imageWithColor(platform::ui::Color::black(), {100, 100}, 1), "/big");
    EXPECT_FALSE(cache.imageForPath("/big"));
}

TEST(ImageCacheBudgetTest, CacheFoldersKeepUnderTheirCapAndSparesOtherFiles) {
    cstest::TempDir dir;
    orvo::images::detail::CacheFolder folder(dir / "cache", 10'000);
    ASSERT_TRUE(folder.setup(nullptr));
    // Its name is not a digest, so it does not look like a cached image and must survive the
    // trimming.
    std::ofstream(dir / "cache" / "settings.plist") << std::string(5000, 'x');
    const platform::Bytes chunk(3000, 7);
    std::vector<std::string> names;
    // Six files of 3000 bytes make 18,000, so at least three have to go to meet the cap of 10,000,
    // even before settings.plist is considered.
    for (int i = 0; i < 6; ++i) {
        names.push_back(uitest::pythonSHA1(std::to_string(i)));
        ASSERT_TRUE(folder.write(names.back(), chunk));
        // Written in order, each a second later than the one before.
        std::error_code ec;
        // Writes this close together could end up with equal times. Setting them by hand, from 100
        // seconds ago for the first to 95 for the last, leaves no doubt about which file is the
        // oldest.
        std::filesystem::last_write_time(dir / "cache" / names.back(),
                                         std::filesystem::file_time_type::clock::now() - std::chrono::seconds(100 - i),
                                         ec);
    }
    EXPECT_LE(folder.knownBytes(), 10'000u);
    EXPECT_TRUE(std::filesystem::exists(dir / "cache" / names.back()));
    EXPECT_FALSE(std::filesystem::exists(dir / "cache" / names.front()));
    EXPECT_TRUE(std::filesystem::exists(dir / "cache" / "settings.plist"));
    // A name with a path separator is refused, so a write cannot land outside the folder.
    EXPECT_FALSE(folder.write("../escape", chunk));
}

// Whether this process has the file open now (any thread).
bool fileIsOpen(const std::filesystem::path& file) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code linkError;
        if (std::filesystem::read_symlink(it->path(), linkError) == file) return true;
    }
    return false;
}

// The network provider writes an image's file, stores the image it decoded
// and hands that one out; a lookup that missed just after the write reads
// and decodes a copy of its own meanwhile. The provider's store is made
// while the lookup has the file open (so after its miss, before its own
// store): the cache must end with the image that was handed out, and the
// late lookup gets that one too.
TEST(ImageCacheBudgetTest, AReadThroughThatFinishesLateHandsBackTheStoredImage) {
    cstest::TempDir dir;
    // Noise, so that the file is large and its decoding slow.
    auto bitmap = platform::ui::Bitmap::make(1500, 1500, 1, true);
    ASSERT_TRUE(bitmap);
    // The fixed seed gives the same noise, and so the same PNG, on each run. The loop below sets
    // every fourth byte, the alpha, to 255 to keep the picture opaque.
    std::mt19937 random(7);
    for (int y = 0; y < bitmap->pixelHeight(); ++y) {
        std::uint8_t* row = bitmap->data() + static_cast<std::size_t>(y) * bitmap->stride();
        for (int x = 0; x < bitmap->pixelWidth() * 4; ++x)
            row[x] = static_cast<std::uint8_t>(x % 4 == 3 ? 255u : random() & 0xffu);
    }
    bitmap->markDirty();
    auto picture = platform::ui::Image::withBitmap(bitmap, 1);
    auto png = platform::ui::pngData(*picture);
    ASSERT_TRUE(png);
    int forced = 0;
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // A new cache and a new path in each round make the lookup start with a miss. The picture
        // takes 1500 x 1500 x 4 = 9,000,000 bytes, far below the 64 MiB budget, so eviction cannot
        // explain a missing image.
        WDXImageCache cache(64u << 20, {});
        const std::filesystem::path path = dir / ("image-" + std::to_string(round));
        std::atomic<bool> written{false}, finished{false};
        ImagePtr lookedUp;
        // The thread is started first and spins until the file is written, so that its lookup
        // begins as close to the write as possible.
        std::thread lookup([&] {
            while (!written.load()) std::this_thread::yield();
            lookedUp = cache.imageForPath(path.string());
            finished = true;
        });
        ASSERT_TRUE(orvo::images::detail::writeFileAtomically(path, *png));
        written = true;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // Polls until the lookup has the file open. The loop also ends when the lookup has already
        // finished or after five seconds, so a round that misses the moment does not hang.
        bool seen = false;
        while (!seen && !finished && std::chrono::steady_clock::now() < deadline) seen = fileIsOpen(path);
        if (seen) ++forced;
        cache.setImage(picture, path.string());
        const ImagePtr handedOut = cache.imageForPath(path.string());
        // The looked-up image is a plain variable written by the thread, so it may be read only
        // after the join.
        lookup.join();
        ASSERT_EQ(handedOut, picture);
        // By now the late lookup has ended. Had it stored its own decoded copy over the provider's
        // image, this pointer would differ.
        EXPECT_EQ(cache.imageForPath(path.string()), handedOut);
        // Only a lookup caught in the middle of reading must return the stored image. One that
        // ended before the store may rightly have returned its own copy.
        if (seen) {
            EXPECT_EQ(lookedUp, handedOut);
        }
    }
    // The lookup was caught reading in some rounds at least.
    EXPECT_GT(forced, 0);
}

// Writers that die midway leave their temporary files (".<name>.XXXXXX");
// the next set-up removes those and anything else under such a name, but
// not the file of a writer still at work (it holds a lock) or one made a
// moment ago. Every file in the folder counts against the cap.
TEST(ImageCacheBudgetTest, SetUpSweepsDeadWritersTemporariesAndTheCapCountsEveryFile) {
    cstest::TempDir dir;
    const auto cache = dir / "cache";
    orvo::images::detail::CacheFolder first(cache, 1u << 20);
    ASSERT_TRUE(first.setup(nullptr));
    const std::string digest = uitest::pythonSHA1("leftover");
    // Writes a 50,000-byte file and, if asked, dates it five minutes back, so that it no longer
    // counts as made a moment ago.
    auto leftover = [&](const std::string& name, bool old) {
        const auto path = cache / name;
        std::ofstream(path) << std::string(50'000, 'p');
        if (old) {
            std::filesystem::last_write_time(path,
                                             std::filesystem::file_time_type::clock::now() - std::chrono::minutes(5));
        }
        return path;
    };
    const auto dead = leftover("." + digest + ".Ab3xZ9", true);
    const auto deadVariant = leftover("." + digest + "-transformer.000000", true);
    const auto fresh = leftover("." + digest + ".fresh1", false);
    const auto working = leftover("." + digest + ".work01", true);
    // Old, but not named like a writer's temporary file: a leading dot alone is not enough to be
    // swept.
    const auto hidden = leftover(".hidden", true);
    // A folder under a temporary name goes with its contents, although it was made just now. The
    // age rule protects only files.
    const auto aFolder = cache / ("." + digest + ".dir000");
    std::filesystem::create_directories(aFolder / "inner");
    std::ofstream(aFolder / "inner" / "file") << "x";
    // An flock belongs to the open file description, so the lock taken here also conflicts with a
    // descriptor that the set-up opens in this same process. It has to be held until setup() has
    // returned.
    const int lock = ::open(working.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);

    orvo::images::detail::CacheFolder again(cache, 300'000);
    ASSERT_TRUE(again.setup(nullptr));
    ::close(lock);
    EXPECT_FALSE(std::filesystem::exists(dead));
    EXPECT_FALSE(std::filesystem::exists(deadVariant));
    EXPECT_FALSE(std::filesystem::exists(aFolder));
    EXPECT_TRUE(std::filesystem::exists(fresh));
    EXPECT_TRUE(std::filesystem::exists(working));
    EXPECT_TRUE(std::filesystem::exists(hidden));
    // Three leftovers of 50,000 bytes stay; they count, and are not removed.
    EXPECT_EQ(again.knownBytes(), 150'000u);
    // The 150,000 bytes left over and the first image make 250,000, which fits. The second would
    // bring it to 350,000, over the cap of 300,000, so an image has to go, while the hidden file
    // stays.
    ASSERT_TRUE(again.write(uitest::pythonSHA1("a"), platform::Bytes(100'000, 1)));
    ASSERT_TRUE(again.write(uitest::pythonSHA1("b"), platform::Bytes(100'000, 2)));
    EXPECT_LE(again.knownBytes(), 300'000u);
    EXPECT_TRUE(std::filesystem::exists(hidden));
}

}  // namespace images_media_test
