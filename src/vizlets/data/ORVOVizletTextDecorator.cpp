/*
 * Replaces the marked runs of an attributed text with decorated versions of their inner text.
 * decorate() asks the concrete decorator for its two marks, has markFor() compile and classify
 * them, and takes a one-pass route when both are simple; otherwise it searches from the start
 * again after each replacement. For each run, the attributes written in it become a style object,
 * and that object, the inner text and the callback go to the decorator's override. The replacement
 * is itself searched for further marks. Compiled marks are shared by the whole process, while the
 * text being worked on stays local to the call.
 */
#include "vizlets/data/ORVOVizletTextDecorator.h"
#include "vizlets/data/detail/RunAttributes.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>

#include "foundation/NamedValueTransformers.h"
#include "foundation/StringAdditions.h"
#include "foundation/URLAdditions.h"
#include "platform/core/AssertionHandler.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/core/URL.h"
#include "ui/additions/AttributedStringAdditions.h"
#include "ui/images/ORVOImageProvider.h"
#include "ui/theme/ORVOColorObject.h"
#include "ui/theme/ThemeValueTransformers.h"
#include "vizlets/data/ORVOVizletUtil.h"
#include "vizlets/data/VizletColorAndFontAdditions.h"
#include "vizlets/data/detail/VizletMapping.h"

using platform::ui::AttributedString;
using platform::ui::TextRange;
using platform::ui::toUTF8;
namespace attr = platform::ui::attr;

// decoratorStyleFromString() supplies the values as text, so size, colour and URL pass through
// transformers while the font name is taken as it is. The URL field is filled from the key "href",
// not "URL".
ORVO_MODEL_PROPERTIES(
    ORVOVizletTextDecoratorStyle,
    property("textSize", &ORVOVizletTextDecoratorStyle::textSize).transformer(vizlets::detail::fontSizeTransformer()),
    property("textColor", &ORVOVizletTextDecoratorStyle::textColor).transformer(ORVOOldHexColorCodeTransformerName),
    property("font", &ORVOVizletTextDecoratorStyle::font),
    property("URL", &ORVOVizletTextDecoratorStyle::URL).key("href").transformer(ORVOURLJSONTransformerName))

namespace {

// The text every match of `pattern` starts with: its leading plain ASCII
// characters, less one that a quantifier makes optional; empty when the
// pattern has alternatives or opens with anything else.
std::u16string requiredPrefix(std::string_view pattern) {
    std::u16string prefix;
    // A '|' anywhere, even escaped or inside brackets, gives up the prefix: a match of "<b>|<i>"
    // need not start with "<b>". An empty prefix only costs firstMatch() its shortcut.
    if (pattern.find('|') != std::string_view::npos) return prefix;
    constexpr std::string_view kSpecial = "\\^$.|?*+()[]{}#";
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(pattern[i]);
        if (c >= 0x80 || !std::isgraph(c) || kSpecial.find(static_cast<char>(c)) != std::string_view::npos) break;
        // A character before '?', '*' or '{' may occur zero times, so it cannot be required:
        // "ab*c" gives "a". One before '+' occurs at least once and stays: "ab+" gives "ab".
        if (i + 1 < pattern.size() && std::string_view("?*{").find(pattern[i + 1]) != std::string_view::npos) break;
        prefix.push_back(c);
    }
    return prefix;
}

// A mark the one-pass decoration can find without the expression: plain
// text, or plain text followed by "[^c]+c" for one plain character c (the
// link's "<a[^>]+>"). `prefix` is the plain text.
struct TwoPieces;
struct SimpleMark {
    // Test this before using the other fields: simpleMark() can fill the prefix and still find the
    // rest of the pattern unsuitable.
    bool usable = false;
    std::u16string prefix;
    // Unset when the mark is plain text alone. Otherwise the character that ends a match and may
    // not directly follow the prefix.
    std::optional<char16_t> until;
    std::optional<TextRange> find(const TwoPieces& text, std::size_t from) const;
};

// True for printable ASCII that stands for itself in an expression; a blank does not count. The
// unsigned conversion matters because std::isgraph is undefined for negative values.
bool plainCharacter(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return u < 0x80 && std::isgraph(u) && std::string_view("\\^$.|?*+()[]{}#").find(c) == std::string_view::npos;
}

// "</b>" is consumed whole and becomes a plain mark. "<a[^>]+>" leaves exactly six characters
// after "<a", which gives `until` the value '>'. The excluded and the closing character must be
// the same and differ from the first of the prefix, so "<a[^<]+<" stays unusable, as does any
// other shape such as "<a.*>".
SimpleMark simpleMark(const std::string& pattern) {
    SimpleMark mark;
    std::size_t i = 0;
    while (i < pattern.size() && plainCharacter(pattern[i])) mark.prefix.push_back(static_cast<char16_t>(pattern[i++]));
    if (mark.prefix.empty()) return mark;
    if (i == pattern.size()) {
        mark.usable = true;
        return mark;
    }
    // "[^c]+c"
    if (pattern.size() - i == 6 && pattern[i] == '[' && pattern[i + 1] == '^' && plainCharacter(pattern[i + 2]) &&
        pattern[i + 3] == ']' && pattern[i + 4] == '+' && pattern[i + 5] == pattern[i + 2] &&
        static_cast<char16_t>(pattern[i + 2]) != mark.prefix[0]) {
        mark.until = static_cast<char16_t>(pattern[i + 2]);
        mark.usable = true;
    }
    return mark;
}

// The text `head` followed by `tail` from `offset`, searched as one.
struct TwoPieces {
    // Both strings are borrowed: they must outlive the view and stay unchanged while it is in use.
    const std::u16string& head;
    const std::u16string& tail;
    // How many characters at the front of the tail are already consumed and so lie outside the
    // view.
    std::size_t offset;

    std::size_t length() const { return head.size() + tail.size() - offset; }
    // Positions count from the start of the head. With head "ab", tail "xyz" and offset 1 the view
    // reads "abyz", and at(2) is tail[1 + 2 - 2], the 'y'.
    char16_t at(std::size_t i) const { return i < head.size() ? head[i] : tail[offset + i - head.size()]; }
    std::u16string substring(TextRange range) const {
        std::u16string out;
        out.reserve(range.length);
        for (std::size_t i = range.location; i < range.end() && i < head.size(); ++i) out.push_back(head[i]);
        if (range.end() > head.size()) {
            std::size_t from = std::max(range.location, head.size());
            out.append(tail, offset + from - head.size(), range.end() - from);
        }
        return out;
    }
    std::size_t find(std::u16string_view what, std::size_t from) const {
        constexpr std::size_t npos = std::u16string::npos;
        if (from < head.size()) {
            // A match wholly inside the head starts before any match that crosses into the tail,
            // so it can be returned at once.
            std::size_t found = head.find(what, from);
            if (found != npos) return found;
            // Starting in the head and ending in the tail.
            std::size_t start = head.size() >= what.size() ? std::max(from, head.size() - what.size() + 1) : from;
            // Only the last what.size() - 1 characters of the head can begin a crossing match.
            // With head "x<" and tail "/b>", the search for "</b>" fails at 0 and succeeds at 1.
            for (std::size_t q = start; q < head.size(); ++q) {
                if (q + what.size() > length()) break;
                std::size_t k = 0;
                while (k < what.size() && at(q + k) == what[k]) ++k;
                if (k == what.size()) return q;
            }
            from = head.size();
        }
        std::size_t found = tail.find(what, offset + from - head.size());
        // Turns a tail index back into a view position: found 8 with offset 5 and a head of 2
        // characters is position 5.
        return found == npos ? npos : found - offset + head.size();
    }
};

// For "<a[^>]+>" in "<a><a x>", the prefix at 0 is refused because '>' follows directly. The
// search resumes at 1, finds the prefix at 3 and the '>' at 7, and answers {3, 5}.
std::optional<TextRange> SimpleMark::find(const TwoPieces& text, std::size_t from) const {
    constexpr std::size_t npos = std::u16string::npos;
    while (true) {
        std::size_t at = text.find(prefix, from);
        if (at == npos) return std::nullopt;
        if (!until) return TextRange{at, prefix.size()};
        std::size_t after = at + prefix.size();
        // At least one character must stand between the prefix and `until`. A later prefix would
        // need room beyond the end of the text, so the search is over.
        if (after >= text.length()) return std::nullopt;
        if (text.at(after) == *until) {
            from = at + 1;
            continue;
        }
        std::size_t end = text.find(std::u16string_view(&*until, 1), after + 1);
        if (end == npos) return std::nullopt;  // no later start can end either
        return TextRange{at, end + 1 - at};
    }
}

// A mark's pattern compiled, with the text its matches start with; a
// pattern that is that text alone matches exactly where the text is found.
struct Mark {
    // May be null: firstMatch() then reports no match, even for a literal pattern.
    platform::RegularExpressionPtr expression;
    std::u16string prefix;
    bool literal = false;
    SimpleMark simple;
};

// Marks are fixed patterns: each is compiled once per process (entries are
// never removed, so references stay valid). A thread remembers the few it
// has looked up.
const Mark& markFor(const std::string& pattern) {
    // Hits here avoid the lock. The pointers lead into the shared map, whose elements keep their
    // addresses when others are inserted; a container that moves its elements would break them.
    // The list is scanned linearly and grows by one entry per distinct pattern, so it suits fixed
    // marks, not patterns built at run time.
    thread_local std::vector<std::pair<std::string, const Mark*>> seen;
    for (const auto& [known, mark] : seen)
        if (known == pattern) return *mark;
    static platform::Mutex mutex;
    static std::map<std::string, Mark, std::less<>> cache CS_GUARDED_BY(mutex);
    const Mark* found;
    {
        // Held while compiling too, so two threads meeting a new pattern together do not both
        // compile it. `seen` belongs to the thread and is updated after the lock is released.
        platform::MutexLock lock(mutex);
        auto it = cache.find(pattern);
        if (it == cache.end()) {
            Mark mark;
            mark.expression = platform::RegularExpression::create(pattern);
            mark.prefix = requiredPrefix(pattern);
            mark.literal = !mark.prefix.empty() && mark.prefix.size() == pattern.size();
            mark.simple = simpleMark(pattern);
            it = cache.emplace(pattern, std::move(mark)).first;
        }
        found = &it->second;
    }
    seen.emplace_back(pattern, found);
    return *found;
}

// The answer is in UTF-16 units of the whole text, not relative to `from`. A `from` equal to the
// length is allowed and searches an empty rest.
std::optional<TextRange> firstMatch(const std::string& pattern, const AttributedString& text, std::size_t from) {
    if (from > text.length()) return std::nullopt;
    const Mark& mark = markFor(pattern);
    // Most texts hold no marks: a mark's plain beginning that is not in the
    // text rules a match out without running the expression.
    std::size_t found = mark.prefix.empty() ? 0 : text.utf16().find(mark.prefix, from);
    if (found == std::u16string::npos || !mark.expression) return std::nullopt;
    if (mark.literal) return TextRange{found, mark.prefix.size()};
    if (mark.simple.usable) {
        // Plain text and "[^c]+c": where the expression would match.
        static const std::u16string none;
        // `found` is a real hit here, since a usable simple mark has a non-empty prefix; no match
        // can start before it.
        return mark.simple.find(TwoPieces{none, text.utf16(), 0}, found);
    }
    // The expression sees only the text from `from` on, so an anchor would take that point as the
    // beginning. Its location is added to `from` below, which requires it to count in UTF-16 units
    // as well.
    std::string tail = from == 0 ? text.string() : text.attributedSubstring({from, text.length() - from}).string();
    auto match = mark.expression->firstMatch(tail);
    if (!match || match->groups.empty() || !match->groups[0]) return std::nullopt;
    return TextRange{from + match->groups[0]->location, match->groups[0]->length};
}

// The input's attribute runs, found by position without walking them all.
class SourceRuns {
public:
    // Keeps a reference to the text and pointers to the attributes it hands out, so the text must
    // outlive this object and stay unmodified.
    explicit SourceRuns(const AttributedString& text) : text_(text) {
        text.enumerateAttributes([&](const platform::ui::Attributes& attributes, TextRange range, bool&) {
            starts_.push_back(range.location);
            attributes_.push_back(&attributes);
        });
    }
    AttributedString slice(std::size_t from, std::size_t length) const {
        AttributedString out;
        // Also covers an empty text, which has no run for the lookup below to step back to.
        if (length == 0) return out;
        // The last run starting at or before `from`: with starts 0, 5 and 9 and `from` 6,
        // upper_bound gives index 2 and the run is 1. The loop then copies run by run, cutting the
        // first and last to the range.
        std::size_t i =
            static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), from) - starts_.begin()) - 1;
        for (std::size_t at = from, end = from + length; at < end; ++i) {
            std::size_t runEnd = i + 1 < starts_.size() ? starts_[i + 1] : text_.length();
            std::size_t stop = std::min(runEnd, end);
            out.append(AttributedString::fromUTF16(text_.utf16().substr(at, stop - at), *attributes_[i]));
            at = stop;
        }
        return out;
    }

private:
    const AttributedString& text_;
    std::vector<std::size_t> starts_;
    std::vector<const platform::ui::Attributes*> attributes_;
};

// The settled front of a decoration's output. Characters are appended at
// its end and the last few handed back, both in time proportional to them:
// a replacement near the front of what is pending may join settled
// characters to a mark.
class SettledText {
public:
    void append(const AttributedString& piece) {
        text_ += piece.utf16();
        piece.enumerateAttributes([&](const platform::ui::Attributes& attributes, TextRange range, bool&) {
            runs_.emplace_back(range.length, attributes);
        });
    }
    // The last `count` characters (fewer when there are fewer), removed.
    AttributedString takeLast(std::size_t count) {
        count = std::min(count, text_.size());
        std::vector<std::pair<std::size_t, platform::ui::Attributes>> taken;
        // Walks the runs from the back and splits the one that is only partly needed. Taking 3
        // from runs of 4 and 2 removes the run of 2 and shortens the other to 3. The attributes
        // are copied before the run is popped, because the references point into it.
        for (std::size_t left = count; left > 0;) {
            auto& [length, attributes] = runs_.back();
            const std::size_t part = std::min(length, left);
            taken.emplace_back(part, attributes);
            length -= part;
            left -= part;
            if (length == 0) runs_.pop_back();
        }
        AttributedString out;
        std::size_t at = text_.size() - count;
        // `taken` was filled from the back, so it is read in reverse to restore text order.
        for (auto it = taken.rbegin(); it != taken.rend(); ++it) {
            out.append(AttributedString::fromUTF16(text_.substr(at, it->first), std::move(it->second)));
            at += it->first;
        }
        text_.resize(text_.size() - count);
        return out;
    }
    // Moves the attributes out, so the object is spent afterwards; the && qualifier makes the
    // caller say so with std::move.
    AttributedString take() && {
        AttributedString out;
        std::size_t at = 0;
        for (auto& [length, attributes] : runs_) {
            out.append(AttributedString::fromUTF16(text_.substr(at, length), std::move(attributes)));
            at += length;
        }
        return out;
    }

private:
    std::u16string text_;
    // Length and attributes of each run, in text order. The lengths must add up to text_.size(),
    // since takeLast() and take() find a run's characters by summing them.
    std::vector<std::pair<std::size_t, platform::ui::Attributes>> runs_;
};

// A range of `view` (whose head is `pending` and whose tail is the input).
AttributedString slice(const TwoPieces& view, const AttributedString& pending, const SourceRuns& source,
                       TextRange range) {
    // `pending` must be the string behind view.head, as its length decides where the range is cut.
    // With 4 pending characters, the range {2, 5} takes 2 from `pending` and 3 from the input,
    // starting at view.offset.
    AttributedString out;
    if (range.location < pending.length()) {
        std::size_t end = std::min(range.end(), pending.length());
        out = pending.attributedSubstring({range.location, end - range.location});
    }
    if (range.end() > pending.length()) {
        std::size_t from = std::max(range.location, pending.length());
        out.append(source.slice(view.offset + from - pending.length(), range.end() - from));
    }
    return out;
}

// Trims blanks and tabs only.
std::string trimBlanks(std::string_view text) {
    std::size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string_view::npos) return {};
    std::size_t end = text.find_last_not_of(" \t");
    return std::string(text.substr(begin, end - begin + 1));
}

// Strips all quotes at both ends, not just one pair. Quotes inside stay, and text made of quotes
// alone becomes empty.
std::string stripQuotes(std::string_view text) {
    std::size_t begin = text.find_first_not_of('"');
    if (begin == std::string_view::npos) return {};
    std::size_t end = text.find_last_not_of('"');
    return std::string(text.substr(begin, end - begin + 1));
}

// Empty parts are kept: "a,,b" gives three parts, and an empty text gives one empty part. The
// caller relies on the number of parts to recognise a key with its value.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) break;
        start = at + 1;
    }
    return parts;
}

// Sets one font over the whole inner text. Without a font, or with empty text, the input comes
// back unchanged.
AttributedString withFont(const AttributedString& inner, const platform::ui::FontPtr& font) {
    AttributedString out = inner;
    if (font && !out.empty()) out.addAttribute(attr::kFont, font, {0, out.length()});
    return out;
}

}  // namespace

// The reference leads into the current style or to a shared empty one. Do not keep it across
// setStyle(), which may release the style it refers to.
const ORVOVizletElementStyle& ORVOVizletTextDecorator::styleOrDefault() const {
    static const ORVOVizletElementStyle empty;
    return style_ ? *style_ : empty;
}

std::string ORVOVizletTextDecorator::openingMark() const {
    PLATFORM_ASSERT_FAILURE("This method should not be called, the subclasses need to handle the implementation");
    // An empty pattern is not a simple mark and yields no match of non-zero length, so decorate()
    // hands the text back unchanged.
    return {};
}

std::string ORVOVizletTextDecorator::closingMark() const {
    PLATFORM_ASSERT_FAILURE("This method should not be called, the subclasses need to handle the implementation");
    return {};
}

AttributedString ORVOVizletTextDecorator::decoratedAttributedStringFromMarkerString(
    const AttributedString& inner, const ORVOVizletTextDecoratorStylePtr&, const ORVOVizletUpdationBlock&) {
    PLATFORM_ASSERT_FAILURE("This method should not be called, the subclasses need to handle the implementation");
    return inner;
}

// In "x<b>y</b>" the opening mark is {1, 3} and the closing one {5, 4}, which gives {1, 8}.
std::optional<TextRange> ORVOVizletTextDecorator::rangeOfStringWithinOpeningMark(const std::string& openingMark,
                                                                                 const std::string& closingMark,
                                                                                 const AttributedString& text) {
    auto opening = firstMatch(openingMark, text, 0);
    // An empty match is refused, here and for the closing mark, because replacing it would remove
    // no mark and decorateByRescanning() could loop forever.
    if (!opening || opening->length == 0) return std::nullopt;
    auto closing = firstMatch(closingMark, text, opening->end());
    if (!closing || closing->length == 0) return std::nullopt;
    return TextRange{opening->location, closing->end() - opening->location};
}

// For "<b>y</b>" the answer is "y", cut from the run so that attributes set earlier survive.
// Without an opening mark the run comes back whole; without a closing one, everything after the
// opening mark does.
AttributedString ORVOVizletTextDecorator::stringWithinOpeningMark(const std::string& openingMark,
                                                                  const std::string& closingMark,
                                                                  const AttributedString& run) {
    auto opening = firstMatch(openingMark, run, 0);
    if (!opening) return run;
    auto closing = firstMatch(closingMark, run, opening->end());
    if (!closing) return run.attributedSubstring({opening->end(), run.length() - opening->end()});
    return run.attributedSubstring({opening->end(), closing->location - opening->end()});
}

std::optional<std::string_view> detail::runAttributesText(std::string_view run) {
    // The bytes searched for are ASCII, which UTF-8 never uses inside a
    // longer character: the same match as the pattern over the characters.
    for (std::size_t blank = run.find(' '); blank != std::string_view::npos; blank = run.find(' ', blank + 1)) {
        // At least one character must lie between the blank and '>', so the blank in "<a >" is
        // passed over.
        if (blank + 1 >= run.size() || run[blank + 1] == '>') continue;
        std::size_t close = run.find('>', blank + 1);
        if (close == std::string_view::npos) return std::nullopt;  // no later blank has one either
        // Includes the blank and the '>': the run "<a href=u>t</a>" gives " href=u>". The caller
        // cuts off the '>' and trims the blank.
        return run.substr(blank, close + 1 - blank);
    }
    return std::nullopt;
}
// From "<a href=u, textSize=14>t</a>" the parts "href=u" and " textSize=14" set href to "u" and
// textSize to the text "14", which the model's transformers then convert. Null means that no
// attribute text was found, which the decorators must allow for.
ORVOVizletTextDecoratorStylePtr ORVOVizletTextDecorator::decoratorStyleFromString(const std::string& run) {
    auto found = detail::runAttributesText(run);
    if (!found) return nullptr;
    std::string attributes = trimBlanks(found->substr(0, found->size() - 1));
    platform::Dictionary values;
    for (const std::string& part : split(attributes, ',')) {
        auto pieces = split(trimBlanks(part), '=');
        // A part counts only with exactly one '='; with none or several it is skipped and the
        // others still apply.
        if (pieces.size() != 2) continue;
        values.set(stripQuotes(pieces[0]), platform::Value(stripQuotes(pieces[1])));
    }
    // The colour transformer of the theming layer reads "textColor" (its
    // registration stays for the process).
    static const bool uiTransformers = (orvo_registerUIValueTransformers(), true);
    (void)uiTransformers;
    return orvo_modelFromJSONDictionary<ORVOVizletTextDecoratorStyle>(platform::Value(values));
}

AttributedString ORVOVizletTextDecorator::decorate(const AttributedString& text,
                                                   const ORVOVizletUpdationBlock& updationBlock) {
    // The references stay valid for the whole loop, as markFor() keeps its entries for the life of
    // the process.
    const SimpleMark &opening = markFor(openingMark()).simple, &closing = markFor(closingMark()).simple;
    if (!opening.usable || !closing.usable) return decorateByRescanning(text, updationBlock);
    // One pass from the front. The text is `done` (settled: no opening mark
    // can start there any more), then `pending`, then the input from
    // `offset`. A replacement leaves the text before its run unchanged, and
    // no opening mark started there before it, so the next one starts at
    // most one opening prefix short of the run's start: only those few
    // characters go back into `pending` with the replacement, taken back
    // from `done` when the run starts that near the front of `pending` (runs
    // may so start ever further back, each one opening prefix at most).
    const SourceRuns source(text);
    // Cannot wrap around, since a usable mark has a prefix of at least one character. For "<b>" it
    // is 2: a "<b" left before a run could still become a mark once the replacement follows it.
    const std::size_t keep = opening.prefix.size() - 1;
    SettledText done;
    AttributedString pending;
    std::size_t offset = 0;
    while (true) {
        const TwoPieces view{pending.utf16(), text.utf16(), offset};
        // Searching from 0 includes the last replacement, so nested marks are resolved from the
        // inside. "<b>a<b>c</b>d</b>" first leaves "a<b>c" pending; with the remaining input it
        // reads "a<b>cd</b>" and ends as "acd".
        auto open = opening.find(view, 0);
        if (!open) break;
        auto close = closing.find(view, open->end());
        // A later opening mark would search a shorter stretch of the same text for its closing
        // mark, so no further pair can exist.
        if (!close) break;
        const TextRange run{open->location, close->end() - open->location};
        auto decoratorStyle = decoratorStyleFromString(toUTF8(view.substring(run)));
        AttributedString inner = slice(view, pending, source, {open->end(), close->location - open->end()});
        AttributedString replacement = decoratedAttributedStringFromMarkerString(inner, decoratorStyle, updationBlock);
        // With `keep` 2 and a run at 10, characters 0 to 7 are settled and 8 and 9 stay pending.
        // With a run at 1 nothing is settled, and takeLast() below fetches the one character still
        // lacking from `done`, if it has one.
        const std::size_t settled = run.location > keep ? run.location - keep : 0;
        done.append(slice(view, pending, source, {0, settled}));
        AttributedString next = done.takeLast(keep - (run.location - settled));
        next.append(slice(view, pending, source, {settled, run.location - settled}));
        next.append(std::move(replacement));
        // A run ending inside `pending` has consumed no new input, so the rest of `pending` is
        // carried over and `offset` stays. Otherwise `offset` advances by the part of the run that
        // came from the input.
        if (run.end() < pending.length()) {
            next.append(pending.attributedSubstring({run.end(), pending.length() - run.end()}));
        } else {
            offset += run.end() - pending.length();
        }
        // Must come last: `view` reads from the old `pending`, and the slices above still need it.
        pending = std::move(next);
    }
    // What is left holds no complete pair and is copied as it stands, unpaired marks included.
    done.append(pending);
    done.append(source.slice(offset, text.length() - offset));
    return std::move(done).take();
}

AttributedString ORVOVizletTextDecorator::decorateByRescanning(const AttributedString& text,
                                                               const ORVOVizletUpdationBlock& updationBlock) {
    AttributedString out = text;
    const std::string opening = openingMark(), closing = closingMark();
    // Each pass removes one pair of marks (both match at least one
    // character), so the text shrinks towards the end of the loop.
    while (auto run = rangeOfStringWithinOpeningMark(opening, closing, out)) {
        AttributedString marked = out.attributedSubstring(*run);
        auto decoratorStyle = decoratorStyleFromString(marked.string());
        AttributedString inner = stringWithinOpeningMark(opening, closing, marked);
        AttributedString replacement = decoratedAttributedStringFromMarkerString(inner, decoratorStyle, updationBlock);
        // If the replacement is refused the same run would be found again, so leaving the loop
        // here prevents an endless one.
        if (!out.replaceCharacters(*run, replacement)) break;
    }
    return out;
}

// ---- inline images

void ORVOVizletInlineImageTextDecorator::processTextAttachement(platform::ui::TextAttachment& attachment,
                                                                const ORVOVizletElementStylePtr& style) {
    static const ORVOVizletElementStyle empty;
    const ORVOVizletElementStyle& s = style ? *style : empty;
    // The height falls back to the text size and then to 12. Without a set width, the image's
    // aspect decides: height 20 and an image of 60 by 30 give width 40. With no image, or one of
    // zero height, the box is square, which also avoids dividing by zero.
    double size = s.textSize.value_or(12);
    double height = s.inlineImageHeight.value_or(size);
    double width = height;
    if (s.inlineImageWidth) {
        width = *s.inlineImageWidth;
    } else if (auto image = attachment.image(); image && image->size().height > 0) {
        width = height * image->size().width / image->size().height;
    }
    auto font = orvo_fontWithVizletStyle(s);
    double descender = font ? font->descender() : 0;
    attachment.setBounds({0, descender / 2, width, height});
}

AttributedString ORVOVizletInlineImageTextDecorator::decoratedAttributedStringFromMarkerString(
    const AttributedString& inner, const ORVOVizletTextDecoratorStylePtr&,
    const ORVOVizletUpdationBlock& updationBlock) {
    std::string text = inner.string();
    // Recorded before the URL is checked, so imageURLString() also reports text that turns out
    // unusable. With several images in a text, the last one processed remains.
    imageURLString_ = text;
    auto url = platform::urlWithString(text);
    // An unreadable or blank URL makes the whole run vanish, marks included.
    if (!url || orvo_trimmedString(url->text).empty()) return AttributedString();
    auto attachment = std::make_shared<platform::ui::TextAttachment>();
    // Images come from the bundle ("file") or over https through the image
    // caches; any other scheme leaves the attachment empty.
    auto components = platform::parseURL(url->text);
    std::string scheme = components ? components->scheme : std::string();
    if (scheme == "file" || scheme == "https") {
        auto style = this->style();
        // The callback holds its own copies of the attachment, the style pointer and the block,
        // not the decorator, so it may run after the decorator is gone. A later setStyle() does
        // not affect it.
        ORVOImageProvider::fetchImageFromURL(*url, [attachment, style, updationBlock](platform::ui::ImagePtr image) {
            // The image has to be set before sizing, which reads its proportions.
            attachment->setImage(image);
            processTextAttachement(*attachment, style);
            if (updationBlock) updationBlock(std::nullopt, std::nullopt);
        });
    }
    // The text gets its attachment without depending on the image having arrived; the callback
    // above fills in the same shared object.
    return AttributedString::withAttachment(attachment);
}

// ---- bold, italics, underline

AttributedString ORVOVizletBoldTextDecorator::decoratedAttributedStringFromMarkerString(
    const AttributedString& inner, const ORVOVizletTextDecoratorStylePtr&, const ORVOVizletUpdationBlock&) {
    return withFont(inner, orvo_boldFontWithVizletStyle(styleOrDefault()));
}

AttributedString ORVOVizletItalicsTextDecorator::decoratedAttributedStringFromMarkerString(
    const AttributedString& inner, const ORVOVizletTextDecoratorStylePtr&, const ORVOVizletUpdationBlock&) {
    return withFont(inner, orvo_italicFontWithVizletStyle(styleOrDefault()));
}

AttributedString ORVOVizletUnderlineTextDecorator::decoratedAttributedStringFromMarkerString(
    const AttributedString& inner, const ORVOVizletTextDecoratorStylePtr&, const ORVOVizletUpdationBlock&) {
    AttributedString out = inner;
    if (!out.empty()) {
        out.addAttribute(attr::kUnderlineStyle, platform::Value(static_cast<int>(platform::ui::UnderlineStyle::Single)),
                         {0, out.length()});
    }
    return out;
}

// ---- links

AttributedString ORVOVizletInlineLinkTextDecorator::decoratedAttributedStringFromMarkerString(
    const AttributedString& inner, const ORVOVizletTextDecoratorStylePtr& decoratorStyle,
    const ORVOVizletUpdationBlock& updationBlock) {
    std::string text = inner.string();
    AttributedString link = orvo_attributedStringWithString(text, inner);
    TextRange all{0, link.length()};
    const ORVOVizletTextDecoratorStyle* d = decoratorStyle.get();
    if (!link.empty()) {
        // A readable colour takes precedence over the link attribute: with both given, only the
        // colour is set on the text, and the URL reaches the caller solely through the block
        // below.
        auto color = d ? orvo_colorFromValue(d->textColor) : std::nullopt;
        if (color) {
            link.addAttribute(attr::kForegroundColor, *color, all);
        } else if (d && d->URL) {
            link.addAttribute(attr::kLink, platform::Value(*d->URL), all);
        }
        if (d && (d->textSize || d->font)) {
            const ORVOVizletElementStyle& s = styleOrDefault();
            // Name and size fall back to the element style separately, so a mark with just
            // textSize=18 keeps the style's font name at size 18. Without any name the font is
            // left alone.
            std::optional<std::string> name = d->font ? d->font : s.font;
            double size = d->textSize ? *d->textSize : s.textSize.value_or(0);
            if (name) {
                if (auto font = platform::ui::Font::withName(*name, size)) link.addAttribute(attr::kFont, font, all);
            }
        }
    }
    // Runs for empty link text and for marks without attributes too, so the caller hears of each
    // link replaced.
    if (updationBlock) {
        updationBlock(text, d && d->URL ? std::optional<std::string>(d->URL->text) : std::nullopt);
    }
    return link;
}

// ---- relative time

AttributedString ORVOVizletRelativeTimeTextDecorator::decoratedAttributedStringFromMarkerString(
    const AttributedString& inner, const ORVOVizletTextDecoratorStylePtr&, const ORVOVizletUpdationBlock&) {
    std::string text = inner.string();
    // strtod yields 0 for text that is no number and ignores what follows one. Infinity and NaN
    // are turned into 0 as well, so a date always results; "1500" becomes 1.5 seconds.
    double milliseconds = std::strtod(text.c_str(), nullptr);
    if (!std::isfinite(milliseconds)) milliseconds = 0;
    platform::Date date{milliseconds / 1000.0};
    // Setting `now` makes the wording repeatable, as it then no longer depends on when the text is
    // decorated.
    std::string readable = ORVOVizletUtil::humanReadableDateForDate(date, now.value_or(platform::Date::now()));
    return orvo_attributedStringWithString(readable, inner);
}
