#include "platform/ui/text/TextLayout.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/core/ThreadAnnotations.h"

namespace platform::ui {
namespace {

constexpr double kDefaultFontSize = 12;

guint16 channel(double c) { return static_cast<guint16>(std::lround(std::clamp(c, 0.0, 1.0) * 65535)); }

double toPoints(int pangoUnits) { return pangoUnits / double(PANGO_SCALE); }

// Draws an attachment's image where Pango placed its shape.
void renderAttachment(cairo_t* cr, PangoAttrShape* shape, gboolean doPath, gpointer) {
    if (doPath || !shape->data) return;
    auto* attachment = static_cast<TextAttachmentPtr*>(shape->data);
    ImagePtr image = (*attachment)->image();
    if (!image) return;
    double x = 0, y = 0;
    cairo_get_current_point(cr, &x, &y);
    const PangoRectangle& r = shape->logical_rect;
    double w = toPoints(r.width), h = toPoints(r.height);
    if (w <= 0 || h <= 0) return;
    const Bitmap& bitmap = *image->bitmap();
    cairo_save(cr);
    cairo_translate(cr, x + toPoints(r.x), y + toPoints(r.y));
    cairo_rectangle(cr, 0, 0, w, h);
    cairo_clip(cr);
    cairo_scale(cr, w / bitmap.pixelWidth(), h / bitmap.pixelHeight());
    cairo_set_source_surface(cr, bitmap.surface(), 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_paint(cr);
    cairo_restore(cr);
}

gpointer copyAttachment(gconstpointer data) {
    return new TextAttachmentPtr(*static_cast<const TextAttachmentPtr*>(data));
}
void freeAttachment(gpointer data) { delete static_cast<TextAttachmentPtr*>(data); }

PangoContext* layoutContext() CS_REQUIRES(textEngineLock()) {
    static PangoContext* context = [](PangoContext* c) {
        pango_cairo_context_set_shape_renderer(c, renderAttachment, nullptr, nullptr);
        return c;
    }(sharedPangoContext());
    return context;
}

PangoAlignment pangoAlignment(TextAlignment a) {
    switch (a) {
        case TextAlignment::Center:
            return PANGO_ALIGN_CENTER;
        case TextAlignment::Right:
            return PANGO_ALIGN_RIGHT;
        default:
            return PANGO_ALIGN_LEFT;
    }
}

void insertAttribute(PangoAttrList* list, PangoAttribute* a, guint start, guint end) {
    a->start_index = start;
    a->end_index = end;
    pango_attr_list_insert(list, a);
}

// The text in UTF-8; byteForUnit gets the byte offset of every UTF-16
// index (a surrogate pair's two units share one), and of the end.
std::string toUTF8WithOffsets(const std::u16string& units, std::vector<int>& byteForUnit) {
    std::string utf8;
    utf8.reserve(units.size() * 2);
    byteForUnit.resize(units.size() + 1);
    for (std::size_t i = 0; i < units.size();) {
        std::size_t n = 1;
        if (units[i] >= 0xD800 && units[i] < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] < 0xE000) {
            n = 2;
        }
        byteForUnit[i] = static_cast<int>(utf8.size());
        if (n == 2) byteForUnit[i + 1] = static_cast<int>(utf8.size());
        utf8 += toUTF8(std::u16string_view(units).substr(i, n));
        i += n;
    }
    byteForUnit[units.size()] = static_cast<int>(utf8.size());
    return utf8;
}

// The Pango attributes of one run of the text, bytes start to end.
void addRunAttributes(PangoAttrList* list, const Attributes& attrs, TextRange r, const FontPtr& defaultFont,
                      const std::u16string& units, const std::vector<int>& byteForUnit) {
    guint start = static_cast<guint>(byteForUnit[r.location]), end = static_cast<guint>(byteForUnit[r.end()]);
    FontPtr font = defaultFont;
    if (auto it = attrs.find(attr::kFont); it != attrs.end()) {
        if (const FontPtr* f = std::get_if<FontPtr>(&it->second); f && *f) font = *f;
    }
    if (font) insertAttribute(list, pango_attr_font_desc_new(font->pangoDescription()), start, end);
    if (auto it = attrs.find(attr::kForegroundColor); it != attrs.end()) {
        if (const Color* c = std::get_if<Color>(&it->second)) {
            insertAttribute(list, pango_attr_foreground_new(channel(c->red), channel(c->green), channel(c->blue)),
                            start, end);
            insertAttribute(list, pango_attr_foreground_alpha_new(std::max<guint16>(1, channel(c->alpha))), start, end);
        }
    }
    if (auto it = attrs.find(attr::kBackgroundColor); it != attrs.end()) {
        if (const Color* c = std::get_if<Color>(&it->second); c && c->alpha > 0) {
            insertAttribute(list, pango_attr_background_new(channel(c->red), channel(c->green), channel(c->blue)),
                            start, end);
            insertAttribute(list, pango_attr_background_alpha_new(std::max<guint16>(1, channel(c->alpha))), start, end);
        }
    }
    if (auto it = attrs.find(attr::kKern); it != attrs.end()) {
        if (const platform::Value* v = std::get_if<platform::Value>(&it->second); v && v->isNumber()) {
            insertAttribute(list, pango_attr_letter_spacing_new(static_cast<int>(v->doubleValue() * PANGO_SCALE)),
                            start, end);
        }
    }
    if (auto it = attrs.find(attr::kUnderlineStyle); it != attrs.end()) {
        if (const platform::Value* v = std::get_if<platform::Value>(&it->second); v && v->isNumber()) {
            long style = static_cast<long>(v->doubleValue());
            PangoUnderline u = style == 0                                      ? PANGO_UNDERLINE_NONE
                               : (style & 0xff) == int(UnderlineStyle::Double) ? PANGO_UNDERLINE_DOUBLE
                                                                               : PANGO_UNDERLINE_SINGLE;
            insertAttribute(list, pango_attr_underline_new(u), start, end);
        }
    }
    if (auto it = attrs.find(attr::kAttachment); it != attrs.end()) {
        if (const TextAttachmentPtr* a = std::get_if<TextAttachmentPtr>(&it->second); a && *a) {
            Rect b = (*a)->layoutBounds();
            PangoRectangle rect{0, static_cast<int>(-(b.origin.y + b.size.height) * PANGO_SCALE),
                                static_cast<int>(b.size.width * PANGO_SCALE),
                                static_cast<int>(b.size.height * PANGO_SCALE)};
            // One shape per attachment character.
            for (std::size_t i = r.location; i < r.end(); ++i) {
                if (units[i] != kAttachmentCharacter) continue;
                // The attribute owns its data (freed with freeAttachment).
                auto* data = new TextAttachmentPtr(*a);
                insertAttribute(list,
                                pango_attr_shape_new_with_data(&rect, &rect, data, copyAttachment, freeAttachment),
                                static_cast<guint>(byteForUnit[i]), static_cast<guint>(byteForUnit[i + 1]));
            }
        }
    }
}

// Alignment, spacing, wrapping and truncation of the layout.
void applyParagraphStyle(PangoLayout* layout, const ParagraphStyle& style, const TextContainer& container) {
    LineBreakMode mode = container.lineBreakMode.value_or(style.lineBreakMode);
    pango_layout_set_alignment(layout, pangoAlignment(style.alignment));
    pango_layout_set_justify(layout, style.alignment == TextAlignment::Justified);
    if (style.lineHeightMultiple > 0)
        pango_layout_set_line_spacing(layout, static_cast<float>(style.lineHeightMultiple));
    if (style.lineSpacing > 0) pango_layout_set_spacing(layout, static_cast<int>(style.lineSpacing * PANGO_SCALE));

    bool truncating = mode == LineBreakMode::TruncatingHead || mode == LineBreakMode::TruncatingMiddle ||
                      mode == LineBreakMode::TruncatingTail;
    if (container.width > 0) {
        pango_layout_set_width(layout, static_cast<int>(container.width * PANGO_SCALE));
        pango_layout_set_wrap(layout, mode == LineBreakMode::CharWrapping ? PANGO_WRAP_CHAR : PANGO_WRAP_WORD_CHAR);
        if (truncating) {
            pango_layout_set_ellipsize(layout, mode == LineBreakMode::TruncatingHead     ? PANGO_ELLIPSIZE_START
                                               : mode == LineBreakMode::TruncatingMiddle ? PANGO_ELLIPSIZE_MIDDLE
                                                                                         : PANGO_ELLIPSIZE_END);
            if (container.maximumNumberOfLines > 0) {
                pango_layout_set_height(layout, -container.maximumNumberOfLines);
            } else if (container.height > 0) {
                pango_layout_set_height(layout, static_cast<int>(container.height * PANGO_SCALE));
            }
        }
    }
}

struct ShownLines {
    int count = 0;
    Rect used;
};

// The lines shown (at most `shown`, and those that fit the container's
// height) and the rectangle they cover.
ShownLines measureShownLines(PangoLayout* layout, const TextContainer& container, int shown) {
    ShownLines result;
    PangoLayoutIter* iter = pango_layout_get_iter(layout);
    double top = 0, bottom = 0, left = 0, right = 0;
    int line = 0;
    do {
        if (line >= shown) break;
        PangoRectangle logical;
        pango_layout_iter_get_line_extents(iter, nullptr, &logical);
        double lineBottom = toPoints(logical.y + logical.height);
        if (container.height > 0 && line > 0 && lineBottom > container.height + 0.01) break;
        if (line == 0) {
            top = toPoints(logical.y);
            left = toPoints(logical.x);
            right = toPoints(logical.x + logical.width);
        } else {
            left = std::min(left, toPoints(logical.x));
            right = std::max(right, toPoints(logical.x + logical.width));
        }
        bottom = lineBottom;
        ++line;
    } while (pango_layout_iter_next_line(iter));
    pango_layout_iter_free(iter);
    result.count = line;
    result.used = Rect(left, top, right - left, bottom - top);
    return result;
}

}  // namespace

TextLayout::TextLayout(const AttributedString& text, const TextContainer& container) {
    platform::RecursiveMutexLock lock(textEngineLock());
    const std::u16string& units = text.utf16();
    const std::string utf8 = toUTF8WithOffsets(units, byteForUnit_);

    layout_ = pango_layout_new(layoutContext());
    pango_layout_set_text(layout_, utf8.c_str(), static_cast<int>(utf8.size()));

    // Attributes, run by run.
    PangoAttrList* list = pango_attr_list_new();
    static const FontPtr defaultFont = Font::systemFont(kDefaultFontSize);
    std::optional<ParagraphStyle> paragraph;
    text.enumerateAttributes([&](const Attributes& attrs, TextRange r, bool&) {
        addRunAttributes(list, attrs, r, defaultFont, units, byteForUnit_);
        if (!paragraph) {
            if (auto it = attrs.find(attr::kParagraphStyle); it != attrs.end()) {
                if (const ParagraphStyle* p = std::get_if<ParagraphStyle>(&it->second)) paragraph = *p;
            }
        }
    });
    pango_layout_set_attributes(layout_, list);
    pango_attr_list_unref(list);

    applyParagraphStyle(layout_, paragraph.value_or(ParagraphStyle{}), container);

    if (units.empty()) return;
    int total = pango_layout_get_line_count(layout_);
    int shown = total;
    if (container.maximumNumberOfLines > 0) shown = std::min(shown, container.maximumNumberOfLines);
    const ShownLines lines = measureShownLines(layout_, container, shown);
    lineCount_ = lines.count;
    clipsLines_ = lineCount_ < total;
    used_ = lines.used;
}

TextLayout::~TextLayout() {
    platform::RecursiveMutexLock lock(textEngineLock());
    if (layout_) g_object_unref(layout_);
}

int TextLayout::totalLineCount() const {
    platform::RecursiveMutexLock lock(textEngineLock());
    return byteForUnit_.size() <= 1 ? 0 : pango_layout_get_line_count(layout_);
}

bool TextLayout::isTruncated() const {
    platform::RecursiveMutexLock lock(textEngineLock());
    return clipsLines_ || pango_layout_is_ellipsized(layout_);
}

std::size_t TextLayout::utf16IndexForByte(int byteIndex) const {
    auto it = std::lower_bound(byteForUnit_.begin(), byteForUnit_.end(), byteIndex);
    if (it == byteForUnit_.end()) return byteForUnit_.size() - 1;
    return static_cast<std::size_t>(it - byteForUnit_.begin());
}

std::optional<std::size_t> TextLayout::characterIndexAtPoint(Point point) const {
    if (byteForUnit_.size() <= 1) return std::nullopt;
    platform::RecursiveMutexLock lock(textEngineLock());
    int index = 0, trailing = 0;
    // Points below the shown lines find the last shown line.
    double y = point.y;
    if (lineCount_ > 0 && y >= used_.origin.y + used_.size.height) y = used_.origin.y + used_.size.height - 0.01;
    pango_layout_xy_to_index(layout_, static_cast<int>(point.x * PANGO_SCALE), static_cast<int>(y * PANGO_SCALE),
                             &index, &trailing);
    std::size_t unit = utf16IndexForByte(index);
    return std::min(unit, byteForUnit_.size() - 2);
}

Rect TextLayout::boundingRectForRange(TextRange range) const {
    std::size_t length = byteForUnit_.size() - 1;
    if (range.location >= length) return Rect::null();
    std::size_t end = std::min(range.end(), length);
    platform::RecursiveMutexLock lock(textEngineLock());
    Rect out = Rect::null();
    for (std::size_t i = range.location; i < end; ++i) {
        if (i > 0 && byteForUnit_[i] == byteForUnit_[i - 1]) continue;  // second half of a pair
        PangoRectangle pos;
        pango_layout_index_to_pos(layout_, byteForUnit_[i], &pos);
        Rect r = standardized(Rect(toPoints(pos.x), toPoints(pos.y), toPoints(pos.width), toPoints(pos.height)));
        out = unionRect(out, r);
    }
    return out;
}

double TextLayout::firstBaseline() const {
    platform::RecursiveMutexLock lock(textEngineLock());
    return toPoints(pango_layout_get_baseline(layout_));
}

void TextLayout::draw(DrawingContext& context, Point origin) const {
    if (byteForUnit_.size() <= 1) return;
    platform::RecursiveMutexLock lock(textEngineLock());
    cairo_t* cr = context.cairo();
    cairo_save(cr);
    if (clipsLines_) {
        // Only the shown lines, each at its place in the layout.
        PangoLayoutIter* iter = pango_layout_get_iter(layout_);
        int line = 0;
        do {
            if (line++ >= lineCount_) break;
            PangoLayoutLine* l = pango_layout_iter_get_line_readonly(iter);
            PangoRectangle logical;
            pango_layout_iter_get_line_extents(iter, nullptr, &logical);
            cairo_move_to(cr, origin.x + toPoints(logical.x),
                          origin.y + toPoints(pango_layout_iter_get_baseline(iter)));
            pango_cairo_show_layout_line(cr, l);
        } while (pango_layout_iter_next_line(iter));
        pango_layout_iter_free(iter);
    } else {
        cairo_move_to(cr, origin.x, origin.y);
        pango_cairo_show_layout(cr, layout_);
    }
    cairo_restore(cr);
}

namespace {

// The measurement cache's key: the container, the text and, run by run,
// every attribute the layout above reads except the colours (which do not
// move a glyph). Two keys are equal exactly when the layouts are.
class MeasureKey {
public:
    // Written into `key` (cleared; its storage is reused).
    explicit MeasureKey(std::string& key) : key_(key) { key_.clear(); }
    template <class T>
    void raw(const T& v) {
        char bytes[sizeof(T)];
        std::memcpy(bytes, &v, sizeof(T));
        key_.append(bytes, sizeof(T));
    }
    void text(std::string_view s) {
        raw(s.size());
        key_.append(s);
    }

private:
    std::string& key_;
};

void measureKey(const AttributedString& text, const TextContainer& container, std::string& out) {
    const std::u16string& units = text.utf16();
    MeasureKey key(out);
    key.raw(container.width);
    key.raw(container.height);
    key.raw(container.maximumNumberOfLines);
    key.raw(container.lineBreakMode ? static_cast<int>(*container.lineBreakMode) : -1);
    key.raw(units.size());
    key.text(std::string_view(reinterpret_cast<const char*>(units.data()), units.size() * sizeof(char16_t)));
    text.enumerateAttributes([&](const Attributes& attrs, TextRange r, bool&) {
        key.raw(r.location);
        key.raw(r.length);
        // One look at each attribute, in the map's order (each one's bytes
        // start with a tag of its own).
        for (const auto& [name, value] : attrs) {
            if (name == attr::kFont) {
                if (const FontPtr* f = std::get_if<FontPtr>(&value); f && *f) {
                    // A font's name stands for its face (a name finds one
                    // face for the life of the process, and fonts are shared
                    // by name and size).
                    key.raw('f');
                    key.text((*f)->fontName());
                    key.raw((*f)->pointSize());
                }
            } else if (name == attr::kKern || name == attr::kUnderlineStyle) {
                if (const platform::Value* v = std::get_if<platform::Value>(&value); v && v->isNumber()) {
                    key.raw(name == attr::kKern ? 'k' : 'u');
                    key.raw(v->doubleValue());
                }
            } else if (name == attr::kAttachment) {
                if (const TextAttachmentPtr* a = std::get_if<TextAttachmentPtr>(&value); a && *a) {
                    Rect b = (*a)->layoutBounds();
                    key.raw('a');
                    key.raw(b.origin.y);
                    key.raw(b.size.width);
                    key.raw(b.size.height);
                }
            } else if (name == attr::kParagraphStyle) {
                if (const ParagraphStyle* p = std::get_if<ParagraphStyle>(&value)) {
                    key.raw('p');
                    key.raw(static_cast<int>(p->alignment));
                    key.raw(p->lineHeightMultiple);
                    key.raw(p->lineSpacing);
                    key.raw(static_cast<int>(p->lineBreakMode));
                }
            }
        }
        key.raw('.');
    });
}

// Two generations of remembered measurements: a full current one becomes
// the previous one (the older dropped), and a hit in the previous one moves
// back to the current one, so what rows measure over and over stays.
class MeasureCache {
public:
    static constexpr std::size_t kGeneration = 512;

    std::optional<TextMeasurement> find(const std::string& key) {
        platform::MutexLock lock(mutex_);
        if (auto it = current_.find(key); it != current_.end()) return it->second;
        if (auto it = previous_.find(key); it != previous_.end()) {
            TextMeasurement m = it->second;
            insertLocked(key, m);
            return m;
        }
        return std::nullopt;
    }
    void insert(std::string key, const TextMeasurement& m) {
        platform::MutexLock lock(mutex_);
        insertLocked(std::move(key), m);
    }

private:
    void insertLocked(std::string key, const TextMeasurement& m) CS_REQUIRES(mutex_) {
        if (current_.size() >= kGeneration) {
            previous_.swap(current_);
            current_.clear();
        }
        current_.insert_or_assign(std::move(key), m);
    }
    platform::Mutex mutex_;
    std::unordered_map<std::string, TextMeasurement> current_ CS_GUARDED_BY(mutex_);
    std::unordered_map<std::string, TextMeasurement> previous_ CS_GUARDED_BY(mutex_);
};

MeasureCache& measureCache() {
    static MeasureCache* cache = new MeasureCache;
    return *cache;
}

}  // namespace

TextMeasurement measureText(const AttributedString& text, const TextContainer& container) {
    // The key is made in this thread's buffer; only a new measurement
    // keeps a copy.
    thread_local std::string key;
    measureKey(text, container, key);
    if (auto hit = measureCache().find(key)) return *hit;
    std::string owned = key;
    TextLayout layout(text, container);
    TextMeasurement m{layout.usedRect(), layout.lineCount()};
    measureCache().insert(std::move(owned), m);
    return m;
}

Size sizeOfString(std::string_view text, const FontPtr& font) {
    Attributes attrs;
    if (font) attrs.emplace(std::string(attr::kFont), font);
    return measureText(AttributedString(text, std::move(attrs))).usedRect.size;
}

Rect boundingRectWithSize(const AttributedString& text, Size size) {
    TextContainer container;
    container.width = size.width;
    container.height = size.height;
    return measureText(text, container).usedRect;
}

void drawAttributedString(DrawingContext& context, const AttributedString& text, const Rect& rect, int maxLines) {
    TextContainer container;
    container.width = rect.size.width;
    container.height = rect.size.height;
    container.maximumNumberOfLines = maxLines;
    TextLayout(text, container).draw(context, rect.origin);
}

}  // namespace platform::ui
