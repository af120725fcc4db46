/*
 * Sends collection requests through the base service client, routes pushed diffs to one listener
 * per collection ID, and loads gzip dumps from the bundle. Fragments and pushes both end in the
 * static notify helpers, which turn an item's data text into a dictionary or model before the
 * handler is called. The push observation shares the listener table, whose mutex is released
 * before a handler runs. A dump is inflated up to a set length and then scanned in place; a text
 * the scanner gives up on is loaded again and mapped whole.
 */
#include "collections/sync/ORVOCollectionsClient.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "door/transport/WDXZDecompressor.h"
#include "foundation/ORVOJSONAdapter.h"
#include "foundation/StringAdditions.h"
#include "foundation/WDXLog.h"
#include "platform/core/AssertionHandler.h"
#include "platform/core/JSON.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/storage/Bundle.h"

const char* const ORVOCollectionsClientErrorDomain = "ORVOCollectionsClientErrorDomain";
const char* const ORVOPushMessageNotification = "ORVOPushMessageNotification";
const char* const ORVOPushMessageTypeKey = "messageType";
const char* const ORVOPushMessageKey = "message";
const char* const ORVOCollectionItemDiffMessageType = "CollectionItemDiff";
const char* const PushNotificatitonMessageCollectionID = "collectionID";
const char* const ORVOGetCollectionDiffFragmentedMethodName = "getCollectionDiffFragmented";
const char* const ORVOGetLatestCollectionItemsFragmentedMethodName = "getLatestCollectionItemsFragmented";

using platform::ErrorPtr;
using platform::Value;

namespace {

constexpr const char* kDumpResourceType = "json.gz";
// gzip in the decompressor's terms.
constexpr std::uint64_t kGzipCompressionFormat = 1;

// An error without a type is not a signature error, so isServiceSpecificError counts it among the
// service's own errors.
bool isInvalidSignature(const ORVOOMSErrorResponseData& error) {
    if (!error.type) return false;
    static constexpr std::string_view kType = "InvalidSignatureException";
    const std::string& t = *error.type;
    // The sizes must be compared first: std::equal gets no end for kType and would read past it if
    // t were longer. The casts are needed because std::tolower is undefined for a negative char.
    return t.size() == kType.size() && std::equal(t.begin(), t.end(), kType.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

// A resource name that names one file of the bundle's folder itself: not
// empty, no path separator, no parent step, no NUL.
bool isPlainResourceName(const std::string& name) {
    // Two dots are refused anywhere in the name, not just as a whole path step, so "a..b" is
    // turned down as well.
    return !name.empty() && name.find('/') == std::string::npos && name.find('\0') == std::string::npos &&
           name.find("..") == std::string::npos;
}

// True when `path` (resolved, links followed) lies inside `folder`.
bool liesInside(const std::filesystem::path& path, const std::filesystem::path& folder) {
    // The error_code overloads keep a file system failure from throwing; a path that cannot be
    // resolved counts as outside the folder.
    std::error_code ec;
    auto file = std::filesystem::weakly_canonical(path, ec);
    if (ec) return false;
    auto root = std::filesystem::weakly_canonical(folder, ec);
    if (ec) return false;
    // With the folder /b, the file /b/x/d.gz gives x/d.gz, whose first step x is accepted. The
    // file /c/d.gz gives ../c/d.gz and is refused, and the folder itself gives a single dot, which
    // is refused too.
    auto rel = file.lexically_relative(root);
    if (rel.empty() || rel.is_absolute()) return false;
    auto first = *rel.begin();
    return first != ".." && first != ".";
}

// Faults in a dump's shape carry the JSON mapper's domain and code, so a caller can treat them
// like any other mapping failure.
platform::ErrorPtr dumpError(const std::string& description) {
    return platform::Error::make(ORVOJSONMapperErrorDomain, ORVOJSONMapperErrorInvalidJSONDictionary,
                                 Value(platform::Dictionary{{platform::kLocalizedDescriptionKey, Value(description)}}));
}

// Why a dump item does not read (nullptr when it does; a null entry does).
template <class Read>
platform::ErrorPtr dumpItemError(bool isNull, bool isObject, Read read) {
    // The order matters: a null entry is allowed and must be let through before the object test,
    // which would otherwise reject it. A read that fails without giving an error still yields one,
    // so nullptr reliably means that the entry is acceptable.
    if (isNull) return nullptr;
    if (!isObject) return dumpError("A collection dump item must be a JSON object");
    platform::ErrorPtr error;
    if (read(&error)) return nullptr;
    return error ? error : dumpError("A collection dump item could not be read");
}

// The mapper leaves an array of models that does not read whole as no array
// at all. For a dump that would be a dump without items whose version an
// import still records, so the items it failed to read would never be
// fetched: a "changes" member that did not read fails the dump instead, with
// the error of its first unreadable item.
platform::ErrorPtr dumpChangesError(const platform::json::Element& root, const ORVOCollectionsDump& dump) {
    using platform::json::Element;
    std::optional<Element> changes;
    root.forEachMember([&](std::string_view key, const Element& e) {
        if (key == "changes") changes = e;  // a key given twice keeps its last value
        return true;
    });
    if (!changes || changes->isNull()) return nullptr;
    const auto& schema = ORVOJSONCollectionItem::schema();
    if (changes->isArray()) {
        // Equal counts mean that the array was mapped. With three elements and three changes the
        // dump passes, and an empty array passes as zero against zero; three elements and no
        // changes lead to the search below for the item at fault.
        if (dump.changes.size() == changes->count()) return nullptr;
        platform::ErrorPtr first;
        changes->forEachElement([&](const Element& e) {
            first = dumpItemError(e.isNull(), e.isObject(), [&](platform::ErrorPtr* error) {
                return ORVOJSONAdapter::modelOfClassFromJSONElement(schema, e, error) != nullptr;
            });
            // The walk goes on only while no error is held, so the error reported belongs to the
            // first item that does not read.
            return !first;
        });
        // Reached when each item reads on its own although the counts differ. The dump still
        // fails, since its list does not match its text.
        return first ? first : dumpError("The items of a collection dump could not be read");
    }
    if (changes->isString()) {
        // The array may come as JSON text.
        const Value items = platform::json::parse(changes->string());
        const platform::Array* array = items.asArray();
        if (!array) return dumpError("The items of a collection dump must be a JSON array");
        // The same count test as for a real array. The items are parsed values here and not
        // elements, so they go through the mapper's value form.
        if (dump.changes.size() == array->size()) return nullptr;
        for (const Value& item : *array) {
            if (auto error = dumpItemError(item.isNull(), item.isDictionary(), [&](platform::ErrorPtr* e) {
                    return ORVOJSONAdapter::modelOfClass(schema, item, e) != nullptr;
                }))
                return error;
        }
        return dumpError("The items of a collection dump could not be read");
    }
    return dumpError("The items of a collection dump must be a JSON array");
}

// The view borrows the bytes, which must outlive it and stay unchanged while it is used.
std::string_view asText(const platform::Bytes& data) {
    return std::string_view(reinterpret_cast<const char*>(data.data()), data.size());
}

// A steady clock is used so that setting the system time during a load cannot distort the figure.
void logParseTime(const std::string& fileName, std::chrono::steady_clock::time_point start) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    WDXLogInfo("Elapsed Time for %@ : %f", platform::format("parse the collections file, %@", fileName), seconds);
}

// The text parsed and mapped in one piece; nullptr after its ERROR line.
std::shared_ptr<ORVOCollectionsDump> readWholeDump(std::string_view text, const std::string& fileName,
                                                   ErrorPtr* error) {
    ErrorPtr parseError;
    ErrorPtr mappingError;
    std::shared_ptr<ORVOCollectionsDump> dump;
    // Two errors are kept apart: parseError for text that is not JSON, and mappingError for JSON
    // that does not make a dump. Each has its own log line below, and the caller receives the one
    // that applies.
    bool parsed = platform::json::read(text, {}, &parseError, [&](const platform::json::Element& root) {
        if (root.kind() != platform::json::Element::Kind::Object) {
            mappingError = dumpError("A collection dump must be a JSON object");
            return;
        }
        auto model = ORVOJSONAdapter::modelOfClassFromJSONElement(ORVOCollectionsDump::schema(), root, &mappingError);
        // The cast needs no check because the model was built from the schema of
        // ORVOCollectionsDump. If mapping gave nothing, the pointer stays null and is caught
        // below.
        dump = std::static_pointer_cast<ORVOCollectionsDump>(std::move(model));
        // The changes are examined only after the fields have mapped without error, so an error
        // the mapper itself reported is the one that is kept.
        if (dump && !mappingError) mappingError = dumpChangesError(root, *dump);
    });
    if (!parsed) {
        WDXLogError("Error occured while parsing the JSON file, %@", fileName);
        *error = parseError;
        return nullptr;
    }
    // A dump object can exist beside an error, as when its changes did not read. It is refused all
    // the same, so that no caller takes it for a dump without items.
    if (!dump || mappingError) {
        WDXLogError("Error occured while parsing the data in JSON file, %@", fileName);
        *error = mappingError;
        return nullptr;
    }
    return dump;
}

// Serves a dump that is already fully mapped. All items stay in memory for the life of the reader,
// unlike TextDumpReader, which builds them on request.
class WholeDumpReader : public ORVOCollectionsDumpReader {
public:
    explicit WholeDumpReader(std::shared_ptr<ORVOCollectionsDump> dump) : dump_(std::move(dump)) {
        // The header is a copy whose list is then emptied. The list holds shared pointers, so no
        // item is duplicated, and dump_ keeps its own list for changes().
        header_ = std::make_shared<ORVOCollectionsDump>(*dump_);
        header_->changes.clear();
    }
    std::shared_ptr<ORVOCollectionsDump> header() const override { return header_; }
    std::size_t changeCount() const override { return dump_->changes.size(); }
    std::vector<std::shared_ptr<ORVOJSONCollectionItem>> changes(std::size_t begin, std::size_t count) const override {
        const auto& all = dump_->changes;
        begin = std::min(begin, all.size());
        // The count is limited to what remains before it is added, so a huge count cannot overflow
        // the sum. With 10 items, begin 8 and count 5 give items 8 and 9; begin 12 is first cut to
        // 10 and gives an empty list.
        const std::size_t end = begin + std::min(count, all.size() - begin);
        return {all.begin() + static_cast<std::ptrdiff_t>(begin), all.begin() + static_cast<std::ptrdiff_t>(end)};
    }

private:
    std::shared_ptr<ORVOCollectionsDump> dump_;
    std::shared_ptr<ORVOCollectionsDump> header_;
};

// These four characters are the whole of JSON's white space. The library's isspace accepts others,
// which the parser would not.
bool isJSONBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Finds where JSON values begin and end in a text without building them.
// It trusts the text's shape only as far as it needs to find the ends;
// whatever it hands out is checked afterwards by the parser itself.
class ExtentScanner {
public:
    explicit ExtentScanner(std::string_view text) : text_(text) {}

    bool atEnd() {
        skipBlanks();
        return pos_ == text_.size();
    }
    bool consume(char c) {
        // Blanks stay skipped even when the character does not match, so a caller can go on to try
        // another character or a value at the same place.
        skipBlanks();
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    // A string's extent, quotes included.
    bool string(std::string_view& out) {
        skipBlanks();
        const std::size_t start = pos_;
        if (pos_ >= text_.size() || text_[pos_] != '"') return false;
        ++pos_;
        while (pos_ < text_.size()) {
            const char c = text_[pos_++];
            if (c == '\\') {
                // The character after a backslash is skipped unseen, so an escaped quote does not
                // end the string. If the text ends in a backslash, pos_ lands one past the end;
                // the loop test stops there and the string counts as unfinished.
                ++pos_;
            } else if (c == '"') {
                out = text_.substr(start, pos_ - start);
                return true;
            }
        }
        return false;
    }
    // Any value's extent.
    bool value(std::string_view& out) {
        skipBlanks();
        if (pos_ >= text_.size()) return false;
        const std::size_t start = pos_;
        const char first = text_[pos_];
        if (first == '"') return string(out);
        if (first == '{' || first == '[') {
            // Braces and brackets share one counter. For {"a":[1]} it runs 1, 2, 1, 0 and the
            // extent ends at the last brace. A mismatched pair is not noticed here but is left to
            // the parser. The first character is an opener, so the counter is at least 1 before
            // any decrement.
            std::size_t depth = 0;
            while (pos_ < text_.size()) {
                const char c = text_[pos_];
                // Strings are skipped whole, because a bracket inside one must not change the
                // depth.
                if (c == '"') {
                    std::string_view ignored;
                    if (!string(ignored)) return false;
                    continue;
                }
                ++pos_;
                if (c == '{' || c == '[') {
                    ++depth;
                } else if ((c == '}' || c == ']') && --depth == 0) {
                    out = text_.substr(start, pos_ - start);
                    return true;
                }
            }
            return false;
        }
        // Numbers, true, false and null have no closing mark, so they run up to a blank, a comma
        // or a closing bracket. Their spelling is not checked here.
        while (pos_ < text_.size() && !isJSONBlank(text_[pos_]) && text_[pos_] != ',' && text_[pos_] != '}' &&
               text_[pos_] != ']')
            ++pos_;
        out = text_.substr(start, pos_ - start);
        // An empty extent means that a value was missing, as in [1,,2], and fails the scan.
        return pos_ > start;
    }

private:
    void skipBlanks() {
        while (pos_ < text_.size() && isJSONBlank(text_[pos_])) ++pos_;
    }
    std::string_view text_;
    std::size_t pos_ = 0;
};

// A dump read from its text in place: the text is checked member by member
// and change by change (each change parsed and read into an item, which is
// then dropped), and each change is read again when asked for. A dump that
// is not an object whose "changes" is an array or null, or any part the
// parser refuses, is left to the whole read (make gives nullptr).
class TextDumpReader : public ORVOCollectionsDumpReader {
public:
    static std::shared_ptr<TextDumpReader> make(platform::Bytes text, ErrorPtr* error, bool* refused) {
        // The constructor is private, which rules out std::make_shared. A null result has two
        // meanings that the caller must tell apart: with refused set the error is final, and
        // without it the text should be read whole.
        auto reader = std::shared_ptr<TextDumpReader>(new TextDumpReader(std::move(text)));
        if (!reader->scan(error, refused)) return nullptr;
        return reader;
    }

    std::shared_ptr<ORVOCollectionsDump> header() const override { return header_; }
    std::size_t changeCount() const override { return extents_.size(); }
    std::vector<std::shared_ptr<ORVOJSONCollectionItem>> changes(std::size_t begin, std::size_t count) const override {
        std::vector<std::shared_ptr<ORVOJSONCollectionItem>> out;
        begin = std::min(begin, extents_.size());
        const std::size_t end = begin + std::min(count, extents_.size() - begin);
        out.reserve(end - begin);
        // A null entry is handed out as a null pointer and not skipped, so positions here agree
        // with changeCount().
        for (std::size_t i = begin; i < end; ++i) {
            // The error can be ignored because scan() has already read each extent once from the
            // same bytes without one.
            ErrorPtr ignored;
            out.push_back(readItem(extents_[i], &ignored));
        }
        return out;
    }

private:
    // Places are kept as offsets into bytes_ and not as built items, so the memory held per change
    // is two numbers however large its item is.
    struct Extent {
        std::size_t offset;
        std::size_t length;
    };

    explicit TextDumpReader(platform::Bytes text) : bytes_(std::move(text)) {}

    std::string_view text() const { return asText(bytes_); }
    std::string_view textOf(Extent e) const { return text().substr(e.offset, e.length); }
    Extent extentOf(std::string_view part) const {
        // The part must be a view into bytes_, or the subtraction means nothing. Offsets count
        // from the start of the whole text, so after a three-byte mark the opening brace lies at
        // offset 3, not 0.
        return {static_cast<std::size_t>(part.data() - text().data()), part.size()};
    }

    // The item of one change (nullptr for a null entry, or with *error set
    // when it does not read); false from `parsed` when the parser refused it.
    std::shared_ptr<ORVOJSONCollectionItem> readItem(Extent extent, ErrorPtr* error, bool* parsed = nullptr) const {
        const std::string_view part = textOf(extent);
        if (parsed) *parsed = true;
        // The scanner's extents carry no surrounding blanks, so a plain comparison recognises a
        // null entry without the parser.
        if (part == "null") return nullptr;
        platform::json::ParseOptions options;
        // A change is parsed here on its own, but in the full text it sits two levels down.
        // Lowering the limit by two makes an item too deep for the whole read too deep here as
        // well.
        options.maxDepth = platform::json::kDefaultMaxDepth - 2;  // inside the dump object and its array
        std::shared_ptr<ORVOJSONCollectionItem> item;
        const bool ok = platform::json::read(part, options, nullptr, [&](const platform::json::Element& e) {
            *error = dumpItemError(e.isNull(), e.isObject(), [&](ErrorPtr* itemError) {
                item = std::static_pointer_cast<ORVOJSONCollectionItem>(
                    ORVOJSONAdapter::modelOfClassFromJSONElement(ORVOJSONCollectionItem::schema(), e, itemError));
                return item != nullptr;
            });
        });
        // A text the parser refused is reported through parsed and leaves the error unset, which
        // keeps it distinct from JSON that does not make an item.
        if (!ok && parsed) *parsed = false;
        return item;
    }

    // Splits the dump object into its fields and its changes, maps the fields, then checks each
    // change. A plain false sends the caller to the whole read; false with refused set ends the
    // load with the given error. On true, the header and all the extents are ready for use.
    bool scan(ErrorPtr* error, bool* refused) {
        std::string_view body = text();
        if (body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);  // a byte-order mark
        ExtentScanner scanner(body);
        if (!scanner.consume('{')) return false;
        std::string header = "{";
        std::optional<std::string_view> changes;
        if (!scanner.consume('}')) {
            // A comma must be followed by another member: in {"a":1,} the next turn finds no key
            // and the scan gives up.
            do {
                std::string_view key, value;
                if (!scanner.string(key) || !scanner.consume(':') || !scanner.value(value)) return false;
                platform::json::ParseOptions fragment;
                fragment.fragmentsAllowed = true;
                // The key is parsed and not compared as raw text, because a key spelled with
                // escapes still names the same member. A key is a bare string and not an object or
                // array, hence the fragment option.
                const Value name = platform::json::parse(key, fragment);
                if (!name.isString()) return false;
                if (name.stringRef() == "changes") {
                    changes = value;  // a key given twice keeps its last value
                    // In a do-while loop this jumps to the condition, so the comma after the
                    // changes is still consumed.
                    continue;
                }
                // The comma depends on what has been copied so far and not on the member's
                // position. From {"changes":[],"a":1,"b":2} this builds {"a":1,"b":2}, with no
                // stray comma where the changes stood.
                if (header.size() > 1) header += ',';
                header.append(key).append(":").append(value);
            } while (scanner.consume(','));
            if (!scanner.consume('}')) return false;
        }
        if (!scanner.atEnd()) return false;
        header += '}';

        // The fields, read as a dump without changes.
        ErrorPtr parseError;
        ErrorPtr mappingError;
        platform::json::ParseOptions headerOptions;
        headerOptions.maxDepth = platform::json::kDefaultMaxDepth;
        // The mapped header owns what it needs once this returns; the header text is local to
        // scan() and goes away with it.
        const bool parsed = platform::json::read(header, headerOptions, &parseError, [&](const auto& root) {
            header_ = std::static_pointer_cast<ORVOCollectionsDump>(
                ORVOJSONAdapter::modelOfClassFromJSONElement(ORVOCollectionsDump::schema(), root, &mappingError));
        });
        if (!parsed) return false;  // the whole read tells why
        if (!header_ || mappingError) {
            // As the whole read: the fields' mapping error (read once, so
            // its lines are written once).
            *error = mappingError;
            *refused = true;
            return false;
        }

        // A dump without changes, or with null in their place, is complete here: no extents are
        // recorded and changeCount() is 0.
        if (!changes) return true;
        if (*changes == "null") return true;
        ExtentScanner items(*changes);
        // Changes given as a string holding JSON text also stop here. The whole read can handle
        // that form, so this is not a refusal.
        if (!items.consume('[')) return false;
        if (!items.consume(']')) {
            do {
                std::string_view item;
                if (!items.value(item)) return false;
                // The second scanner works on a slice of the same bytes, so the item's view can
                // still be turned into an offset.
                extents_.push_back(extentOf(item));
            } while (items.consume(','));
            if (!items.consume(']') || !items.atEnd()) return false;
        }
        // Every change must parse, and read into an item.
        ErrorPtr firstError;
        for (const Extent& extent : extents_) {
            bool itemParsed = true;
            ErrorPtr itemError;
            readItem(extent, &itemError, &itemParsed);
            // The loop keeps going after the first item error for the sake of this test. If a
            // later change is not valid JSON, the whole read must report that parse error, and the
            // earlier item error is dropped.
            if (!itemParsed) return false;
            if (itemError && !firstError) firstError = itemError;
        }
        if (firstError) {
            *error = firstError;
            *refused = true;
            return false;
        }
        // The list grew by push_back and may hold spare room, which would otherwise be kept as
        // long as the reader.
        extents_.shrink_to_fit();
        return true;
    }

    platform::Bytes bytes_;
    std::shared_ptr<ORVOCollectionsDump> header_;
    std::vector<Extent> extents_;
};

}  // namespace

ORVOCollectionsClient::ORVOCollectionsClient(std::shared_ptr<ORVODoorStreamManager> doorStream,
                                             std::shared_ptr<ORVOAnalyticsManager> analyticsManager)
    : ORVOBaseDoorServiceClient(std::move(doorStream), std::move(analyticsManager)),
      listeners_(std::make_shared<Listeners>()) {
    // The observer holds the listener table, not the client, so that a push
    // posted while the client goes away finds a table that still exists.
    pushObservation_ =
        platform::NotificationCenter::defaultCenter()
            .addObserver(ORVOPushMessageNotification, nullptr, nullptr,
                         [listeners = listeners_](const platform::Notification& notification) {
                             const Value& info = notification.userInfo;
                             const Value& type = info[ORVOPushMessageTypeKey];
                             if (!type.isString() || type.stringRef() != ORVOCollectionItemDiffMessageType) return;
                             deliverPush(*listeners, info[ORVOPushMessageKey]);
                         })
            .scoped();
}

// The observation goes first, before the members are torn down. A delivery still under way works
// on the table held by the observer's block and needs nothing from the client.
ORVOCollectionsClient::~ORVOCollectionsClient() { pushObservation_.reset(); }

// Every server error except the invalid signature one belongs to this service. The signature error
// is left to the base class.
bool ORVOCollectionsClient::isServiceSpecificError(const ORVOOMSErrorResponseData& error) const {
    return !isInvalidSignature(error);
}

long ORVOCollectionsClient::errorCodeForServiceOMSError(const ORVOOMSErrorResponseData&) const {
    return ORVOCollectionsClientErrorServiceError;
}

// --- change data ---------------------------------------------------------------

Value ORVOCollectionsClient::dataObjectForItemData(const std::optional<std::string>& data,
                                                   const ORVOModelSchema* dataClass) {
    // Missing data gives an empty value. Without a data class the parsed dictionary itself is
    // returned, and with one it is mapped to a model of that class.
    Value parsed = data ? orvo_JSONDictionary(*data) : Value();
    if (parsed.isNil() || !dataClass) return parsed;
    ErrorPtr error;
    auto model = ORVOJSONAdapter::modelOfClass(*dataClass, parsed, &error);
    // An error discards the model even if one was made. The failure is logged and the caller gets
    // an empty value, so a bad item does not stop the item from being announced.
    if (error || !model) {
        WDXLogError("`Data` parsing field in collection failed, %@", ORVOCollectionsErrorSummary(error));
        return Value();
    }
    return Value(std::static_pointer_cast<platform::Object>(model));
}

void ORVOCollectionsClient::notifyDiffHandlerBlock(const DiffHandler& handler, const ORVOModelSchema* dataClass,
                                                   const std::shared_ptr<ORVOCollectionItemDiff>& diff) {
    // The data text lies two levels down, and either the diff or its change may be null. The
    // handler is called even then, with an empty object, so it must accept a null diff.
    std::optional<std::string> data;
    if (diff && diff->change) data = diff->change->data;
    Value object = dataObjectForItemData(data, dataClass);
    if (handler) handler(diff, object);
}

void ORVOCollectionsClient::notifyLatestCollectionDiffHandlerBlock(
    const LatestItemHandler& handler, const ORVOModelSchema* dataClass,
    const std::shared_ptr<ORVOStringCollectionItem>& item) {
    // Here the data text sits on the item itself. As with diffs, a null item still reaches the
    // handler.
    Value object = dataObjectForItemData(item ? item->data : std::nullopt, dataClass);
    if (handler) handler(item, object);
}

// --- push path -------------------------------------------------------------------

void ORVOCollectionsClient::handleCollectionUpdateNotification(const platform::Notification& notification) {
    const Value& info = notification.userInfo;
    // The same type test as in the constructor's observer, so a notification handed in directly is
    // filtered as a posted one is.
    const Value& type = info[ORVOPushMessageTypeKey];
    if (!type.isString() || type.stringRef() != ORVOCollectionItemDiffMessageType) return;
    handleMessage(info[ORVOPushMessageKey]);
}

void ORVOCollectionsClient::handleMessage(const Value& message) { deliverPush(*listeners_, message); }

void ORVOCollectionsClient::deliverPush(const Listeners& listeners, const Value& message) {
    const Value& collectionID = message[PushNotificatitonMessageCollectionID];
    // The listener is copied out under the lock and called after its release. A handler may
    // therefore attach another listener or ask for one without blocking on the mutex, and a change
    // to the table cannot pull the handler away during the call.
    std::optional<Listener> listener;
    if (collectionID.isString()) {
        platform::MutexLock lock(listeners.mutex);
        auto it = listeners.byCollectionID.find(collectionID.stringRef());
        if (it != listeners.byCollectionID.end()) listener = it->second;
    }
    if (!listener) {
        WDXLogError("Either recieved collection ID is nil or there is no listener for this collectionID.");
        return;
    }
    // A message that is not a dictionary gives a null diff, and the listener is called with it all
    // the same.
    auto diff = message.isDictionary() ? orvo_modelFromJSONDictionary<ORVOCollectionItemDiff>(message) : nullptr;
    WDXLogInfo("Received update on collectionID: %@", collectionID);
    notifyDiffHandlerBlock(listener->handler, listener->itemClass, diff);
}

void ORVOCollectionsClient::attachListenerForUpdatesOfCollectionID(const std::string& collectionID,
                                                                   const ORVOModelSchema* itemClass,
                                                                   DiffHandler diffHandlerBlock) {
    // An empty handler is turned away before it can claim the collection, because a stored entry
    // would block later attachments for the same ID.
    if (!diffHandlerBlock) {
        PLATFORM_ASSERT_FAILURE("Invalid parameter not satisfying: %s", "diffHandlerBlock");
        return;
    }
    bool stored = false;
    {
        platform::MutexLock lock(listeners_->mutex);
        // The first listener for an ID wins: try_emplace leaves an existing entry as it is. The
        // item class is stored as a bare pointer, so the schema must live as long as the table.
        stored = listeners_->byCollectionID.try_emplace(collectionID, Listener{itemClass, std::move(diffHandlerBlock)})
                     .second;
    }
    if (!stored) WDXLogInfo("Drop duplicate attach handler for [collectionID: %@]", collectionID);
}

bool ORVOCollectionsClient::hasListenerForCollectionID(const std::string& collectionID) const {
    platform::MutexLock lock(listeners_->mutex);
    return listeners_->byCollectionID.count(collectionID) != 0;
}

// --- requests --------------------------------------------------------------------

namespace {

// A missing success block stays missing. Wrapping it would produce a block that looks callable and
// then throws when it calls the empty function inside.
ORVOBaseDoorServiceClient::ResponseBlock ignoringResponse(ORVOBaseDoorServiceClient::VoidBlock success) {
    if (!success) return nullptr;
    return [success = std::move(success)](const Value&) { success(); };
}

// Empty blocks are passed on as in ignoringResponse; otherwise the response is handed over as a
// completion message.
ORVOBaseDoorServiceClient::ResponseBlock completionOf(ORVOCollectionsClient::CompletionSuccess success) {
    if (!success) return nullptr;
    return [success = std::move(success)](const Value& response) {
        success(response.objectAs<ORVOCollectionsCompletionMessage>());
    };
}

}  // namespace

void ORVOCollectionsClient::triggerCollectionDiffForCollectionsRequest(
    const std::shared_ptr<ORVOGetCollectionRequestPayload>& payload, std::optional<std::string> requestUniquingTag,
    const ORVOModelSchema* itemClass, DiffHandler diffHandler, CompletionSuccess success, FailureBlock failure) {
    std::optional<std::string> collectionID = payload ? payload->collectionID : std::nullopt;
    // A weak reference keeps a pending request from extending the client's life. Fragments that
    // arrive after the client is gone are dropped. Testing for expiry is enough, because the
    // notify helper is static and uses no member.
    std::weak_ptr<ORVOBaseDoorServiceClient> weak = weak_from_this();
    // The handler is copied here and not moved, because the same handler is stored as the push
    // listener at the end.
    FragmentBlock fragment = [weak, itemClass, diffHandler](const Value& fragment) {
        if (weak.expired()) return;
        notifyDiffHandlerBlock(diffHandler, itemClass, fragment.objectAs<ORVOCollectionItemDiff>());
    };
    dispatchSimpleOMSRequestWithQOS(1, std::move(requestUniquingTag), collectionID,
                                    ORVOGetCollectionDiffFragmentedMethodName, true, &ORVOCollectionItemDiff::schema(),
                                    &ORVOCollectionsCompletionMessage::schema(), payload, std::move(fragment),
                                    completionOf(std::move(success)), std::move(failure));
    // Later pushes for this collection go to the same handler as the fragments. If a listener is
    // already attached, it stays: pushes keep going to the first handler, while the fragments of
    // this request still go to the new one.
    if (collectionID) attachListenerForUpdatesOfCollectionID(*collectionID, itemClass, std::move(diffHandler));
}

void ORVOCollectionsClient::triggerLatestCollectionItemsDiffForRequest(
    const std::shared_ptr<ORVOGetLatestCollectionRequestPayload>& payload,
    std::optional<std::string> requestUniquingTag, const ORVOModelSchema* itemClass, LatestItemHandler diffHandler,
    CompletionSuccess success, FailureBlock failure) {
    std::weak_ptr<ORVOBaseDoorServiceClient> weak = weak_from_this();
    // Unlike the diff request, this one attaches no push listener, so the handler can be moved
    // into the block.
    FragmentBlock fragment = [weak, itemClass, diffHandler = std::move(diffHandler)](const Value& fragment) {
        if (weak.expired()) return;
        notifyLatestCollectionDiffHandlerBlock(diffHandler, itemClass, fragment.objectAs<ORVOStringCollectionItem>());
    };
    dispatchSimpleOMSRequestWithQOS(1, std::move(requestUniquingTag), payload ? payload->collectionID : std::nullopt,
                                    ORVOGetLatestCollectionItemsFragmentedMethodName, true,
                                    &ORVOStringCollectionItem::schema(), &ORVOCollectionsCompletionMessage::schema(),
                                    payload, std::move(fragment), completionOf(std::move(success)), std::move(failure));
}

void ORVOCollectionsClient::getLatestCollectionItemForRequest(
    const std::shared_ptr<ORVOGetLatestCollectionRequestPayload>& payload,
    std::optional<std::string> requestUniquingTag, LatestItemsSuccess success, FailureBlock failure) {
    // Stays empty when the caller gave no success block, so there is nothing to call on a
    // response.
    ResponseBlock response;
    if (success) {
        response = [success = std::move(success)](const Value& r) {
            success(r.objectAs<ORVOGetLatestCollectionItemsResponsePayload>());
        };
    }
    dispatchSimpleOMSRequestWithQOS(
        1, std::move(requestUniquingTag), payload ? payload->collectionID : std::nullopt, "getLatestCollectionItems",
        true, &ORVOGetLatestCollectionItemsResponsePayload::schema(), payload, std::move(response), std::move(failure));
}

void ORVOCollectionsClient::subscribeToCollectionsRequest(const std::shared_ptr<ORVOSubscribeRequest>& payload,
                                                          std::optional<std::string> requestUniquingTag,
                                                          VoidBlock success, FailureBlock failure) {
    dispatchSimpleOMSRequestWithQOS(1, std::move(requestUniquingTag), std::nullopt, "subscribe", true, nullptr, payload,
                                    ignoringResponse(std::move(success)), std::move(failure));
}

void ORVOCollectionsClient::subscribeToCollectionsRequest(const std::shared_ptr<ORVOSubscribeRequest>& payload,
                                                          std::optional<std::string> requestUniquingTag,
                                                          const ORVOModelSchema* itemClass,
                                                          DiffHandler diffHandlerBlock, VoidBlock success,
                                                          FailureBlock failure) {
    // The request goes out in any case. A payload without a collection ID is still sent, but no
    // listener can be attached for it.
    subscribeToCollectionsRequest(payload, std::move(requestUniquingTag), std::move(success), std::move(failure));
    if (!payload || !payload->collectionID) return;
    // The wrapper is the listener, given a handler or not: it claims the
    // collection either way and calls the caller's handler only when there is one.
    DiffHandler wrapper = [handler = std::move(diffHandlerBlock)](const std::shared_ptr<ORVOCollectionItemDiff>& diff,
                                                                  const Value&) {
        // The caller's handler gets the change itself as its second argument, not the object built
        // from the change's data text. A null diff or one without a change gives an empty value.
        if (handler) handler(diff, diff && diff->change ? Value(diff->change) : Value());
    };
    attachListenerForUpdatesOfCollectionID(*payload->collectionID, itemClass, std::move(wrapper));
}

void ORVOCollectionsClient::unsubscribeToCollectionsRequest(const std::shared_ptr<ORVOUnSubscribeRequest>& payload,
                                                            std::optional<std::string> requestUniquingTag,
                                                            VoidBlock success, FailureBlock failure) {
    dispatchSimpleOMSRequestWithQOS(1, std::move(requestUniquingTag), std::nullopt, "unsubscribe", true, nullptr,
                                    payload, ignoringResponse(std::move(success)), std::move(failure));
}

// Shared by the two public getters, which differ only in whether the request requires
// authentication.
void ORVOCollectionsClient::getItem(const std::shared_ptr<ORVOGetCollectionItemRequestPayload>& payload,
                                    std::optional<std::string> requestUniquingTag, const ORVOModelSchema* itemClass,
                                    bool requiresAuth, ItemSuccess success, FailureBlock failure) {
    if (!itemClass || !itemClass->isKindOf(ORVOBaseCollectionItem::schema())) {
        PLATFORM_ASSERT_FAILURE("Item should be a subclass of ORVOBaseCollectionItem class");
        WDXLogError("Item should be a subclass of ORVOBaseCollectionItem class");
    }
    ResponseBlock response;
    if (success) {
        // The concrete class is known only at run time through itemClass, so the item is passed on
        // as the common model base.
        response = [success = std::move(success)](const Value& r) { success(r.objectAs<ORVOModel>()); };
    }
    dispatchSimpleOMSRequestWithQOS(3, std::move(requestUniquingTag), payload ? payload->collectionID : std::nullopt,
                                    "getCollectionItem", requiresAuth, itemClass, payload, std::move(response),
                                    std::move(failure));
}

void ORVOCollectionsClient::getCollectionItem(const std::shared_ptr<ORVOGetCollectionItemRequestPayload>& payload,
                                              std::optional<std::string> requestUniquingTag,
                                              const ORVOModelSchema* itemClass, ItemSuccess success,
                                              FailureBlock failure) {
    getItem(payload, std::move(requestUniquingTag), itemClass, true, std::move(success), std::move(failure));
}

void ORVOCollectionsClient::getAnonCollectionItem(const std::shared_ptr<ORVOGetCollectionItemRequestPayload>& payload,
                                                  std::optional<std::string> requestUniquingTag,
                                                  const ORVOModelSchema* itemClass, ItemSuccess success,
                                                  FailureBlock failure) {
    getItem(payload, std::move(requestUniquingTag), itemClass, false, std::move(success), std::move(failure));
}

void ORVOCollectionsClient::setCollectionItem(const std::shared_ptr<ORVOSetCollectionItemRequest>& payload,
                                              std::optional<std::string> requestUniquingTag, VoidBlock success,
                                              FailureBlock failure) {
    // The response to a write is not passed on: success is called without a value, here and for
    // the multiple form below.
    dispatchSimpleOMSRequestWithQOS(3, std::move(requestUniquingTag), payload ? payload->collectionID : std::nullopt,
                                    "setCollectionItem2", true, nullptr, payload, ignoringResponse(std::move(success)),
                                    std::move(failure));
}

void ORVOCollectionsClient::setMultipleCollectionItems(
    const std::shared_ptr<ORVOSetMultipleCollectionItemsRequest>& payload,
    std::optional<std::string> requestUniquingTag, VoidBlock success, FailureBlock failure) {
    dispatchSimpleOMSRequestWithQOS(3, std::move(requestUniquingTag), payload ? payload->collectionID : std::nullopt,
                                    "setCollectionItems", true, nullptr, payload, ignoringResponse(std::move(success)),
                                    std::move(failure));
}

// --- dumps -------------------------------------------------------------------------

std::size_t ORVOCollectionsClient::maximumDumpLength() const { return maximumDumpLength_.get(); }

// The length is read when a dump is about to be inflated, so a new value applies to loads that
// reach that step afterwards.
void ORVOCollectionsClient::setMaximumDumpLength(std::size_t length) { maximumDumpLength_.set(length); }

// Every failure gives nullopt, so callers cannot tell a missing file from one that did not
// inflate; the log lines do.
std::optional<platform::Bytes> ORVOCollectionsClient::readDumpFile(const std::string& fileName) {
    if (fileName.empty()) {
        PLATFORM_ASSERT_FAILURE("Invalid parameter not satisfying: %s", "fileName");
        return std::nullopt;
    }
    // The name comes from server data (a collection ID): it must name a file
    // of the bundle's own folder and nothing outside it.
    std::optional<std::filesystem::path> path;
    auto bundle = platform::Bundle::mainBundle();
    // The name is tested before any path is built from it. A name that fails leaves the path unset
    // and ends in the same log line as a file that does not exist.
    if (bundle && isPlainResourceName(fileName)) {
        path = bundle->pathForResource(fileName, kDumpResourceType);
        std::error_code ec;
        // Looking at the name alone is not enough: a link in the bundle may lead elsewhere. The
        // resolved place is therefore compared with the bundle's folder, and a folder that bears
        // the right name is refused as well.
        if (path && (!std::filesystem::is_regular_file(*path, ec) || !liesInside(*path, bundle->bundlePath())))
            path.reset();
    }
    if (!path) {
        WDXLogError("Collection data file, %@ doesnt exist", fileName);
        return std::nullopt;
    }

    WDXZDecompressor decompressor(kGzipCompressionFormat);
    // The limit must be set before the file is inflated, since a small gzip file can expand to a
    // very large text.
    decompressor.setMaximumOutputLength(maximumDumpLength());
    ErrorPtr inflateError;
    auto data = decompressor.decompressFile(path->string(), &inflateError);
    // Output that comes with an error is dropped, so a dump cut short is not passed on to the
    // parser.
    if (!data || inflateError) {
        WDXLogError("Errored while reading data from gzip file, %@", fileName);
        return std::nullopt;
    }
    return data;
}

void ORVOCollectionsClient::loadCollectionDataFromFileName(const std::string& fileName, DumpSuccess success,
                                                           FailureBlock failure) {
    // Taken before the file is read, so the logged time covers inflating as well as parsing and
    // mapping.
    const auto start = std::chrono::steady_clock::now();
    auto data = readDumpFile(fileName);
    if (!data) {
        // A null error means that the file could not be read. Failures in its content go through
        // the second failure call below with the error readWholeDump gave.
        if (failure) failure(nullptr);
        return;
    }
    ErrorPtr error;
    auto dump = readWholeDump(asText(*data), fileName, &error);
    if (!dump) {
        if (failure) failure(error);
        return;
    }
    logParseTime(fileName, start);
    if (success) success(dump);
}

void ORVOCollectionsClient::loadCollectionDumpFromFileName(const std::string& fileName, DumpReaderSuccess success,
                                                           FailureBlock failure) {
    const auto start = std::chrono::steady_clock::now();
    auto data = readDumpFile(fileName);
    if (!data) {
        if (failure) failure(nullptr);
        return;
    }
    ErrorPtr error;
    // Without this flag a null reader would be ambiguous. Set, it ends the load with the scan's
    // error; not set, the file is read a second time and mapped whole.
    bool refused = false;
    // The buffer is moved into the reader, so the inflated text is never held twice. Afterwards
    // data still counts as set but its contents are gone.
    std::shared_ptr<ORVOCollectionsDumpReader> reader = TextDumpReader::make(std::move(*data), &error, &refused);
    if (refused) {
        WDXLogError("Error occured while parsing the data in JSON file, %@", fileName);
        if (failure) failure(error);
        return;
    }
    if (!reader) {
        // Not in the usual form (or not JSON at all): read whole, which gives
        // the answer and the error a whole read gives. The text is gone, so
        // the file is read again; this is the rare path.
        data = readDumpFile(fileName);
        // The second read can fail although the first one succeeded, so it is checked again and
        // reported the same way, with a null error.
        if (!data) {
            if (failure) failure(nullptr);
            return;
        }
        auto dump = readWholeDump(asText(*data), fileName, &error);
        // The mapped dump no longer needs the text, so it is released before success runs and the
        // two are not kept in memory together.
        data.reset();
        if (!dump) {
            if (failure) failure(error);
            return;
        }
        reader = ORVOCollectionsDumpReader::withDump(std::move(dump));
    }
    // After the fallback this time includes both reads of the file.
    logParseTime(fileName, start);
    if (success) success(reader);
}

std::shared_ptr<ORVOCollectionsDumpReader> ORVOCollectionsDumpReader::withDump(
    std::shared_ptr<ORVOCollectionsDump> dump) {
    // A null dump gives a null reader, because the WholeDumpReader constructor dereferences what
    // it is given.
    if (!dump) return nullptr;
    return std::make_shared<WholeDumpReader>(std::move(dump));
}
