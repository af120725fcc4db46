// Fonts by name, on fontconfig and the faces installed from Debian's font
// packages (fonts-noto-core, fonts-liberation2, fonts-dejavu-core,
// fonts-ocr-a), measured and drawn with Pango.
//
// A name finds a face in this order:
//  1. the fixed table below, which maps the faces that callers name but that
//     no Debian package ships to a documented installed face;
//  2. a face installed on the system (or added with registerFontFile) whose
//     PostScript name, full name or family name is that name.
// A name found by neither, or mapped to a face that is not installed, is not
// registered: Font::withName gives nothing.
//
//   asked for                                       drawn with
//   ProximaNova-Regular                             NotoSans-Regular
//   ProximaNova-RegularIt                           NotoSans-Italic
//   ProximaNova-Semibold, ProximaNova-Bold          NotoSans-Bold
//   ProximaNova-SemiboldIt, ProximaNova-BoldIt      NotoSans-BoldItalic
//   HelveticaNeue, -Light, -Medium                  LiberationSans (Regular)
//   HelveticaNeue-Bold                              LiberationSans-Bold
//   IBMPlexSans-Regular, IBMPlexSans-Medium         LiberationSans (Regular)
//   IBMPlexSans-Bold                                LiberationSans-Bold
//   BrandonGrotesque-Bold                           DejaVuSans-Bold
//   BanglaSangamMN-Bold                             NotoSansBengali-Bold
//   ocraextended, OCRAStd                           OCRA
//   the system font (regular / bold / italic)       NotoSans-Regular / -Bold / -Italic
//
// Sizes are in points; a font keeps the name it was asked for. Fonts are
// immutable and may be shared between threads; all Pango and fontconfig
// work of the toolkit runs under one lock (textEngineLock).
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CardServicesExport.h"
#include "platform/core/Error.h"
#include "platform/core/ThreadAnnotations.h"

CARDSERVICES_API_BEGIN

typedef struct _PangoFontDescription PangoFontDescription;
typedef struct _PangoContext PangoContext;

namespace platform::ui {

class Font;
using FontPtr = std::shared_ptr<const Font>;

// An installed face: where it is and how fontconfig names it.
struct FontFace {
    std::string postscriptName;
    std::string family;
    std::string style;
    std::filesystem::path file;
};

class Font {
public:
    enum class Weight { Regular, Semibold, Bold };

    // The registered font of that name at `size` points (size <= 0 gives the
    // system font size, 17); nothing when the name is not registered.
    static FontPtr withName(std::string_view name, double size);
    static FontPtr systemFont(double size, Weight weight = Weight::Regular);
    static FontPtr boldSystemFont(double size) { return systemFont(size, Weight::Bold); }
    static FontPtr italicSystemFont(double size);
    static constexpr double kSystemFontSize = 17;

    // The same face at another size.
    FontPtr withSize(double size) const;

    const std::string& fontName() const { return name_; }
    const std::string& familyName() const { return face_.family; }
    const FontFace& face() const { return face_; }
    double pointSize() const { return size_; }

    // Typographic metrics in points, as the face's tables give them at this
    // size: ascender above the baseline (positive), descender below it
    // (negative), lineHeight = ascender - descender + the face's line gap.
    double ascender() const { return ascender_; }
    double descender() const { return descender_; }
    double lineHeight() const { return lineHeight_; }
    double leading() const { return lineHeight_ - (ascender_ - descender_); }
    double capHeight() const { return capHeight_; }
    double xHeight() const { return xHeight_; }

    // The Pango description of this face at this size (absolute, in points
    // as device units). The font keeps it; valid as long as the font lives.
    const PangoFontDescription* pangoDescription() const { return description_; }

    ~Font();
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    friend bool operator==(const Font& a, const Font& b) { return a.name_ == b.name_ && a.size_ == b.size_; }

private:
    Font() = default;
    static FontPtr make(std::string_view name, const FontFace& face, double size);
    std::string name_;
    FontFace face_;
    double size_ = 0;
    double ascender_ = 0, descender_ = 0, lineHeight_ = 0, capHeight_ = 0, xHeight_ = 0;
    PangoFontDescription* description_ = nullptr;
};

// The names callers may ask for and the faces behind them.
class FontRegistry {
public:
    // The installed face a name stands for (rules above), if any.
    static std::optional<FontFace> faceForName(std::string_view name);
    // The fixed table of names mapped to installed faces (asked, face).
    static const std::vector<std::pair<std::string_view, std::string_view>>& aliases();
    // Adds a font file the host ships (TrueType/OpenType) to the fonts that
    // names may find; false with an error when fontconfig cannot read it.
    static bool registerFontFile(const std::filesystem::path& path, platform::ErrorPtr* error = nullptr);
};

// The one lock around Pango, HarfBuzz and fontconfig work of the toolkit.
platform::RecursiveMutex& textEngineLock();
// The toolkit's Pango context (unhinted metrics, no hinting, so measured
// sizes do not depend on the scale drawn at). Use under textEngineLock.
PangoContext* sharedPangoContext() CS_REQUIRES(textEngineLock());

}  // namespace platform::ui

CARDSERVICES_API_END
