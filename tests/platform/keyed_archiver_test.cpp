// Keyed archives: our archives have the platform's layout as Python's
// plistlib sees it, archives built by plistlib in that layout decode, and
// every tampering (foreign classes, wrong field types, bad references,
// cycles, depth, blow-up, broken headers) fails with an error.
#include "platform/storage/KeyedArchiver.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/TempDir.h"

namespace keyed_archiver_test {

using namespace platform;

namespace {

// Tests that call python() need an interpreter at this fixed path whose plistlib has the UID type,
// since the scripts use UIDs both to read references and to build them.
const char* kPython = "/usr/bin/python3";

// The smallest coding object here: one required text field and an optional link to another of its
// kind. The link lets the tests build reference cycles, through buddy pointing back to its own
// object, and Card uses the class for its nested objects.
class Person : public Object, public KeyedCoding {
public:
    std::string name;
    std::shared_ptr<Person> buddy;

    std::string className() const override { return "Person"; }
    void encodeWithCoder(KeyedArchiver& coder) const override {
        coder.encodeObject(Value(name), "name");
        // A null buddy writes no key at all, unlike Card, which passes its null values to the
        // coder. The decoding side therefore has to accept an absent "buddy".
        if (buddy) coder.encodeObject(Value(buddy), "buddy");
    }
    bool initWithCoder(KeyedUnarchiver& coder) override {
        auto n = coder.decodeString("name");
        // A missing name rejects the object, while a missing buddy just leaves the pointer null,
        // so archives without that key still decode.
        if (!n) return false;
        name = *n;
        buddy = coder.decodeObjectOfClass<Person>("buddy");
        return true;
    }
};

// Covers the coder's entry points with one field or more for each kind of value: plain numbers and
// booleans, text, data, date, array, dictionary, nested objects, URL, and a field of mixed kind.
// The tampering cases edit these fields by key, so renaming a key here means changing the Python
// scripts too.
class Card : public Object, public KeyedCoding {
public:
    std::string number;
    std::int64_t count = 0;
    bool active = false;
    double balance = 0;
    Bytes blob;
    Date expires;
    Array tags;
    Dictionary limits;
    std::shared_ptr<Person> owner, coOwner;
    std::string url;
    Value extra;  // any value kind, null marker included

    std::string className() const override { return "Card"; }
    // These names follow the class's own name in the archive's "$classes" list, giving Card,
    // CardBase, NSObject. Person does not override this and is expected to be listed as Person,
    // NSObject.
    std::vector<std::string> archiveSuperclassNames() const override { return {"CardBase", "NSObject"}; }
    void encodeWithCoder(KeyedArchiver& coder) const override {
        coder.encodeObject(Value(number), "number");
        coder.encodeInt64(count, "count");
        coder.encodeBool(active, "active");
        coder.encodeDouble(balance, "balance");
        coder.encodeObject(Value(blob), "blob");
        coder.encodeObject(Value(expires), "expires");
        coder.encodeObject(Value(tags), "tags");
        coder.encodeObject(Value(limits), "limits");
        coder.encodeObject(Value(owner), "owner");
        // Encoded separately from owner even when both hold the same pointer. The coder has to
        // notice the shared object and write the same reference twice.
        coder.encodeObject(Value(coOwner), "coOwner");
        coder.encodeObject(Value(Url{url}), "url");
        coder.encodeObject(extra, "extra");
        // A nil value still writes its key, as a reference to entry 0, the "$null" marker. The
        // Python layout check expects exactly that, while initWithCoder expects the key to count
        // as absent when read back.
        coder.encodeObject(Value(), "missing");
    }
    // Reads the fields with typed calls and falls back to defaults where a value is absent. It
    // does not look at coder errors itself: the tampering test expects a field of the wrong type
    // to fail the whole decode, even though this method would carry on with a default.
    bool initWithCoder(KeyedUnarchiver& coder) override {
        number = coder.decodeString("number").value_or("");
        count = coder.decodeInt64("count");
        active = coder.decodeBool("active");
        balance = coder.decodeDouble("balance");
        blob = coder.decodeData("blob").value_or(Bytes{});
        expires = coder.decodeDate("expires").value_or(Date{});
        // The field's own list applies on top of the caller's. A Person added to tags must be
        // refused although the caller allows Person, because this call names strings alone.
        tags = coder.decodeArrayOf({keyed::kString}, "tags").value_or(Array{});
        // The list given here covers the values. Keys have to be text regardless, so a number used
        // as a key is refused even though numbers are allowed as values.
        limits = coder.decodeDictionaryOf({keyed::kNumber}, "limits").value_or(Dictionary{});
        owner = coder.decodeObjectOfClass<Person>("owner");
        coOwner = coder.decodeObjectOfClass<Person>("coOwner");
        url = coder.decodeUrl("url").value_or("");
        // The list must cover the containers and their members together: the sample value is an
        // array holding a null marker, a string and a boolean, and the boolean comes under the
        // number class.
        extra = coder.decodeObjectOfClasses({keyed::kNull, keyed::kString, keyed::kArray, keyed::kNumber}, "extra");
        // Succeeds when "number" is present and "missing", which was encoded as nil, reads as not
        // there. An archive without a "missing" key, like the one built by plistlib, passes as
        // well.
        return coder.containsValueForKey("number") && !coder.containsValueForKey("missing");
    }
};

// Builds the card that most tests here start from. The Python layout script repeats these values
// as literals, so a change here has to be made there too.
std::shared_ptr<Card> sampleCard() {
    auto owner = std::make_shared<Person>();
    // UTF-8 bytes for the two accented letters, to show that text beyond ASCII survives. The
    // letters after each escape, s and m, are not hex digits, so they end the escape as intended.
    owner->name = "Ann \xC3\x85str\xC3\xB6m";
    auto card = std::make_shared<Card>();
    card->number = "4111111111111111";
    card->count = -42;
    card->active = true;
    // This and the other fractions used here, such as .25 and .5, are exact in binary floating
    // point, so the tests can compare with plain equality and need no tolerance.
    card->balance = 12.5;
    // The leading zero byte and the trailing 0xFF would expose code that treats the data as a C
    // string or as text.
    card->blob = Bytes{0, 1, 2, 0xFF};
    card->expires = Date::fromSecondsSinceReferenceDate(760000000.25);
    card->tags = Array{Value("gold"), Value("virtual")};
    // One integer and one real, so both number forms pass through a dictionary.
    card->limits = Dictionary{{"atm", Value(500)}, {"pos", Value::real(1500.5)}};
    card->owner = owner;
    card->coOwner = owner;  // the same object twice: one entry in "$objects"
    card->url = "https://example.test/card?id=1";
    // Value::null() is a real member, archived as an NSNull object. It differs from the nil
    // Value(), which becomes a reference to "$null".
    card->extra = Value(Array{Value::null(), Value("x"), Value(true)});
    return card;
}

// The stream is a temporary, so it is flushed and closed at the end of the statement, before any
// later command reads the file.
void writeText(const std::filesystem::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }
void writeBytes(const std::filesystem::path& p, const Bytes& b) {
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}
// A file that cannot be opened gives empty Bytes with no error, so a missing input shows up later
// as a failed decode.
Bytes readBytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs a script and returns its combined output. Standard error is merged in and a non-zero exit
// status is appended, so a traceback or failed assert can never equal the "ok\n" or empty text
// that callers expect. The arguments are split at spaces, which the tampering test uses to pass
// three of them.
std::string python(const cstest::TempDir& dir, const std::string& script, const std::string& args) {
    writeText(dir / "script.py", script);
    int status = 0;
    std::string out =
        cstest::runCommand(std::string(kPython) + " " + (dir / "script.py").string() + " " + args + " 2>&1", &status);
    if (status != 0) out += "\n[exit " + std::to_string(status) + "]";
    return out;
}

// Compares fields rather than pointers, because the decoded card is a new object. It leaves out
// coOwner, which the round-trip test checks by identity against owner.
void expectSameCard(const Card& a, const Card& b) {
    EXPECT_EQ(a.number, b.number);
    EXPECT_EQ(a.count, b.count);
    EXPECT_EQ(a.active, b.active);
    EXPECT_EQ(a.balance, b.balance);
    EXPECT_EQ(a.blob, b.blob);
    EXPECT_EQ(a.expires, b.expires);
    EXPECT_EQ(Value(a.tags), Value(b.tags));
    EXPECT_EQ(Value(a.limits), Value(b.limits));
    // Guards the dereference below. A fatal assertion returns from this helper alone, so the
    // calling test carries on after it.
    ASSERT_TRUE(a.owner && b.owner);
    EXPECT_EQ(a.owner->name, b.owner->name);
    EXPECT_EQ(a.url, b.url);
    EXPECT_EQ(a.extra, b.extra);
}

TEST(KeyedArchiverTest, RoundTripsACodingObjectInBothFormats) {
    auto card = sampleCard();
    for (auto format : {PropertyList::Format::Binary, PropertyList::Format::XML}) {
        ErrorPtr error;
        auto data = KeyedArchiver::archivedData(Value(card), &error, format);
        // The streamed message is evaluated only when the assertion fails, so the error pointer is
        // not dereferenced on success.
        ASSERT_TRUE(data) << error->description();
        // Card is permitted as the requested root class. Person has to be added by hand because
        // the owner fields hold one.
        auto back = KeyedUnarchiver::unarchivedObjectOfClass<Card>(*data, &error, {KeyedClass::of<Person>()});
        ASSERT_TRUE(back) << error->description();
        expectSameCard(*card, *back);
        EXPECT_EQ(back->owner, back->coOwner) << "one archived object decodes to one object";
    }
}

TEST(KeyedArchiverTest, PlistlibSeesThePlatformLayout) {
    cstest::TempDir dir;
    auto data = KeyedArchiver::archivedData(Value(sampleCard()));
    ASSERT_TRUE(data);
    writeBytes(dir / "card.archive", *data);
    // The script follows references with res(), which turns a UID into an index into "$objects".
    // Strings, data and containers are reached that way, while count, active and balance sit
    // directly in the object's own dictionary. Testing active with "is True" tells a real boolean
    // from the integer 1, and comparing the owner and coOwner UIDs shows that the shared object
    // was stored once.
    const char* script = R"PY(
import plistlib, sys
a = plistlib.load(open(sys.argv[1], 'rb'))
assert a['$archiver'] == 'NSKeyedArchiver' and a['$version'] == 100000, a
objs = a['$objects']
assert objs[0] == '$null'
def res(uid):
    assert isinstance(uid, plistlib.UID), uid
    return objs[uid.data]
def cls(obj):
    c = res(obj['$class'])
    return c['$classname'], c['$classes']
root = res(a['$top']['root'])
assert cls(root) == ('Card', ['Card', 'CardBase', 'NSObject']), cls(root)
assert res(root['number']) == '4111111111111111'
assert root['count'] == -42 and root['active'] is True and root['balance'] == 12.5
assert res(root['blob']) == b'\x00\x01\x02\xff'
d = res(root['expires'])
assert cls(d) == ('NSDate', ['NSDate', 'NSObject']) and d['NS.time'] == 760000000.25
t = res(root['tags'])
assert cls(t)[0] == 'NSArray' and [res(u) for u in t['NS.objects']] == ['gold', 'virtual']
l = res(root['limits'])
assert cls(l)[0] == 'NSDictionary'
assert dict(zip([res(k) for k in l['NS.keys']], [res(v) for v in l['NS.objects']])) == {'atm': 500, 'pos': 1500.5}
o = res(root['owner'])
assert cls(o) == ('Person', ['Person', 'NSObject']) and res(o['name']) == 'Ann \u00c5str\u00f6m'
assert root['owner'] == root['coOwner']
u = res(root['url'])
assert cls(u)[0] == 'NSURL' and u['NS.base'] == plistlib.UID(0) and res(u['NS.relative']) == 'https://example.test/card?id=1'
e = res(root['extra'])
assert cls(res(e['NS.objects'][0]))[0] == 'NSNull'
assert root['missing'] == plistlib.UID(0)
print('ok')
)PY";
    EXPECT_EQ(python(dir, script, (dir / "card.archive").string()), "ok\n");
}

TEST(KeyedArchiverTest, DecodesArchivesBuiltByPlistlib) {
    cstest::TempDir dir;
    // The platform's own forms, mutable classes included, as XML and binary.
    const char* script = R"PY(
import plistlib, sys
U = plistlib.UID
def c(name, *supers): return {'$classname': name, '$classes': [name, *supers, 'NSObject']}
objs = ['$null',
    {'$class': U(2), 'number': U(3), 'count': 7, 'active': False, 'balance': 1.25, 'blob': U(4),
     'expires': U(5), 'tags': U(7), 'limits': U(9), 'owner': U(13), 'url': U(18), 'extra': U(0)},
    c('Card'),
    '5500000000000004', b'\x01\x02',
    {'NS.time': 100.5, '$class': U(6)}, c('NSDate'),
    {'NS.objects': [U(17)], '$class': U(8)}, c('NSMutableArray', 'NSArray'),
    {'NS.keys': [U(10)], 'NS.objects': [U(11)], '$class': U(12)}, 'atm', 500, c('NSMutableDictionary', 'NSDictionary'),
    {'$class': U(14), 'name': U(15)}, c('Person'),
    {'NS.string': 'Bob', '$class': U(16)}, c('NSMutableString', 'NSString'),
    'plastic',
    {'NS.base': U(0), 'NS.relative': U(19), '$class': U(20)}, 'https://e.test/', c('NSURL'),
]
archive = {'$version': 100000, '$archiver': 'NSKeyedArchiver', '$top': {'root': U(1)}, '$objects': objs}
plistlib.dump(archive, open(sys.argv[1] + '/a.bin', 'wb'), fmt=plistlib.FMT_BINARY)
# XML has no UID type: the platform writes {'CF$UID': n} there.
def xml_form(v):
    if isinstance(v, plistlib.UID): return {'CF$UID': v.data}
    if isinstance(v, dict): return {k: xml_form(x) for k, x in v.items()}
    if isinstance(v, list): return [xml_form(x) for x in v]
    return v
plistlib.dump(xml_form(archive), open(sys.argv[1] + '/a.xml', 'wb'), fmt=plistlib.FMT_XML)
print('ok')
)PY";
    ASSERT_EQ(python(dir, script, dir.path().string()), "ok\n");
    // Both files hold the same archive, so one set of expectations serves the binary UIDs and the
    // XML dictionaries that stand in for them.
    for (const char* file : {"a.bin", "a.xml"}) {
        ErrorPtr error;
        auto card =
            KeyedUnarchiver::unarchivedObjectOfClass<Card>(readBytes(dir / file), &error, {KeyedClass::of<Person>()});
        ASSERT_TRUE(card) << file << ": " << error->description();
        EXPECT_EQ(card->number, "5500000000000004");
        EXPECT_EQ(card->count, 7);
        EXPECT_FALSE(card->active);
        EXPECT_EQ(card->balance, 1.25);
        EXPECT_EQ(card->blob, (Bytes{1, 2}));
        EXPECT_EQ(card->expires, Date::fromSecondsSinceReferenceDate(100.5));
        EXPECT_EQ(Value(card->tags), Value(Array{Value("plastic")}));
        EXPECT_EQ(Value(card->limits), Value(Dictionary{{"atm", Value(500)}}));
        ASSERT_TRUE(card->owner);
        // This name is stored as an object with an "NS.string" field and class NSMutableString,
        // not as a bare string, and must still decode as text.
        EXPECT_EQ(card->owner->name, "Bob");
        EXPECT_EQ(card->url, "https://e.test/");
        // A reference to entry 0 decodes to nil, not to the null marker that an NSNull object
        // would give.
        EXPECT_TRUE(card->extra.isNil());
    }
}

// Decoding counts the bytes it produces, every reference to a shared object
// again: one big string under 60,000 references, or arrays that share an
// array level after level (2.5 KB standing for 100 MB of text), are refused
// like a property list of that expansion; the same shapes at a sane size
// decode. plistlib writes each shared object once.
TEST(KeyedArchiverTest, RefusesDecodingBeyondTheArchivesSize) {
    cstest::TempDir dir;
    // In wide, 60,000 references to 16,384 bytes stand for 983,040,000 bytes, and the small form
    // for 1,638,400. In levels, each array refers to the entry right after it: with depth 3 the
    // arrays are entries 1 to 3, the string is 4 and the class is 5, hence U(depth + 2). Depth 5
    // expands to 100,000 copies of 1 KiB and depth 3 to 1,000.
    const char* script = R"PY(
import plistlib, sys
U = plistlib.UID
out = sys.argv[1]
def archive(name, objs):
    a = {'$version': 100000, '$archiver': 'NSKeyedArchiver', '$top': {'root': U(1)}, '$objects': objs}
    plistlib.dump(a, open(out + '/' + name, 'wb'), fmt=plistlib.FMT_BINARY)
arr = {'$classname': 'NSArray', '$classes': ['NSArray', 'NSObject']}
# The root array holds `count` references to one string.
def wide(name, count, length):
    archive(name, ['$null', {'NS.objects': [U(2)] * count, '$class': U(3)}, 'x' * length, arr])
wide('wide.archive', 60000, 1 << 14)
wide('wide-small.archive', 100, 1 << 14)
# Five levels of ten references each to the level below, then a 1 KiB string.
def levels(name, depth):
    objs = ['$null']
    for level in range(depth):
        objs.append({'NS.objects': [U(len(objs) + 1)] * 10, '$class': U(depth + 2)})
    objs.append('y' * 1024)
    objs.append(arr)
    archive(name, objs)
levels('levels.archive', 5)
levels('levels-small.archive', 3)
print('ok')
)PY";
    ASSERT_EQ(python(dir, script, dir.path().string()), "ok\n");
    const KeyedClassList classes{KeyedClass::named(keyed::kArray), KeyedClass::named(keyed::kString)};
    for (const char* file : {"wide.archive", "levels.archive"}) {
        const Bytes data = readBytes(dir / file);
        // Confirms that the file itself is small, so the refusal below comes from what it expands
        // to and not from its size on disk.
        EXPECT_LT(data.size(), 200000u) << file;
        ErrorPtr error;
        EXPECT_TRUE(KeyedUnarchiver::unarchivedObjectOfClasses(classes, data, &error).isNil()) << file;
        ASSERT_TRUE(error) << file;
        EXPECT_EQ(error->code(), KeyedArchiver::CoderReadCorrupt);
        // The limit is 16 MiB of decoded content. Both large shapes exceed it many times over, and
        // both small ones stay under a tenth of it.
        EXPECT_NE(error->localizedDescription().find("more than 16777216 bytes"), std::string::npos)
            << file << ": " << error->localizedDescription();
    }
    ErrorPtr error;
    Value wide = KeyedUnarchiver::unarchivedObjectOfClasses(classes, readBytes(dir / "wide-small.archive"), &error);
    ASSERT_TRUE(wide.isArray()) << error->localizedDescription();
    EXPECT_EQ(wide.count(), 100u);
    Value levels = KeyedUnarchiver::unarchivedObjectOfClasses(classes, readBytes(dir / "levels-small.archive"), &error);
    ASSERT_TRUE(levels.isArray()) << error->localizedDescription();
    // One index for each of the three array levels, taking the last member each time, reaches the
    // shared 1 KiB string.
    EXPECT_EQ(levels[std::size_t{9}][std::size_t{9}][std::size_t{9}].stringRef(), std::string(1024, 'y'));
}

TEST(KeyedArchiverTest, TamperedArchivesFailCleanly) {
    cstest::TempDir dir;
    auto data = KeyedArchiver::archivedData(Value(sampleCard()));
    ASSERT_TRUE(data);
    // Written once and reloaded by the script for every case, so one mutation cannot carry over
    // into the next.
    writeBytes(dir / "base.archive", *data);
    // Each mutation edits the archive in Python, as an attacker with the file would.
    const char* script = R"PY(
import plistlib, sys
U = plistlib.UID
a = plistlib.load(open(sys.argv[1], 'rb'))
objs = a['$objects']
root = objs[a['$top']['root'].data]
def res(u): return objs[u.data]
def add(o):
    objs.append(o); return U(len(objs) - 1)
def arrclass(): return add({'$classname': 'NSArray', '$classes': ['NSArray', 'NSObject']})
case = sys.argv[3]
if case == 'foreign_class': res(root['$class'])['$classname'] = 'EvilClass'; res(root['$class'])['$classes'][0] = 'EvilClass'
elif case == 'allowed_class_at_root': a['$top']['root'] = root['owner']
elif case == 'string_field_holds_number': root['number'] = add(5)
elif case == 'inline_value_for_object': root['number'] = 'inline'
elif case == 'uid_out_of_range': root['owner'] = U(99999)
elif case == 'object_cycle': res(root['owner'])['buddy'] = root['owner']
elif case == 'array_cycle': t = res(root['tags']); t['NS.objects'].append(root['tags'])
elif case == 'integer_field_holds_text': root['count'] = 'seven'
elif case == 'array_member_of_wrong_class': res(root['tags'])['NS.objects'].append(root['owner'])
elif case == 'deep_nesting':
    c = arrclass(); inner = add({'NS.objects': [], '$class': c})
    for i in range(300): inner = add({'NS.objects': [inner], '$class': c})
    root['tags'] = inner
elif case == 'shared_blow_up':
    c = arrclass(); inner = add('x')
    for i in range(40): inner = add({'NS.objects': [inner, inner], '$class': c})
    root['tags'] = inner
elif case == 'wrong_archiver': a['$archiver'] = 'Other'
elif case == 'wrong_version': a['$version'] = 99
elif case == 'objects_without_null': objs[0] = 'x'
elif case == 'no_root': del a['$top']['root']
elif case == 'class_reference_zero': root['$class'] = U(0)
elif case == 'class_name_not_text': res(root['$class'])['$classname'] = 5
elif case == 'dictionary_key_not_text': l = res(root['limits']); l['NS.keys'][0] = add(1)
elif case == 'dictionary_counts_differ': l = res(root['limits']); l['NS.keys'].append(add('k'))
elif case == 'date_time_not_number': res(root['expires'])['NS.time'] = 'soon'
elif case == 'url_with_base': u = res(root['url']); u['NS.base'] = root['url']
elif case == 'number_as_object': root['extra'] = add({'$class': add({'$classname': 'NSNumber', '$classes': ['NSNumber']})})
elif case == 'not_a_property_list': open(sys.argv[2], 'wb').write(b'garbage'); sys.exit(0)
else: raise SystemExit('unknown case ' + case)
plistlib.dump(a, open(sys.argv[2], 'wb'), fmt=plistlib.FMT_BINARY)
)PY";
    // name selects the branch in the script, code is the expected error code, and expect is a
    // fragment that the localized description must contain.
    struct Case {
        const char* name;
        long code;
        const char* expect;
    };
    // Each name must match a branch of the script, and a new mutation needs an entry in both
    // places. A missing root has its own code, 4865, while damaged content gives 4864. The case
    // allowed_class_at_root points the root at a Person, which is on the caller's list but is not
    // the Card that was asked for.
    const Case cases[] = {
        {"foreign_class", 4864, "EvilClass is not allowed"},
        {"allowed_class_at_root", 4864, "Person is not allowed here"},
        {"string_field_holds_number", 4864, "NSNumber is not allowed here"},
        {"inline_value_for_object", 4864, "field \"number\" is not an object reference"},
        {"uid_out_of_range", 4864, "reference 99999 lies outside"},
        {"object_cycle", 4864, "refers back to itself"},
        {"array_cycle", 4864, "refers back to itself"},
        {"integer_field_holds_text", 4864, "field \"count\" is not an integer"},
        {"array_member_of_wrong_class", 4864, "Person is not allowed here"},
        {"deep_nesting", 4864, "deeper than 256"},
        {"shared_blow_up", 4864, "more than 1048576 objects"},
        {"wrong_archiver", 4864, "NSKeyedArchiver"},
        {"wrong_version", 4864, "100000"},
        {"objects_without_null", 4864, "$null"},
        {"no_root", 4865, "no root"},
        {"class_reference_zero", 4864, "invalid \"$class\""},
        {"class_name_not_text", 4864, "malformed class"},
        {"dictionary_key_not_text", 4864, "NSNumber is not allowed here"},
        {"dictionary_counts_differ", 4864, "more keys than values"},
        {"date_time_not_number", 4864, "NS.time"},
        {"url_with_base", 4864, "base URL"},
        {"number_as_object", 4864, "plain property-list number"},
        {"not_a_property_list", 4864, "not a property list"},
    };
    for (const auto& c : cases) {
        std::string out =
            python(dir, script, (dir / "base.archive").string() + " " + (dir / "t.archive").string() + " " + c.name);
        // The script prints nothing on success. An unknown case name or a Python exception leaves
        // text here, which stops the test before it decodes a stale t.archive from the case
        // before.
        ASSERT_EQ(out, "") << c.name;
        // Declared inside the loop so that every case starts with a null error and cannot pass on
        // the message of an earlier one.
        ErrorPtr error;
        auto card = KeyedUnarchiver::unarchivedObjectOfClass<Card>(readBytes(dir / "t.archive"), &error,
                                                                   {KeyedClass::of<Person>()});
        EXPECT_FALSE(card) << c.name;
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->domain(), "NSCocoaErrorDomain") << c.name;
        EXPECT_EQ(error->code(), c.code) << c.name;
        EXPECT_NE(error->localizedDescription().find(c.expect), std::string::npos)
            << c.name << ": " << error->localizedDescription();
        // Error text may name fields and classes, but must not quote the content of the archive.
        // The sample card's number serves as the probe.
        EXPECT_EQ(error->description().find("4111111111111111"), std::string::npos) << c.name << " leaks a value";
    }
}

TEST(KeyedArchiverTest, ClassListDecidesWhatDecodes) {
    auto data = KeyedArchiver::archivedData(Value(sampleCard()));
    ASSERT_TRUE(data);
    // Person missing from the list: the owner field cannot be decoded.
    ErrorPtr error;
    EXPECT_FALSE(KeyedUnarchiver::unarchivedObjectOfClass<Card>(*data, &error));
    // This wording belongs to the caller's list. The tampering cases expect "Person is not allowed
    // here" instead, where Person is on the list but the particular field or root does not accept
    // it.
    EXPECT_NE(error->localizedDescription().find("Person is not in the list of allowed classes"), std::string::npos)
        << error->localizedDescription();

    // Plain value roots decode with their value classes listed.
    Value root(Dictionary{{"a", Value(Array{Value("x"), Value(1)})}, {"when", Value(Date{0})}});
    auto plain = KeyedArchiver::archivedData(root);
    ASSERT_TRUE(plain);
    // Every class in the tree has to be listed, containers and numbers included. The date class
    // must stay last, because pop_back() below removes it to show that a single unlisted member
    // refuses the whole root.
    KeyedClassList values = {KeyedClass::named(keyed::kDictionary), KeyedClass::named(keyed::kArray),
                             KeyedClass::named(keyed::kString), KeyedClass::named(keyed::kNumber),
                             KeyedClass::named(keyed::kDate)};
    EXPECT_EQ(KeyedUnarchiver::unarchivedObjectOfClasses(values, *plain, &error), root);
    values.pop_back();
    EXPECT_TRUE(KeyedUnarchiver::unarchivedObjectOfClasses(values, *plain, &error).isNil());
    EXPECT_NE(error->localizedDescription().find("NSDate is not allowed"), std::string::npos);
}

// An Object without KeyedCoding, so it can sit in a Value but has no way to encode itself.
class Opaque : public Object {
public:
    std::string className() const override { return "Opaque"; }
};

TEST(KeyedArchiverTest, RefusesWhatCannotBeArchived) {
    ErrorPtr error;
    // The object is wrapped in an array, so the refusal has to come from walking the members and
    // not just from checking the root.
    EXPECT_FALSE(KeyedArchiver::archivedData(Value(Array{Value(std::make_shared<Opaque>())}), &error));
    EXPECT_EQ(error->code(), 4866);
    EXPECT_NE(error->localizedDescription().find("Opaque does not support keyed coding"), std::string::npos);

    auto loop = std::make_shared<Person>();
    loop->name = "loop";
    loop->buddy = loop;
    // Archiving must tell a cycle from mere sharing: the sample card stores one owner under two
    // keys and succeeds, while an object reached again from inside itself is refused.
    EXPECT_FALSE(KeyedArchiver::archivedData(Value(loop), &error));
    EXPECT_NE(error->localizedDescription().find("refers back to itself"), std::string::npos);
    // Breaks the ownership cycle. The object holds a shared pointer to itself, so without this its
    // count would never reach zero and it would leak.
    loop->buddy.reset();

    Value deep("leaf");
    // Each round wraps the previous value in one more array, giving 300 levels around the leaf.
    // The archiver enforces the same depth of 256 that the decoder does.
    for (int i = 0; i < 300; ++i) deep = Value(Array{deep});
    EXPECT_FALSE(KeyedArchiver::archivedData(deep, &error));
    EXPECT_NE(error->localizedDescription().find("deeper than 256"), std::string::npos);
}

}  // namespace

}  // namespace keyed_archiver_test
