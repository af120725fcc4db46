// PropertyList: reading and writing the platform's property lists, XML
// ("<plist version="1.0">") and binary ("bplist00"), to and from Value.
//
// Property-list objects map onto Value as follows: dictionary (string keys,
// order kept) ↔ Dictionary, array ↔ Array, string ↔ String, integer ↔ Int
// (or UInt above INT64_MAX), real ↔ Double, boolean ↔ Bool, data ↔ Data,
// date ↔ Date, and the UIDs of keyed archives ↔ a PropertyListUID object.
// In XML a UID is written as the one-entry dictionary {"CF$UID": n}, and such
// a dictionary reads back as a UID, as the platform does.
//
// Reading never trusts its input: the size, the nesting depth, the number of
// objects and the bytes of text and data they expand to (counting shared
// binary objects once per reference) are bounded,
// binary object references must lie inside the object table and must not form
// cycles (the nesting of shared objects counts where each is used, and the
// tree they expand to may hold at most twice the objects and references of
// the file, or 65536, before libplist expands anything: no more than a file
// of that size without sharing costs), XML must be well-formed plist markup
// (dictionary keys paired with values, integers in range, reals in decimal
// form and within the double range, dates in the plist form), and text must
// be valid UTF-8 without U+0000. Anything else fails with an error of the
// Cocoa domain, code 3840, whose description says what is wrong and where.
// XML is read by our own reader, in the C locale whatever LC_NUMERIC says;
// binary by libplist after the structure check.
//
// XML dates are whole seconds (the time of day rounded down) in UTC,
// "yyyy-MM-ddTHH:mm:ssZ" with the year in at least four digits, more after
// 9999 and a "-" before year 0 ("0956-…", "10000-…", "-0001-…"): every date
// whose whole seconds since 1970 fit 64 bits is written so and reads back.
//
// Writing refuses (code 3851) nil, the null marker, URLs, model objects other
// than UIDs, text with U+0000 or invalid UTF-8, control characters other than
// tab, line feed and carriage return in XML text, non-finite reals in XML and
// dates beyond 64-bit seconds in XML; the error names the path of the
// offending value but never its content.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "CardServicesExport.h"
#include "platform/core/Error.h"
#include "platform/core/Value.h"

CARDSERVICES_API_BEGIN

namespace platform {

// A UID of a keyed archive: an index into the archive's "$objects" table.
class PropertyListUID : public Object {
public:
    explicit PropertyListUID(std::uint64_t value) : value_(value) {}
    std::uint64_t value() const { return value_; }

    // A Value holding a UID.
    static Value make(std::uint64_t value);
    // The UID a value holds, if it holds one.
    static std::optional<std::uint64_t> of(const Value& value);

    std::string className() const override { return "__NSCFKeyedArchiverUID"; }
    bool isEqual(const Object& other) const override;
    std::size_t hash() const override { return std::hash<std::uint64_t>{}(value_); }
    // "<CFKeyedArchiverUID>{value = 7}"
    std::string description() const override;

private:
    std::uint64_t value_;
};

// Bounds of what PropertyList::read accepts.
struct PropertyListReadOptions {
    std::size_t maxBytes = 64u << 20;
    // Deepest nesting of arrays and dictionaries (1 allows a flat collection).
    std::size_t maxDepth = 512;
    // Most objects the result may hold, every reference to a shared binary
    // object counted again.
    std::size_t maxObjects = 1u << 20;
    // Whether only a dictionary is wanted at the top level: anything else is
    // refused before the rest of a binary list is checked or expanded.
    bool requireDictionary = false;
};

class PropertyList {
public:
    enum class Format { XML, Binary };

    static constexpr const char* kErrorDomain = "NSCocoaErrorDomain";
    enum Code : long {
        ReadCorrupt = 3840,   // not a property list, or one outside the bounds
        WriteInvalid = 3851,  // a value a property list cannot hold
    };

    // The deepest nesting either direction accepts; a larger maxDepth is lowered to it.
    static constexpr std::size_t kMaxDepthLimit = 2048;

    // What reading may produce, counted in bytes with every reference to a
    // shared object counted again: each object costs kExpandedObjectBytes
    // plus its text (UTF-16 counted at three bytes a unit) or data, and the
    // total may not pass kExpandedBytesPerInputByte times the size of the
    // input, or kExpandedBytesFloor for small inputs. Keyed archives are
    // decoded under the same budget for their text and data.
    static constexpr std::size_t kExpandedObjectBytes = 16;
    static constexpr std::size_t kExpandedBytesPerInputByte = 32;
    static constexpr std::size_t kExpandedBytesFloor = 16u << 20;

    using ReadOptions = PropertyListReadOptions;

    // The property list the bytes hold (either format), or nil with *error set.
    // *format, when given, receives the format that was read.
    static Value read(const void* data, std::size_t length, const ReadOptions& options = {}, Format* format = nullptr,
                      ErrorPtr* error = nullptr);
    static Value read(const Bytes& data, const ReadOptions& options = {}, Format* format = nullptr,
                      ErrorPtr* error = nullptr) {
        return read(data.data(), data.size(), options, format, error);
    }
    // The property list in a file of at most options.maxBytes bytes.
    static Value readFile(const std::filesystem::path& path, const ReadOptions& options = {}, Format* format = nullptr,
                          ErrorPtr* error = nullptr);

    // The bytes of the value in the format, or nullopt with *error set.
    static std::optional<Bytes> write(const Value& value, Format format, ErrorPtr* error = nullptr);
    // Writes the value to the file atomically (see AppFolders::writeFileAtomically).
    static bool writeFile(const std::filesystem::path& path, const Value& value, Format format,
                          ErrorPtr* error = nullptr, unsigned mode = 0600);

    // Whether write() would succeed for the value in the format.
    static bool isValid(const Value& value, Format format);
    // Whether the value is made of property-list kinds only (booleans,
    // numbers, strings, data, dates, and arrays and dictionaries of them)
    // nested at most `maxDepth` deep; with `allowNull`, null markers count
    // too, as a keyed archive holds them. The kinds alone: isValid checks
    // what write() needs beyond them.
    static bool hasPropertyListKinds(const Value& value, bool allowNull, std::size_t maxDepth);
};

}  // namespace platform

CARDSERVICES_API_END
