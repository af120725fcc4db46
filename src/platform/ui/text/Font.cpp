#include "platform/ui/text/Font.h"

#include <fontconfig/fontconfig.h>
#include <hb-ot.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>

#include "platform/core/ThreadAnnotations.h"

namespace platform::ui {
namespace {

constexpr double kMaxFontSize = 1000;

constexpr std::size_t kRecentFonts = 64;
const char* const kSystemRegular = "NotoSans-Regular";
const char* const kSystemBold = "NotoSans-Bold";
const char* const kSystemItalic = "NotoSans-Italic";

std::string fcString(FcPattern* p, const char* object) {
    FcChar8* s = nullptr;
    if (FcPatternGetString(p, object, 0, &s) == FcResultMatch && s) return reinterpret_cast<const char*>(s);
    return {};
}

// The first installed face whose `object` (a fontconfig string property) is `value`.
std::optional<FontFace> findFace(const char* object, std::string_view value) {
    std::string text(value);
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, object, reinterpret_cast<const FcChar8*>(text.c_str()));
    if (std::string_view(object) == FC_FAMILY) {
        // A family name stands for its upright regular face.
        FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
        FcPatternAddInteger(pattern, FC_WEIGHT, FC_WEIGHT_REGULAR);
    }
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_STYLE, FC_FILE, FC_POSTSCRIPT_NAME, nullptr);
    FcFontSet* set = FcFontList(nullptr, pattern, objects);
    std::optional<FontFace> face;
    if (set && set->nfont > 0) {
        // Prefer the face with the shortest file name (the plain face over
        // condensed or variable variants of the same name).
        FcPattern* best = nullptr;
        std::size_t bestLength = 0;
        for (int i = 0; i < set->nfont; ++i) {
            std::size_t length = fcString(set->fonts[i], FC_FILE).size();
            if (!best || length < bestLength) {
                best = set->fonts[i];
                bestLength = length;
            }
        }
        face = FontFace{fcString(best, FC_POSTSCRIPT_NAME), fcString(best, FC_FAMILY), fcString(best, FC_STYLE),
                        fcString(best, FC_FILE)};
    }
    if (set) FcFontSetDestroy(set);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    return face;
}

std::optional<FontFace> installedFace(std::string_view name) {
    if (auto f = findFace(FC_POSTSCRIPT_NAME, name)) return f;
    if (auto f = findFace(FC_FULLNAME, name)) return f;
    return findFace(FC_FAMILY, name);
}

PangoFontMap* fontMap() {
    static PangoFontMap* map = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
    return map;
}

// The fontconfig pattern of a face file, for its Pango description.
PangoFontDescription* describeFaceUncached(const FontFace& face) {
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FILE, reinterpret_cast<const FcChar8*>(face.file.c_str()));
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_STYLE, FC_WEIGHT, FC_SLANT, FC_WIDTH, nullptr);
    FcFontSet* set = FcFontList(nullptr, pattern, objects);
    PangoFontDescription* d = nullptr;
    if (set && set->nfont > 0) d = pango_fc_font_description_from_pattern(set->fonts[0], FALSE);
    if (set) FcFontSetDestroy(set);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    if (!d) {
        d = pango_font_description_new();
        pango_font_description_set_family(d, face.family.c_str());
    }
    return d;
}

// The same, kept per face file: listing the face is costly, and fonts are
// made again whenever every holder of a size has let go of it. The caller
// owns the copy.
PangoFontDescription* describeFace(const FontFace& face) CS_REQUIRES(textEngineLock()) {
    // Kept for the life of the process (never destroyed at exit, so the
    // descriptions stay reachable).
    static auto* described CS_PT_GUARDED_BY(textEngineLock()) = new std::map<std::string, PangoFontDescription*>();
    auto it = described->find(face.file);
    if (it == described->end()) it = described->emplace(face.file, describeFaceUncached(face)).first;
    return pango_font_description_copy(it->second);
}

}  // namespace

platform::RecursiveMutex& textEngineLock() {
    static platform::RecursiveMutex m;
    return m;
}

PangoContext* sharedPangoContext() CS_REQUIRES(textEngineLock()) {
    static PangoContext* context = [] {
        PangoContext* c = pango_font_map_create_context(fontMap());
        cairo_font_options_t* options = cairo_font_options_create();
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
        cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
        cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
        pango_cairo_context_set_font_options(c, options);
        cairo_font_options_destroy(options);
        pango_context_set_round_glyph_positions(c, FALSE);
        return c;
    }();
    return context;
}

const std::vector<std::pair<std::string_view, std::string_view>>& FontRegistry::aliases() {
    static const std::vector<std::pair<std::string_view, std::string_view>> table = {
        {"ProximaNova-Regular", "NotoSans-Regular"},
        {"ProximaNova-RegularIt", "NotoSans-Italic"},
        {"ProximaNova-Semibold", "NotoSans-Bold"},
        {"ProximaNova-SemiboldIt", "NotoSans-BoldItalic"},
        {"ProximaNova-Bold", "NotoSans-Bold"},
        {"ProximaNova-BoldIt", "NotoSans-BoldItalic"},
        {"HelveticaNeue", "LiberationSans"},
        {"HelveticaNeue-Light", "LiberationSans"},
        {"HelveticaNeue-Medium", "LiberationSans"},
        {"HelveticaNeue-Bold", "LiberationSans-Bold"},
        {"IBMPlexSans-Regular", "LiberationSans"},
        {"IBMPlexSans-Medium", "LiberationSans"},
        {"IBMPlexSans-Bold", "LiberationSans-Bold"},
        {"BrandonGrotesque-Bold", "DejaVuSans-Bold"},
        {"BanglaSangamMN-Bold", "NotoSansBengali-Bold"},
        {"ocraextended", "OCRA"},
        {"OCRAStd", "OCRA"},
    };
    return table;
}

namespace {
// The face a name stands for, found once per name: entries are never
// removed or changed, so the reference stays valid (fonts are made from it
// without copying it).
const std::optional<FontFace>& cachedFaceForName(std::string_view name) {
    static const std::optional<FontFace> none;
    if (name.empty()) return none;
    platform::RecursiveMutexLock lock(textEngineLock());
    static std::map<std::string, std::optional<FontFace>, std::less<>> cache CS_GUARDED_BY(textEngineLock());
    if (auto it = cache.find(name); it != cache.end()) return it->second;
    std::optional<FontFace> face;
    bool aliased = false;
    for (const auto& [asked, target] : FontRegistry::aliases()) {
        if (asked == name) {
            face = findFace(FC_POSTSCRIPT_NAME, target);
            aliased = true;
            break;
        }
    }
    if (!aliased) face = installedFace(name);
    return cache.emplace(std::string(name), std::move(face)).first->second;
}
}  // namespace

std::optional<FontFace> FontRegistry::faceForName(std::string_view name) { return cachedFaceForName(name); }

bool FontRegistry::registerFontFile(const std::filesystem::path& path, platform::ErrorPtr* error) {
    platform::RecursiveMutexLock lock(textEngineLock());
    FcConfig* config = FcConfigGetCurrent();
    if (!FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(path.c_str()))) {
        if (error) {
            *error = platform::Error::withDescription("platform.ui.font", 1,
                                                      "The font file cannot be read: " + path.filename().string());
        }
        return false;
    }
    pango_fc_font_map_config_changed(PANGO_FC_FONT_MAP(fontMap()));
    pango_context_changed(sharedPangoContext());
    return true;
}

namespace {
// Fonts by name and size, looked up without making a key string.
struct FontKeyLess {
    using is_transparent = void;
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
        int order = std::string_view(a.first).compare(std::string_view(b.first));
        return order < 0 || (order == 0 && a.second < b.second);
    }
};
}  // namespace

FontPtr Font::make(std::string_view name, const FontFace& face, double size) {
    if (!(size > 0) || !std::isfinite(size)) size = kSystemFontSize;
    // The text engine fails for good on sizes whose scaled value overflows:
    // larger requests get the largest size a font is made at.
    size = std::min(size, kMaxFontSize);
    platform::RecursiveMutexLock lock(textEngineLock());
    // Fonts in use are shared: the same name and size give the same font
    // while anyone holds it.
    using LiveFonts = std::map<std::pair<std::string, double>, std::weak_ptr<const Font>, FontKeyLess>;
    static LiveFonts live CS_GUARDED_BY(textEngineLock());
    if (auto it = live.find(std::pair<std::string_view, double>(name, size)); it != live.end()) {
        if (auto existing = it->second.lock()) return existing;
    }
    if (live.size() > 256) std::erase_if(live, [](const auto& entry) { return entry.second.expired(); });
    auto key = std::make_pair(std::string(name), size);
    std::shared_ptr<Font> font(new Font());
    font->name_ = std::string(name);
    font->face_ = face;
    font->size_ = size;
    font->description_ = describeFace(face);
    pango_font_description_set_absolute_size(font->description_, size * PANGO_SCALE);
    PangoFont* loaded = pango_font_map_load_font(fontMap(), sharedPangoContext(), font->description_);
    if (loaded) {
        PangoFontMetrics* metrics = pango_font_get_metrics(loaded, nullptr);
        font->ascender_ = pango_font_metrics_get_ascent(metrics) / double(PANGO_SCALE);
        font->descender_ = -pango_font_metrics_get_descent(metrics) / double(PANGO_SCALE);
        font->lineHeight_ = pango_font_metrics_get_height(metrics) / double(PANGO_SCALE);
        if (font->lineHeight_ <= 0) font->lineHeight_ = font->ascender_ - font->descender_;
        pango_font_metrics_unref(metrics);
        hb_font_t* hb = pango_font_get_hb_font(loaded);
        int xScale = 0, yScale = 0;
        hb_font_get_scale(hb, &xScale, &yScale);
        // From the OS/2 table; faces whose table predates those fields give
        // the height of their "H" and "x" glyphs instead.
        auto glyphTop = [&](hb_codepoint_t c) {
            hb_codepoint_t glyph = 0;
            hb_glyph_extents_t extents{};
            if (!hb_font_get_nominal_glyph(hb, c, &glyph) || !hb_font_get_glyph_extents(hb, glyph, &extents)) {
                return 0.0;
            }
            return static_cast<double>(extents.y_bearing);
        };
        if (yScale > 0) {
            hb_position_t cap = 0, x = 0;
            double capUnits =
                hb_ot_metrics_get_position(hb, HB_OT_METRICS_TAG_CAP_HEIGHT, &cap) && cap > 0 ? cap : glyphTop('H');
            double xUnits = hb_ot_metrics_get_position(hb, HB_OT_METRICS_TAG_X_HEIGHT, &x) && x > 0 ? x : glyphTop('x');
            font->capHeight_ = size * capUnits / yScale;
            font->xHeight_ = size * xUnits / yScale;
        }
        g_object_unref(loaded);
    }
    live[key] = font;
    // The fonts made last stay alive a while after their last holder lets
    // go: screens rebuilt row by row ask for the same few again and again.
    static auto* recent CS_PT_GUARDED_BY(textEngineLock()) = new std::deque<FontPtr>;  // kept to the end of the process
    recent->push_back(font);
    if (recent->size() > kRecentFonts) recent->pop_front();
    return font;
}

Font::~Font() {
    if (description_) {
        platform::RecursiveMutexLock lock(textEngineLock());
        pango_font_description_free(description_);
    }
}

FontPtr Font::withName(std::string_view name, double size) {
    const auto& face = cachedFaceForName(name);
    if (!face) return nullptr;
    return make(name, *face, size);
}

FontPtr Font::systemFont(double size, Weight weight) {
    const char* name = weight == Weight::Regular ? kSystemRegular : kSystemBold;
    const auto* face = &cachedFaceForName(name);
    if (!*face) face = &cachedFaceForName("DejaVuSans");
    if (!*face) return nullptr;
    return make(name, **face, size);
}

FontPtr Font::italicSystemFont(double size) {
    const auto& face = cachedFaceForName(kSystemItalic);
    if (!face) return systemFont(size);
    return make(kSystemItalic, *face, size);
}

FontPtr Font::withSize(double size) const { return make(name_, face_, size); }

}  // namespace platform::ui
