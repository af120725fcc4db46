// The network image engine against the loopback HTTPS image server: one GET
// per key however many wait, files named by Python's SHA-1 of the URL and
// stored as PNG, answers from disk after a restart, transformer variants
// made without a download, hostile images, and the view helpers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "cards/VantorCertPinningDelegate.h"
#include "foundation/ValueTransformer.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/ui/image/ImageDecoder.h"
#include "platform/ui/image/ImageEncoder.h"
#include "platform/ui/image/ImageOperations.h"
#include "support/ImageTestSupport.h"
#include "support/LogCapture.h"
#include "ui/images/ImageViewAdditions.h"
#include "ui/images/ORVOImageProvider.h"
#include "ui/images/ORVONetworkImageProvider.h"
#include "ui/images/WDXNetworkImageProvider.h"

namespace images_network_test {

using platform::ui::ImagePtr;
using uitest::waitFor;

namespace {

// These tests send requests through the image engine to the fixture's server, wait until a
// completion has set a flag, and then check the image, the files in the cache folder and the
// server's GET counts. GoogleTest builds a new fixture object for each test, and the exact counts
// hold only if counting starts at zero in each. Folders are shared only inside a test, which is
// how a second provider finds what the first one stored.
class NetworkImageTest : public ::testing::Test, public uitest::ImageServerFixture {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so a server that did not start
    // shows as one clear failure instead of a row of timeouts.
    void SetUp() override { ASSERT_TRUE(server->isRunning()); }

    // The directory name is fixed, so two providers made in the same test use the same folder. The
    // restart test depends on this.
    std::shared_ptr<WDXNetworkImageProvider> makeProvider() {
        return WDXNetworkImageProvider::initWithCacheDirectoryNamed("ImageCache");
    }
    platform::Url u(const std::string& path) const { return platform::Url{url(path)}; }

    // Binary mode keeps bytes such as the PNG signature's CR LF as they are. A file that cannot be
    // opened gives an empty string, which then fails the caller's comparison.
    std::string readFile(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
};

// The flag is kept apart from the other two fields because a null image or a null error is also a
// valid answer; without it, "not answered yet" would look the same as "answered with nothing".
struct Result {
    bool called = false;
    platform::ErrorPtr error;
    ImagePtr image;
};

// The completion holds a reference to the Result, so the Result must live until the call has been
// made. The tests ensure that by waiting for the flag before the Result goes out of scope. A
// second call would overwrite the first one's values.
WDXImageCompletion recordInto(Result& r) {
    return [&r](platform::ErrorPtr error, ImagePtr image) {
        r.called = true;
        r.error = std::move(error);
        r.image = std::move(image);
    };
}

}  // namespace

TEST_F(NetworkImageTest, HundredRequestsForOneURLMakeOneGETAndStoreAPNGNamedBySHA1) {
    auto provider = makeProvider();
    const auto target = u("/slow/img.jpg");
    std::vector<int> order;
    std::vector<ImagePtr> images;
    // Nothing waits between the calls, so the hundred requests are made before the test starts to
    // wait for an answer. Each returns null because nothing is cached yet.
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(provider->loadImageFromURL(target, std::nullopt,
                                             [&, i](platform::ErrorPtr error, ImagePtr image) {
                                                 EXPECT_EQ(error, nullptr);
                                                 // Each completion appends its own request number, so
                                                 // the finished list shows the order of delivery as
                                                 // well as the number of answers.
                                                 order.push_back(i);
                                                 images.push_back(image);
                                             }),
                  nullptr);
    }
    // This must be fatal: the lines below index a hundred entries and take the front of the image
    // list, which is undefined on shorter vectors.
    ASSERT_TRUE(waitFor([&] { return order.size() == 100; }));
    EXPECT_EQ(server->count("GET", "/slow/img.jpg"), 1);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
    ASSERT_TRUE(images.front());
    // Comparing with the first pointer shows that the waiters share one image object instead of
    // each getting its own decoded copy.
    for (const auto& image : images) EXPECT_EQ(image, images.front());
    EXPECT_EQ(images.front()->pixelWidth(), 64);

    // The file is named by hashlib.sha1(url) and holds PNG although the server sent JPEG.
    const auto folder = caches() / "ImageCache";
    const auto file = folder / uitest::pythonSHA1(target.text);
    ASSERT_TRUE(std::filesystem::exists(file));
    const std::string bytes = readFile(file);
    // These eight bytes open any PNG file. The hex escape ends at P, which is not a hex digit, so
    // the literal really is eight bytes long.
    EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    // The mask drops the file type bits that stat also puts in st_mode, leaving the permissions to
    // compare: full access for the owner and none for others.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // Only the group and other bits are tested here, so an owner mode of 0600 passes (0600 & 0077
    // is 0) while 0644 would leave 0044 and fail.
    EXPECT_EQ(st.st_mode & 0077, 0u);
}

TEST_F(NetworkImageTest, AfterARestartTheImageComesFromDiskWithoutAGET) {
    const auto target = u("/img.png");
    {
        // The provider lives in an inner scope so that this test's hold on it, and on the first
        // image, ends before the next one is made. The second provider then has to find the
        // picture in the folder.
        auto provider = makeProvider();
        Result r;
        provider->loadImageFromURL(target, std::nullopt, recordInto(r));
        EXPECT_FALSE(r.called);  // a downloaded image never arrives inside the call
        ASSERT_TRUE(waitFor([&] { return r.called; }));
        ASSERT_TRUE(r.image);
    }
    auto restarted = makeProvider();
    Result r;
    ImagePtr now = restarted->loadImageFromURL(target, std::nullopt, recordInto(r));
    ASSERT_TRUE(now);
    EXPECT_TRUE(r.called);  // cached: before the call returns
    EXPECT_EQ(r.image, now);
    // The one GET belongs to the first provider; a second would mean the stored file was not used.
    EXPECT_EQ(server->count("GET", "/img.png"), 1);
    // The stored PNG decodes to the server's picture, pixel for pixel.
    auto served = platform::ui::Image::withContentsOfFile(server->folder() / "served-img.png");
    ASSERT_TRUE(served);
    EXPECT_EQ(now->bitmap()->pixelAt(10, 20), served->bitmap()->pixelAt(10, 20));
    EXPECT_EQ(now->bitmap()->pixelAt(63, 47), served->bitmap()->pixelAt(63, 47));
}

TEST_F(NetworkImageTest, ATransformerVariantIsMadeFromTheStoredFileWithoutADownload) {
    // The transformer gets the encoded bytes of the stored image, not an image object, and must
    // return encoded bytes as well. That is why it decodes, removes the colour and writes PNG
    // again.
    ValueTransformer::setValueTransformer(
        ValueTransformer::make([](const platform::Value& value, bool*, platform::ErrorPtr*) -> platform::Value {
            auto image = platform::ui::Image::withData(value.dataRef());
            auto grey = platform::ui::desaturatedImage(*image);
            return platform::Value(*platform::ui::pngData(*grey));
        }),
        "TestGreyImage");
    auto provider = makeProvider();
    const auto target = u("/img.png");
    Result original;
    // The original is fetched first so that its file is in place when the variant is requested.
    // The count is checked before and after the variant, and must stay at one.
    provider->fetchImageFromURL(target, std::nullopt, recordInto(original));
    ASSERT_TRUE(waitFor([&] { return original.called; }));
    ASSERT_EQ(server->count("GET", "/img.png"), 1);

    Result variant;
    // A variant that is not cached yet returns null at once and arrives through the completion,
    // even though no download is needed.
    EXPECT_EQ(provider->loadImageFromURL(target, "TestGreyImage", recordInto(variant)), nullptr);
    ASSERT_TRUE(waitFor([&] { return variant.called; }));
    ASSERT_TRUE(variant.image);
    EXPECT_EQ(server->count("GET", "/img.png"), 1);
    auto px = variant.image->bitmap()->pixelAt(30, 20);
    // Equal red, green and blue mean the pixel is grey, so the result did pass through the
    // transformer and is not the original.
    EXPECT_EQ(px.r, px.g);
    EXPECT_EQ(px.g, px.b);
    // The variant's file name is the URL's hash plus a hyphen and the transformer's name, so it
    // lies beside the original without replacing it.
    EXPECT_TRUE(
        std::filesystem::exists(caches() / "ImageCache" / (uitest::pythonSHA1(target.text) + "-TestGreyImage")));
}

TEST_F(NetworkImageTest, AMissingTransformerOrOneThatGivesNoImageEndsInAnError) {
    ValueTransformer::setValueTransformer(
        ValueTransformer::make([](const platform::Value&, bool*, platform::ErrorPtr*) {
            // The transformer returns four bytes that are no image format and leaves its error
            // argument alone, so the provider has to notice the failure from the result itself.
            return platform::Value(platform::Bytes{'n', 'o', 'p', 'e'});
        }),
        "TestNotAnImage");
    auto provider = makeProvider();
    struct Case {
        const char* transformer;
        long code;
    } cases[] = {{"TestNoSuchTransformer", WDXNetworkImageProviderErrorNoTransformer},
                 {"TestNotAnImage", WDXNetworkImageProviderErrorTransformFailed}};
    // Both cases ask for the same URL, so only the transformer name differs and the two error
    // codes can be told apart by it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.transformer);
        Result r;
        provider->fetchImageFromURL(u("/img.png"), std::string(c.transformer), recordInto(r));
        ASSERT_TRUE(waitFor([&] { return r.called; }));
        EXPECT_FALSE(r.image);
        ASSERT_TRUE(r.error);
        EXPECT_EQ(r.error->domain(), WDXNetworkImageProviderErrorDomain);
        EXPECT_EQ(r.error->code(), c.code);
    }
}

TEST_F(NetworkImageTest, ARequestMadeWhileItsKeyIsDeliveredIsAnsweredToo) {
    auto provider = makeProvider();
    const auto target = u("/img.png");
    Result first, inner;
    provider->fetchImageFromURL(target, std::nullopt, [&](platform::ErrorPtr error, ImagePtr image) {
        first.called = true;
        first.image = image;
        first.error = error;
        // This request is made from inside the completion for the same key. If the engine added it
        // to the list it is just finishing and then dropped that list, the inner completion would
        // never run.
        provider->fetchImageFromURL(target, std::nullopt, recordInto(inner));
    });
    ASSERT_TRUE(waitFor([&] { return first.called; }));
    ASSERT_TRUE(waitFor([&] { return inner.called; }, 10));
    EXPECT_TRUE(inner.image);
    EXPECT_EQ(server->count("GET", "/img.png"), 1);  // made from the stored file
}

TEST_F(NetworkImageTest, HostileAnswersEndInAnErrorWithMemoryBounded) {
    auto provider = makeProvider();
    // The peak is a high-water mark that does not fall when memory is freed, so the difference at
    // the end also catches a large buffer that was held only for a moment.
    const long before = uitest::peakResidentBytes();
    // The domain separates two kinds of failure: the first four paths end in the provider's own
    // error for an answer that gave no image, while the last three report an error in the URL
    // loading domain.
    struct Case {
        const char* path;
        const char* domain;
        long code;
    } cases[] = {
        {"/bomb.png", WDXNetworkImageProviderErrorDomain, WDXNetworkImageProviderErrorNilImage},
        {"/frames.gif", WDXNetworkImageProviderErrorDomain, WDXNetworkImageProviderErrorNilImage},
        {"/truncated.jpg", WDXNetworkImageProviderErrorDomain, WDXNetworkImageProviderErrorNilImage},
        {"/notimage.png", WDXNetworkImageProviderErrorDomain, WDXNetworkImageProviderErrorNilImage},
        {"/wrongtype.png", "NSURLErrorDomain", -1016},
        {"/huge.png", "NSURLErrorDomain", -1103},
        {"/missing.png", "NSURLErrorDomain", -1011},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Result r;
        provider->fetchImageFromURL(u(c.path), std::nullopt, recordInto(r));
        ASSERT_TRUE(waitFor([&] { return r.called; }, 60));
        EXPECT_FALSE(r.image);
        ASSERT_TRUE(r.error);
        EXPECT_EQ(r.error->domain(), c.domain);
        EXPECT_EQ(r.error->code(), c.code);
        // A refused answer must leave nothing under its key, or a later request could be answered
        // from that file.
        EXPECT_FALSE(std::filesystem::exists(caches() / "ImageCache" / uitest::pythonSHA1(url(c.path))));
    }
    // Plain http is refused before anything is sent.
    Result plain;
    provider->fetchImageFromURL(platform::Url{"http://127.0.0.1:" + std::to_string(server->port()) + "/img.png"},
                                std::nullopt, recordInto(plain));
    ASSERT_TRUE(waitFor([&] { return plain.called; }));
    ASSERT_TRUE(plain.error);
    EXPECT_EQ(plain.error->domain(), "NSURLErrorDomain");
    // No case in the table asks for this path, so a count of zero speaks for the plain http
    // request alone.
    EXPECT_EQ(server->count("GET", "/img.png"), 0);
    // The bomb declares 400 million pixels and the GIF 100,000 frames;
    // neither is allocated.
    EXPECT_LT(uitest::peakResidentBytes() - before, 200L << 20);
}

TEST_F(NetworkImageTest, NilAndBlankURLsGiveTheInvalidURLErrorAtOnce) {
    auto provider = makeProvider();
    struct Case {
        std::optional<platform::Url> url;
        std::string text;
    } cases[] = {{std::nullopt, "nil"}, {platform::Url{"  "}, "  "}};
    for (const auto& c : cases) {
        Result r;
        EXPECT_EQ(provider->loadImageFromURL(c.url, std::nullopt, recordInto(r)), nullptr);
        // There is no wait before this check: the completion must already have run when the call
        // returns.
        ASSERT_TRUE(r.called);
        ASSERT_TRUE(r.error);
        EXPECT_EQ(r.error->code(), WDXNetworkImageProviderErrorInvalidURL);
        // The error carries the URL's text unchanged, so the blank one is still two spaces, and a
        // missing URL is written as "nil".
        EXPECT_EQ(r.error->userInfo()["URL"], platform::Value(c.text));
    }
    // The success-only form logs the failure and does not call back; a
    // missing URL shows in the line as a missing object does.
    cstest::LogCapture log;
    ORVONetworkImageProvider forwarding("ImageCache");
    bool called = false;
    forwarding.fetchImageFromURL(std::nullopt, [&](ImagePtr) { called = true; });
    EXPECT_FALSE(called);
    ASSERT_EQ(log.warnings().size(), 1u);
    // Searching backwards from position 0 can match only at the start, so a result of 0 means the
    // line begins with this text; what follows the colon is left open.
    EXPECT_EQ(log.warnings()[0].rfind("Could not load image from URL (null): ", 0), 0u) << log.warnings()[0];
}

TEST_F(NetworkImageTest, LogLinesShowURLsWithoutTheirQuery) {
    cstest::LogCapture log;
    auto provider = makeProvider();
    Result r;
    provider->fetchImageFromURL(u("/img.png?token=secret123#frag"), std::nullopt, recordInto(r));
    ASSERT_TRUE(waitFor([&] { return r.called; }));
    // The closing bracket directly after the path shows that nothing of the query or fragment was
    // left behind.
    EXPECT_TRUE(log.anyLineContains("Fetching image for url = " + url("/img.png") + "]"));
    EXPECT_FALSE(log.anyLineContains("secret123"));
    EXPECT_FALSE(log.anyLineContains("frag"));
}

TEST_F(NetworkImageTest, AReusableImageViewShowsOnlyTheLatestURLsImage) {
    // The view helper takes no provider argument, so the test looks into the shared engine to
    // learn when each image has arrived.
    auto shared = ORVONetworkImageProvider::sharedProvider()->networkImageProvider();
    auto view = std::make_shared<platform::ui::ImageView>();
    orvo_setImageForReusableImageViewFromURL(view, u("/slow/img.png"));
    // The second call follows without a wait, so the first URL is still outstanding when the view
    // is given a new one.
    orvo_setImageForReusableImageViewFromURL(view, u("/other.png"));
    const std::string pathB = shared->localPathForURL(u("/other.png"), std::nullopt);
    ASSERT_TRUE(waitFor([&] { return view->image() != nullptr; }));
    ASSERT_TRUE(waitFor([&] { return server->count("GET", "/slow/img.png") == 1; }));
    // Let the slow answer for the first URL arrive and be delivered.
    ASSERT_TRUE(waitFor([&] {
        return shared->imageCache().imageForPath(shared->localPathForURL(u("/slow/img.png"), std::nullopt)) != nullptr;
    }));
    // Being in the cache does not prove that the completions have run. The extra 0.2 seconds on
    // the main loop give a late delivery the chance to replace the view's image wrongly.
    platform::MainLoop::main()->runFor(0.2);
    EXPECT_EQ(view->image(), shared->imageCache().imageForPath(pathB));
}

TEST_F(NetworkImageTest, FileURLsNameBundleImagesAndRefuseUnsafeNames) {
    // The names are a parent folder, an absolute path, a slash hidden by percent-encoding (a%2Fb
    // decodes to a/b) and an empty name.
    for (const char* text : {"file://..", "file:///etc/passwd", "file://a%2Fb", "file://"}) {
        SCOPED_TRACE(text);
        bool called = false;
        // The variable starts with a real image, so finding null afterwards proves that the
        // callback delivered null.
        ImagePtr image = platform::ui::imageWithColor(platform::ui::Color::black(), {1, 1}, 1);
        ORVOImageProvider::fetchImageFromURL(platform::Url{text}, [&](ImagePtr i) {
            called = true;
            image = i;
        });
        EXPECT_TRUE(called);
        EXPECT_EQ(image, nullptr);
    }
    auto task = ORVOImageProvider::imageFetchTaskFromURL(std::nullopt);
    EXPECT_EQ(task->state(), ORVOImageProvider::Task::State::Failed);
    auto fetched = ORVOImageProvider::imageFetchTaskFromURL(u("/img.png"));
    ASSERT_TRUE(waitFor([&] { return fetched->isCompleted(); }));
    // The first check asks whether the task has a result at all, the second whether the image
    // inside it is non-null.
    ASSERT_TRUE(fetched->result());
    EXPECT_TRUE(*fetched->result());
}

TEST_F(NetworkImageTest, ThePinningDelegateJudgesEveryDownload) {
    struct Delegate : VantorCertPinningDelegate {
        platform::ChallengeDisposition answer;
        // The counter is atomic so that the test may read it whichever thread the challenge is
        // answered on.
        std::atomic<int> asked{0};
        explicit Delegate(platform::ChallengeDisposition a) : answer(a) {}
        void handleAuthenticationChallenge(const platform::AuthenticationChallenge&,
                                           const ChallengeCompletion& completion) override {
            ++asked;
            completion(answer, nullptr);
        }
    };
    int round = 0;
    for (auto disposition : {platform::ChallengeDisposition::PerformDefaultHandling,
                             platform::ChallengeDisposition::CancelAuthenticationChallenge}) {
        auto delegate = std::make_shared<Delegate>(disposition);
        auto settings = ORVOImageCacheSettings::current();
        settings.pinningDelegate = delegate;
        // Each round gets its own folder, pinned1 and then pinned2. With a shared one, the image
        // stored in the first round could answer the second from disk and the delegate would not
        // be asked.
        auto provider = WDXNetworkImageProvider::initWithDirectoryPath(
            (dir / ("pinned" + std::to_string(++round))).string(), settings);
        Result r;
        provider->fetchImageFromURL(u("/img.png"), std::nullopt, recordInto(r));
        ASSERT_TRUE(waitFor([&] { return r.called; }));
        // The test requires at least one challenge and does not fix the number.
        EXPECT_GE(delegate->asked.load(), 1);
        // One line covers both rounds: default handling must give an image, and cancelling must
        // give none.
        EXPECT_EQ(r.image != nullptr, disposition == platform::ChallengeDisposition::PerformDefaultHandling);
    }
}

TEST_F(NetworkImageTest, TableCellLoadingGivesCachedImagesToTheCreatedCellAndLateOnesOnlyToAVisibleCell) {
    auto engine = ORVONetworkImageProvider::sharedProvider()->networkImageProvider();
    auto table = platform::ui::TableView::make({0, 0, 320, 480});
    auto created = std::make_shared<platform::ui::TableViewCell>("row");
    std::vector<std::pair<std::shared_ptr<platform::ui::TableViewCell>, ImagePtr>> calls;
    auto record = [&](const std::shared_ptr<platform::ui::TableViewCell>& cell, ImagePtr image) {
        calls.emplace_back(cell, image);
    };
    // Cached: the created cell gets it before the call returns.
    auto tile = platform::ui::imageWithColor(platform::ui::Color::black(), {4, 4}, 1);
    // The image is put under the URL directly, so this part of the test needs no download.
    engine->setImage(tile, u("/cached.png"));
    VantorImageLoading::safelyLoadImagePlaceholder<platform::ui::TableViewCell>(std::nullopt, u("/cached.png"), table,
                                                                                {0, 0}, created, record);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, created);
    EXPECT_TRUE(calls[0].second);
    // Downloaded later: no cell shows the row, so nothing is set.
    calls.clear();
    VantorImageLoading::safelyLoadImagePlaceholder<platform::ui::TableViewCell>(std::nullopt, u("/img.png"), table,
                                                                                {0, 0}, created, record);
    // No callback is expected, so the engine's cache is the only sign that the download has
    // finished. Only after that does an empty list of calls mean anything.
    ASSERT_TRUE(waitFor([&] {
        return engine->imageCache().imageForPath(engine->localPathForURL(u("/img.png"), std::nullopt)) != nullptr;
    }));
    platform::MainLoop::main()->runFor(0.2);
    EXPECT_TRUE(calls.empty());
}

}  // namespace images_network_test
