// The rules that name the source of a navigation and decide whether a
// callback ends a page, driven without a display.
#include <gtest/gtest.h>

#include "platform/ui/web/detail/NavigationSource.h"

namespace navigation_source_test {

using namespace platform::ui::web;

const std::string kOwn = "https://127.0.0.1:8443";
// Differs from kOwn in the host alone. An IP address and "localhost" can share no registrable
// domain, so a frame of this origin counts as provably cross-site, which some cases below depend
// on.
const std::string kOther = "https://localhost:8443";
// Another origin of the page's own site.
const std::string kSameSite = "https://127.0.0.1:9443";
// Built from kOwn while the globals are initialised, which happens in order of definition within
// one file: it has to stay below kOwn.
const std::string kShown = kOwn + "/login";

// What a family has shown, as one table cell. An empty {} keeps the defaults, the page alone on
// kOwn. Longer cells are filled by position (tops, frames, frameInput, activations), so {{kOwn},
// {kOther}, true} is the page with one foreign frame that had input. Reordering the fields changes
// what the table means.
struct Documents {
    std::vector<std::string> tops = {kOwn};
    std::vector<std::string> frames;
    // This flag alone can lose the source: with a kOther frame and the custom scheme, kShown is
    // named while it is false and nothing once it is true.
    bool frameInput = false;
    // The user activated a top document's link or form: {toward, document}.
    std::vector<std::pair<std::string, std::string>> activations;

    // Replays the cell into a fresh ledger on each call, so no case sees another's documents. Only
    // the ledger is filled: the number of views is a separate fact, which a case with two top
    // documents sets itself when it matters.
    FamilyLedger ledger() const {
        FamilyLedger l;
        for (const auto& o : tops) l.documentShown(o, true);
        for (const auto& o : frames) l.documentShown(o, false);
        // False means the input was not in a top document. FamilyLedgerTest below shows that
        // userInput(true) leaves frameHadInput() false.
        if (frameInput) l.userInput(false);
        for (const auto& [url, source] : activations) l.activation(url, source);
        return l;
    }
};

// One row of the table. The name becomes part of the test's name, so it must be unique and hold
// only letters, digits and underscores, as googletest requires.
struct SourceCase {
    const char* name;
    NavigationFacts facts;
    Documents documents;
    std::string expected;  // empty: unnamed
};

// The common starting point: a navigation while the view shows kShown, with the other facts at
// their defaults. A case then states only what differs.
NavigationFacts toward(const std::string& url) {
    NavigationFacts f;
    f.url = url;
    f.shownURL = kShown;
    return f;
}

// Takes the facts by value, changes that copy and returns it, so that a row can be written as one
// expression. For example, with(toward(kHTTPS), ...) setting redirect yields toward's facts with
// that one flag changed.
template <typename Change>
NavigationFacts with(NavigationFacts f, Change change) {
    change(f);
    return f;
}

class NavigationSourceRules : public ::testing::TestWithParam<SourceCase> {};

TEST_P(NavigationSourceRules, NameTheSourceOrNone) {
    const SourceCase& c = GetParam();
    const NavigationSource source = nameNavigationSource(c.facts, c.documents.ledger());
    EXPECT_EQ(source.url, c.expected);
    // Exactly one of the source and the reason must be there. When kShown is expected the right
    // side is true and the reason must be empty; when "" is expected it is false and a reason must
    // be given.
    EXPECT_EQ(source.unnamedBecause.empty(), !c.expected.empty()) << source.unnamedBecause;
}

// The two targets give different results for the same documents. Beside an unused kOther frame,
// kCustom is still taken to come from the page, while kHTTPS without a referrer names no source.
const std::string kCustom = "orvohost://loginCallback?response=x";
const std::string kHTTPS = kOwn + "/callback?x=1";

// Neighbouring rows mostly differ in one fact or document, so that a failure points at the rule
// that moved. The lambda at the end turns a row's name into the test's name.
INSTANTIATE_TEST_SUITE_P(
    Table, NavigationSourceRules,
    ::testing::Values(
        SourceCase{"page_alone_custom_scheme", toward(kCustom), {}, kShown},
        SourceCase{"page_alone_https_without_referrer", toward(kHTTPS), {}, kShown},
        SourceCase{"referrer_names_the_frame",
                   with(toward(kHTTPS), [](auto& f) { f.referrer = kOther + "/"; }),
                   {{kOwn}, {kOther}},
                   kOther + "/"},
        SourceCase{"own_redirect",
                   with(toward(kHTTPS),
                        [](auto& f) {
                            // For a redirect the redirecting URL is the source, so the kOther
                            // frame in this family does not make it unnamed. The row below with
                            // the flag but no URL expects none.
                            f.redirect = true;
                            f.redirectingURL = kOwn + "/redirect";
                        }),
                   {{kOwn}, {kOther}},
                   kOwn + "/redirect"},
        SourceCase{"other_origins_redirect",
                   with(toward(kHTTPS),
                        [](auto& f) {
                            f.redirect = true;
                            // The source comes from this URL even though the ledger has recorded
                            // no document of kOther.
                            f.redirectingURL = kOther + "/redirect";
                        }),
                   {},
                   kOther + "/redirect"},
        SourceCase{
            "redirect_the_engine_cannot_place", with(toward(kHTTPS), [](auto& f) { f.redirect = true; }), {}, ""},
        SourceCase{"unused_cross_site_frame_custom_scheme", toward(kCustom), {{kOwn}, {kOther}}, kShown},
        SourceCase{"frame_the_user_used", toward(kCustom), {{kOwn}, {kOther}, true}, ""},
        SourceCase{"unused_frame_https_without_referrer", toward(kHTTPS), {{kOwn}, {kOther}}, ""},
        SourceCase{"same_site_frame_of_another_origin", toward(kCustom), {{kOwn}, {"https://127.0.0.1:9443"}}, ""},
        SourceCase{"frame_of_a_sibling_host",
                   with(toward(kCustom), [](auto& f) { f.shownURL = "https://login.example.com/"; }),
                   {{"https://login.example.com:443"}, {"https://cdn.example.com:443"}},
                   ""},
        SourceCase{"opaque_frame", toward(kCustom), {{kOwn}, {"null"}}, ""},
        SourceCase{"window_of_another_origin", toward(kCustom), {{kOwn, kOther}, {}}, ""},
        SourceCase{"two_views_with_a_foreign_frame",
                   with(toward(kCustom), [](auto& f) { f.views = 2; }),
                   {{kOwn, kOwn}, {kOther}},
                   ""},
        SourceCase{"a_new_window_from_a_page_with_a_foreign_frame",
                   with(toward(kCustom), [](auto& f) { f.opensWindow = true; }),
                   {{kOwn}, {kOther}},
                   ""},
        SourceCase{"a_new_window_from_the_page_alone",
                   with(toward(kCustom), [](auto& f) { f.opensWindow = true; }),
                   {},
                   kShown},
        SourceCase{"window_alone_with_its_page",
                   with(toward(kCustom),
                        [](auto& f) {
                            f.isWindow = true;
                            // Both views show kOwn and there is no frame, so a second view alone
                            // does not cost the page its name.
                            f.views = 2;
                        }),
                   {{kOwn, kOwn}, {}},
                   kShown},
        SourceCase{"window_with_a_foreign_frame_in_the_family",
                   with(toward(kCustom),
                        [](auto& f) {
                            f.isWindow = true;
                            // As the row above plus an unused kOther frame. With one view that
                            // frame leaves kShown named for this scheme; with two views nothing is
                            // named.
                            f.views = 2;
                        }),
                   {{kOwn, kOwn}, {kOther}},
                   ""},
        SourceCase{"window_showing_nothing_takes_its_openers_source",
                   with(toward(kCustom),
                        [](auto& f) {
                            f.isWindow = true;
                            f.shownURL.clear();
                            // The window has no document of its own, so the opener's source stands
                            // in. It is used even beside the kOther frame, which leaves a window
                            // that shows kShown unnamed in the row above.
                            f.openerSource = kShown;
                        }),
                   {{kOwn}, {kOther}},
                   kShown},
        SourceCase{"window_showing_nothing_opened_by_no_one_named",
                   with(toward(kCustom),
                        [](auto& f) {
                            f.isWindow = true;
                            f.shownURL.clear();
                            // An opener without a name passes on none: the result stays empty
                            // although the ledger holds only the page's own origin.
                            f.openerSource = "";
                        }),
                   {},
                   ""},
        SourceCase{"window_showing_an_empty_document",
                   with(toward(kCustom),
                        [](auto& f) {
                            f.isWindow = true;
                            // Unlike an empty shownURL, this is a shown document, but one whose
                            // URL names no origin, so the expected source is empty and not
                            // about:blank.
                            f.shownURL = "about:blank";
                        }),
                   {},
                   ""},
        SourceCase{"page_showing_nothing_yet", with(toward(kCustom), [](auto& f) { f.shownURL.clear(); }), {}, ""},
        // A gesture WebKit processes may be a frame's: a page's script
        // going on its own user's click is not told from it.
        SourceCase{"user_gesture_beside_a_cross_site_frame",
                   with(toward(kCustom), [](auto& f) { f.userGesture = true; }),
                   {{kOwn}, {kOther}},
                   ""},
        SourceCase{
            "user_gesture_in_the_page_alone", with(toward(kCustom), [](auto& f) { f.userGesture = true; }), {}, kShown},
        // The user activated the page's own link or form toward the URL:
        // the page, whatever frames it holds or the user used.
        SourceCase{"activated_link_beside_a_same_site_frame",
                   toward(kCustom),
                   {{kOwn}, {kSameSite}, true, {{kCustom, kShown}}},
                   kShown},
        SourceCase{"activated_link_with_a_fragment",
                   toward(kCustom),
                   {{kOwn}, {kSameSite}, false, {{kCustom + "#top", kShown}}},
                   kShown},
        SourceCase{"activated_link_toward_another_url",
                   toward(kCustom),
                   {{kOwn}, {kSameSite}, false, {{kCustom + "&more", kShown}}},
                   ""},
        SourceCase{"link_activated_in_a_window_of_another_origin",
                   with(toward(kCustom), [](auto& f) { f.views = 2; }),
                   {{kOwn, kOther}, {}, false, {{kCustom, kOther + "/w"}}},
                   kOther + "/w"},
        SourceCase{"links_activated_in_documents_of_two_origins",
                   with(toward(kCustom), [](auto& f) { f.views = 2; }),
                   {{kOwn, kOther}, {}, false, {{kCustom, kShown}, {kCustom, kOther + "/w"}}},
                   ""}),
    [](const ::testing::TestParamInfo<SourceCase>& info) { return std::string(info.param.name); });

// Nothing a script can make happen lowers the count: a document that went
// (its frame removed, navigated elsewhere, or a pagehide it faked) and the
// input in it stay counted, as do windows that closed, until the family's
// only view shows a new top document.
TEST(FamilyLedgerTest, DocumentsAndInputStayCountedUntilANewTopDocument) {
    FamilyLedger ledger;
    ledger.documentShown(kOwn, true);
    ledger.documentShown(kOther, false);
    ledger.userInput(true);
    EXPECT_FALSE(ledger.frameHadInput());
    ledger.userInput(false);
    ledger.documentShown(kOther, true);
    // Toward another URL than kCustom, so it cannot name the source in the check below; it is
    // there to show that newTopDocument() forgets activations too.
    ledger.activation(kOwn + "/next", kShown);
    // Whatever the frame and the window do next, only a new top document
    // forgets them.
    EXPECT_TRUE(ledger.frameHadInput());
    EXPECT_TRUE(ledger.hasFrameOtherThan(kOwn));
    EXPECT_TRUE(ledger.hasTopDocumentOtherThan(kOwn));
    EXPECT_EQ(nameNavigationSource(toward(kCustom), ledger).url, "");
    ledger.newTopDocument();
    EXPECT_FALSE(ledger.frameHadInput());
    EXPECT_FALSE(ledger.hasFrameOtherThan(kOwn));
    EXPECT_FALSE(ledger.hasTopDocumentOtherThan(kOwn));
    EXPECT_TRUE(ledger.activatedToward(kOwn + "/next").empty());
    // Only the newest activations are kept.
    for (std::size_t i = 0; i <= FamilyLedger::kMaxActivations; ++i)
        ledger.activation(kOwn + "/" + std::to_string(i), kShown);
    // The ledger was just emptied and the loop ran from 0 to kMaxActivations inclusive, one more
    // than fits. So the first, /0, has been pushed out and /1 is the oldest one left.
    EXPECT_TRUE(ledger.activatedToward(kOwn + "/0").empty());
    EXPECT_EQ(ledger.activatedToward(kOwn + "/1"), std::vector<std::string>{kShown});
}

// A page can make any number of frames of distinct origins: past the bound
// the ledger is full and names no source until a new top document.
TEST(FamilyLedgerTest, PastTheBoundOfOriginsNoSourceIsNamed) {
    FamilyLedger ledger;
    ledger.documentShown(kOwn, true);
    // kOwn is the first origin, so starting at 1 adds kMaxOrigins - 1 more and lands exactly on
    // the bound, which is not yet full.
    for (std::size_t i = 1; i < FamilyLedger::kMaxOrigins; ++i)
        ledger.documentShown("https://127.0.0.1:" + std::to_string(10000 + i), false);
    EXPECT_FALSE(ledger.isFull());
    NavigationFacts facts = toward(kCustom);
    // One origin past the bound. Its port must differ from those of the loop, 10001 and up, or it
    // would not count as a new origin.
    ledger.documentShown("https://127.0.0.1:20000", false);
    EXPECT_TRUE(ledger.isFull());
    EXPECT_EQ(nameNavigationSource(facts, ledger).url, "");
    ledger.newTopDocument();
    // Forgetting leaves the ledger empty, so the page's document is recorded again before a source
    // is asked for.
    ledger.documentShown(kOwn, true);
    EXPECT_EQ(nameNavigationSource(facts, ledger).url, kShown);
}

// False means only that the hosts might share a site, not that they do. Hosts under co.uk show it:
// shop.co.uk and bank.co.uk have the same last two labels, so they are not held to be cross-site.
// A different port never separates sites, and an opaque "null" origin has no host to compare.
TEST(NavigationSourceTest, CrossSiteNeedsHostsThatCannotShareARegistrableDomain) {
    struct Pair {
        std::string a, b;
        bool cross;
    };
    for (const auto& p : std::vector<Pair>{
             {"https://127.0.0.1:1", "https://localhost:1", true},
             {"https://127.0.0.1:1", "https://127.0.0.1:2", false},
             {"https://a.example.com", "https://b.example.com", false},
             {"https://a.example.com", "https://a.example.org", true},
             {"https://shop.co.uk", "https://bank.co.uk", false},
             {"https://localhost:1", "https://intranet:1", true},
             {"null", "https://localhost:1", false},
         }) {
        SCOPED_TRACE(p.a + " " + p.b);
        // Checked both ways round, since the answer must not depend on which origin is the page's
        // and which the frame's.
        EXPECT_EQ(areProvablyCrossSite(p.a, p.b), p.cross);
        EXPECT_EQ(areProvablyCrossSite(p.b, p.a), p.cross);
    }
}

// The facts are filled by position: the page's origin, whether the callback came in a window,
// whether the page's own origin opened that window, and the source's URL.
struct CallbackCase {
    const char* name;
    CallbackFacts facts;
    std::string refusal;  // empty: ends the page
};

class CallbackRules : public ::testing::TestWithParam<CallbackCase> {};

TEST_P(CallbackRules, EndThePageOnlyFromItsOwnOrigin) {
    // Compares the whole refusal text, so a reworded reason has to be changed in the table as
    // well.
    EXPECT_EQ(callbackRefusal(GetParam().facts), GetParam().refusal);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CallbackRules,
    ::testing::Values(CallbackCase{"own_document", {kOwn, false, false, kShown}, ""},
                      CallbackCase{"own_redirect", {kOwn, false, false, kOwn + "/redirect?to=x"}, ""},
                      CallbackCase{"other_origin", {kOwn, false, false, kOther + "/"}, "origin " + kOther},
                      CallbackCase{"unnamed", {kOwn, false, false, ""}, "a source that cannot be named"},
                      CallbackCase{"page_shows_nothing", {"", false, false, kShown}, "the page shows no origin"},
                      CallbackCase{"window_the_page_opened", {kOwn, true, true, kShown}, ""},
                      CallbackCase{"window_a_frame_opened",
                                   {kOwn, true, false, kShown},
                                   "a window that the page's own origin did not open"}),
    [](const ::testing::TestParamInfo<CallbackCase>& info) { return std::string(info.param.name); });

}  // namespace navigation_source_test
