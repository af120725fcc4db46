// AttributedString: text with attributes over ranges, measured in UTF-16
// code units as the callers' ranges are. The text is kept as UTF-16; the
// attributes as a list of runs, each a length and a dictionary from
// attribute name to value, adjacent equal runs merged. A value type (copies
// are independent) that is also a platform::Object, so attributed strings
// can travel inside platform::Value arrays.
//
// Ranges beyond the text are caller errors: they are reported to the
// platform's assertion handler and the operation changes nothing (false).
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "CardServicesExport.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/core/Value.h"
#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/image/Image.h"
#include "platform/ui/text/Font.h"

CARDSERVICES_API_BEGIN

namespace platform::ui {

// The attribute names the toolkit reads when it lays text out and draws it.
namespace attr {
inline constexpr std::string_view kFont = "font";                        // FontPtr
inline constexpr std::string_view kForegroundColor = "foregroundColor";  // Color
inline constexpr std::string_view kBackgroundColor = "backgroundColor";  // Color
inline constexpr std::string_view kParagraphStyle = "paragraphStyle";    // ParagraphStyle
inline constexpr std::string_view kKern = "kern";                        // Value number, points between characters
inline constexpr std::string_view kUnderlineStyle = "underlineStyle";    // Value number (UnderlineStyle)
inline constexpr std::string_view kLink = "link";                        // Value URL or string
inline constexpr std::string_view kAttachment = "attachment";            // TextAttachmentPtr
}  // namespace attr

enum class TextAlignment { Left = 0, Center = 1, Right = 2, Justified = 3, Natural = 4 };
enum class LineBreakMode {
    WordWrapping = 0,
    CharWrapping = 1,
    Clipping = 2,
    TruncatingHead = 3,
    TruncatingTail = 4,
    TruncatingMiddle = 5,
};
enum class UnderlineStyle { None = 0, Single = 1, Thick = 2, Double = 9 };

// Layout of a paragraph. A line-height multiple of 0 means the font's own
// line height.
struct ParagraphStyle {
    TextAlignment alignment = TextAlignment::Natural;
    double lineHeightMultiple = 0;
    double lineSpacing = 0;
    LineBreakMode lineBreakMode = LineBreakMode::WordWrapping;
    friend bool operator==(const ParagraphStyle&, const ParagraphStyle&) = default;
};

// An image inside text, standing on the baseline at `bounds` (origin y
// below 0 lowers it); an empty bounds size takes the image's size. Shared:
// an image set later shows in every string holding the attachment.
class TextAttachment {
public:
    explicit TextAttachment(ImagePtr image = nullptr, Rect bounds = {}) : image_(std::move(image)), bounds_(bounds) {}
    ImagePtr image() const;
    void setImage(ImagePtr image);
    Rect bounds() const;
    void setBounds(const Rect& bounds);
    // The bounds the layout uses: `bounds`, its size taken from the image
    // when empty.
    Rect layoutBounds() const;

private:
    mutable platform::Mutex mutex_;
    ImagePtr image_ CS_GUARDED_BY(mutex_);
    Rect bounds_ CS_GUARDED_BY(mutex_);
};
using TextAttachmentPtr = std::shared_ptr<TextAttachment>;
// The character that stands for an attachment in the text.
inline constexpr char16_t kAttachmentCharacter = 0xFFFC;

using AttributeValue = std::variant<FontPtr, Color, ParagraphStyle, TextAttachmentPtr, platform::Value>;
bool attributeValuesEqual(const AttributeValue& a, const AttributeValue& b);
using Attributes = std::map<std::string, AttributeValue, std::less<>>;
bool attributesEqual(const Attributes& a, const Attributes& b);

// A range of UTF-16 code units.
struct TextRange {
    std::size_t location = 0;
    std::size_t length = 0;
    std::size_t end() const { return location + length; }
    friend bool operator==(const TextRange&, const TextRange&) = default;
};

class AttributedString : public platform::Object {
public:
    AttributedString() = default;
    explicit AttributedString(std::string_view utf8, Attributes attributes = {});
    static AttributedString fromUTF16(std::u16string text, Attributes attributes = {});
    // A one-character string holding the attachment.
    static AttributedString withAttachment(TextAttachmentPtr attachment);

    std::size_t length() const { return text_.size(); }
    bool empty() const { return text_.empty(); }
    const std::u16string& utf16() const { return text_; }
    std::string string() const;  // UTF-8 (lone surrogates as U+FFFD)

    // The attributes at `index` and, when asked, the range over which they
    // hold unchanged (the whole run). An index at or beyond the end is a
    // caller error (empty attributes).
    Attributes attributesAt(std::size_t index, TextRange* effectiveRange = nullptr) const;
    std::optional<AttributeValue> attributeAt(std::string_view name, std::size_t index,
                                              TextRange* effectiveRange = nullptr) const;
    template <class T>
    std::optional<T> attributeAs(std::string_view name, std::size_t index) const {
        auto v = attributeAt(name, index);
        if (!v) return std::nullopt;
        if (const T* p = std::get_if<T>(&*v)) return *p;
        return std::nullopt;
    }

    // Runs over `range` in order, each clipped to it; `stop` ends the walk.
    using RunVisitor = std::function<void(const Attributes&, TextRange, bool& stop)>;
    void enumerateAttributes(TextRange range, const RunVisitor& visit) const;
    void enumerateAttributes(const RunVisitor& visit) const { enumerateAttributes({0, length()}, visit); }
    // The ranges over which one attribute's value stays the same (nullptr
    // where it is absent).
    using ValueVisitor = std::function<void(const AttributeValue*, TextRange, bool& stop)>;
    void enumerateAttribute(std::string_view name, TextRange range, const ValueVisitor& visit) const;

    AttributedString attributedSubstring(TextRange range) const;

    bool addAttribute(std::string_view name, AttributeValue value, TextRange range);
    bool addAttributes(const Attributes& attributes, TextRange range);
    bool setAttributes(const Attributes& attributes, TextRange range);
    bool removeAttribute(std::string_view name, TextRange range);
    // Replaces the range with `replacement` and its attributes.
    bool replaceCharacters(TextRange range, const AttributedString& replacement);
    // Replaces the range with plain text taking the attributes of the first
    // replaced character (or of the one before, or none).
    bool replaceCharacters(TextRange range, std::string_view utf8);
    bool insert(const AttributedString& other, std::size_t index);
    bool deleteCharacters(TextRange range);
    void append(const AttributedString& other);
    void append(AttributedString&& other);  // the same, taking other's runs
    void append(std::string_view utf8, Attributes attributes = {});

    friend bool operator==(const AttributedString& a, const AttributedString& b);

    std::string className() const override { return "AttributedString"; }
    bool isEqual(const platform::Object& other) const override;
    std::size_t hash() const override;
    std::string description() const override;

private:
    struct Run {
        std::size_t length;
        Attributes attributes;
    };
    bool checkRange(TextRange range, const char* function) const;
    // Index of the run starting at `position`, splitting one when needed.
    std::size_t splitAt(std::size_t position);
    void coalesce();
    template <class Fn>
    bool modify(TextRange range, const char* function, Fn fn);

    std::u16string text_;
    std::vector<Run> runs_;
};

using AttributedStringPtr = std::shared_ptr<const AttributedString>;

// UTF-8 to UTF-16 and back (invalid sequences as U+FFFD).
std::u16string toUTF16(std::string_view utf8);
std::string toUTF8(std::u16string_view utf16);

}  // namespace platform::ui

CARDSERVICES_API_END
