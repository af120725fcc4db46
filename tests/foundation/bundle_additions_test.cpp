// Localised texts and the in-app language override on a bundle folder made
// for the test, the version text and the class-order comparator.
#include "foundation/BundleAdditions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "foundation/ORVOBundle.h"
#include "foundation/VantorUtils.h"
#include "platform/device/Device.h"
#include "platform/storage/Bundle.h"
#include "support/TempDir.h"

namespace bundle_additions_test {

namespace fs = std::filesystem;

namespace {

// A main bundle with Info.plist, en.lproj and fr.lproj, installed for the
// test and replaced by the previous one afterwards.
class BundleAdditionsTest : public ::testing::Test {
protected:
    // The files are written before the bundle is created, so anything it reads at that moment is
    // already on disk. Each stream is a temporary that closes at the end of its statement.
    void SetUp() override {
        previous_ = platform::Bundle::mainBundle();
        std::ofstream(dir_ / "Info.plist") << R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
  <key>CFBundleShortVersionString</key><string>2.4.0</string>
  <key>CFBundleVersion</key><string>118</string>
  <key>CFBundleDevelopmentRegion</key><string>en</string>
</dict></plist>)";
        writeStrings("en", "\"greeting\" = \"Hello\";\n\"farewell\" = \"Bye\";\n");
        // French has no "farewell" on purpose. Looking it up under French gives the key itself,
        // which shows that the text did not come from the English folder.
        writeStrings("fr", "\"greeting\" = \"Bonjour\";\n");
        // An entry without the ".lproj" ending, for the folder listing and for the fallback that
        // must not match "image".
        std::ofstream(dir_ / "image.png") << "png";
        // Pins the device's choice to English, so the results do not depend on the machine's
        // settings. TearDown withdraws it with std::nullopt.
        platform::Device::current().setPreferredLanguages(std::vector<std::string>{"en"});
        platform::Bundle::setMainBundle(platform::Bundle::bundleWithPath(dir_.path()));
    }
    void TearDown() override {
        platform::Bundle::setMainBundle(previous_);
        platform::Device::current().setPreferredLanguages(std::nullopt);
    }

    // Creates the language folder if needed and replaces its strings file, so a test can add a
    // language after SetUp.
    void writeStrings(const std::string& language, const std::string& text) {
        fs::create_directories(dir_ / (language + ".lproj"));
        std::ofstream(dir_ / (language + ".lproj") / "Localizable.strings") << text;
    }

    cstest::TempDir dir_;
    std::shared_ptr<platform::Bundle> previous_;
};

// The virtual destructor makes A polymorphic, and without that typeid would report A for every
// object reached through a pointer to A. ASub has the same shape as the others and serves as the
// subclass that must not be ranked as A.
struct A {
    virtual ~A() = default;
};
struct B : A {};
struct C : A {};
struct ASub : A {};

}  // namespace

TEST_F(BundleAdditionsTest, LocalizedStringsFallBackToTheKey) {
    EXPECT_EQ(ORVOLocalizedString("greeting", "a comment nobody reads"), "Hello");
    EXPECT_EQ(ORVOLocalizedString("untranslated key", ""), "untranslated key");
    EXPECT_EQ(VantorUtils::appVersionNumberString(), "2.4.0 (118)");
}

TEST_F(BundleAdditionsTest, InAppLanguageAttachesReplacesAndClears) {
    struct Step {
        std::optional<std::string> locale;
        const char* greeting;
        const char* farewell;
    };
    // The steps share one main bundle, so each starts from the override the previous one left.
    // "de" after "fr" shows that a locale without a folder drops the old override instead of
    // keeping it.
    for (const Step& s : {
             Step{"fr", "Bonjour", "farewell"},     // "fr-fr" is missing: the fallback finds fr.lproj
             Step{"FR-ca", "Bonjour", "farewell"},  // "fr-ca" missing, fallback by "fr"
             Step{"en", "Hello", "Bye"}, Step{"fr", "Bonjour", "farewell"},
             Step{"de", "Hello", "Bye"},  // no German folder: back to the device's choice
             Step{"fr", "Bonjour", "farewell"}, Step{std::nullopt, "Hello", "Bye"},  // no locale clears the override
             Step{"", "Hello", "Bye"},  // nor does an empty one match anything
         }) {
        setBundleForAppLanguageWithLocale(s.locale);
        SCOPED_TRACE(s.locale.value_or("<none>"));
        // This holds after the clearing steps too: removing the override does not bring back the
        // old bundle class.
        EXPECT_TRUE(std::dynamic_pointer_cast<ORVOBundle>(platform::Bundle::mainBundle()));
        EXPECT_EQ(ORVOLocalizedString("greeting", ""), s.greeting);
        EXPECT_EQ(ORVOLocalizedString("farewell", ""), s.farewell);
    }
    // The switch happens once: the main bundle object stays the same one.
    auto main = platform::Bundle::mainBundle();
    setBundleForAppLanguageWithLocale(std::string("fr"));
    EXPECT_EQ(platform::Bundle::mainBundle(), main);
}

TEST_F(BundleAdditionsTest, ExactLanguageFolderWinsOverTheFallback) {
    // "Allo" exists only in this folder while fr.lproj says "Bonjour", so the greeting tells which
    // of the two was used.
    writeStrings("fr-CA", "\"greeting\" = \"Allo\";\n");
    setBundleForAppLanguageWithLocale(std::string("fr-CA"));  // rewritten "fr-CA": the folder exists
    EXPECT_EQ(ORVOLocalizedString("greeting", ""), "Allo");
    setBundleForAppLanguageWithLocale(std::nullopt);
}

TEST_F(BundleAdditionsTest, LocaleRewritingAndFallbackNames) {
    struct Case {
        const char* locale;
        const char* rewritten;
    };
    // The result joins the first part in lower case and the last part as written. "zh-Hans-CN"
    // loses its middle, "fr" is both first and last and becomes "fr-fr", and an empty text leaves
    // only the hyphen.
    for (const Case& c : {Case{"EN-us", "en-us"}, Case{"en-GB", "en-GB"}, Case{"zh-Hans-CN", "zh-CN"},
                          Case{"fr", "fr-fr"}, Case{"", "-"}}) {
        EXPECT_EQ(convertLocaleLanguageToLowerCase(c.locale), c.rewritten) << c.locale;
    }
    // The part before the hyphen is matched against the ".lproj" folders: "fr-fr" gives "fr"
    // because fr.lproj exists, while "de-de" finds no folder.
    EXPECT_EQ(fallbackLocale("fr-fr"), "fr");
    EXPECT_EQ(fallbackLocale("en"), "en");
    EXPECT_EQ(fallbackLocale("FR-fr"), std::nullopt);  // case-sensitive
    EXPECT_EQ(fallbackLocale("de-de"), std::nullopt);
    EXPECT_EQ(fallbackLocale("-x"), std::nullopt);
    EXPECT_EQ(fallbackLocale("image"), std::nullopt);  // only ".lproj" entries count

    const auto files = getBundleFilesArray();
    // Compared as sets, because the order of a directory listing is not fixed.
    EXPECT_EQ(std::set<std::string>(files.begin(), files.end()),
              (std::set<std::string>{"Info.plist", "en.lproj", "fr.lproj", "image.png"}));
}

TEST(ClassOrderComparatorTest, RanksByExactClassAndIsAStrictWeakOrder) {
    // A ranks first and B second. Every class outside the list shares one last rank, and so does a
    // null pointer.
    const auto compare =
        VantorUtils::comparatorForSortingUsingClassesInOrder<std::shared_ptr<A>>({typeid(A), typeid(B)});
    auto a = std::make_shared<A>(), a2 = std::make_shared<A>();
    auto b = std::make_shared<B>();
    auto c = std::make_shared<C>();
    auto sub = std::make_shared<ASub>();
    const std::shared_ptr<A> none;
    struct Case {
        std::shared_ptr<A> x, y;
        int result;
    };
    // ASub ranks after A and level with C, because only the exact class counts. Null is level with
    // C for the same reason: neither is listed.
    for (const Case& k : {Case{a, b, -1}, Case{b, a, 1}, Case{c, a, 1}, Case{a, c, -1}, Case{a, a2, 0}, Case{a, a, 0},
                          Case{c, sub, 0}, Case{sub, a, 1}, Case{none, b, 1}, Case{none, c, 0}}) {
        EXPECT_EQ(compare(k.x, k.y), k.result);
    }

    // Sorting with it groups by class in the listed order, unlisted classes last.
    std::vector<std::shared_ptr<A>> objects;
    // Adds the classes in reverse order, interleaved, 150 objects in all. Sorted, 0 to 49 are A,
    // 50 to 99 are B and 100 to 149 are C.
    for (int i = 0; i < 50; ++i) {
        objects.push_back(std::make_shared<C>());
        objects.push_back(std::make_shared<B>());
        objects.push_back(std::make_shared<A>());
    }
    // std::sort wants a "comes before" answer, so the three-way result is compared with 0. It also
    // requires a strict weak order, which is why unlisted classes have to compare as equal to each
    // other.
    std::sort(objects.begin(), objects.end(), [&](const auto& x, const auto& y) { return compare(x, y) < 0; });
    for (std::size_t i = 0; i < objects.size(); ++i) {
        const std::type_index expected = i < 50 ? typeid(A) : i < 100 ? typeid(B) : typeid(C);
        const auto& object = *objects[i];
        EXPECT_EQ(std::type_index(typeid(object)), expected) << i;
    }

    // Plain polymorphic references work too.
    const auto byReference = VantorUtils::comparatorForSortingUsingClassesInOrder<A>({typeid(B)});
    // Only B is listed here, so b comes before a, while a and c are both unlisted and tie.
    EXPECT_EQ(byReference(*b, *a), -1);
    EXPECT_EQ(byReference(*a, *c), 0);
}

}  // namespace bundle_additions_test
