/*
 * Converts property lists, binary or XML, into Value trees and back, with libplist parsing the
 * binary form and serialising both. PropertyList::read tells the forms apart by the leading magic:
 * binary input passes BinaryChecker, then libplist, then NodeReader, while XML goes through
 * XmlReader alone. PropertyList::write runs the other way: NodeWriter builds a node tree, libplist
 * serialises it, and for XML replaceXmlDates then puts in the date texts NodeWriter collected. The
 * inner passes return false or null and leave a reason in a string, which the PropertyList
 * functions wrap in an error. Node trees are held in PlistPtr, which clears their strings and data
 * on release.
 */
#include "platform/storage/PropertyList.h"

#include <plist/plist.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/core/Base64.h"
#include "platform/core/CivilTime.h"
#include "platform/core/UTF8.h"
#include "platform/storage/AppFolders.h"

namespace platform {

// ---------------------------------------------------------------------------
// PropertyListUID

Value PropertyListUID::make(std::uint64_t value) { return Value::object(std::make_shared<PropertyListUID>(value)); }

// Gives nullopt for a Value that holds no PropertyListUID, so it serves both to test for a UID and
// to fetch its number, as NodeWriter does.
std::optional<std::uint64_t> PropertyListUID::of(const Value& value) {
    if (auto uid = value.objectAs<PropertyListUID>()) return uid->value();
    return std::nullopt;
}

// An object of another class fails the cast and compares unequal, so two UIDs are equal exactly
// when their numbers are.
bool PropertyListUID::isEqual(const Object& other) const {
    auto* o = dynamic_cast<const PropertyListUID*>(&other);
    return o && o->value_ == value_;
}

std::string PropertyListUID::description() const {
    return "<CFKeyedArchiverUID>{value = " + std::to_string(value_) + "}";
}

namespace {

// Object offsets count from the first of these eight bytes, so the earliest place an object can
// start is offset 8.
constexpr std::string_view kBinaryMagic = "bplist00";
// Within the trailer, byte 6 is the offset size, byte 7 the reference size, and bytes 8, 16 and 24
// start three big-endian 64-bit numbers: object count, top object and offset table position.
constexpr std::size_t kTrailerSize = 32;

// Calls fn with each item of an array node in order while it returns true.
// libplist finds an item by index by walking the list from the start, so
// items are always reached through its iterator.
template <class Fn>
bool forEachArrayItem(plist_t array, Fn&& fn) {
    plist_array_iter it = nullptr;
    plist_array_new_iter(array, &it);
    bool ok = true;
    for (;;) {
        plist_t item = nullptr;
        plist_array_next_item(array, it, &item);
        if (!item) break;
        // An early stop breaks out of the loop instead of returning, because the iterator is a
        // heap block that still has to be freed below.
        if (!fn(item)) {
            ok = false;
            break;
        }
    }
    std::free(it);
    return ok;
}

// Clears the bytes of every data and string node of a tree: property lists
// carry keys and tokens (keyed archives of sessions), and libplist frees its
// nodes without clearing them.
void wipeNodes(plist_t node, std::size_t depth = 0) {
    // The depth cap bounds the recursion on the call stack.
    if (!node || depth > 4096) return;
    std::uint64_t length = 0;
    switch (plist_get_node_type(node)) {
        case PLIST_DATA:
            // plist_get_data_ptr yields the node's own buffer and not a copy, so clearing through
            // it reaches the very bytes that plist_free releases later.
            if (const char* p = plist_get_data_ptr(node, &length); p && length)
                explicit_bzero(const_cast<char*>(p), length);
            return;
        case PLIST_STRING:
            if (const char* p = plist_get_string_ptr(node, &length); p && length)
                explicit_bzero(const_cast<char*>(p), length);
            return;
        case PLIST_ARRAY:
            forEachArrayItem(node, [depth](plist_t item) {
                wipeNodes(item, depth + 1);
                return true;
            });
            return;
        case PLIST_DICT: {
            plist_dict_iter it = nullptr;
            plist_dict_new_iter(node, &it);
            for (;;) {
                char* key = nullptr;
                plist_t item = nullptr;
                plist_dict_next_item(node, it, &key, &item);
                // libplist hands out the key as an allocated copy that must be freed on each turn,
                // while the item stays the dictionary's.
                std::free(key);
                if (!item) break;
                wipeNodes(item, depth + 1);
            }
            std::free(it);
            return;
        }
        default:
            return;
    }
}

// The wipe has to come before plist_free, since afterwards the nodes are gone. It also covers
// half-built trees that NodeWriter drops when a value cannot be written.
struct PlistFree {
    void operator()(void* p) const {
        if (!p) return;
        wipeNodes(p);
        plist_free(p);
    }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

// The escaped bytes are the UTF-8 form of a typographic apostrophe. A hex escape runs on as long
// as hex digits follow, and here the letter t ends it.
ErrorPtr readError(const std::string& why) {
    return Error::withDescription(PropertyList::kErrorDomain, PropertyList::ReadCorrupt,
                                  "The data couldn\xE2\x80\x99t be read because it isn\xE2\x80\x99t in the correct "
                                  "format: " +
                                      why);
}

ErrorPtr writeError(const std::string& why) {
    return Error::withDescription(PropertyList::kErrorDomain, PropertyList::WriteInvalid,
                                  "The property list could not be written: " + why);
}

enum class TextProblem { None, InvalidUtf8, Nul, Control };

// Goes through the text one UTF-8 sequence at a time and reports the first problem. U+0000 is
// refused for both forms because strings pass to and from libplist as C strings, which end there.
// The control character tests apply to XML alone, so a binary list may hold U+0001.
TextProblem checkText(std::string_view s, bool xml) {
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == 0) return TextProblem::Nul;
        if (xml && (c < 0x20 && c != '\t' && c != '\n' && c != '\r')) return TextProblem::Control;
        if (xml && c == 0x7F) return TextProblem::Control;
        std::size_t n = utf8SequenceLength(s, i);
        // A length of 0 has to end the loop here, since i would otherwise stand still.
        if (n == 0) return TextProblem::InvalidUtf8;
        i += n;
    }
    return TextProblem::None;
}

// The result has room for eight bytes, and callers ask for no more. The bytes 01 02 give 0x0102,
// which is 258.
std::uint64_t readBigEndian(const std::uint8_t* p, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

// ---------------------------------------------------------------------------
// Binary structure check: everything libplist's binary reader would trip
// over (references out of range, cycles, depth, shared objects multiplying
// into a huge tree) is refused here first.

class BinaryChecker {
public:
    // Keeps the pointer and a reference to the options without copying, so both must outlive the
    // checker.
    BinaryChecker(const std::uint8_t* data, std::size_t length, const PropertyList::ReadOptions& options)
        : d_(data), n_(length), options_(options) {}

    // The tests build on each other: trailer fields, then the bounds of the offset table, then
    // each object by itself in parseObject, and last the references between them in walk. When it
    // returns false, why holds the reason.
    bool check(std::string* why) {
        // The shortest input let through is 8 + 32 + 1 = 41 bytes, which also keeps the trailer
        // address below from falling before the data.
        if (n_ < kBinaryMagic.size() + kTrailerSize + 1) return fail(why, "binary property list too short");
        const std::uint8_t* t = d_ + n_ - kTrailerSize;
        offsetSize_ = t[6];
        refSize_ = t[7];
        std::uint64_t count = readBigEndian(t + 8, 8);
        std::uint64_t top = readBigEndian(t + 16, 8);
        std::uint64_t tableOffset = readBigEndian(t + 24, 8);
        // A size above 8 would not fit the 64-bit result of readBigEndian, and an offset size of 0
        // would divide by zero in the count test below.
        if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8)
            return fail(why, "invalid offset or reference size in the trailer");
        if (count == 0 || top >= count) return fail(why, "invalid object count or top object in the trailer");
        std::uint64_t trailerStart = n_ - kTrailerSize;
        // Keeping the table at or before the trailer means the subtraction in the next test cannot
        // wrap around.
        if (tableOffset < kBinaryMagic.size() + 1 || tableOffset > trailerStart)
            return fail(why, "offset table outside the data");
        // Dividing the room avoids the overflow that multiplying a huge count could cause. With 10
        // bytes between table and trailer and 2-byte offsets, 5 objects pass and 6 fail.
        if (count > (trailerStart - tableOffset) / offsetSize_) return fail(why, "offset table outside the data");
        // An object takes at least its marker byte, so there cannot be more objects than bytes
        // ahead of the table.
        if (count > tableOffset) return fail(why, "more objects than bytes");
        tableOffset_ = tableOffset;

        if (options_.requireDictionary) {
            // The top object's marker, before anything else is read.
            std::uint64_t off = readBigEndian(d_ + tableOffset + top * offsetSize_, offsetSize_);
            // The high four bits of the marker give the type, so 0xD3, a dictionary of three
            // entries, passes. A list of the wrong kind is refused here before objects_ is
            // allocated.
            if (off < kBinaryMagic.size() || off >= tableOffset || (d_[off] >> 4) != 0xD)
                return fail(why, "the top level is not a dictionary");
        }
        // parseObject fills the entries by index, so the size is set first. It does not change
        // after that, which lets walk hold references to entries while its own stack grows.
        objects_.resize(count);
        for (std::uint64_t i = 0; i < count; ++i) {
            std::uint64_t off = readBigEndian(d_ + tableOffset + i * offsetSize_, offsetSize_);
            // parseObject reads the marker at off without a test of its own, so off must lie past
            // the magic and before the offset table.
            if (off < kBinaryMagic.size() || off >= tableOffset)
                return fail(why, "object " + std::to_string(i) + " lies outside the object area");
            if (!parseObject(i, off, why)) return false;
        }
        return walk(top, why);
    }

private:
    // What is known of one entry of the offset table. parseObject sets type, count, refs and the
    // starting bytes, and walk sets the rest. For a container, depth, size and bytes are final
    // once state is 2.
    struct Object {
        std::uint8_t type = 0;    // marker >> 4
        std::uint64_t count = 0;  // entries of an array or dictionary
        std::uint64_t refs = 0;   // offset of the reference list
        std::uint8_t state = 0;   // 0 unvisited, 1 on the path, 2 done
        std::uint32_t depth = 0;  // nesting below and including this object
        std::uint64_t size = 0;   // objects in the expanded tree
        std::uint64_t bytes = 0;  // bytes the expanded tree holds (see kObjectBytes)
    };

    bool fail(std::string* why, std::string text) {
        *why = std::move(text);
        return false;
    }

    // Resolves the length that belongs to a marker: the low four bits themselves up to 14, or for
    // 15 an integer stored right after. p moves past that integer and so ends at the contents. In
    // 5F 10 14, info is 15, m is 0x10, size is 1, length becomes 0x14 = 20 and p advances by 2.
    bool readLength(std::uint8_t info, std::uint64_t& p, std::uint64_t& length, std::string* why) {
        if (info != 0x0F) {
            length = info;
            return true;
        }
        if (p >= tableOffset_) return fail(why, "truncated length");
        std::uint8_t m = d_[p];
        if ((m >> 4) != 0x1 || (m & 0x0F) > 3) return fail(why, "invalid length marker");
        // The low four bits are a power of two, so 0 to 3 stand for 1, 2, 4 and 8 bytes.
        std::uint64_t size = 1u << (m & 0x0F);
        // p is below tableOffset_ after the test above, so this subtraction cannot wrap.
        if (tableOffset_ - p - 1 < size) return fail(why, "truncated length");
        length = readBigEndian(d_ + p + 1, size);
        p += 1 + size;
        return true;
    }

    // Tells whether count items of unit bytes fit between p and the offset table. It divides the
    // room so that no product can overflow, and therefore needs a unit above zero; callers pass 1,
    // 2 or refSize_.
    bool needBytes(std::uint64_t p, std::uint64_t count, std::uint64_t unit, std::uint64_t index, std::string* why) {
        if (p > tableOffset_ || count > (tableOffset_ - p) / unit)
            return fail(why, "object " + std::to_string(index) + " runs past the object area");
        return true;
    }

    // Checks one object by itself: marker, size and contents. For a container it notes where the
    // references lie but does not follow them, since the objects they name may not have been
    // parsed yet.
    bool parseObject(std::uint64_t index, std::uint64_t off, std::string* why) {
        std::uint8_t marker = d_[off];
        std::uint8_t type = marker >> 4, info = marker & 0x0F;
        std::uint64_t p = off + 1, length = 0;
        Object& o = objects_[index];
        o.type = type;
        // Every object starts with this base cost, and strings and data add their contents below.
        // walk adds the sum once per reference, so a large block shared many times counts many
        // times.
        o.bytes = kObjectBytes;
        auto at = [index] { return "object " + std::to_string(index); };
        switch (type) {
            case 0x0:
                // 0x08 is false and 0x09 is true.
                if (marker != 0x08 && marker != 0x09)
                    return fail(why, at() + " has an unsupported type (null or fill)");
                return true;
            case 0x1: {
                if (info > 4) return fail(why, at() + " is an integer of invalid size");
                std::uint64_t size = 1u << info;
                if (!needBytes(p, size, 1, index, why)) return false;
                // A 16-byte integer passes when its upper eight bytes are zero. That is the form
                // for unsigned values above INT64_MAX, the same one makeUnsigned builds.
                if (size == 16 && readBigEndian(d_ + p, 8) != 0) return fail(why, at() + " is an integer out of range");
                return true;
            }
            case 0x2:
                // The size is again a power of two: 2 means a 4-byte real and 3 an 8-byte one.
                if (info != 2 && info != 3) return fail(why, at() + " is a real of invalid size");
                return needBytes(p, 1u << info, 1, index, why);
            case 0x3:
                if (marker != 0x33) return fail(why, at() + " is a date of invalid size");
                return needBytes(p, 8, 1, index, why);
            case 0x4:
                if (!readLength(info, p, length, why)) return false;
                o.bytes += length;
                return needBytes(p, length, 1, index, why);
            case 0x5:
                if (!readLength(info, p, length, why) || !needBytes(p, length, 1, index, why)) return false;
                o.bytes += length;
                for (std::uint64_t i = 0; i < length; ++i) {
                    std::uint8_t c = d_[p + i];
                    // A zero byte would cut the text short once it is read as a C string, and
                    // bytes from 0x80 up are not ASCII.
                    if (c == 0 || c >= 0x80) return fail(why, at() + " is an ASCII string with an invalid byte");
                }
                return true;
            case 0x6: {
                // length counts UTF-16 units and not bytes, hence the unit of 2.
                if (!readLength(info, p, length, why) || !needBytes(p, length, 2, index, why)) return false;
                o.bytes += 3 * length;  // a UTF-16 unit is at most three bytes of UTF-8
                for (std::uint64_t i = 0; i < length; ++i) {
                    std::uint16_t u = static_cast<std::uint16_t>(readBigEndian(d_ + p + 2 * i, 2));
                    if (u == 0) return fail(why, at() + " is a string holding U+0000");
                    // A high surrogate needs a low one right after it. At the end of the string
                    // next is 0 and fails the test. D83D DE00 passes as a pair, and the extra step
                    // of i keeps DE00 from being taken for a lone surrogate on the next turn.
                    if (u >= 0xD800 && u <= 0xDBFF) {
                        std::uint16_t next =
                            i + 1 < length ? static_cast<std::uint16_t>(readBigEndian(d_ + p + 2 * (i + 1), 2)) : 0;
                        if (next < 0xDC00 || next > 0xDFFF)
                            return fail(why, at() + " is a string with a lone surrogate");
                        ++i;
                    } else if (u >= 0xDC00 && u <= 0xDFFF) {
                        return fail(why, at() + " is a string with a lone surrogate");
                    }
                }
                return true;
            }
            case 0x8:
                if (info > 7) return fail(why, at() + " is a UID of invalid size");
                // The low four bits hold the byte count minus one: 0x80 is a one-byte UID and 0x83
                // a four-byte one.
                return needBytes(p, info + 1u, 1, index, why);
            case 0xA:
            case 0xD: {
                if (!readLength(info, p, length, why)) return false;
                // A dictionary stores its key references first and its value references after
                // them, so three entries take six references.
                std::uint64_t refs = type == 0xD ? 2 : 1;
                // This must precede the multiplication in the next line, which a huge length would
                // overflow.
                if (length > std::numeric_limits<std::uint64_t>::max() / refs) return fail(why, at() + " is too large");
                if (!needBytes(p, length * refs, refSize_, index, why)) return false;
                o.count = length;
                // Adds up the references as stored, each container once. walk compares the
                // expanded tree with this sum to see how much sharing has multiplied it.
                references_ += length * refs;
                o.refs = p;
                return true;
            }
            default:
                return fail(why, at() + " has an unsupported type");
        }
    }

    // Needs no bounds test, because parseObject has made sure that the whole reference list ends
    // before the offset table. The number it returns is unchecked, and walk compares it with the
    // object count.
    std::uint64_t ref(const Object& o, std::uint64_t i) const {
        return readBigEndian(d_ + o.refs + i * refSize_, refSize_);
    }

    // Depth-first over the reference graph without recursion.
    bool walk(std::uint64_t top, std::string* why) {
        // One container on the path from the top object to the current one. Its running sums move
        // into the matching Object when its last reference has been followed, and are then added
        // to the frame below.
        struct Frame {
            std::uint64_t index;
            std::uint64_t next = 0;   // next reference to follow
            std::uint32_t depth = 0;  // deepest child so far
            std::uint64_t size = 1;   // this object plus its children so far
            std::uint64_t bytes = kObjectBytes;
        };
        const std::uint64_t limit = options_.maxObjects;
        // What the file may stand for in bytes once every shared object is
        // expanded where it is used: a fixed multiple of its size.
        const std::uint64_t byteLimit = std::max<std::uint64_t>(
            PropertyList::kExpandedBytesFloor, PropertyList::kExpandedBytesPerInputByte * std::uint64_t{n_});
        auto tooManyBytes = [&] {
            return fail(why, "shared objects expand to more than " + std::to_string(byteLimit) +
                                 " bytes, too many for its size");
        };
        // The options can lower the nesting limit but cannot raise it above kMaxDepthLimit, the
        // bound NodeReader also works with.
        const std::size_t maxDepth = std::min(options_.maxDepth, PropertyList::kMaxDepthLimit);
        std::vector<Frame> stack;
        // Begins an object. A leaf is finished at once and gets no frame, while an array or
        // dictionary goes onto the path with state 1. The caller tells the two apart by that
        // state.
        auto push = [&](std::uint64_t index) -> bool {
            Object& o = objects_[index];
            if (o.type != 0xA && o.type != 0xD) {
                o.state = 2;
                o.size = 1;
                o.depth = 0;
                return true;
            }
            if (stack.size() >= maxDepth) return fail(why, "nesting deeper than " + std::to_string(maxDepth));
            o.state = 1;
            stack.push_back(Frame{index});
            return true;
        };
        // If the top object is a leaf, the stack stays empty, the loop below does not run and the
        // root size remains 1.
        if (!push(top)) return false;
        std::uint64_t rootSize = 1;
        while (!stack.empty()) {
            Frame& f = stack.back();
            Object& o = objects_[f.index];
            std::uint64_t refs = o.type == 0xD ? o.count * 2 : o.count;
            if (f.next < refs) {
                // next moves on before push is called, because push may reallocate the stack and
                // leave f dangling. o and c stay valid, since they point into objects_.
                std::uint64_t i = f.next++;
                std::uint64_t child = ref(o, i);
                if (child >= objects_.size())
                    return fail(why, "object " + std::to_string(f.index) + " refers to a missing object");
                Object& c = objects_[child];
                // The first count references of a dictionary are its keys. With three entries,
                // references 0 to 2 must name strings and 3 to 5 may name anything.
                if (o.type == 0xD && i < o.count && c.type != 0x5 && c.type != 0x6)
                    return fail(why, "object " + std::to_string(f.index) + " has a key that is not a string");
                // State 1 means the child is still open on the path above, so following it would
                // go round without end. State 2 is mere sharing, which is allowed and counted
                // again below.
                if (c.state == 1) return fail(why, "object " + std::to_string(child) + " refers to itself");
                if (c.state == 0) {
                    if (!push(child)) return false;
                    // The sums of a container are not known yet. They reach the parent when its
                    // own frame is popped.
                    if (c.state == 1) continue;  // a container: its frame is on top now
                }
                // A shared object already walked may sit deeper here than
                // where it was first met: its nesting counts from this place.
                if (stack.size() + c.depth > maxDepth)
                    return fail(why, "nesting deeper than " + std::to_string(maxDepth));
                Frame& parent = stack.back();  // push may have moved the frames
                parent.depth = std::max(parent.depth, c.depth);
                parent.size += c.size;
                parent.bytes += c.bytes;
                // Testing after each addition ends the walk early when sharing doubles the tree.
                // An array that holds one leaf twice has size 3, an array holding that one twice
                // has 7, and the next has 15.
                if (parent.size > limit) return fail(why, "more than " + std::to_string(limit) + " objects");
                if (parent.bytes > byteLimit) return tooManyBytes();
                continue;
            }
            // All references are done. The totals are kept in the Object, so later references to
            // it reuse them without walking it again, and the work grows with the stored
            // references and not with the expanded tree.
            o.state = 2;
            o.depth = f.depth + 1;
            o.size = f.size;
            o.bytes = f.bytes;
            stack.pop_back();
            if (!stack.empty()) {
                Frame& parent = stack.back();
                parent.depth = std::max(parent.depth, o.depth);
                parent.size += o.size;
                parent.bytes += o.bytes;
                if (parent.size > limit) return fail(why, "more than " + std::to_string(limit) + " objects");
                if (parent.bytes > byteLimit) return tooManyBytes();
            } else {
                rootSize = o.size;
            }
        }
        if (rootSize > limit) return fail(why, "more than " + std::to_string(limit) + " objects");
        // A tree holds one object per reference. Shared containers expand
        // further; libplist pays for every expanded object at its depth, so
        // a small file must not stand for a huge tree.
        const std::uint64_t allowed =
            std::max<std::uint64_t>(kUnsharedObjects, kExpansionPerReference * (references_ + objects_.size()));
        // Take 16 arrays over one leaf, each holding the next one twice. That is 17 objects and 32
        // references, so 2 * (32 + 17) = 98 and the floor of 65536 applies. Expanded it has 131071
        // objects, which fails here if the earlier limits let it through.
        if (rootSize > allowed)
            return fail(why, "shared objects expand to " + std::to_string(rootSize) + " objects, more than " +
                                 std::to_string(allowed) + " for its size");
        return true;
    }

    const std::uint8_t* d_;
    std::size_t n_;
    const PropertyList::ReadOptions& options_;
    // check sets these two and tableOffset_ from the trailer before the object loop starts, and
    // parseObject and ref rely on them.
    std::uint8_t offsetSize_ = 0, refSize_ = 0;
    std::uint64_t tableOffset_ = 0;
    std::vector<Object> objects_;
    std::uint64_t references_ = 0;  // references in the object table, each counted once
    // Expansion of shared containers allowed beyond a tree of the same file.
    static constexpr std::uint64_t kUnsharedObjects = 65536;
    // In a file without sharing the references number one less than the objects, so this factor
    // allows about four times its object count.
    static constexpr std::uint64_t kExpansionPerReference = 2;
    // What one expanded object costs besides its text or data.
    static constexpr std::uint64_t kObjectBytes = PropertyList::kExpandedObjectBytes;
};

// In XML a UID is the one-entry dictionary {"CF$UID": n}.
bool isUidDictionary(const Dictionary& d, std::uint64_t& uid) {
    // uid is set only when the result is true. A second entry, a boolean or a number above 32 bits
    // leaves the dictionary an ordinary one.
    if (d.size() != 1) return false;
    const Value* v = d.find("CF$UID");
    if (!v || !v->isInteger() || v->isBool()) return false;
    auto u = v->asUInt64();
    if (!u || *u > 0xFFFFFFFFull) return false;
    uid = *u;
    return true;
}

// ---------------------------------------------------------------------------
// XML reader: well-formed plist markup within the bounds, read straight into
// Values. Numbers and dates are read here in the C locale and in the calendar
// of CivilTime, never through the C library's locale or time_t, so that what
// the writer writes (any year a 64-bit second count holds) reads back.

class XmlReader {
public:
    // Holds a view of the text and a reference to the options, so both must outlive the reader.
    XmlReader(std::string_view text, const PropertyList::ReadOptions& options) : s_(text), options_(options) {}

    // Each turn of the loop handles one piece of markup at p_. A leaf element is read whole within
    // its turn, while plist, arrays and dictionaries stay open as frames on stack_ until their
    // closing tag. result is set when the plist element closes.
    bool read(Value& result, std::string* why) {
        why_ = why;
        const std::size_t maxDepth = std::min(options_.maxDepth, PropertyList::kMaxDepthLimit);
        bool sawPlist = false, closedPlist = false;
        std::size_t objects = 0;
        while (p_ < s_.size()) {
            std::size_t lt = s_.find('<', p_);
            // leafText consumes the text of leaf elements, so character data met here lies between
            // elements and may be nothing but white space.
            if (!onlySpace(p_, lt == std::string_view::npos ? s_.size() : lt)) return fail("text outside an element");
            if (lt == std::string_view::npos) break;
            p_ = lt;
            if (starts("<?")) {
                if (!skipPast("?>")) return fail("unterminated processing instruction");
                continue;
            }
            if (starts("<!--")) {
                if (!skipPast("-->")) return fail("unterminated comment");
                continue;
            }
            if (starts("<!DOCTYPE")) {
                // A document type declaration is accepted only before the plist element has
                // opened.
                if (sawPlist || !skipDoctype()) return fail("invalid document type declaration");
                continue;
            }
            if (starts("</")) {
                std::string name;
                if (!readClosingTag(name)) return fail("invalid closing tag");
                // Frames exist only for plist, array and dict, so a stray closing tag of a leaf
                // element is refused here as well.
                if (stack_.empty() || stack_.back().name != name) return fail("unexpected </" + name + ">");
                // expectKey is false between a key and its value, so a dictionary that closes in
                // that state ends on a key alone.
                if (name == "dict" && !stack_.back().expectKey) return fail("a dictionary key without a value");
                if (name == "plist" && stack_.back().count != 1) return fail("<plist> must hold exactly one object");
                // The frame is moved out and popped first, so that deliver finds the enclosing
                // container on top. There is one, because only plist can be the bottom frame.
                Frame done = std::move(stack_.back());
                stack_.pop_back();
                if (name == "plist") {
                    closedPlist = true;
                    result = std::move(done.value);
                } else {
                    deliver(containerValue(done));
                }
                continue;
            }
            std::string name;
            bool selfClosing = false;
            if (!readOpeningTag(name, selfClosing)) return fail("invalid tag");
            if (name == "plist") {
                // Because sawPlist stays set after the element closes, a second plist is refused
                // even at the outer level.
                if (sawPlist || !stack_.empty() || selfClosing) return fail("misplaced <plist>");
                sawPlist = true;
                stack_.emplace_back("plist");
                continue;
            }
            if (stack_.empty()) return fail("<" + name + "> outside <plist>");
            Frame& top = stack_.back();
            if (name == "key") {
                if (top.name != "dict" || !top.expectKey) return fail("misplaced <key>");
                top.expectKey = false;
                top.key.clear();
                // A self-closing key stands for the empty key, which the clear above has already
                // set.
                if (!selfClosing) {
                    std::string content;
                    if (!leafText("key", true, content)) return false;
                    stack_.back().key = std::move(content);
                }
                continue;
            }
            if (top.name == "dict" && top.expectKey) return fail("a dictionary value without a key");
            if (top.name == "plist" && top.count > 0) return fail("<plist> must hold exactly one object");
            // top is updated before anything is pushed, because emplace_back below may move the
            // frames and leave the reference dangling. From here the dictionary expects a key
            // again.
            if (top.name == "dict") top.expectKey = true;
            ++top.count;
            // Key elements have already left through the branch above, so this counts values and
            // containers only. Reaching the limit exactly is still allowed.
            if (++objects > options_.maxObjects)
                return fail("more than " + std::to_string(options_.maxObjects) + " objects");
            if (name == "array" || name == "dict") {
                if (selfClosing) {
                    deliver(name == "array" ? Value(Array{}) : Value(Dictionary{}));
                    continue;
                }
                // The plist frame is part of the stack, so its size equals the level the new
                // container would have. With plist and two arrays open the size is 3, and the new
                // one would be the third level.
                if (stack_.size() > maxDepth) return fail("nesting deeper than " + std::to_string(maxDepth));
                stack_.emplace_back(name);
            } else if (name == "true" || name == "false") {
                // In the long form the closing tag must follow at once; even white space between
                // the two tags is refused.
                if (!selfClosing) {
                    std::string closing;
                    if (!readClosingTag(closing) || closing != name) return fail("invalid <" + name + ">");
                }
                deliver(Value(name == "true"));
            } else if (name == "string" || name == "data" || name == "integer" || name == "real" || name == "date") {
                if (selfClosing) {
                    // An empty string or an empty data block is a proper value, but a number or a
                    // date needs at least some text.
                    if (name != "string" && name != "data") return fail("empty <" + name + ">");
                    deliver(name == "string" ? Value(std::string()) : Value(Bytes{}));
                    continue;
                }
                std::string content;
                // The second argument admits CDATA sections and comments, so strings and keys may
                // contain them while numbers, dates and data may not.
                if (!leafText(name, name == "string", content)) return false;
                Value v;
                if (!leafValue(name, std::move(content), v)) return false;
                deliver(std::move(v));
            } else {
                return fail("unknown element <" + name + ">");
            }
        }
        // Reached when the input runs out. An element still open at that point leaves a frame on
        // the stack.
        if (!sawPlist || !closedPlist || !stack_.empty()) return fail("unterminated or missing <plist>");
        return true;
    }

private:
    // One open element. name decides which of array, dictionary and value is in use, and the
    // others stay empty.
    struct Frame {
        explicit Frame(std::string n) : name(std::move(n)) {}
        std::string name;
        bool expectKey = true;  // dictionaries: the next element must be a key
        std::size_t count = 0;  // objects held
        std::string key;        // dictionaries: the key of the value being read
        Array array;
        Dictionary dictionary;
        Value value;  // <plist>: its one object
    };

    // Moves the contents out, so the frame is spent afterwards. The test for a UID waits until the
    // dictionary is complete, since a further entry would make it an ordinary one.
    static Value containerValue(Frame& f) {
        if (f.name == "array") return Value(std::move(f.array));
        std::uint64_t uid = 0;
        if (isUidDictionary(f.dictionary, uid)) return PropertyListUID::make(uid);
        return Value(std::move(f.dictionary));
    }

    // Hands a finished object to the container being read.
    void deliver(Value v) {
        // Needs a non-empty stack, which holds because values are read only inside plist. In a
        // dictionary the value goes under the key stored last, and that key is used up.
        Frame& top = stack_.back();
        if (top.name == "array")
            top.array.push_back(std::move(v));
        else if (top.name == "dict")
            top.dictionary.set(std::move(top.key), std::move(v));
        else
            top.value = std::move(v);
    }

    // The line number comes from counting line breaks before p_, so code that finds an error
    // further on moves p_ there first. It returns false so that callers can pass the result
    // straight on.
    bool fail(const std::string& text) {
        std::size_t line =
            1 + static_cast<std::size_t>(std::count(s_.begin(), s_.begin() + std::min(p_, s_.size()), '\n'));
        *why_ = text + " (line " + std::to_string(line) + ")";
        return false;
    }
    bool starts(std::string_view t) const { return s_.substr(p_, t.size()) == t; }
    // p_ moves past t when it is found and stays where it was otherwise.
    bool skipPast(std::string_view t) {
        std::size_t e = s_.find(t, p_);
        if (e == std::string_view::npos) return false;
        p_ = e + t.size();
        return true;
    }
    bool onlySpace(std::size_t from, std::size_t to) const {
        for (std::size_t i = from; i < to; ++i)
            if (s_[i] != ' ' && s_[i] != '\t' && s_[i] != '\n' && s_[i] != '\r') return false;
        return true;
    }
    // Looks for the closing angle bracket that lies outside quotes and outside an internal subset
    // in square brackets. The contents are skipped unread, so an entity declared there stays
    // unknown to characters.
    bool skipDoctype() {
        int brackets = 0;
        for (std::size_t i = p_; i < s_.size(); ++i) {
            char c = s_[i];
            if (c == '[') ++brackets;
            if (c == ']') --brackets;
            if (c == '"' || c == '\'') {
                std::size_t e = s_.find(c, i + 1);
                if (e == std::string_view::npos) return false;
                i = e;
                continue;
            }
            if (c == '>' && brackets == 0) {
                p_ = i + 1;
                return true;
            }
        }
        return false;
    }
    static bool nameChar(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
    // Attributes are passed over without being read, so the version of a plist element has no
    // effect. p_ moves only on success.
    bool readOpeningTag(std::string& name, bool& selfClosing) {
        std::size_t i = p_ + 1;
        while (i < s_.size() && nameChar(s_[i])) ++i;
        name = std::string(s_.substr(p_ + 1, i - p_ - 1));
        // Names consist of ASCII letters, so markup that starts with a digit or an exclamation
        // mark has an empty name and ends here.
        if (name.empty()) return false;
        // Attributes: only quoted values may hold '>'.
        while (i < s_.size() && s_[i] != '>') {
            if (s_[i] == '"' || s_[i] == '\'') {
                std::size_t e = s_.find(s_[i], i + 1);
                if (e == std::string_view::npos) return false;
                i = e;
            } else if (s_[i] == '<') {
                return false;
            }
            ++i;
        }
        if (i >= s_.size()) return false;
        // i stands on the closing bracket, so a slash right before it marks a self-closing tag. A
        // slash at the end of a quoted attribute is followed by its quote and is not mistaken for
        // one.
        selfClosing = s_[i - 1] == '/';
        p_ = i + 1;
        return true;
    }
    // Leaves p_ in place on failure, and callers compare the returned name with the element they
    // expect.
    bool readClosingTag(std::string& name) {
        if (!starts("</")) return false;
        std::size_t i = p_ + 2;
        while (i < s_.size() && nameChar(s_[i])) ++i;
        name = std::string(s_.substr(p_ + 2, i - p_ - 2));
        while (i < s_.size() && (s_[i] == ' ' || s_[i] == '\t' || s_[i] == '\n' || s_[i] == '\r')) ++i;
        if (i >= s_.size() || s_[i] != '>' || name.empty()) return false;
        p_ = i + 1;
        return true;
    }

    // The text of a leaf element up to its closing tag, references resolved.
    bool leafText(const std::string& name, bool text, std::string& content) {
        // Each turn takes a run of plain text and then what follows it: a CDATA section, a comment
        // or the closing tag. The pieces are appended, so x, a CDATA section holding y, a comment
        // and z give xyz.
        for (;;) {
            std::size_t lt = s_.find('<', p_);
            if (lt == std::string_view::npos) return fail("unterminated <" + name + ">");
            if (!characters(p_, lt, content)) return false;
            p_ = lt;
            if (text && starts("<![CDATA[")) {
                std::size_t e = s_.find("]]>", p_);
                if (e == std::string_view::npos) return fail("unterminated CDATA section");
                // 9 is the length of the opening mark of a CDATA section, and the 3 used below is
                // that of its end mark.
                std::string_view cdata = s_.substr(p_ + 9, e - p_ - 9);
                // CDATA does not pass through characters, so the text check is made here too.
                // References inside it are left as they are written.
                if (checkText(cdata, true) != TextProblem::None) return fail("invalid text in <" + name + ">");
                content.append(cdata);
                p_ = e + 3;
                continue;
            }
            if (text && starts("<!--")) {
                if (!skipPast("-->")) return fail("unterminated comment");
                continue;
            }
            std::string closing;
            // Any other markup, such as an element nested in a leaf, also ends up here and is
            // refused.
            if (!readClosingTag(closing) || closing != name) return fail("unterminated <" + name + ">");
            return true;
        }
    }

    bool leafValue(const std::string& name, std::string content, Value& out) {
        if (name == "string") {
            out = Value(std::move(content));
            return true;
        }
        if (name == "integer") return integerValue(content, out);
        if (name == "real") return realValue(content, out);
        if (name == "date") return dateValue(content, out);
        // <data>: base64 with any white space between the characters.
        std::string compact;
        compact.reserve(content.size());
        // White space is dropped because base64 text in a property list is usually broken into
        // indented lines. Other characters outside the base64 alphabet are refused before
        // decoding.
        for (char c : content) {
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
            if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '='))
                return fail("invalid base64 in <data>");
            compact.push_back(c);
        }
        auto bytes = base64Decode(compact);
        if (!bytes) return fail("invalid base64 in <data>");
        out = Value(std::move(*bytes));
        return true;
    }

    // Character data with its references resolved into `out`.
    bool characters(std::size_t from, std::size_t to, std::string& out) {
        std::string_view raw = s_.substr(from, to - from);
        // The raw run is checked before references are resolved, and what a reference produces
        // gets its own range test below. p_ goes back to the start of the run for the line number.
        if (checkText(raw, true) != TextProblem::None) {
            p_ = from;
            return fail("invalid characters");
        }
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] != '&') {
                out.push_back(raw[i]);
                continue;
            }
            std::size_t semi = raw.find(';', i);
            // The longest code point, 10FFFF in hexadecimal, puts the semicolon 9 places after the
            // ampersand, so 12 leaves room for a few leading zeros. It also keeps a stray
            // ampersand from pairing with a distant semicolon.
            if (semi == std::string_view::npos || semi - i > 12) {
                p_ = from + i;
                return fail("invalid character reference");
            }
            std::string_view ref = raw.substr(i + 1, semi - i - 1);
            if (ref == "lt")
                out.push_back('<');
            else if (ref == "gt")
                out.push_back('>');
            else if (ref == "amp")
                out.push_back('&');
            else if (ref == "quot")
                out.push_back('"');
            else if (ref == "apos")
                out.push_back('\'');
            else if (ref.size() > 1 && ref[0] == '#') {
                // For the reference #x20AC the prefix of two characters is cut and 20AC is read in
                // base 16; for #8364 one character is cut and the base is 10. Both give the same
                // code point.
                bool hex = ref[1] == 'x';
                std::string_view digits = ref.substr(hex ? 2 : 1);
                std::uint32_t cp = 0;
                auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
                // from_chars stops without an error at the first character that is no digit, so
                // comparing end is what refuses 12ab in base 10. The range tests turn away zero,
                // surrogates and control characters.
                if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || cp == 0 ||
                    cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) ||
                    (cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r')) {
                    p_ = from + i;
                    return fail("invalid character reference");
                }
                appendUTF8(out, cp);
            } else {
                p_ = from + i;
                return fail("unknown entity &" + std::string(ref) + ";");
            }
            // Jumps to the semicolon, and the step of the loop then moves past it.
            i = semi;
        }
        return true;
    }

    static std::string_view trim(std::string_view t) {
        while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.remove_prefix(1);
        while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.remove_suffix(1);
        return t;
    }

    // Gathers the digits without their sign in 128 bits, checks them against the limit for that
    // sign, and then picks a signed or an unsigned Value.
    bool integerValue(std::string_view t, Value& out) {
        t = trim(t);
        bool negative = !t.empty() && t[0] == '-';
        if (!t.empty() && (t[0] == '-' || t[0] == '+')) t.remove_prefix(1);
        // The largest 64-bit number has 20 digits, and any 20 digits fit in 128 bits, so the loop
        // below cannot overflow. Leading zeros count towards the 20.
        if (t.empty() || t.size() > 20) return fail("invalid <integer>");
        unsigned __int128 v = 0;
        for (char c : t) {
            if (c < '0' || c > '9') return fail("invalid <integer>");
            v = v * 10 + static_cast<unsigned>(c - '0');
        }
        // A negative number may reach 2^63, so -9223372036854775808 is accepted. The same digits
        // without the minus pass under the larger limit and become an unsigned Value.
        unsigned __int128 max = negative ? (static_cast<unsigned __int128>(1) << 63)
                                         : static_cast<unsigned __int128>(std::numeric_limits<std::uint64_t>::max());
        if (v > max) return fail("<integer> out of range");
        // The negation is done in 128 bits because 2^63 does not fit a signed 64-bit number until
        // it is negative.
        if (negative)
            out = Value::integer(static_cast<std::int64_t>(-static_cast<__int128>(v)));
        else if (v <= static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max()))
            out = Value::integer(static_cast<std::int64_t>(v));
        else
            out = Value::unsignedInteger(static_cast<std::uint64_t>(v));
        return true;
    }

    // Decimal digits with an optional sign, fraction and exponent, read in the
    // C locale whatever the process's LC_NUMERIC; hexadecimal, "inf", "nan"
    // and values beyond the double range are refused (the writer never
    // writes them, and an infinite value could not be saved again).
    bool realValue(std::string_view t, Value& out) {
        t = trim(t);
        // from_chars takes a leading minus but not a plus, so the plus is removed by hand.
        if (!t.empty() && t[0] == '+') t.remove_prefix(1);
        bool shapeOk = !t.empty();
        for (char c : t)
            if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '-' || c == '+')) shapeOk = false;
        double d = 0;
        auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), d, std::chars_format::general);
        // 1.2.3 has only allowed characters, but from_chars stops after 1.2, so the comparison
        // with the end refuses it.
        if (!shapeOk || ec == std::errc::invalid_argument || end != t.data() + t.size()) return fail("invalid <real>");
        // A text such as 1e999 is well formed but out of range for from_chars, so it gets this
        // separate message.
        if (ec != std::errc() || !std::isfinite(d)) return fail("<real> out of range");
        out = Value::real(d);
        return true;
    }

    // yyyy-MM-ddTHH:mm:ssZ, where the year may carry a "-" and more than four
    // digits (see CivilTime::yearText).
    bool dateValue(std::string_view t, Value& out) {
        t = trim(t);
        bool negative = !t.empty() && t[0] == '-';
        if (negative) t.remove_prefix(1);
        std::size_t yearDigits = 0;
        while (yearDigits < t.size() && t[yearDigits] >= '0' && t[yearDigits] <= '9') ++yearDigits;
        // Twelve digits fit easily in 64 bits, so the from_chars call below cannot overflow.
        if (yearDigits < 4 || yearDigits > 12) return fail("invalid <date>");
        std::int64_t year = 0;
        std::from_chars(t.data(), t.data() + yearDigits, year);
        t.remove_prefix(yearDigits);
        // What must follow the year, with d for a digit. Since the lengths are equal, the pattern
        // also fixes the places: month at 1, day at 4, hour at 7, minute at 10 and second at 13.
        static constexpr std::string_view shape = "-dd-ddTdd:dd:ddZ";
        if (t.size() != shape.size()) return fail("invalid <date>");
        for (std::size_t i = 0; i < shape.size(); ++i) {
            if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(t[i])) : t[i] != shape[i])
                return fail("invalid <date>");
        }
        // Reads two digits that the pattern has already confirmed. In -03-05T07:08:09Z, two(4) is
        // 0 * 10 + 5 = 5.
        auto two = [&](std::size_t i) { return (t[i] - '0') * 10 + (t[i + 1] - '0'); };
        CivilTime c{negative ? -year : year, two(1), two(4), two(7), two(10), two(13)};
        // Two digits can reach 99, so the ranges are tested separately. A second of 60 is let
        // through for leap seconds.
        if (c.month < 1 || c.month > 12 || c.day < 1 || c.day > 31 || c.hour > 23 || c.minute > 59 || c.second > 60)
            return fail("invalid <date>");
        auto seconds = secondsSince1970Of(c);
        if (!seconds) return fail("<date> out of range");
        out = Value(Date{static_cast<double>(*seconds)});
        return true;
    }

    std::string_view s_;
    const PropertyList::ReadOptions& options_;
    std::size_t p_ = 0;
    // The open elements from plist inwards, with the container being read at the back.
    std::vector<Frame> stack_;
    // read sets this before anything else, and fail writes through it.
    std::string* why_ = nullptr;
};
// ---------------------------------------------------------------------------
// libplist nodes ↔ Value

// A one-object binary property list holding the given object bytes, read
// back as a node. This is how values that libplist's constructors cannot
// express exactly (dates as full doubles, integers above INT64_MAX) are made.
PlistPtr nodeFromBinaryObject(const Bytes& object) {
    // The layout is magic, object, a one-byte offset table and the trailer. For a date the object
    // has 9 bytes, so the table sits at 17 and the whole list takes 8 + 9 + 1 + 32 = 50 bytes.
    // One-byte offsets suffice because the single object starts at 8.
    const std::size_t tableOffset = kBinaryMagic.size() + object.size();
    Bytes b(tableOffset + 1 + kTrailerSize, 0);
    std::memcpy(b.data(), kBinaryMagic.data(), kBinaryMagic.size());
    std::memcpy(b.data() + kBinaryMagic.size(), object.data(), object.size());
    b[tableOffset] = static_cast<std::uint8_t>(kBinaryMagic.size());  // offset of object 0
    std::uint8_t* trailer = b.data() + tableOffset + 1;
    trailer[6] = 1;   // offset size
    trailer[7] = 1;   // reference size
    trailer[15] = 1;  // one object; the top object is 0
    for (int i = 0; i < 8; ++i) trailer[24 + i] = static_cast<std::uint8_t>(tableOffset >> (8 * (7 - i)));
    plist_t node = nullptr;
    // If libplist rejects the bytes, node stays null and the caller gets an empty PlistPtr.
    plist_from_bin(reinterpret_cast<const char*>(b.data()), static_cast<std::uint32_t>(b.size()), &node);
    return PlistPtr(node);
}

// The first object of a node written as a binary property list: the marker
// byte and what follows. libplist keeps facts (the exact date, the width of
// an integer) that its getters do not expose; its binary writer shows them.
Bytes binaryObjectOfNode(plist_t node) {
    char* bin = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(node, &bin, &length);
    Bytes out;
    // Cuts off the magic and the trailer. The offset table remains at the end, so callers look at
    // the leading bytes only. An empty result means that the writer gave nothing usable.
    if (bin && length > kBinaryMagic.size() + kTrailerSize)
        out.assign(reinterpret_cast<std::uint8_t*>(bin) + kBinaryMagic.size(),
                   reinterpret_cast<std::uint8_t*>(bin) + length - kTrailerSize);
    if (bin) plist_to_bin_free(bin);
    return out;
}

PlistPtr makeDate(double secondsSinceReferenceDate) {
    // 0x33 marks a date, followed by the eight bytes of a double, highest first. Copying the bits
    // keeps fractions of a second exactly.
    Bytes object{0x33};
    std::uint64_t bits = std::bit_cast<std::uint64_t>(secondsSinceReferenceDate);
    for (int i = 7; i >= 0; --i) object.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
    return nodeFromBinaryObject(object);
}

PlistPtr makeUnsigned(std::uint64_t v) {
    if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return PlistPtr(plist_new_uint(v));
    // 0x14 marks a 16-byte integer, whose upper eight bytes are zero here. For 2^63 the object is
    // 14, eight bytes 00, then 80 and seven bytes 00. NodeReader::readUnsigned looks for this
    // marker to tell the value from a negative one.
    Bytes object{0x14};
    object.insert(object.end(), 8, 0);
    for (int i = 7; i >= 0; --i) object.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return nodeFromBinaryObject(object);
}

// Reads what libplist made of a binary property list.
class NodeReader {
public:
    // Copies one node into out and goes down into arrays and dictionaries with depth raised by
    // one. On false, why holds the reason given by the node that failed.
    bool read(plist_t node, Value& out, std::string* why, std::size_t depth = 0) {
        if (depth > PropertyList::kMaxDepthLimit) return fail(why, "nesting too deep");
        switch (plist_get_node_type(node)) {
            case PLIST_BOOLEAN: {
                std::uint8_t b = 0;
                plist_get_bool_val(node, &b);
                out = Value(b != 0);
                return true;
            }
            case PLIST_UINT:
                out = readUnsigned(node);
                return true;
            case PLIST_REAL: {
                double d = 0;
                plist_get_real_val(node, &d);
                out = Value::real(d);
                return true;
            }
            case PLIST_DATE:
                return readDate(node, out, why);
            case PLIST_STRING:
            case PLIST_KEY:
                return readText(node, out, why);
            case PLIST_DATA:
                out = readData(node);
                return true;
            case PLIST_UID: {
                std::uint64_t u = 0;
                plist_get_uid_val(node, &u);
                out = PropertyListUID::make(u);
                return true;
            }
            case PLIST_ARRAY:
                return readArray(node, out, why, depth);
            case PLIST_DICT:
                return readDictionary(node, out, why, depth);
            default:
                return fail(why, "an object of unknown type");
        }
    }

private:
    static bool fail(std::string* why, const char* text) {
        *why = text;
        return false;
    }

    static Value readUnsigned(plist_t node) {
        std::uint64_t u = 0;
        plist_get_uint_val(node, &u);
        // The getter returns the bare 64 bits, so up to INT64_MAX the value is clear. Beyond that,
        // -1 and the largest unsigned number look the same, and the node has to be written out to
        // tell them apart.
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return Value::integer(static_cast<std::int64_t>(u));
        // Above INT64_MAX: a 16-byte integer is unsigned, an 8-byte one negative.
        Bytes object = binaryObjectOfNode(node);
        if (!object.empty() && object[0] == 0x14) return Value::unsignedInteger(u);
        return Value::integer(static_cast<std::int64_t>(u));
    }

    static bool readDate(plist_t node, Value& out, std::string* why) {
        Bytes object = binaryObjectOfNode(node);
        // A date takes its marker and eight bytes, so anything shorter than 9 cannot be decoded.
        if (object.size() < 9 || object[0] != 0x33) return fail(why, "unreadable date");
        double s = std::bit_cast<double>(readBigEndian(object.data() + 1, 8));
        // As the writer: a date that is not finite is no date.
        if (!std::isfinite(s)) return fail(why, "a date that is not finite");
        out = Value::date(Date::fromSecondsSinceReferenceDate(s));
        return true;
    }

    // A string or a dictionary key; libplist's copy is wiped before it is freed.
    static bool readText(plist_t node, Value& out, std::string* why) {
        char* s = nullptr;
        if (plist_get_node_type(node) == PLIST_KEY)
            plist_get_key_val(node, &s);
        else
            plist_get_string_val(node, &s);
        std::string text = s ? s : "";
        // text was built from the C string, so its size is the length of that string and the wipe
        // covers all its characters.
        if (s) explicit_bzero(s, text.size());
        std::free(s);
        // XML rules are off here, so control characters from a binary list are kept.
        if (checkText(text, false) != TextProblem::None) return fail(why, "a string that is not valid UTF-8");
        out = Value::string(std::move(text));
        return true;
    }

    static Value readData(plist_t node) {
        char* p = nullptr;
        std::uint64_t n = 0;
        plist_get_data_val(node, &p, &n);
        // With a null pointer the range is empty, whatever n says.
        Bytes b(reinterpret_cast<std::uint8_t*>(p), reinterpret_cast<std::uint8_t*>(p) + (p ? n : 0));
        if (p) explicit_bzero(p, n);
        std::free(p);
        return Value::data(std::move(b));
    }

    bool readArray(plist_t node, Value& out, std::string* why, std::size_t depth) {
        std::uint32_t n = plist_array_get_size(node);
        Array a;
        a.reserve(n);
        const bool ok = forEachArrayItem(node, [&](plist_t item) {
            Value v;
            // A false result stops forEachArrayItem, and the reason set deeper down stays in why.
            // out is assigned only after all items have been read.
            if (!read(item, v, why, depth + 1)) return false;
            a.push_back(std::move(v));
            return true;
        });
        if (!ok) return false;
        out = Value::array(std::move(a));
        return true;
    }

    bool readDictionary(plist_t node, Value& out, std::string* why, std::size_t depth) {
        Dictionary d;
        d.reserve(plist_dict_get_size(node));
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        bool ok = true;
        for (;;) {
            char* key = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(node, it, &key, &item);
            // A null item marks the end of the dictionary. This and the error cases leave by break
            // so that the iterator is freed below.
            if (!item) {
                std::free(key);
                break;
            }
            std::string k = key ? key : "";
            std::free(key);
            if (checkText(k, false) != TextProblem::None) {
                ok = fail(why, "a key that is not valid UTF-8");
                break;
            }
            Value v;
            if (!read(item, v, why, depth + 1)) {
                ok = false;
                break;
            }
            d.set(std::move(k), std::move(v));
        }
        std::free(it);
        if (!ok) return false;
        out = Value::dictionary(std::move(d));
        return true;
    }
};

class NodeWriter {
public:
    // For XML the text rules are stricter, reals must be finite, and dates are written through
    // dates_. That list only grows, so a writer serves a single write.
    explicit NodeWriter(bool xml) : xml_(xml) {}

    // Builds the node for v with all its children. path names the place of v for error messages
    // and is shared by all levels: each adds its part and cuts it off again once the child is
    // done. Null means failure, with the reason in why.
    PlistPtr write(const Value& v, std::string& path, std::string* why, std::size_t depth = 0) {
        switch (v.type()) {
            case Value::Type::Bool:
                return PlistPtr(plist_new_bool(*v.asBool() ? 1 : 0));
            case Value::Type::Int:
                // A negative number is passed as its 64-bit pattern, which readUnsigned turns back
                // into a signed value.
                return PlistPtr(plist_new_uint(static_cast<std::uint64_t>(*v.asInt64())));
            case Value::Type::UInt:
                return makeUnsigned(*v.asUInt64());
            case Value::Type::Double: {
                double d = v.doubleValue();
                // An infinite or undefined real can be stored in binary as its bits, but XmlReader
                // would refuse it as text.
                if (xml_ && !std::isfinite(d)) return fail(why, path, "is a real that is not finite");
                return PlistPtr(plist_new_real(d));
            }
            case Value::Type::String: {
                // The check comes first because plist_new_string takes a C string, and a text with
                // U+0000 inside would be cut off there.
                if (!textOk(v.stringRef(), path, why, "string")) return nullptr;
                return PlistPtr(plist_new_string(v.stringRef().c_str()));
            }
            case Value::Type::Data: {
                const Bytes& b = v.dataRef();
                return PlistPtr(plist_new_data(reinterpret_cast<const char*>(b.data()), b.size()));
            }
            case Value::Type::Date: {
                double s = v.asDate()->secondsSinceReferenceDate();
                if (!std::isfinite(s)) return fail(why, path, "is a date that is not finite");
                if (!xml_) return makeDate(s);
                // libplist writes XML dates through time_t and an unpadded
                // year; the text is ours (see PropertyList::write), the node
                // only holds its place.
                auto civil = civilTimeOf(v.asDate()->secondsSince1970);
                if (!civil) return fail(why, path, "is a date beyond the years an XML property list can hold");
                char text[64];
                std::snprintf(text, sizeof text, "%s-%02d-%02dT%02d:%02d:%02dZ", yearText(civil->year).c_str(),
                              civil->month, civil->day, civil->hour, civil->minute, civil->second);
                // replaceXmlDates pairs the texts with the date elements by position, so they must
                // be added in the order in which the nodes are written.
                dates_.emplace_back(text);
                return makeDate(0);
            }
            case Value::Type::Array: {
                if (depth >= PropertyList::kMaxDepthLimit) return fail(why, path, "nests too deep");
                PlistPtr array(plist_new_array());
                std::size_t i = 0;
                for (const Value& item : v.arrayRef()) {
                    std::size_t mark = path.size();
                    path += "[" + std::to_string(i++) + "]";
                    PlistPtr child = write(item, path, why, depth + 1);
                    // path is not cut back on failure, which does no harm because the message has
                    // already been made from it and the whole write ends.
                    if (!child) return nullptr;
                    path.resize(mark);
                    // The array takes over the child, so the pointer is released to keep it from
                    // being freed twice.
                    plist_array_append_item(array.get(), child.release());
                }
                return array;
            }
            case Value::Type::Dictionary: {
                if (depth >= PropertyList::kMaxDepthLimit) return fail(why, path, "nests too deep");
                PlistPtr dict(plist_new_dict());
                for (const auto& [key, item] : v.dictionaryRef()) {
                    std::size_t mark = path.size();
                    // Keys are joined by dots and array places stand in brackets, so the third
                    // item of list inside settings appears as settings.list[2].
                    path += path.empty() ? key : "." + key;
                    if (!textOk(key, path, why, "key")) return nullptr;
                    PlistPtr child = write(item, path, why, depth + 1);
                    if (!child) return nullptr;
                    path.resize(mark);
                    plist_dict_set_item(dict.get(), key.c_str(), child.release());
                }
                return dict;
            }
            case Value::Type::Object:
                // A UID is the one kind of object a property list can hold; other objects are
                // refused.
                if (auto uid = PropertyListUID::of(v)) return PlistPtr(plist_new_uid(*uid));
                return fail(why, path, "is a model object");
            case Value::Type::Nil:
                return fail(why, path, "is nil");
            case Value::Type::Null:
                return fail(why, path, "is the null marker");
            case Value::Type::Url:
                return fail(why, path, "is a URL");
        }
        return fail(why, path, "has an unknown type");
    }

private:
    // Returns an empty pointer so that write can pass it on directly. textOk uses it just for the
    // message and returns false itself.
    static PlistPtr fail(std::string* why, const std::string& path, const char* text) {
        *why = "the value at " + (path.empty() ? std::string("the top level") : path) + " " + text;
        return nullptr;
    }
    bool textOk(const std::string& s, const std::string& path, std::string* why, const char* what) {
        switch (checkText(s, xml_)) {
            case TextProblem::None:
                return true;
            case TextProblem::Nul:
                fail(why, path, (std::string("is a ") + what + " holding U+0000").c_str());
                return false;
            case TextProblem::InvalidUtf8:
                fail(why, path, (std::string("is a ") + what + " that is not valid UTF-8").c_str());
                return false;
            case TextProblem::Control:
                fail(why, path, (std::string("is a ") + what + " with a control character XML cannot hold").c_str());
                return false;
        }
        return false;
    }
    bool xml_;

public:
    // XML: the text of every date written, in document order.
    std::vector<std::string> dates_;
};

// Puts the date texts into libplist's XML in document order. Text content is
// escaped, so "<date>" in the output can only open a date element.
bool replaceXmlDates(std::string& xml, const std::vector<std::string>& dates) {
    static constexpr std::string_view kOpen = "<date>", kClose = "</date>";
    std::size_t from = 0;
    // Each turn replaces the contents of the next date element after from, where libplist wrote
    // the placeholder. A missing element means that the texts and the nodes do not match, and the
    // result is false.
    for (const std::string& text : dates) {
        std::size_t open = xml.find(kOpen, from);
        if (open == std::string::npos) return false;
        std::size_t close = xml.find(kClose, open);
        if (close == std::string::npos) return false;
        xml.replace(open + kOpen.size(), close - open - kOpen.size(), text);
        // Continues behind the element just filled. A text of 20 characters moves from by 6 + 20 +
        // 7 = 33 from its opening tag.
        from = open + kOpen.size() + text.size() + kClose.size();
    }
    // A date element left over would still show the placeholder, so it counts as a failure too.
    return xml.find(kOpen, from) == std::string::npos;
}

}  // namespace

Value PropertyList::read(const void* data, std::size_t length, const ReadOptions& options, Format* format,
                         ErrorPtr* error) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // libplist takes the length as a 32-bit number, so a larger limit in the options is cut down
    // to that. The cast at plist_from_bin depends on it.
    std::size_t maxBytes = std::min<std::size_t>(options.maxBytes, std::numeric_limits<std::uint32_t>::max());
    if (length > maxBytes) {
        setError(error, readError("larger than " + std::to_string(maxBytes) + " bytes"));
        return Value();
    }
    if (length == 0 || !bytes) {
        setError(error, readError("no data"));
        return Value();
    }
    std::string why;
    // Whatever does not start with the binary magic is treated as XML and must then pass the test
    // for an opening angle bracket.
    const bool xml =
        !(length >= kBinaryMagic.size() && std::memcmp(bytes, kBinaryMagic.data(), kBinaryMagic.size()) == 0);
    Value out;
    if (!xml) {
        // The checker must accept the bytes before libplist parses them.
        BinaryChecker checker(bytes, length, options);
        if (!checker.check(&why)) {
            setError(error, readError(why));
            return Value();
        }
        plist_t node = nullptr;
        plist_from_bin(reinterpret_cast<const char*>(bytes), static_cast<std::uint32_t>(length), &node);
        PlistPtr root(node);
        if (!root) {
            setError(error, readError("malformed binary property list"));
            return Value();
        }
        NodeReader reader;
        if (!reader.read(root.get(), out, &why)) {
            setError(error, readError(why));
            return Value();
        }
    } else {
        std::string_view text(reinterpret_cast<const char*>(bytes), length);
        // Removes a UTF-8 byte order mark, which is not white space and would fail the test below.
        if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
        std::size_t first = text.find_first_not_of(" \t\r\n");
        if (first == std::string_view::npos || text[first] != '<') {
            setError(error, readError("neither a binary nor an XML property list"));
            return Value();
        }
        XmlReader reader(text, options);
        if (!reader.read(out, &why)) {
            setError(error, readError(why));
            return Value();
        }
    }
    // For XML this is the first test of the top level. It also refuses a top dictionary that was
    // read as a UID, since that has become an object.
    if (options.requireDictionary && !out.isDictionary()) {
        setError(error, readError("the top level is not a dictionary"));
        return Value();
    }
    // Set only on success, so after an error the caller's variable keeps its old content.
    if (format) *format = xml ? Format::XML : Format::Binary;
    return out;
}

Value PropertyList::readFile(const std::filesystem::path& path, const ReadOptions& options, Format* format,
                             ErrorPtr* error) {
    // The size limit goes to the file reader as well, and that call receives error directly, so
    // nothing is set here when it gives no bytes.
    auto bytes = AppFolders::readFile(path, options.maxBytes, error);
    if (!bytes) return Value();
    return read(*bytes, options, format, error);
}

std::optional<Bytes> PropertyList::write(const Value& value, Format format, ErrorPtr* error) {
    std::string path, why;
    NodeWriter writer(format == Format::XML);
    // Holds the tree until the function returns, and PlistFree then clears and frees it on each
    // way out.
    PlistPtr root = writer.write(value, path, &why);
    if (!root) {
        setError(error, writeError(why));
        return std::nullopt;
    }
    char* out = nullptr;
    std::uint32_t length = 0;
    if (format == Format::XML)
        plist_to_xml(root.get(), &out, &length);
    else
        plist_to_bin(root.get(), &out, &length);
    if (!out) {
        setError(error, writeError("the writer produced nothing"));
        return std::nullopt;
    }
    // The writer's own buffer is cleared before it is freed, like the nodes.
    if (format == Format::Binary) {
        // The bytes are copied out before the buffer is cleared and given back to libplist.
        Bytes bytes(reinterpret_cast<std::uint8_t*>(out), reinterpret_cast<std::uint8_t*>(out) + length);
        explicit_bzero(out, length);
        plist_to_bin_free(out);
        return bytes;
    }
    std::string xml(out, length);
    explicit_bzero(out, length);
    plist_to_xml_free(out);
    // The result is kept in a variable so that the string can be cleared on both outcomes before
    // the function returns.
    const bool placed = replaceXmlDates(xml, writer.dates_);
    std::optional<Bytes> result;
    if (placed) result = Bytes(xml.begin(), xml.end());
    explicit_bzero(xml.data(), xml.size());
    if (!placed) {
        setError(error, writeError("the dates could not be placed in the XML"));
        return std::nullopt;
    }
    return result;
}

bool PropertyList::writeFile(const std::filesystem::path& path, const Value& value, Format format, ErrorPtr* error,
                             unsigned mode) {
    // The value is turned into bytes first, so one that cannot be written leaves the file
    // untouched.
    auto bytes = write(value, format, error);
    if (!bytes) return false;
    return AppFolders::writeFileAtomically(path, *bytes, static_cast<mode_t>(mode), error);
}

bool PropertyList::hasPropertyListKinds(const Value& value, bool allowNull, std::size_t maxDepth) {
    // A function object instead of a lambda, so that it can call itself for nested values while
    // carrying the two settings.
    struct Walk {
        bool allowNull;
        std::size_t maxDepth;
        bool operator()(const Value& v, std::size_t depth) const {
            // The top value has depth 0, and plain values count as a level too. With a maxDepth of
            // 1, an array of numbers passes, but an array inside it that holds a number fails at
            // depth 2.
            if (depth > maxDepth) return false;
            switch (v.type()) {
                case Value::Type::Bool:
                case Value::Type::Int:
                case Value::Type::UInt:
                case Value::Type::Double:
                case Value::Type::String:
                case Value::Type::Data:
                case Value::Type::Date:
                    return true;
                case Value::Type::Null:
                    return allowNull;
                case Value::Type::Array:
                    for (const auto& item : v.arrayRef())
                        if (!(*this)(item, depth + 1)) return false;
                    return true;
                case Value::Type::Dictionary:
                    for (const auto& [key, item] : v.dictionaryRef())
                        if (!(*this)(item, depth + 1)) return false;
                    return true;
                // Nil, URLs and objects end here, and a PropertyListUID is one of those objects
                // although write accepts it. Only kinds are examined, not the text of strings or
                // whether numbers are finite.
                default:
                    return false;
            }
        }
    };
    return Walk{allowNull, maxDepth}(value, 0);
}

bool PropertyList::isValid(const Value& value, Format format) {
    std::string path, why;
    // Builds the full node tree and drops it again, so the answer follows the same rules as write.
    // It costs about as much as the first half of a write, and the reason for a refusal is
    // discarded.
    NodeWriter writer(format == Format::XML);
    return writer.write(value, path, &why) != nullptr;
}

}  // namespace platform
