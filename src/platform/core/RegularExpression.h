// RegularExpression: a compiled ICU regular expression, the stand-in for the
// platform's regular-expression object (which is ICU underneath, so patterns
// mean the same thing here).
//
// Text is UTF-8; match positions count UTF-16 code units, as the platform
// counts them. A compiled expression is immutable and may be used from any
// thread. Patterns and texts may come from outside: a pattern longer than
// kMaxPatternLength is refused, and every match runs under ICU's time and
// stack limits, so a pattern that backtracks without end gives "no match"
// instead of hanging the caller.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CardServicesExport.h"
#include "platform/core/Error.h"

CARDSERVICES_API_BEGIN

namespace platform {

class RegularExpression {
public:
    // The platform's option bits that the framework uses.
    enum Options : unsigned {
        None = 0,
        CaseInsensitive = 1 << 0,
        AllowCommentsAndWhitespace = 1 << 1,
        DotMatchesLineSeparators = 1 << 3,
        AnchorsMatchLines = 1 << 4,
    };

    // Compile errors, as the platform reports them: domain "NSCocoaErrorDomain",
    // code 2048, the pattern under "NSInvalidValue".
    static constexpr long kInvalidPatternCode = 2048;
    static constexpr std::size_t kMaxPatternLength = 64 * 1024;
    // ICU's match-time limit, in its engine steps (on the order of milliseconds each).
    static constexpr int kMatchTimeLimit = 4000;

    // One capture group of a match: its UTF-16 range and its text; absent
    // when the group took no part in the match.
    struct Group {
        std::size_t location = 0;
        std::size_t length = 0;
        std::string text;
    };
    // Group 0 is the whole match.
    struct Match {
        std::vector<std::optional<Group>> groups;
    };

    // nullptr with *error set when the pattern does not compile or is too long.
    static std::shared_ptr<RegularExpression> create(std::string_view pattern, unsigned options = None,
                                                     ErrorPtr* error = nullptr);
    ~RegularExpression();
    RegularExpression(const RegularExpression&) = delete;
    RegularExpression& operator=(const RegularExpression&) = delete;

    const std::string& pattern() const { return pattern_; }
    unsigned options() const { return options_; }
    std::size_t numberOfCaptureGroups() const;

    // The first match anywhere in the text, or nullopt.
    std::optional<Match> firstMatch(std::string_view text) const;
    // The number of non-overlapping matches in the text.
    std::size_t numberOfMatches(std::string_view text) const;
    // True when the whole text matches (the platform's "SELF MATCHES").
    bool matchesEntireString(std::string_view text) const;

private:
    struct Impl;
    RegularExpression(std::string pattern, unsigned options, std::unique_ptr<Impl> impl);

    std::string pattern_;
    unsigned options_;
    std::unique_ptr<Impl> impl_;
};

using RegularExpressionPtr = std::shared_ptr<RegularExpression>;

}  // namespace platform

CARDSERVICES_API_END
