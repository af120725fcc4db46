// QR codes and barcodes, decoded by zbar's zbarimg from the PNG we write.
#include <gtest/gtest.h>
#include <zint.h>

#include "platform/ui/image/CodeImages.h"
#include "platform/ui/image/ImageEncoder.h"
#include "support/TempDir.h"
#include "ui_toolkit/support/MediaTestTools.h"

namespace image_codes_test {

using namespace platform::ui;
using namespace uimediatest;

namespace {

// Encodes the image as PNG, writes it to the test's directory and returns what zbarimg prints.
// Each call overwrites code.png, so results must be used one at a time.
std::string zbar(const cstest::TempDir& dir, const Image& image) {
    auto png = pngData(image);
    EXPECT_TRUE(png);
    writeFile(dir / "code.png", *png);
    return run("/usr/bin/zbarimg --quiet --raw " + (dir / "code.png").string());
}

}  // namespace

TEST(CodeImages, QRCodeDecodesWithZbarimg) {
    cstest::TempDir dir;
    // A short text and one of 303 characters, which need symbols of different sizes; the image
    // must come out at 200 x 200 for both.
    for (std::string message :
         {std::string("https://example.org/pay?id=42&amount=10.00"), std::string(300, 'x') + "end"}) {
        std::vector<std::uint8_t> bytes(message.begin(), message.end());
        platform::ErrorPtr error;
        auto image = qrCodeImage(bytes, 200, QRCorrectionLevel::M, 4, &error);
        ASSERT_TRUE(image) << (error ? error->localizedDescription() : "");
        EXPECT_EQ(image->size(), (Size{200, 200}));
        EXPECT_EQ(image->scale(), 1);
        // zbarimg ends each decoded symbol with a newline, hence the one added here.
        EXPECT_EQ(zbar(dir, *image), message + "\n");
    }
}

TEST(CodeImages, QRCodeRefusesWhatCannotBeDrawn) {
    // 4000 bytes are more than the largest QR symbol holds at any level; at level H the limit is
    // 1273.
    std::vector<std::uint8_t> big(4000, 'a');
    platform::ErrorPtr error;
    EXPECT_FALSE(qrCodeImage(big, 400, QRCorrectionLevel::H, 4, &error));
    ASSERT_TRUE(error);
    // Two bytes fit the smallest symbol of 21 modules. With a margin of 4 on each side that makes
    // 21 + 2 * 4 = 29, so 10 pixels are refused and 29 are just enough.
    std::vector<std::uint8_t> small{'h', 'i'};
    EXPECT_FALSE(qrCodeImage(small, 10, QRCorrectionLevel::M, 4, &error));  // 29 modules need 29 pixels
    EXPECT_TRUE(qrCodeImage(small, 29, QRCorrectionLevel::M, 4, &error));
}

TEST(CodeImages, BarcodesDecodeWithZbarimg) {
    cstest::TempDir dir;
    struct Case {
        int symbology;
        std::string text;
        // Kept apart from text because an EAN code gains a digit. For 590123412345 the sum with
        // weights 1 and 3 is 83, and 7 more reaches the next multiple of ten.
        std::string expected;
    };
    const Case cases[] = {
        {BARCODE_CODE128, "ORVO-12345", "ORVO-12345"},
        {BARCODE_EANX, "590123412345", "5901234123457"},  // zint adds the check digit
    };
    for (const Case& c : cases) {
        platform::ErrorPtr error;
        auto image = barcodeImage(c.text, c.symbology, 400, 120, &error);
        ASSERT_TRUE(image) << (error ? error->localizedDescription() : "");
        EXPECT_EQ(image->size(), (Size{400, 120}));
        EXPECT_EQ(zbar(dir, *image), c.expected + "\n");
    }
}

TEST(CodeImages, BarcodeErrorsCarryTheWritersReason) {
    platform::ErrorPtr error;
    EXPECT_FALSE(barcodeImage("not digits", BARCODE_EANX, 200, 80, &error));
    ASSERT_TRUE(error);
    EXPECT_FALSE(error->localizedDescription().empty());
    // A symbology number that the writer does not know must be named as the cause, not reported as
    // bad text.
    EXPECT_FALSE(barcodeImage("x", 99999, 200, 80, &error));
    EXPECT_NE(error->localizedDescription().find("symbology"), std::string::npos);
    // Valid text and symbology, so only the width of 0 can cause this refusal.
    EXPECT_FALSE(barcodeImage("x", BARCODE_CODE128, 0, 80, &error));
}

}  // namespace image_codes_test
