/*
 * Reads and edits styled text held in two members that must agree: the UTF-16 text, and a list of
 * runs whose lengths add up to the text's size. Range edits check the range, cut runs at both of
 * its ends with splitAt, change the runs between and then coalesce; insertion, deletion and
 * plain-text replacement all end in the replaceCharacters that takes an attributed string. Reads
 * walk the runs from the start, because a run stores its length but not its position. The strings
 * take no lock of their own, while attachments, which several strings can share, guard their image
 * and bounds with a mutex.
 */
#include "platform/ui/text/AttributedString.h"

#include <unicode/ustring.h>

#include <algorithm>

#include "platform/core/AssertionHandler.h"
#include "platform/core/ThreadAnnotations.h"

namespace platform::ui {

std::u16string toUTF16(std::string_view utf8) {
    if (utf8.empty()) return {};
    // One unit per input byte is always enough: a three-byte sequence becomes one unit and a
    // four-byte one becomes two. The unused tail is cut off once the real length is known.
    std::u16string out(utf8.size(), u'\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), &length, utf8.data(),
                         static_cast<int32_t>(utf8.size()), 0xFFFD, nullptr, &status);
    // Output that exactly fills the buffer, as plain ASCII does, leaves no room for a terminator;
    // ICU reports that as a warning, which U_FAILURE does not count.
    if (U_FAILURE(status)) return {};
    out.resize(static_cast<std::size_t>(length));
    return out;
}

std::string toUTF8(std::u16string_view utf16) {
    if (utf16.empty()) return {};
    // Three bytes per unit is the worst case: a single unit, or U+FFFD for a lone surrogate, takes
    // up to three, while a surrogate pair takes four for its two units.
    std::string out(utf16.size() * 3, '\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length,
                       reinterpret_cast<const UChar*>(utf16.data()), static_cast<int32_t>(utf16.size()), 0xFFFD,
                       nullptr, &status);
    if (U_FAILURE(status)) return {};
    out.resize(static_cast<std::size_t>(length));
    return out;
}

// --- attachments

ImagePtr TextAttachment::image() const {
    platform::MutexLock lock(mutex_);
    return image_;
}
void TextAttachment::setImage(ImagePtr image) {
    platform::MutexLock lock(mutex_);
    image_ = std::move(image);
}
Rect TextAttachment::bounds() const {
    platform::MutexLock lock(mutex_);
    return bounds_;
}
void TextAttachment::setBounds(const Rect& bounds) {
    platform::MutexLock lock(mutex_);
    bounds_ = bounds;
}
Rect TextAttachment::layoutBounds() const {
    platform::MutexLock lock(mutex_);
    Rect r = bounds_;
    // One missing dimension is enough to replace the whole size, while the origin is kept: a 30 by
    // 0 size with a 20 by 20 image gives 20 by 20. Image and bounds are read under the same lock,
    // so the result does not mix values from before and after a concurrent set.
    if ((r.size.width <= 0 || r.size.height <= 0) && image_) r.size = image_->size();
    return r;
}

// --- values

bool attributeValuesEqual(const AttributeValue& a, const AttributeValue& b) {
    // Both variants must hold the same alternative, or std::get in the visitor would throw.
    if (a.index() != b.index()) return false;
    return std::visit(
        [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            const T& y = std::get<T>(b);
            if constexpr (std::is_same_v<T, FontPtr>) {
                // Fonts are equal when the objects they point to are, so two separately made but
                // equal fonts do not keep runs apart. The pointer test comes first and also covers
                // two null pointers.
                return x == y || (x && y && *x == *y);
            } else if constexpr (std::is_same_v<T, TextAttachmentPtr>) {
                // Attachments compare by identity: two objects with the same image stay different,
                // which keeps their neighbouring characters in separate runs.
                return x == y;
            } else {
                return x == y;
            }
        },
        a);
}

bool attributesEqual(const Attributes& a, const Attributes& b) {
    if (a.size() != b.size()) return false;
    // Maps iterate in key order, so equal dictionaries line up pair by pair; the size check above
    // keeps j from running past its end.
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
        if (i->first != j->first || !attributeValuesEqual(i->second, j->second)) return false;
    }
    return true;
}

// --- the string

AttributedString::AttributedString(std::string_view utf8, Attributes attributes) : text_(toUTF16(utf8)) {
    // Empty text gets no run, so its attributes are dropped. The length is taken after conversion,
    // in UTF-16 units rather than bytes.
    if (!text_.empty()) runs_.push_back({text_.size(), std::move(attributes)});
}

AttributedString AttributedString::fromUTF16(std::u16string text, Attributes attributes) {
    AttributedString s;
    s.text_ = std::move(text);
    if (!s.text_.empty()) s.runs_.push_back({s.text_.size(), std::move(attributes)});
    return s;
}

AttributedString AttributedString::withAttachment(TextAttachmentPtr attachment) {
    Attributes attributes;
    attributes.emplace(std::string(attr::kAttachment), std::move(attachment));
    return fromUTF16(std::u16string(1, kAttachmentCharacter), std::move(attributes));
}

std::string AttributedString::string() const { return toUTF8(text_); }

bool AttributedString::checkRange(TextRange range, const char* function) const {
    // Written as a subtraction because location + length could wrap: with 5 units of text,
    // location 3 and the largest size_t would sum to 2 and pass, but here the length is compared
    // with 5 - 3 = 2. The first test keeps the subtraction from going below zero. An empty range
    // at the very end passes, which lets insert work there.
    if (range.location > text_.size() || range.length > text_.size() - range.location) {
        platform::AssertionHandler::handleFailure("Range {" + std::to_string(range.location) + ", " +
                                                      std::to_string(range.length) + "} out of bounds; string length " +
                                                      std::to_string(text_.size()),
                                                  function, __FILE__, __LINE__);
        return false;
    }
    return true;
}

Attributes AttributedString::attributesAt(std::size_t index, TextRange* effectiveRange) const {
    if (index >= text_.size()) {
        // This check is certain to fail for such an index, and is called for its report to the
        // assertion handler.
        checkRange({index, 1}, "AttributedString::attributesAt");
        if (effectiveRange) *effectiveRange = {index, 0};
        return {};
    }
    std::size_t start = 0;
    for (const Run& run : runs_) {
        if (index < start + run.length) {
            if (effectiveRange) *effectiveRange = {start, run.length};
            return run.attributes;
        }
        start += run.length;
    }
    return {};
}

std::optional<AttributeValue> AttributedString::attributeAt(std::string_view name, std::size_t index,
                                                            TextRange* effectiveRange) const {
    if (index >= text_.size()) {
        checkRange({index, 1}, "AttributedString::attributeAt");
        return std::nullopt;
    }
    std::optional<AttributeValue> found;
    // The walk covers the whole text, so the effective range is the full span of this one
    // attribute and can be wider than a run. It is also set where the attribute is absent and
    // nullopt is returned.
    enumerateAttribute(name, {0, text_.size()}, [&](const AttributeValue* v, TextRange r, bool& stop) {
        if (index >= r.location && index < r.end()) {
            if (v) found = *v;
            if (effectiveRange) *effectiveRange = r;
            stop = true;
        }
    });
    return found;
}

void AttributedString::enumerateAttributes(TextRange range, const RunVisitor& visit) const {
    if (!checkRange(range, "AttributedString::enumerateAttributes")) return;
    std::size_t start = 0;
    bool stop = false;
    for (const Run& run : runs_) {
        std::size_t end = start + run.length;
        // Clips the run to the range. With runs of 3, 4 and 2 and the range {2, 3}, the visitor
        // gets {2, 1} and {3, 2}, and the walk ends before the third run. An empty range leads to
        // no visits.
        std::size_t a = std::max(start, range.location), b = std::min(end, range.end());
        if (a < b) {
            visit(run.attributes, {a, b - a}, stop);
            if (stop) return;
        }
        start = end;
        if (start >= range.end()) break;
    }
}

void AttributedString::enumerateAttribute(std::string_view name, TextRange range, const ValueVisitor& visit) const {
    if (!checkRange(range, "AttributedString::enumerateAttribute")) return;
    std::optional<AttributeValue> current;
    bool haveSpan = false;
    TextRange span;
    bool stop = false;
    auto flush = [&] {
        // The pointer refers to a local that the next span overwrites, so a visitor must copy the
        // value to keep it.
        if (haveSpan) visit(current ? &*current : nullptr, span, stop);
    };
    enumerateAttributes(range, [&](const Attributes& attrs, TextRange r, bool& stopRuns) {
        auto it = attrs.find(name);
        std::optional<AttributeValue> value;
        if (it != attrs.end()) value = it->second;
        // Neighbouring runs that differ in other attributes join into one span when this value is
        // equal in both, or absent from both.
        bool same =
            haveSpan && current.has_value() == value.has_value() && (!value || attributeValuesEqual(*current, *value));
        if (same) {
            span.length += r.length;
            return;
        }
        // A span is reported once a different value shows where it ended, so visits lag one run
        // behind the walk.
        flush();
        if (stop) {
            stopRuns = true;
            return;
        }
        current = std::move(value);
        span = r;
        haveSpan = true;
    });
    // No later change closes the last span, so it is reported here, unless the visitor has
    // stopped.
    if (!stop) flush();
}

AttributedString AttributedString::attributedSubstring(TextRange range) const {
    AttributedString out;
    if (!checkRange(range, "AttributedString::attributedSubstring")) return out;
    out.text_ = text_.substr(range.location, range.length);
    // The clipped lengths add up to the new text's size, and neighbours already differ in the
    // source, so no merging is needed.
    enumerateAttributes(range, [&](const Attributes& attrs, TextRange r, bool&) {
        out.runs_.push_back({r.length, attrs});
    });
    return out;
}

std::size_t AttributedString::splitAt(std::size_t position) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < runs_.size(); ++i) {
        if (start == position) return i;
        if (position < start + runs_[i].length) {
            // The tail must be built before the run is shortened, as its length comes from the old
            // one. Splitting a run of 5 at position 2 gives a tail of 0 + 5 - 2 = 3 and a head of
            // 2, and returns the tail's index. Neither part is empty, because a position on a
            // run's start has returned already.
            Run tail{start + runs_[i].length - position, runs_[i].attributes};
            runs_[i].length = position - start;
            runs_.insert(runs_.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::move(tail));
            return i + 1;
        }
        start += runs_[i].length;
    }
    // A position at the end of the text gives the index one past the last run, which callers use
    // as an exclusive bound.
    return runs_.size();
}

// Restores the merged form after an edit by dropping empty runs and joining equal neighbours.
// Equality depends on it: the same styling stored as runs of 2 and 3 would not match a single run
// of 5.
void AttributedString::coalesce() {
    std::vector<Run> out;
    out.reserve(runs_.size());
    for (Run& run : runs_) {
        if (run.length == 0) continue;
        // Compares with the last run kept in out, since the earlier entry in runs_ may have been
        // moved from.
        if (!out.empty() && attributesEqual(out.back().attributes, run.attributes)) {
            out.back().length += run.length;
        } else {
            out.push_back(std::move(run));
        }
    }
    runs_ = std::move(out);
}

template <class Fn>
bool AttributedString::modify(TextRange range, const char* function, Fn fn) {
    if (!checkRange(range, function)) return false;
    if (range.length == 0) return true;
    // The start must be split first: the split at the end inserts behind it and leaves first
    // valid, whereas the other order could shift last. For one run of 10 and the range {2, 3}, the
    // runs become 2, 8 and then 2, 3, 5, with first = 1 and last = 2.
    std::size_t first = splitAt(range.location);
    std::size_t last = splitAt(range.end());
    for (std::size_t i = first; i < last; ++i) fn(runs_[i].attributes);
    coalesce();
    return true;
}

bool AttributedString::addAttribute(std::string_view name, AttributeValue value, TextRange range) {
    // The value is copied, not moved, because the function is applied once for each run in the
    // range.
    return modify(range, "AttributedString::addAttribute",
                  [&](Attributes& a) { a.insert_or_assign(std::string(name), value); });
}

bool AttributedString::addAttributes(const Attributes& attributes, TextRange range) {
    return modify(range, "AttributedString::addAttributes", [&](Attributes& a) {
        for (const auto& [k, v] : attributes) a.insert_or_assign(k, v);
    });
}

bool AttributedString::setAttributes(const Attributes& attributes, TextRange range) {
    // Unlike addAttributes, this drops names that are not in the new dictionary.
    return modify(range, "AttributedString::setAttributes", [&](Attributes& a) { a = attributes; });
}

bool AttributedString::removeAttribute(std::string_view name, TextRange range) {
    // Runs without the name are left alone, and the call still returns true.
    return modify(range, "AttributedString::removeAttribute", [&](Attributes& a) {
        if (auto it = a.find(name); it != a.end()) a.erase(it);
    });
}

bool AttributedString::replaceCharacters(TextRange range, const AttributedString& replacement) {
    if (!checkRange(range, "AttributedString::replaceCharacters")) return false;
    std::size_t first = splitAt(range.location);
    std::size_t last = splitAt(range.end());
    // For an empty range both indexes are the same, so nothing is erased and the replacement's
    // runs go in at that point.
    runs_.erase(runs_.begin() + static_cast<std::ptrdiff_t>(first), runs_.begin() + static_cast<std::ptrdiff_t>(last));
    runs_.insert(runs_.begin() + static_cast<std::ptrdiff_t>(first), replacement.runs_.begin(),
                 replacement.runs_.end());
    text_.replace(range.location, range.length, replacement.text_);
    // The new runs may equal the neighbours on either side, and a deletion can bring two equal
    // runs together.
    coalesce();
    return true;
}

bool AttributedString::replaceCharacters(TextRange range, std::string_view utf8) {
    if (!checkRange(range, "AttributedString::replaceCharacters")) return false;
    Attributes attributes;
    // With an empty range inside the text, this is the character after the insertion point, so
    // text inserted at 0 takes the style of the old first character. At the end of the text, the
    // last character supplies it.
    if (range.location < text_.size()) {
        attributes = attributesAt(range.location);
    } else if (range.location > 0) {
        attributes = attributesAt(range.location - 1);
    }
    return replaceCharacters(range, AttributedString(utf8, std::move(attributes)));
}

bool AttributedString::insert(const AttributedString& other, std::size_t index) {
    return replaceCharacters({index, 0}, other);
}

bool AttributedString::deleteCharacters(TextRange range) { return replaceCharacters(range, AttributedString()); }

void AttributedString::append(const AttributedString& other) {
    // Both sides are coalesced already: only the seam can join two runs.
    text_ += other.text_;
    for (const Run& run : other.runs_) {
        if (run.length == 0) continue;
        if (!runs_.empty() && attributesEqual(runs_.back().attributes, run.attributes)) {
            runs_.back().length += run.length;
        } else {
            runs_.push_back(run);
        }
    }
}

void AttributedString::append(AttributedString&& other) {
    if (text_.empty())
        text_ = std::move(other.text_);
    else
        text_ += other.text_;
    for (Run& run : other.runs_) {
        if (run.length == 0) continue;
        if (!runs_.empty() && attributesEqual(runs_.back().attributes, run.attributes)) {
            runs_.back().length += run.length;
        } else {
            runs_.push_back(std::move(run));
        }
    }
    // A moved-from string has an unspecified value, so text and runs are both cleared to leave
    // other a consistent empty string.
    other.text_.clear();
    other.runs_.clear();
}

void AttributedString::append(std::string_view utf8, Attributes attributes) {
    // The temporary selects the rvalue overload, so its runs are moved rather than copied.
    append(AttributedString(utf8, std::move(attributes)));
}

bool operator==(const AttributedString& a, const AttributedString& b) {
    if (a.text_ != b.text_ || a.runs_.size() != b.runs_.size()) return false;
    // Comparing run by run is enough because runs are kept merged, so equal styling has the same
    // boundaries.
    for (std::size_t i = 0; i < a.runs_.size(); ++i) {
        if (a.runs_[i].length != b.runs_[i].length || !attributesEqual(a.runs_[i].attributes, b.runs_[i].attributes)) {
            return false;
        }
    }
    return true;
}

bool AttributedString::isEqual(const platform::Object& other) const {
    const auto* o = dynamic_cast<const AttributedString*>(&other);
    return o && *this == *o;
}

// Attributes are left out: equal strings still hash alike, and strings that differ only in styling
// collide and are told apart by isEqual.
std::size_t AttributedString::hash() const { return std::hash<std::u16string>{}(text_); }

std::string AttributedString::description() const {
    std::string out;
    // Writes each run's text followed by its attribute names in key order, without their values,
    // such as Total{font; kern}.
    enumerateAttributes([&](const Attributes& attrs, TextRange r, bool&) {
        out += toUTF8(std::u16string_view(text_).substr(r.location, r.length));
        out += "{";
        bool first = true;
        for (const auto& [k, v] : attrs) {
            out += (first ? "" : "; ") + k;
            first = false;
        }
        out += "}";
    });
    return out;
}

}  // namespace platform::ui
