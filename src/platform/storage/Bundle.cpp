/*
 * Finds an application's resources in a folder on disk and looks up translated texts in its
 * strings files. A bundle reads its Info.plist once on construction, while folder listings and
 * resource lookups go to the disk on each call. The device's languages are matched against the
 * .lproj folders to give a short search order, which both the resource lookup and the text lookup
 * follow. Strings tables are parsed on first use, from property lists or the old-style syntax, and
 * cached per bundle under its mutex. Names from callers are checked as path components before they
 * are joined to the bundle's path.
 */
#include "platform/storage/Bundle.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/core/ThreadAnnotations.h"
#include "platform/core/UTF8.h"
#include "platform/storage/AppFolders.h"
#include "platform/storage/PropertyList.h"

namespace platform {

namespace {

// 4 << 20 is 4,194,304 bytes, the most that is read of an Info.plist.
constexpr std::size_t kMaxInfoPlistBytes = 4u << 20;

// Held while the main bundle is created, so that threads asking at the same time get one shared
// object.
platform::Mutex gMainMutex;
std::shared_ptr<Bundle> gMain CS_GUARDED_BY(gMainMutex);

// Made on first use: the device may set them during static initialisation.
platform::Synchronized<Bundle::DeviceTraits>& deviceTraits() {
    static platform::Synchronized<Bundle::DeviceTraits> traits;
    return traits;
}

// The callback is copied out under the lock and called after it is released, so a slow callback
// does not hold up others that need the traits. Without a callback the list is empty, and the
// development language decides.
std::vector<std::string> devicePreferredLanguages() {
    auto languages =
        deviceTraits().withLock([](const Bundle::DeviceTraits& traits) { return traits.preferredLanguages; });
    return languages ? languages() : std::vector<std::string>();
}

// Calls the callback outside the lock, as above; the scale is 1 when none is set.
double deviceScreenScale() {
    auto scale = deviceTraits().withLock([](const Bundle::DeviceTraits& traits) { return traits.screenScale; });
    return scale ? scale() : 1;
}

// Checks the path one component at a time, so "a/../b" is refused for its "..". Empty parts, as in
// "a//b" or "a/", are harmless and allowed.
bool isSafeSubdirectory(std::string_view sub) {
    if (sub.empty()) return true;
    // An absolute path has to go: joining one to the bundle's path with "/" would replace that
    // path altogether.
    if (sub.front() == '/') return false;
    std::size_t pos = 0;
    while (pos <= sub.size()) {
        std::size_t slash = sub.find('/', pos);
        std::string_view part = sub.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
        if (!part.empty() && !AppFolders::isSafeFileName(part)) return false;
        if (slash == std::string_view::npos) break;
        // May equal the size after a trailing slash; the loop then sees one last empty part and
        // ends.
        pos = slash + 1;
    }
    return true;
}

// Joins name and type, taking the type with or without its dot: "icon" with "png" or ".png" gives
// "icon.png".
std::optional<std::string> resourceFileName(std::string_view name, std::string_view type) {
    if (!type.empty() && type.front() == '.') type.remove_prefix(1);
    std::string file(name);
    if (!type.empty()) file += "." + std::string(type);
    // The name is tested by itself, because an empty one with type "png" would give ".png", which
    // is a valid file name.
    if (name.empty() || !AppFolders::isSafeFileName(file) || type.find('/') != std::string_view::npos)
        return std::nullopt;
    return file;
}

ErrorPtr stringsError(const std::string& text) {
    return Error::withDescription(PropertyList::kErrorDomain, PropertyList::ReadCorrupt,
                                  "The strings file couldn\xE2\x80\x99t be read: " + text);
}

// UTF-16 (with its byte-order mark) to UTF-8; false on unpaired surrogates.
bool utf16ToUtf8(const std::uint8_t* p, std::size_t n, bool bigEndian, std::string& out) {
    if (n % 2 != 0) return false;
    auto unit = [&](std::size_t i) -> std::uint32_t {
        return bigEndian ? (p[i] << 8 | p[i + 1]) : (p[i + 1] << 8 | p[i]);
    };
    for (std::size_t i = 0; i < n; i += 2) {
        std::uint32_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF) {
            // n is even, so when this test passes both bytes of the second unit are present.
            if (i + 2 >= n) return false;
            std::uint32_t lo = unit(i + 2);
            if (lo < 0xDC00 || lo > 0xDFFF) return false;
            // Each half carries 10 bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            appendUTF8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
            i += 2;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            return false;
        } else {
            appendUTF8(out, u);
        }
    }
    return true;
}

// The platform's old-style strings syntax.
class StringsParser {
public:
    explicit StringsParser(std::string_view text) : s_(text) {}

    std::optional<Dictionary> parse(std::string* why) {
        // Has to be set before anything else runs, since fail writes through it. The caller must
        // therefore pass a valid pointer.
        why_ = why;
        Dictionary out;
        if (!skipSpace()) return std::nullopt;
        bool braces = i_ < s_.size() && s_[i_] == '{';
        if (braces) {
            ++i_;
        }
        for (;;) {
            if (!skipSpace()) return std::nullopt;
            // The end of the text is a normal finish without braces, so an empty file gives an
            // empty dictionary; after an opening brace it is an error.
            if (i_ >= s_.size()) {
                if (braces) return fail("missing \"}\"");
                break;
            }
            if (braces && s_[i_] == '}') {
                ++i_;
                if (!skipSpace()) return std::nullopt;
                if (i_ < s_.size()) return fail("text after \"}\"");
                break;
            }
            std::string key, value;
            if (!parseString(key)) return std::nullopt;
            if (!skipSpace()) return std::nullopt;
            if (i_ < s_.size() && s_[i_] == ';') {
                ++i_;
                // The short form "key"; stands for a text that is its own translation.
                value = key;
            } else {
                if (i_ >= s_.size() || s_[i_] != '=') return fail("expected \"=\" or \";\" after a key");
                ++i_;
                if (!skipSpace()) return std::nullopt;
                // Nested dictionaries, arrays and data get a message of their own here;
                // parseString would just say that it expected a string.
                if (i_ < s_.size() && (s_[i_] == '{' || s_[i_] == '(' || s_[i_] == '<'))
                    return fail("a value must be a string");
                if (!parseString(value)) return std::nullopt;
                if (!skipSpace()) return std::nullopt;
                if (i_ >= s_.size() || s_[i_] != ';') return fail("missing \";\" after a value");
                ++i_;
            }
            out.set(std::move(key), Value(std::move(value)));
        }
        return out;
    }

private:
    std::nullopt_t fail(const std::string& text) {
        std::size_t line =
            1 + static_cast<std::size_t>(std::count(s_.begin(), s_.begin() + std::min(i_, s_.size()), '\n'));
        *why_ = text + " (line " + std::to_string(line) + ")";
        return std::nullopt;
    }

    // Skips any run of blanks and comments. False means an unterminated block comment, already
    // reported through fail; reaching the end of the text is a success, so callers test i_
    // themselves.
    bool skipSpace() {
        while (i_ < s_.size()) {
            char c = s_[i_];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
                ++i_;
            } else if (s_.substr(i_, 2) == "/*") {
                std::size_t end = s_.find("*/", i_ + 2);
                if (end == std::string_view::npos) {
                    fail("unterminated comment");
                    return false;
                }
                i_ = end + 2;
            } else if (s_.substr(i_, 2) == "//") {
                std::size_t end = s_.find('\n', i_);
                // A line comment may end the file without a newline.
                i_ = end == std::string_view::npos ? s_.size() : end + 1;
            } else {
                break;
            }
        }
        return true;
    }

    // The slash is included, so once a bare word has begun, "a//b" is read as one word and not as
    // a word and a comment.
    static bool unquotedChar(char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '+' || c == '/' ||
               c == ':' || c == '.' || c == '-';
    }

    // Takes one to four digits and stops at the first other character: "\U41;" yields 0x41 and
    // leaves the cursor on the semicolon.
    bool hex4(std::uint32_t& out) {
        out = 0;
        std::size_t n = 0;
        while (n < 4 && i_ < s_.size() && std::isxdigit(static_cast<unsigned char>(s_[i_]))) {
            char c = s_[i_++];
            out = out * 16 + static_cast<std::uint32_t>(std::isdigit(static_cast<unsigned char>(c))
                                                            ? c - '0'
                                                            : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
            ++n;
        }
        return n > 0;
    }

    // Reads a bare word or a text in either kind of quotes; the closing quote must match the
    // opening one, so the other kind can appear inside. Bare words have no escapes and cannot be
    // empty, whereas a quoted text can.
    bool parseString(std::string& out) {
        if (i_ >= s_.size()) {
            fail("expected a string");
            return false;
        }
        char quote = s_[i_];
        if (quote != '"' && quote != '\'') {
            std::size_t start = i_;
            while (i_ < s_.size() && unquotedChar(s_[i_])) ++i_;
            if (i_ == start) {
                fail("expected a string");
                return false;
            }
            out.assign(s_.substr(start, i_ - start));
            return true;
        }
        ++i_;
        for (;;) {
            if (i_ >= s_.size()) {
                fail("unterminated string");
                return false;
            }
            char c = s_[i_++];
            if (c == quote) return true;
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            if (i_ >= s_.size()) {
                fail("unterminated string");
                return false;
            }
            char e = s_[i_++];
            switch (e) {
                case 'a':
                    out.push_back('\a');
                    break;
                case 'b':
                    out.push_back('\b');
                    break;
                case 'f':
                    out.push_back('\f');
                    break;
                case 'n':
                    out.push_back('\n');
                    break;
                case 'r':
                    out.push_back('\r');
                    break;
                case 't':
                    out.push_back('\t');
                    break;
                case 'v':
                    out.push_back('\v');
                    break;
                case 'U':
                case 'u': {
                    std::uint32_t cp;
                    if (!hex4(cp)) {
                        fail("\\U without hexadecimal digits");
                        return false;
                    }
                    // A character above U+FFFF is written as two escapes in a row. The first half
                    // must be followed directly by the second, as in "\UD83D\UDE00" for U+1F600; a
                    // lone half is an error, because it has no valid UTF-8 form.
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        std::uint32_t lo = 0;
                        if (s_.substr(i_, 2) != "\\U" && s_.substr(i_, 2) != "\\u") {
                            fail("unpaired surrogate in \\U escape");
                            return false;
                        }
                        i_ += 2;
                        if (!hex4(lo) || lo < 0xDC00 || lo > 0xDFFF) {
                            fail("unpaired surrogate in \\U escape");
                            return false;
                        }
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                        fail("unpaired surrogate in \\U escape");
                        return false;
                    }
                    appendUTF8(out, cp);
                    break;
                }
                default:
                    // Octal, up to three digits with the one already read: \351 is 3·64 + 5·8 + 1
                    // = 233, which is appended as the character U+00E9 and not as a raw byte. The
                    // mask keeps larger values in one byte, so \777 (511) becomes 255.
                    if (e >= '0' && e <= '7') {
                        std::uint32_t v = static_cast<std::uint32_t>(e - '0');
                        for (int k = 0; k < 2 && i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '7'; ++k)
                            v = v * 8 + static_cast<std::uint32_t>(s_[i_++] - '0');
                        appendUTF8(out, v & 0xFF);
                    } else {
                        // \" \' \\ and any other character stand for themselves.
                        out.push_back(e);
                    }
            }
        }
    }

    std::string_view s_;
    std::size_t i_ = 0;
    std::string* why_ = nullptr;
};

}  // namespace

// ---------------------------------------------------------------------------

std::shared_ptr<Bundle> Bundle::bundleWithPath(const std::filesystem::path& path) {
    std::error_code ec;
    if (path.empty() || !std::filesystem::is_directory(path, ec)) return nullptr;
    return std::make_shared<Bundle>(path);
}

// Made on the first call, from the folder of the running executable, or from the working directory
// if the link cannot be read. The result is not null, even if that folder has no Info.plist.
std::shared_ptr<Bundle> Bundle::mainBundle() {
    platform::MutexLock lock(gMainMutex);
    if (!gMain) {
        std::error_code ec;
        std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        std::filesystem::path folder = ec ? std::filesystem::current_path(ec) : exe.parent_path();
        gMain = std::make_shared<Bundle>(folder);
    }
    return gMain;
}

// Passing null drops the current bundle, and the next call of mainBundle creates the default
// again. Holders of the old pointer keep their bundle alive.
void Bundle::setMainBundle(std::shared_ptr<Bundle> bundle) {
    platform::MutexLock lock(gMainMutex);
    gMain = std::move(bundle);
}

void Bundle::setDeviceTraits(DeviceTraits traits) { deviceTraits().set(std::move(traits)); }

Bundle::Bundle(std::filesystem::path path) : path_(std::move(path)) {
    std::filesystem::path info = path_ / "Info.plist";
    std::error_code ec;
    // A missing Info.plist is normal: the dictionary stays empty and no error is recorded. One
    // that exists but does not yield a dictionary sets infoError_, and the bundle can still be
    // used for resources.
    if (!std::filesystem::exists(info, ec)) return;
    PropertyList::ReadOptions options;
    options.maxBytes = kMaxInfoPlistBytes;
    ErrorPtr error;
    Value v = PropertyList::readFile(info, options, nullptr, &error);
    if (v.isDictionary()) {
        info_ = v.dictionaryRef();
    } else {
        infoError_ = error ? error : stringsError("Info.plist does not hold a dictionary");
    }
}

// Gives an empty text when the entry is missing or not a string, so callers have to test for that.
std::string Bundle::bundleIdentifier() const {
    if (auto* s = info_["CFBundleIdentifier"].asString()) return *s;
    return "";
}

// Names without their paths, in whatever order the file system lists them. A folder that cannot be
// read gives an empty list, and an error midway ends it early.
std::vector<std::string> Bundle::folderEntries() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(path_, ec), end; !ec && it != end; it.increment(ec))
        out.push_back(it->path().filename().string());
    return out;
}

std::vector<std::string> Bundle::localizations() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(path_, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        // Kept apart from ec, which controls the loop, so that one entry whose type cannot be
        // determined does not end the listing.
        std::error_code dirError;
        // More than 6 characters, so that a folder named just ".lproj" does not count as a
        // language; "en.lproj" gives "en".
        if (name.size() > 6 && name.ends_with(".lproj") && it->is_directory(dirError))
            out.push_back(name.substr(0, name.size() - 6));
    }
    return out;
}

std::string Bundle::developmentLocalization() const {
    // The value comes from a file and names a localization folder, so it must be a valid path
    // component; otherwise "en" is used.
    if (auto* s = info_["CFBundleDevelopmentRegion"].asString(); s && AppFolders::isSafeFileName(*s)) return *s;
    return "en";
}

// Returns at most two entries: the best language found, or else the development language if its
// folder exists, and then "Base" as a fallback. The list can be empty.
std::vector<std::string> Bundle::preferredLocalizations() const {
    std::vector<std::string> locs = localizations();
    auto has = [&](const std::string& l) { return std::find(locs.begin(), locs.end(), l) != locs.end(); };
    std::vector<std::string> out;
    for (const std::string& lang : devicePreferredLanguages()) {
        std::string underscore = lang, dash = lang;
        std::replace(underscore.begin(), underscore.end(), '-', '_');
        std::replace(dash.begin(), dash.end(), '_', '-');
        std::string bare = lang.substr(0, lang.find_first_of("-_"));
        // For "pt-BR" the folders tried are "pt-BR", "pt_BR" and then "pt". The exact name comes
        // first, so a regional translation wins over the general one.
        for (const std::string& candidate : {lang, underscore, dash, bare}) {
            if (has(candidate)) {
                out.push_back(candidate);
                break;
            }
        }
        // The first device language with a folder decides; later ones are not mixed in, even for
        // texts it lacks.
        if (!out.empty()) break;
    }
    if (out.empty()) {
        std::string dev = developmentLocalization();
        if (has(dev)) out.push_back(dev);
    }
    // The test avoids listing "Base" twice when it was already picked above.
    if (has("Base") && (out.empty() || out.front() != "Base")) out.push_back("Base");
    return out;
}

std::optional<std::filesystem::path> Bundle::pathForResource(std::string_view name, std::string_view type,
                                                             std::string_view subdirectory) const {
    auto file = resourceFileName(name, type);
    if (!file || !isSafeSubdirectory(subdirectory)) return std::nullopt;
    std::error_code ec;
    // A file outside the language folders wins over any localized one of the same name.
    std::filesystem::path top = path_ / std::filesystem::path(subdirectory) / *file;
    if (std::filesystem::exists(top, ec)) return top;
    for (const std::string& loc : preferredLocalizations()) {
        if (auto p = pathForResource(name, type, subdirectory, loc)) return p;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> Bundle::pathForResource(std::string_view name, std::string_view type,
                                                             std::string_view subdirectory,
                                                             std::string_view localization) const {
    auto file = resourceFileName(name, type);
    // The localization is checked together with its ending, since that is the folder name used; a
    // slash in it is refused.
    if (!file || !isSafeSubdirectory(subdirectory) || !AppFolders::isSafeFileName(std::string(localization) + ".lproj"))
        return std::nullopt;
    std::error_code ec;
    std::filesystem::path p =
        path_ / (std::string(localization) + ".lproj") / std::filesystem::path(subdirectory) / *file;
    if (std::filesystem::exists(p, ec)) return p;
    return std::nullopt;
}

// A missing resource, an unreadable one and one above maxBytes all give nullopt, without telling
// them apart.
std::optional<Bytes> Bundle::dataForResource(std::string_view name, std::string_view type, std::size_t maxBytes) const {
    auto p = pathForResource(name, type);
    if (!p) return std::nullopt;
    return AppFolders::readFile(*p, maxBytes);
}

// Tries the possible files in order and reports the scale of the one found, which may differ from
// the screen's, so the caller has to size the image by it.
std::optional<Bundle::ImageResource> Bundle::pathForImageResource(std::string_view name) const {
    static constexpr std::string_view kTypes[] = {"png", "jpg", "jpeg", "gif"};
    std::string_view stem = name, ext;
    if (std::size_t dot = name.rfind('.'); dot != std::string_view::npos) {
        std::string_view e = name.substr(dot + 1);
        for (auto t : kTypes) {
            // The ending is split off just for a known type: "icon.png" becomes "icon" and "png",
            // while "v1.2" stays whole and is tried with each type.
            if (e == t) {
                stem = name.substr(0, dot);
                ext = e;
            }
        }
    }
    // Rounds to the nearest whole number, so 1.5 becomes 2 and 2.6 becomes 3. On a screen of scale
    // 2 the order is then 2, 1, 3.
    int preferred = static_cast<int>(deviceScreenScale() + 0.5);
    std::vector<int> scales;
    if (preferred > 1) scales.push_back(preferred);
    for (int s : {1, 2, 3})
        if (std::find(scales.begin(), scales.end(), s) == scales.end()) scales.push_back(s);
    std::vector<std::string_view> types;
    if (!ext.empty())
        types.push_back(ext);
    else
        types.assign(std::begin(kTypes), std::end(kTypes));
    // Type comes before scale: a PNG of any listed scale is taken before a JPEG that fits the
    // screen exactly.
    for (std::string_view type : types) {
        for (int scale : scales) {
            std::string file(stem);
            if (scale > 1) file.append("@").append(std::to_string(scale)).append("x");
            if (auto p = pathForResource(file, type)) {
                std::error_code ec;
                // pathForResource also finds folders; one with an image's name is passed over.
                if (std::filesystem::is_regular_file(*p, ec)) return ImageResource{*p, static_cast<double>(scale)};
            }
        }
    }
    return std::nullopt;
}

// Returns a non-null table, which callers rely on. An empty localization means the file directly
// in the bundle, cached under a key such as "/Localizable". Both names become parts of a path here
// without a check, so that is up to the caller.
std::shared_ptr<const Dictionary> Bundle::table(const std::string& localization, const std::string& name) const {
    std::string cacheKey = localization + "/" + name;
    {
        platform::MutexLock lock(mutex_);
        if (auto it = tables_.find(cacheKey); it != tables_.end()) return it->second;
    }
    std::filesystem::path file =
        localization.empty() ? path_ / (name + ".strings") : path_ / (localization + ".lproj") / (name + ".strings");
    // Stays empty if the file is missing or cannot be parsed, and is cached like that, so the disk
    // is not read again for every text looked up.
    auto parsed = std::make_shared<Dictionary>();
    std::error_code ec;
    if (std::filesystem::is_regular_file(file, ec)) {
        if (auto bytes = AppFolders::readFile(file, kMaxStringsFileBytes)) {
            if (auto d = parseStringsFile(*bytes)) *parsed = std::move(*d);
        }
    }
    platform::MutexLock lock(mutex_);
    // The file was read without the lock, so another thread may have stored the same table
    // meanwhile. emplace then keeps the earlier one, and both callers get it.
    auto [it, inserted] = tables_.emplace(cacheKey, std::move(parsed));
    return it->second;
}

std::string Bundle::localizedStringForKey(std::string_view key, std::string_view value,
                                          std::string_view tableName) const {
    std::string name = tableName.empty() ? std::string("Localizable") : std::string(tableName);
    if (AppFolders::isSafeFileName(name + ".strings")) {
        for (const std::string& loc : preferredLocalizations()) {
            // An empty translation counts as found and is returned; an entry that is not a string
            // is passed over.
            if (auto* s = table(loc, name)->find(key); s && s->isString()) return s->stringRef();
        }
        if (auto* s = table("", name)->find(key); s && s->isString()) return s->stringRef();
    }
    // The caller's default if there is one, else the key itself, so that a missing translation
    // still shows something. An unsafe table name also ends here.
    return value.empty() ? std::string(key) : std::string(value);
}

std::optional<Dictionary> Bundle::parseStringsFile(const Bytes& data, ErrorPtr* error) {
    auto failWith = [&](const std::string& why) -> std::optional<Dictionary> {
        setError(error, stringsError(why));
        return std::nullopt;
    };
    if (data.size() > kMaxStringsFileBytes)
        return failWith("larger than " + std::to_string(kMaxStringsFileBytes) + " bytes");
    std::string text;
    const std::uint8_t* p = data.data();
    std::size_t n = data.size();
    // FF FE marks little-endian and FE FF big-endian UTF-16. Text converted from it goes straight
    // to the old-style parser, as the conversion has already refused broken surrogates.
    if (n >= 2 && ((p[0] == 0xFF && p[1] == 0xFE) || (p[0] == 0xFE && p[1] == 0xFF))) {
        if (!utf16ToUtf8(p + 2, n - 2, p[0] == 0xFE, text)) return failWith("invalid UTF-16 text");
    } else {
        if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) {
            p += 3;
            n -= 3;
        }
        text.assign(reinterpret_cast<const char*>(p), n);
        std::size_t first = text.find_first_not_of(" \t\r\n");
        // An old-style file cannot begin with "<", which starts neither a string nor a comment, so
        // this sends XML to the property list reader without ambiguity.
        if (text.starts_with("bplist00") || (first != std::string::npos && text[first] == '<')) {
            ErrorPtr plistError;
            Value v = PropertyList::read(data, {}, nullptr, &plistError);
            if (!v.isDictionary())
                return failWith(plistError ? plistError->localizedDescription() : "not a dictionary");
            // Strings tables are flat, so a single value of another type rejects the whole file
            // and not just that entry.
            for (const auto& [k, item] : v.dictionaryRef())
                if (!item.isString()) return failWith("the value of a key is not a string");
            return v.dictionaryRef();
        }
        if (!isValidUTF8(text)) return failWith("invalid UTF-8 text");
    }
    std::string why;
    // The parser keeps a view of text, which therefore has to stay alive and unchanged until parse
    // returns.
    StringsParser parser(text);
    auto out = parser.parse(&why);
    if (!out) return failWith(why);
    return out;
}

}  // namespace platform
