/*
 * Compiles a UTF-8 pattern with ICU once and runs searches against it. Each query converts its
 * text to UTF-16 and makes its own matcher, because a matcher holds the state of one search while
 * the compiled pattern is only read. The converted text is a local declared before the matcher, so
 * it outlives it. Only create reports an error; in the queries an ICU failure, a timeout included,
 * ends the search without one.
 */
#include "platform/core/RegularExpression.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

namespace platform {

struct RegularExpression::Impl {
    std::unique_ptr<icu::RegexPattern> pattern;

    // A matcher over `input` (which must outlive it) under the match limits;
    // nullptr when ICU cannot make one.
    std::unique_ptr<icu::RegexMatcher> matcher(const icu::UnicodeString& input) const {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexMatcher> m(pattern->matcher(input, status));
        if (U_FAILURE(status)) return nullptr;
        // The limit bounds patterns that backtrack heavily. When it runs out, find or matches sets
        // a failure status, which is why the callers check the status as well as the result.
        m->setTimeLimit(kMatchTimeLimit, status);
        if (U_FAILURE(status)) return nullptr;
        return m;
    }
};

namespace {

uint32_t icuFlags(unsigned options) {
    uint32_t flags = 0;
    if (options & RegularExpression::CaseInsensitive) flags |= UREGEX_CASE_INSENSITIVE;
    if (options & RegularExpression::AllowCommentsAndWhitespace) flags |= UREGEX_COMMENTS;
    if (options & RegularExpression::DotMatchesLineSeparators) flags |= UREGEX_DOTALL;
    if (options & RegularExpression::AnchorsMatchLines) flags |= UREGEX_MULTILINE;
    return flags;
}

ErrorPtr invalidPattern(std::string_view pattern, const char* reason) {
    std::string shown(pattern.substr(0, 256));
    Dictionary info{
        {kLocalizedDescriptionKey, Value("The value \u201c" + shown + "\u201d is invalid.")},
        {"NSInvalidValue", Value(std::string(pattern))},
        {"NSDebugDescription", Value(reason)},
    };
    return Error::make("NSCocoaErrorDomain", RegularExpression::kInvalidPatternCode, Value(std::move(info)));
}

icu::UnicodeString fromUTF8(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

}  // namespace

RegularExpression::RegularExpression(std::string pattern, unsigned options, std::unique_ptr<Impl> impl)
    : pattern_(std::move(pattern)), options_(options), impl_(std::move(impl)) {}

// Defined here because destroying impl_ needs the full definition of Impl.
RegularExpression::~RegularExpression() = default;

std::shared_ptr<RegularExpression> RegularExpression::create(std::string_view pattern, unsigned options,
                                                             ErrorPtr* error) {
    if (pattern.size() > kMaxPatternLength) {
        setError(error, invalidPattern(pattern, "pattern too long"));
        return nullptr;
    }
    UParseError parseError{};
    UErrorCode status = U_ZERO_ERROR;
    auto impl = std::make_unique<Impl>();
    impl->pattern.reset(icu::RegexPattern::compile(fromUTF8(pattern), icuFlags(options), parseError, status));
    if (U_FAILURE(status) || !impl->pattern) {
        setError(error, invalidPattern(pattern, u_errorName(status)));
        return nullptr;
    }
    return std::shared_ptr<RegularExpression>(new RegularExpression(std::string(pattern), options, std::move(impl)));
}

// ICU offers the group count on a matcher, so one is made over empty text. The whole match is not
// counted: "(a)(?:b)" gives 1.
std::size_t RegularExpression::numberOfCaptureGroups() const {
    const icu::UnicodeString input;
    auto m = impl_->matcher(input);
    if (!m) return 0;
    const int32_t n = m->groupCount();
    return n < 0 ? 0 : static_cast<std::size_t>(n);
}

// The result holds the whole match at index 0, then one entry per capture group. Locations and
// lengths count UTF-16 units, not bytes of `text`: a digit searched for in "é1" is at location 1,
// though its byte offset is 2.
std::optional<RegularExpression::Match> RegularExpression::firstMatch(std::string_view text) const {
    const icu::UnicodeString input = fromUTF8(text);
    auto m = impl_->matcher(input);
    if (!m) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    if (!m->find(status) || U_FAILURE(status)) return std::nullopt;
    Match match;
    const int32_t count = m->groupCount();
    for (int32_t g = 0; g <= count; ++g) {
        const int32_t start = m->start(g, status);
        const int32_t end = m->end(g, status);
        if (U_FAILURE(status)) return std::nullopt;
        // ICU gives -1 for a group that took no part. An empty entry keeps later indices aligned:
        // "(a)|(b)" on "b" yields "b", nothing, "b".
        if (start < 0 || end < start) {
            match.groups.emplace_back(std::nullopt);
            continue;
        }
        Group group;
        group.location = static_cast<std::size_t>(start);
        group.length = static_cast<std::size_t>(end - start);
        input.tempSubStringBetween(start, end).toUTF8String(group.text);
        match.groups.emplace_back(std::move(group));
    }
    return match;
}

// Matches do not overlap, so "aa" is found twice in "aaaa". If ICU fails midway, the count reached
// so far is returned.
std::size_t RegularExpression::numberOfMatches(std::string_view text) const {
    const icu::UnicodeString input = fromUTF8(text);
    auto m = impl_->matcher(input);
    if (!m) return 0;
    std::size_t n = 0;
    UErrorCode status = U_ZERO_ERROR;
    while (m->find(status) && U_SUCCESS(status)) ++n;
    return n;
}

// matches backtracks until the match reaches the end of the text, so "a|ab" accepts "ab", where
// find would settle for "a".
bool RegularExpression::matchesEntireString(std::string_view text) const {
    const icu::UnicodeString input = fromUTF8(text);
    auto m = impl_->matcher(input);
    if (!m) return false;
    UErrorCode status = U_ZERO_ERROR;
    const bool matched = m->matches(status);
    return matched && U_SUCCESS(status);
}

}  // namespace platform
