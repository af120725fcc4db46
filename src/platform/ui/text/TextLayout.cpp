#include "platform/ui/text/TextLayout.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/core/ThreadAnnotations.h"

namespace platform::ui {
namespace {

constexpr double kDefaultFontSize = 12;
// Lengths given to Pango are held in an int of 1/1024 points: they are
// taken to at most a million points either way (a length that is not a
// number is 0).
constexpr double kMaxPoints = 1e6;
// Letter spacing is taken to at most this many points either way, the size
// of the largest font.
constexpr double kMaxKern = 1000;
// Line-height multiples above this are taken as it.
constexpr double kMaxLineHeightMultiple = 1000;

int pangoUnits(double points) {
    if (std::isnan(points)) return 0;
    return static_cast<int>(std::clamp(points, -kMaxPoints, kMaxPoints) * PANGO_SCALE);
}

guint16 channel(double c) {
    if (!(c > 0)) return 0;  // also not a number
    if (c >= 1) return 65535;
    return static_cast<guint16>(std::lround(c * 65535));
}

double toPoints(int pangoUnits) { return pangoUnits / double(PANGO_SCALE); }

bool isTruncating(LineBreakMode mode) {
    return mode == LineBreakMode::TruncatingHead || mode == LineBreakMode::TruncatingMiddle ||
           mode == LineBreakMode::TruncatingTail;
}

PangoEllipsizeMode ellipsizeMode(LineBreakMode mode) {
    return mode == LineBreakMode::TruncatingHead     ? PANGO_ELLIPSIZE_START
           : mode == LineBreakMode::TruncatingMiddle ? PANGO_ELLIPSIZE_MIDDLE
                                                     : PANGO_ELLIPSIZE_END;
}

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

// The layout's attributes, gathered run by run. Where a run's attribute of
// one kind equals the one of the run before, the earlier one grows over
// the run instead of a new one being added: Pango walks its drawing
// attributes (colours, underlines) from the start of the list once for
// every run of glyphs it lays out, so a text of thousands of runs that
// differ in their font alone (bold words and links) keeps one colour
// attribute, not one per run. The list is made in order of start, each
// attribute appended.
class AttributeGatherer {
public:
    AttributeGatherer() { last_.fill(-1); }
    ~AttributeGatherer() {
        for (PangoAttribute* a : attributes_) pango_attribute_destroy(a);
    }
    AttributeGatherer(const AttributeGatherer&) = delete;
    AttributeGatherer& operator=(const AttributeGatherer&) = delete;

    // Takes `a` over bytes start to end.
    void add(PangoAttribute* a, guint start, guint end, bool mergeable = true) {
        a->start_index = start;
        a->end_index = end;
        const auto type = static_cast<std::size_t>(a->klass->type);
        if (mergeable && type < last_.size()) {
            if (std::ptrdiff_t i = last_[type]; i >= 0) {
                PangoAttribute* previous = attributes_[static_cast<std::size_t>(i)];
                if (previous->end_index == start && pango_attribute_equal(previous, a)) {
                    previous->end_index = end;
                    pango_attribute_destroy(a);
                    return;
                }
            }
            last_[type] = static_cast<std::ptrdiff_t>(attributes_.size());
        }
        attributes_.push_back(a);
    }

    // The attributes sorted by start, kept (not owned) for the list made
    // from them.
    const std::vector<PangoAttribute*>& sorted() {
        std::stable_sort(attributes_.begin(), attributes_.end(), [](const PangoAttribute* a, const PangoAttribute* b) {
            return a->start_index < b->start_index;
        });
        return attributes_;
    }

    // The list of the attributes (which it then owns).
    PangoAttrList* makeList() {
        PangoAttrList* list = pango_attr_list_new();
        for (PangoAttribute* a : sorted()) pango_attr_list_insert(list, a);
        kept_ = std::move(attributes_);
        attributes_.clear();
        last_.fill(-1);
        return list;
    }
    // The attributes of the list made, in its order.
    const std::vector<PangoAttribute*>& listed() const { return kept_; }

private:
    std::vector<PangoAttribute*> attributes_;
    std::vector<PangoAttribute*> kept_;
    std::array<std::ptrdiff_t, 64> last_{};
};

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

// An underline style number as Pango's: 0 (or no number) none, a double
// style double, any other single.
PangoUnderline pangoUnderline(double style) {
    if (std::isnan(style) || style == 0) return PANGO_UNDERLINE_NONE;
    if (std::fabs(style) < 1e15 && (static_cast<long long>(style) & 0xff) == int(UnderlineStyle::Double))
        return PANGO_UNDERLINE_DOUBLE;
    return PANGO_UNDERLINE_SINGLE;
}

// The Pango attributes of one run of the text, bytes start to end.
void addRunAttributes(AttributeGatherer& list, const Attributes& attrs, TextRange r, const FontPtr& defaultFont,
                      const std::u16string& units, const std::vector<int>& byteForUnit) {
    guint start = static_cast<guint>(byteForUnit[r.location]), end = static_cast<guint>(byteForUnit[r.end()]);
    FontPtr font = defaultFont;
    if (auto it = attrs.find(attr::kFont); it != attrs.end()) {
        if (const FontPtr* f = std::get_if<FontPtr>(&it->second); f && *f) font = *f;
    }
    if (font) list.add(pango_attr_font_desc_new(font->pangoDescription()), start, end);
    if (auto it = attrs.find(attr::kForegroundColor); it != attrs.end()) {
        if (const Color* c = std::get_if<Color>(&it->second)) {
            list.add(pango_attr_foreground_new(channel(c->red), channel(c->green), channel(c->blue)), start, end);
            list.add(pango_attr_foreground_alpha_new(std::max<guint16>(1, channel(c->alpha))), start, end);
        }
    }
    if (auto it = attrs.find(attr::kBackgroundColor); it != attrs.end()) {
        if (const Color* c = std::get_if<Color>(&it->second); c && c->alpha > 0) {
            list.add(pango_attr_background_new(channel(c->red), channel(c->green), channel(c->blue)), start, end);
            list.add(pango_attr_background_alpha_new(std::max<guint16>(1, channel(c->alpha))), start, end);
        }
    }
    if (auto it = attrs.find(attr::kKern); it != attrs.end()) {
        if (const platform::Value* v = std::get_if<platform::Value>(&it->second); v && v->isNumber()) {
            const double kern = std::isnan(v->doubleValue()) ? 0 : std::clamp(v->doubleValue(), -kMaxKern, kMaxKern);
            list.add(pango_attr_letter_spacing_new(pangoUnits(kern)), start, end);
        }
    }
    if (auto it = attrs.find(attr::kUnderlineStyle); it != attrs.end()) {
        if (const platform::Value* v = std::get_if<platform::Value>(&it->second); v && v->isNumber())
            list.add(pango_attr_underline_new(pangoUnderline(v->doubleValue())), start, end);
    }
    if (auto it = attrs.find(attr::kAttachment); it != attrs.end()) {
        if (const TextAttachmentPtr* a = std::get_if<TextAttachmentPtr>(&it->second); a && *a) {
            Rect b = (*a)->layoutBounds();
            PangoRectangle rect{0, pangoUnits(-(b.origin.y + b.size.height)), pangoUnits(b.size.width),
                                pangoUnits(b.size.height)};
            // One shape per attachment character.
            for (std::size_t i = r.location; i < r.end(); ++i) {
                if (units[i] != kAttachmentCharacter) continue;
                // The attribute owns its data (freed with freeAttachment).
                auto* data = new TextAttachmentPtr(*a);
                list.add(pango_attr_shape_new_with_data(&rect, &rect, data, copyAttachment, freeAttachment),
                         static_cast<guint>(byteForUnit[i]), static_cast<guint>(byteForUnit[i + 1]), false);
            }
        }
    }
}

// Alignment, spacing and wrapping of the layout (shortening is the
// caller's).
void applyParagraphStyle(PangoLayout* layout, const ParagraphStyle& style, const TextContainer& container,
                         LineBreakMode mode) {
    pango_layout_set_alignment(layout, pangoAlignment(style.alignment));
    pango_layout_set_justify(layout, style.alignment == TextAlignment::Justified);
    if (style.lineHeightMultiple > 0)
        pango_layout_set_line_spacing(layout,
                                      static_cast<float>(std::min(style.lineHeightMultiple, kMaxLineHeightMultiple)));
    if (style.lineSpacing > 0) pango_layout_set_spacing(layout, pangoUnits(style.lineSpacing));
    if (container.width > 0) {
        pango_layout_set_width(layout, std::max(1, pangoUnits(container.width)));
        pango_layout_set_wrap(layout, mode == LineBreakMode::CharWrapping ? PANGO_WRAP_CHAR : PANGO_WRAP_WORD_CHAR);
    }
}

// The logical rectangles of the lines shown: at most `shown`, and those
// that fit the container's height (the first always).
std::vector<PangoRectangle> shownLineRects(PangoLayout* layout, const TextContainer& container, int shown) {
    std::vector<PangoRectangle> lines;
    PangoLayoutIter* iter = pango_layout_get_iter(layout);
    do {
        if (static_cast<int>(lines.size()) >= shown) break;
        PangoRectangle logical;
        pango_layout_iter_get_line_extents(iter, nullptr, &logical);
        double lineBottom = toPoints(logical.y + logical.height);
        if (container.height > 0 && !lines.empty() && lineBottom > container.height + 0.01) break;
        lines.push_back(logical);
    } while (pango_layout_iter_next_line(iter));
    pango_layout_iter_free(iter);
    return lines;
}

// The first line's logical rectangle and baseline (Pango units) of a layout.
struct FirstLine {
    PangoRectangle logical{};
    int baseline = 0;
};
FirstLine firstLineOf(PangoLayout* layout) {
    FirstLine first;
    PangoLayoutIter* iter = pango_layout_get_iter(layout);
    pango_layout_iter_get_line_extents(iter, nullptr, &first.logical);
    first.baseline = pango_layout_iter_get_baseline(iter);
    pango_layout_iter_free(iter);
    return first;
}

// A right-to-left mark and a left-to-right mark: the first strong character
// of a text gives its paragraph's direction.
constexpr std::string_view kRightToLeftMark = "\u200F";
constexpr std::string_view kLeftToRightMark = "\u200E";

}  // namespace

TextLayout::TextLayout(const AttributedString& text, const TextContainer& container) {
    platform::RecursiveMutexLock lock(textEngineLock());
    const std::u16string& units = text.utf16();
    const std::string utf8 = toUTF8WithOffsets(units, byteForUnit_);

    layout_ = pango_layout_new(layoutContext());
    pango_layout_set_text(layout_, utf8.c_str(), static_cast<int>(utf8.size()));

    // Attributes, run by run.
    AttributeGatherer gathered;
    static const FontPtr defaultFont = Font::systemFont(kDefaultFontSize);
    std::optional<ParagraphStyle> paragraph;
    text.enumerateAttributes([&](const Attributes& attrs, TextRange r, bool&) {
        addRunAttributes(gathered, attrs, r, defaultFont, units, byteForUnit_);
        if (!paragraph) {
            if (auto it = attrs.find(attr::kParagraphStyle); it != attrs.end()) {
                if (const ParagraphStyle* p = std::get_if<ParagraphStyle>(&it->second)) paragraph = *p;
            }
        }
    });
    PangoAttrList* list = gathered.makeList();
    pango_layout_set_attributes(layout_, list);
    pango_attr_list_unref(list);

    const ParagraphStyle style = paragraph.value_or(ParagraphStyle{});
    const LineBreakMode mode = container.lineBreakMode.value_or(style.lineBreakMode);
    applyParagraphStyle(layout_, style, container, mode);
    const bool truncating = isTruncating(mode) && container.width > 0;
    // Truncating without a line or height limit: each paragraph on one
    // line, shortened (Pango's own default for a shortened layout).
    if (truncating && container.maximumNumberOfLines <= 0 && container.height <= 0)
        pango_layout_set_ellipsize(layout_, ellipsizeMode(mode));

    if (units.empty()) return;
    const int total = pango_layout_get_line_count(layout_);
    const int shown = container.maximumNumberOfLines > 0 ? std::min(total, container.maximumNumberOfLines) : total;
    std::vector<PangoRectangle> lines = shownLineRects(layout_, container, shown);
    lineCount_ = static_cast<int>(lines.size());
    clipsLines_ = lineCount_ < total;

    if (clipsLines_ && truncating) {
        // The last line shown takes the rest of its paragraph, shortened.
        PangoLayoutLine* line = pango_layout_get_line_readonly(layout_, lineCount_ - 1);
        const int start = line->start_index;
        int delimiter = 0, next = 0;
        pango_find_paragraph_boundary(utf8.c_str() + start, static_cast<int>(utf8.size()) - start, &delimiter, &next);
        const int end = start + delimiter;
        if (start + line->length < end) {
            const std::string_view mark =
                line->resolved_dir == PANGO_DIRECTION_RTL ? kRightToLeftMark : kLeftToRightMark;
            std::string rest(mark);
            rest.append(utf8, static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
            const int prefix = static_cast<int>(mark.size());
            // The attributes over the rest, moved to its bytes; those over
            // its first character also cover the mark.
            PangoAttrList* restAttributes = pango_attr_list_new();
            for (PangoAttribute* a : gathered.listed()) {
                const int from = static_cast<int>(a->start_index), to = static_cast<int>(a->end_index);
                if (to <= start || from >= end) continue;
                PangoAttribute* copy = pango_attribute_copy(a);
                copy->start_index = from <= start ? 0 : static_cast<guint>(from - start + prefix);
                copy->end_index = static_cast<guint>(std::min(to, end) - start + prefix);
                pango_attr_list_insert(restAttributes, copy);
            }
            lastLine_ = pango_layout_new(layoutContext());
            pango_layout_set_text(lastLine_, rest.c_str(), static_cast<int>(rest.size()));
            pango_layout_set_attributes(lastLine_, restAttributes);
            pango_attr_list_unref(restAttributes);
            applyParagraphStyle(lastLine_, style, container, mode);
            pango_layout_set_ellipsize(lastLine_, ellipsizeMode(mode));
            pango_layout_set_height(lastLine_, -1);
            // It stands on the baseline of the line it replaces and takes
            // that line's height: laid out alone, with its ellipsis (and
            // the mark), its own line box can be taller and its baseline
            // lower, and then it would be drawn lower than it was measured
            // and lose the bottoms of its letters.
            const FirstLine own = firstLineOf(lastLine_);
            PangoLayoutIter* iter = pango_layout_get_iter(layout_);
            for (int i = 1; i < lineCount_; ++i) pango_layout_iter_next_line(iter);
            const int baseline = pango_layout_iter_get_baseline(iter);
            pango_layout_iter_free(iter);
            lastLineTop_ = toPoints(lines.back().y);
            lastLineShift_ = toPoints(baseline - own.baseline);
            lastLineByte_ = start;
            lastLineEndByte_ = end;
            lastLinePrefix_ = prefix;
            lines.back().x = own.logical.x;
            lines.back().width = own.logical.width;
        }
    }

    double left = 0, right = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const double x = toPoints(lines[i].x), w = toPoints(lines[i].width);
        left = i == 0 ? x : std::min(left, x);
        right = i == 0 ? x + w : std::max(right, x + w);
    }
    const double top = toPoints(lines.front().y), bottom = toPoints(lines.back().y + lines.back().height);
    used_ = Rect(left, top, right - left, bottom - top);
}

TextLayout::~TextLayout() {
    platform::RecursiveMutexLock lock(textEngineLock());
    if (layout_) g_object_unref(layout_);
    if (lastLine_) g_object_unref(lastLine_);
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

int TextLayout::textByteForLastLineByte(int byte) const { return lastLineByte_ + std::max(0, byte - lastLinePrefix_); }

std::optional<std::size_t> TextLayout::characterIndexAtPoint(Point point) const {
    if (byteForUnit_.size() <= 1) return std::nullopt;
    platform::RecursiveMutexLock lock(textEngineLock());
    int index = 0, trailing = 0;
    // Points below the shown lines find the last shown line.
    double y = point.y;
    if (lineCount_ > 0 && y >= used_.origin.y + used_.size.height) y = used_.origin.y + used_.size.height - 0.01;
    if (lastLine_ && y >= lastLineTop_) {
        pango_layout_xy_to_index(lastLine_, pangoUnits(point.x), pangoUnits(y - lastLineShift_), &index, &trailing);
        index = textByteForLastLineByte(index);
    } else {
        pango_layout_xy_to_index(layout_, pangoUnits(point.x), pangoUnits(y), &index, &trailing);
    }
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
        const int byte = byteForUnit_[i];
        PangoRectangle pos;
        double dy = 0;
        if (lastLine_ && byte >= lastLineByte_ && byte < lastLineEndByte_) {
            // In the shortened last line (characters it leaves out are at
            // its ellipsis).
            pango_layout_index_to_pos(lastLine_, byte - lastLineByte_ + lastLinePrefix_, &pos);
            dy = lastLineShift_;
        } else {
            pango_layout_index_to_pos(layout_, byte, &pos);
        }
        Rect r = standardized(Rect(toPoints(pos.x), toPoints(pos.y) + dy, toPoints(pos.width), toPoints(pos.height)));
        out = unionRect(out, r);
    }
    return out;
}

double TextLayout::firstBaseline() const {
    // A shortened first line stands on the first line's baseline.
    platform::RecursiveMutexLock lock(textEngineLock());
    return toPoints(pango_layout_get_baseline(layout_));
}

void TextLayout::draw(DrawingContext& context, Point origin) const {
    if (byteForUnit_.size() <= 1) return;
    platform::RecursiveMutexLock lock(textEngineLock());
    cairo_t* cr = context.cairo();
    cairo_save(cr);
    if (clipsLines_) {
        // Only the shown lines, each at its place in the layout; the last
        // one shortened when the mode says so.
        const int whole = lastLine_ ? lineCount_ - 1 : lineCount_;
        PangoLayoutIter* iter = pango_layout_get_iter(layout_);
        int line = 0;
        do {
            if (line++ >= whole) break;
            PangoLayoutLine* l = pango_layout_iter_get_line_readonly(iter);
            PangoRectangle logical;
            pango_layout_iter_get_line_extents(iter, nullptr, &logical);
            cairo_move_to(cr, origin.x + toPoints(logical.x),
                          origin.y + toPoints(pango_layout_iter_get_baseline(iter)));
            pango_cairo_show_layout_line(cr, l);
        } while (pango_layout_iter_next_line(iter));
        pango_layout_iter_free(iter);
        if (lastLine_) {
            const FirstLine own = firstLineOf(lastLine_);
            cairo_move_to(cr, origin.x + toPoints(own.logical.x), origin.y + lastLineShift_ + toPoints(own.baseline));
            pango_cairo_show_layout_line(cr, pango_layout_get_line_readonly(lastLine_, 0));
        }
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
    // Keys longer than this (long texts of many runs) are not kept, so the
    // cache holds at most 2 × 512 × 16 KiB.
    static constexpr std::size_t kMaxKeyBytes = 16 * 1024;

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
    const bool kept = key.size() <= MeasureCache::kMaxKeyBytes;
    if (kept) {
        if (auto hit = measureCache().find(key)) return *hit;
    }
    TextLayout layout(text, container);
    TextMeasurement m{layout.usedRect(), layout.lineCount()};
    if (kept) measureCache().insert(key, m);
    if (key.capacity() > 4 * MeasureCache::kMaxKeyBytes) std::string().swap(key);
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
