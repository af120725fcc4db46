/*
 * Builds predicate trees, writes them as format text and parses such text back. The static
 * factories make the nodes; predicateFormat walks a tree and spells it out. predicateWithFormat
 * hands the text to a FormatParser, which splits it all into tokens and then descends from OR
 * through AND and NOT to single comparisons, taking arguments from left to right as it meets
 * conversions. Before a parsed predicate is accepted, the parser runs the writer on it and checks
 * the limits, so a change to the syntax on one side needs the matching change on the other.
 */
#include "platform/storage/Predicate.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/core/Hex.h"
#include "platform/core/NumberText.h"
#include "platform/core/detail/Quoting.h"
#include "platform/storage/ObjectStoreError.h"
#include "platform/storage/detail/TextCompare.h"

namespace platform {

using detail::equalsIgnoringCase;

// Stores its parts unchecked. Dropping null subpredicates, masking the options and giving NOT its
// one child is the work of the factories below, and the writer relies on it.
Predicate::Predicate(Key, Kind kind, std::string key, Operator op, Value value, unsigned options,
                     std::vector<PredicatePtr> subpredicates)
    : kind_(kind),
      key_(std::move(key)),
      op_(op),
      value_(std::move(value)),
      options_(options),
      subpredicates_(std::move(subpredicates)) {}

PredicatePtr Predicate::truePredicate() {
    // One shared instance, made on the first call; C++ guarantees that concurrent first calls
    // still make only one.
    static const PredicatePtr p =
        std::make_shared<Predicate>(Key(), Kind::True, "", Operator::Equal, Value(), None, std::vector<PredicatePtr>{});
    return p;
}

PredicatePtr Predicate::falsePredicate() {
    static const PredicatePtr p = std::make_shared<Predicate>(Key(), Kind::False, "", Operator::Equal, Value(), None,
                                                              std::vector<PredicatePtr>{});
    return p;
}

// Option bits other than the two known ones are dropped here. The key and value are kept as given:
// whether they suit an attribute is decided when the predicate is compiled against an entity, not
// here.
PredicatePtr Predicate::comparison(std::string key, Operator op, Value value, unsigned options) {
    return std::make_shared<Predicate>(Key(), Kind::Comparison, std::move(key), op, std::move(value),
                                       options & (CaseInsensitive | DiacriticInsensitive), std::vector<PredicatePtr>{});
}

namespace {

// The writer dereferences each subpredicate, so null pointers must not get into a tree. Dropping
// them can leave a list empty.
std::vector<PredicatePtr> withoutNulls(std::vector<PredicatePtr> parts) {
    std::erase(parts, nullptr);
    return parts;
}

}  // namespace

// With nothing left in the list the node is written as TRUEPREDICATE, and an empty OR as
// FALSEPREDICATE.
PredicatePtr Predicate::andPredicateWithSubpredicates(std::vector<PredicatePtr> subpredicates) {
    return std::make_shared<Predicate>(Key(), Kind::And, "", Operator::Equal, Value(), None,
                                       withoutNulls(std::move(subpredicates)));
}

PredicatePtr Predicate::orPredicateWithSubpredicates(std::vector<PredicatePtr> subpredicates) {
    return std::make_shared<Predicate>(Key(), Kind::Or, "", Operator::Equal, Value(), None,
                                       withoutNulls(std::move(subpredicates)));
}

PredicatePtr Predicate::notPredicateWithSubpredicate(PredicatePtr subpredicate) {
    // A NOT node has exactly one child, which appendFormat and writtenDepth take with front(). A
    // missing one becomes true, so the result is NOT TRUEPREDICATE.
    if (!subpredicate) subpredicate = truePredicate();
    return std::make_shared<Predicate>(Key(), Kind::Not, "", Operator::Equal, Value(), None,
                                       std::vector<PredicatePtr>{std::move(subpredicate)});
}

// ---- format text ----

namespace {

// Words the parser reads as operators, constants or expressions; a key spelled
// like one of them is written with the escaping '#'.
constexpr std::string_view kReservedWords[] = {
    "AND",  "OR",  "NOT",   "IN",   "BEGINSWITH", "ENDSWITH", "CONTAINS", "LIKE",          "MATCHES",        "BETWEEN",
    "ANY",  "ALL", "NONE",  "SOME", "SELF",       "SUBQUERY", "FUNCTION", "TRUEPREDICATE", "FALSEPREDICATE", "YES",
    "TRUE", "NO",  "FALSE", "NIL",  "NULL"};

// The characters of a name in a format, whatever the process's locale.
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isNameChar(char c) { return isLetter(c) || isDigit(c) || c == '_' || c == '.'; }

// A key the format can spell: one or more letters, digits, '_' and '.'
// (written with a leading '#' where it does not start with a letter or '_').
bool isSpellableKey(std::string_view key) { return !key.empty() && std::all_of(key.begin(), key.end(), isNameChar); }

// A date is written as its seconds since the reference date, CAST(s, "NSDate");
// it can be written when those seconds are finite and give the same date
// again.
bool isWritableDate(Date date) {
    // Moving between the two epochs is arithmetic on doubles and can round: a tiny fraction of a
    // second just after 1970 is lost in the much larger number of seconds since 2001. Such a date
    // would read back as another one, so the round trip is tried here.
    const double seconds = date.secondsSinceReferenceDate();
    return std::isfinite(date.secondsSince1970) && std::isfinite(seconds) &&
           Date::fromSecondsSinceReferenceDate(seconds) == date;
}

// What in a constant, at any depth of its arrays, the format cannot write
// (nullptr: nothing). The format has no way to write data, dictionaries,
// URLs or objects, nor NaN or infinite numbers.
const char* unwritablePart(const Value& value) {
    // Walks the arrays with its own stack instead of recursion, holding pointers into value. The
    // last element is looked at first, so of several unwritable parts the later one is reported.
    // The returned texts are literals and need no owner.
    std::vector<const Value*> pending{&value};
    while (!pending.empty()) {
        const Value* v = pending.back();
        pending.pop_back();
        switch (v->type()) {
            case Value::Type::Double:
                if (!std::isfinite(v->doubleValue())) return "NaN or an infinity";
                break;
            case Value::Type::Date:
                if (!isWritableDate(*v->asDate())) return "a date whose seconds since 2001 are not finite or not exact";
                break;
            case Value::Type::Data:
                return "data";
            case Value::Type::Dictionary:
                return "a dictionary";
            case Value::Type::Url:
                return "a URL";
            case Value::Type::Object:
                return "an object";
            case Value::Type::Array:
                for (const auto& e : v->arrayRef()) pending.push_back(&e);
                break;
            // Nil, the null marker, booleans, integers and strings can all be written.
            default:
                break;
        }
    }
    return nullptr;
}

// The null marker is written, and reads back, as nil.
Value nilForNull(const Value& value) {
    if (value.type() == Value::Type::Null) return Value();
    if (!value.isArray()) return value;
    const auto& items = value.arrayRef();
    // A flat array without null markers is returned as it is; only one that holds a marker or a
    // nested array is rebuilt.
    if (std::none_of(items.begin(), items.end(),
                     [](const Value& e) { return e.type() == Value::Type::Null || e.isArray(); }))
        return value;
    Array out;
    out.reserve(items.size());
    for (const auto& e : items) out.push_back(nilForNull(e));
    return Value(std::move(out));
}

// A key reads back as a plain name only when it starts like one and is no
// reserved word; any other key ("#6th", "#AND") keeps its '#'.
void appendKey(const std::string& key, std::string& out) {
    // The key "6th" is written "#6th" because it starts with a digit, and "and" is written "#and"
    // because the reserved words are matched without regard to case.
    bool plain = !key.empty() && (isLetter(key[0]) || key[0] == '_');
    // CAST is not in the list: parseOperand treats it specially only before "(", and a written key
    // is followed by an operator.
    for (std::string_view word : kReservedWords) {
        if (plain && equalsIgnoringCase(key, word)) plain = false;
    }
    if (!plain) out += '#';
    out += key;
}

// Each spelling must be one that parseOperator accepts, as parsed predicates have to read back
// from this text.
const char* operatorText(Predicate::Operator op) {
    switch (op) {
        case Predicate::Operator::Equal:
            return "==";
        case Predicate::Operator::NotEqual:
            return "!=";
        case Predicate::Operator::Less:
            return "<";
        case Predicate::Operator::LessOrEqual:
            return "<=";
        case Predicate::Operator::Greater:
            return ">";
        case Predicate::Operator::GreaterOrEqual:
            return ">=";
        case Predicate::Operator::In:
            return "IN";
        case Predicate::Operator::BeginsWith:
            return "BEGINSWITH";
        case Predicate::Operator::EndsWith:
            return "ENDSWITH";
        case Predicate::Operator::Contains:
            return "CONTAINS";
    }
    return "?";
}

void appendConstant(const Value& v, std::string& out) {
    switch (v.type()) {
        case Value::Type::Nil:
        case Value::Type::Null:
            out += "nil";
            break;
        // Reads back as the integer 0 or 1, not as a boolean. Comparisons do not notice, since
        // constantColumnValue turns booleans into the same integers.
        case Value::Type::Bool:
            out += v.boolValue() ? "1" : "0";
            break;
        case Value::Type::String:
            detail::appendQuoted(v.stringRef(), out);
            break;
        case Value::Type::Double:
            // No comparison tells -0 from 0, and "-0" would read back as the whole number 0.
            if (v.doubleValue() == 0) {
                out += '0';
            } else {
                out += v.description();
            }
            break;
        // This is the form parseDate reads. Seconds before the reference date are negative, so a
        // "-" may follow the parenthesis.
        case Value::Type::Date:
            out += "CAST(";
            out += Value(v.asDate()->secondsSinceReferenceDate()).description();
            out += ", \"NSDate\")";
            break;
        // For display only: the parser has no such literal, and "%@" refuses data, so this arises
        // only for comparisons built directly in code.
        case Value::Type::Data: {
            out += '<';
            out += hexString(v.dataRef());
            out += '>';
            break;
        }
        case Value::Type::Array: {
            out += '{';
            bool first = true;
            for (const auto& e : v.arrayRef()) {
                if (!first) out += ", ";
                first = false;
                appendConstant(e, out);
            }
            out += '}';
            break;
        }
        // Written like a string, so the text no longer tells that it was a URL; "%@" refuses URLs
        // for that reason.
        case Value::Type::Url:
            detail::appendQuoted(v.asUrl()->text, out);
            break;
        default:
            out += v.description();
    }
}

// nested is true when the text goes inside a NOT, AND or OR. A group of two or more parts then
// gets parentheses, needed by precedence or not, as in a == 1 OR (b == 2 AND c == 3).
void appendFormat(const Predicate& p, std::string& out, bool nested) {
    switch (p.kind()) {
        case Predicate::Kind::True:
            out += "TRUEPREDICATE";
            return;
        case Predicate::Kind::False:
            out += "FALSEPREDICATE";
            return;
        case Predicate::Kind::Comparison: {
            appendKey(p.key(), out);
            out += ' ';
            out += operatorText(p.op());
            if (p.options() != 0) {
                out += '[';
                if (p.options() & Predicate::CaseInsensitive) out += 'c';
                if (p.options() & Predicate::DiacriticInsensitive) out += 'd';
                out += ']';
            }
            out += ' ';
            appendConstant(p.value(), out);
            return;
        }
        case Predicate::Kind::Not:
            // NOT binds tighter than AND and OR in the parser, so its operand is written as
            // nested; without the parentheses NOT (a == 1 AND b == 2) would read back as negating
            // only a == 1.
            out += "NOT ";
            appendFormat(*p.subpredicates().front(), out, true);
            return;
        case Predicate::Kind::And:
        case Predicate::Kind::Or: {
            const auto& parts = p.subpredicates();
            if (parts.empty()) {
                out += p.kind() == Predicate::Kind::And ? "TRUEPREDICATE" : "FALSEPREDICATE";
                return;
            }
            // A group of one is written as its only part, with nested passed on unchanged, so no
            // pointless parentheses appear. Read back, the group is gone but the meaning is the
            // same.
            if (parts.size() == 1) {
                appendFormat(*parts.front(), out, nested);
                return;
            }
            if (nested) out += '(';
            const char* joiner = p.kind() == Predicate::Kind::And ? " AND " : " OR ";
            for (std::size_t i = 0; i < parts.size(); ++i) {
                if (i) out += joiner;
                appendFormat(*parts[i], out, true);
            }
            if (nested) out += ')';
            return;
        }
    }
}

}  // namespace

std::string Predicate::predicateFormat() const {
    std::string out;
    appendFormat(*this, out, false);
    return out;
}

// ---- parsing ----

namespace {

// A format is at most kMaxFormatLength bytes. The writer spells out what a
// format may abbreviate ("a == 1 AND NOT b == 2" for "a=1&&!b=2"), at most
// four times as long, so its own text is read up to kMaxWrittenLength bytes;
// no parse is accepted whose written text would be longer, so that what
// parses always reads back.
constexpr std::size_t kMaxFormatLength = 8192;
// 4 * 8192 = 32768 bytes.
constexpr std::size_t kMaxWrittenLength = 4 * kMaxFormatLength;
// Nesting of parentheses and NOTs, in a format and in the text the writer
// gives for what it parses to (which may nest deeper: "a||b&&(c||d&&(...))"
// is written "a OR (b AND (c OR (d AND (...))))").
constexpr int kMaxDepth = 64;

// How deep the writer nests parentheses and NOTs in p's text. Parsed
// predicates are at most a few times kMaxDepth deep, so the recursion is
// bounded.
int writtenDepth(const Predicate& p, bool nested) {
    // Mirrors appendFormat and must change with it: a NOT adds one level, a group adds one only
    // where it gets parentheses. a == 1 OR (b == 2 AND c == 3) gives 1, from the inner group
    // alone.
    const auto& parts = p.subpredicates();
    switch (p.kind()) {
        case Predicate::Kind::Not:
            return 1 + writtenDepth(*parts.front(), true);
        case Predicate::Kind::And:
        case Predicate::Kind::Or: {
            if (parts.size() == 1) return writtenDepth(*parts.front(), nested);
            int deepest = 0;
            for (const auto& part : parts) deepest = std::max(deepest, writtenDepth(*part, true));
            return deepest + (nested && !parts.empty() ? 1 : 0);
        }
        default:
            return 0;
    }
}

// number is set only for Number tokens and text is left empty for them. offset is the byte
// position in the format where the token begins, used in error messages.
struct Token {
    enum class Type { End, Word, String, Number, Symbol, Specifier } type = Type::End;
    std::string text;  // word, symbol, specifier letters, or the string's contents
    Value number;
    std::size_t offset = 0;
};

// '#' can only begin a word, as isWordChar does not include it: "a#b" gives the two words "a" and
// "#b".
bool isWordStart(char c) { return isLetter(c) || c == '_' || c == '#'; }
bool isWordChar(char c) { return isNameChar(c); }

// Parses one format once; the position, the argument count and the first error are never reset. It
// keeps a view of the format and a reference to the arguments, so both must outlive it.
class FormatParser {
public:
    FormatParser(std::string_view format, const Array& arguments) : text_(format), args_(arguments) {}

    PredicatePtr parse(ErrorPtr* error) {
        PredicatePtr result;
        // Only the larger limit can be applied yet. A text between the two limits is allowed if it
        // is the writer's own, and readsBack can tell that only after parsing.
        if (text_.size() > kMaxWrittenLength) {
            fail("the format is too long", 0);
        } else if (tokenize()) {
            result = parseOr(0);
            // parseOr stops at the first token it cannot use, so "a == 1 b" leaves b over, which
            // has to be an error and not be ignored.
            if (result && peek().type != Token::Type::End) {
                fail("unexpected text after the predicate", peek().offset);
                result = nullptr;
            }
            // Missing arguments are reported when a conversion asks for one; this catches the
            // opposite case, so each argument belongs to exactly one conversion.
            if (result && nextArgument_ != args_.size()) {
                fail("more arguments than conversions", text_.size());
                result = nullptr;
            }
            // The parser's own depth count covers only the parentheses and NOTs in the input,
            // while the written text may add more. This comes before readsBack, which runs the
            // recursive writer.
            if (result && writtenDepth(*result, false) > kMaxDepth) {
                fail("the predicate is nested too deeply", 0);
                result = nullptr;
            }
            if (result && !readsBack(*result)) result = nullptr;
        }
        if (!result && error) {
            *error = Error::withDescription(
                kCocoaErrorDomain, ObjectStoreError::CoreData,
                "Unable to parse the format string at offset " + std::to_string(failOffset_) + ": " + failReason_);
        }
        return result;
    }

private:
    // A side of a comparison: an attribute name or a constant.
    struct Operand {
        bool isKey = false;
        std::string key;
        Value constant;
    };

    // A format longer than kMaxFormatLength must be the writer's own text;
    // any format must give a predicate whose text is within kMaxWrittenLength.
    bool readsBack(const Predicate& p) {
        // Compares texts instead of parsing again. Arguments count here too: "a == %@" is a short
        // format, but with a string of 40000 bytes its written text passes the 32768 limit and is
        // refused.
        const std::string written = p.predicateFormat();
        if (text_.size() > kMaxFormatLength && written != text_) return fail("the format is too long", 0);
        if (written.size() > kMaxWrittenLength) return fail("the predicate's format text would be too long", 0);
        return true;
    }

    // Keeps only the first reason. The innermost method reports first, so callers that fail in
    // turn on the way out cannot hide the precise cause and place. Returns false so that callers
    // can return it directly, or follow it with a nullptr.
    bool fail(std::string reason, std::size_t offset) {
        if (failReason_.empty()) {
            failReason_ = std::move(reason);
            failOffset_ = offset;
        }
        return false;
    }

    // Splits the whole format before any parsing. On success the list ends with an End token,
    // which peek and next rely on.
    bool tokenize() {
        std::size_t i = 0;
        const std::size_t n = text_.size();
        while (true) {
            while (i < n && std::isspace(static_cast<unsigned char>(text_[i]))) ++i;
            Token t;
            t.offset = i;
            if (i >= n) {
                tokens_.push_back(t);
                return true;
            }
            char c = text_[i];
            if (isWordStart(c)) {
                std::size_t start = i++;
                while (i < n && isWordChar(text_[i])) ++i;
                t.type = Token::Type::Word;
                t.text = std::string(text_.substr(start, i - start));
            } else if (isDigit(c) || (c == '.' && i + 1 < n && isDigit(text_[i + 1]))) {
                std::size_t start = i;
                // Takes letters along with the digits, so "12abc" is one invalid number and not
                // the number 12 followed by a name. A sign belongs to the number only right after
                // an e, as in 1e-5.
                while (i < n &&
                       (isLetter(text_[i]) || isDigit(text_[i]) || text_[i] == '.' ||
                        ((text_[i] == '+' || text_[i] == '-') && (text_[i - 1] == 'e' || text_[i - 1] == 'E')))) {
                    ++i;
                }
                t.type = Token::Type::Number;
                if (!parseNumber(text_.substr(start, i - start), &t.number)) return fail("invalid number", start);
            } else if (c == '"' || c == '\'') {
                // Only the same quote character closes the string, so "it's" needs no escape.
                // Whatever stands inside is plain text, and a %@ between quotes takes no argument.
                std::size_t start = i++;
                std::string s;
                bool closed = false;
                while (i < n) {
                    char d = text_[i++];
                    if (d == c) {
                        closed = true;
                        break;
                    }
                    if (d == '\\') {
                        // A backslash as the last character leaves closed false, so the string is
                        // reported as unterminated.
                        if (i >= n) break;
                        char e = text_[i++];
                        switch (e) {
                            case 'n':
                                s += '\n';
                                break;
                            case 't':
                                s += '\t';
                                break;
                            case 'r':
                                s += '\r';
                                break;
                            case '0':
                                s += '\0';
                                break;
                            default:
                                s += e;  // \" \' \\ and any other escaped character
                        }
                    } else {
                        s += d;
                    }
                }
                if (!closed) return fail("unterminated string", start);
                t.type = Token::Type::String;
                t.text = std::move(s);
            } else if (c == '%') {
                std::size_t start = i++;
                std::string specifier;
                // Length modifiers are collected but have no effect: "%lld" gives "lld", and
                // parseSpecifier looks only at the last letter.
                while (i < n && (text_[i] == 'l' || text_[i] == 'h' || text_[i] == 'q' || text_[i] == 'z'))
                    specifier += text_[i++];
                if (i >= n) return fail("incomplete conversion", start);
                specifier += text_[i++];
                t.type = Token::Type::Specifier;
                t.text = std::move(specifier);
            } else {
                // The first match wins, so a longer symbol must stand before its own beginning:
                // with "<" ahead of "<=", the "=" would become a token of its own. "-" is a symbol
                // because numbers are read without a sign.
                static const char* const kSymbols[] = {"==", "!=", "<>", "<=", "=<", ">=", "=>", "&&", "||", "=", "<",
                                                       ">",  "!",  "(",  ")",  "{",  "}",  ",",  "[",  "]",  "-"};
                bool found = false;
                for (const char* sym : kSymbols) {
                    std::string_view s(sym);
                    if (text_.substr(i, s.size()) == s) {
                        t.type = Token::Type::Symbol;
                        t.text = std::string(s);
                        i += s.size();
                        found = true;
                        break;
                    }
                }
                if (!found) return fail("unexpected character", i);
            }
            tokens_.push_back(std::move(t));
        }
    }

    // Reads an unsigned number and accepts it only when the whole text is used up, so "1.2.3" and
    // "5e" are refused.
    static bool parseNumber(std::string_view s, Value* out) {
        // Hexadecimal numbers must fit 64 bits: 0xFF gives 255, and values above the int64 range
        // become unsigned integers. There is no fallback to a double here.
        if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
            std::uint64_t u = 0;
            auto r = std::from_chars(s.data() + 2, s.data() + s.size(), u, 16);
            if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return false;
            *out = u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                       ? Value(static_cast<std::int64_t>(u))
                       : Value::unsignedInteger(u);
            return true;
        }
        // Whole numbers take the narrowest form that holds them exactly: 9223372036854775807 is an
        // Int, 9223372036854775808 an unsigned integer, and 18446744073709551616 fits neither and
        // goes on to become a double.
        bool isInteger = s.find_first_of(".eE") == std::string_view::npos;
        if (isInteger) {
            std::int64_t i = 0;
            auto r = std::from_chars(s.data(), s.data() + s.size(), i);
            if (r.ec == std::errc() && r.ptr == s.data() + s.size()) {
                *out = Value(i);
                return true;
            }
            std::uint64_t u = 0;
            r = std::from_chars(s.data(), s.data() + s.size(), u);
            if (r.ec == std::errc() && r.ptr == s.data() + s.size()) {
                *out = Value::unsignedInteger(u);
                return true;
            }
        }
        double d = 0;
        auto r = std::from_chars(s.data(), s.data() + s.size(), d);
        // A number too large for a double, such as 1e999, is refused, since the writer could not
        // write an infinity.
        if (r.ec != std::errc() || r.ptr != s.data() + s.size() || !std::isfinite(d)) return false;
        *out = Value(d);
        return true;
    }

    const Token& peek() const { return tokens_[pos_]; }
    // Stays on the End token, so reading on after the end keeps returning it. The reference stays
    // valid during parsing, because the token list does not change after tokenize.
    const Token& next() {
        const Token& t = tokens_[pos_];
        if (t.type != Token::Type::End) ++pos_;
        return t;
    }
    // Matches without regard to case, so "and" works like "AND". A quoted "AND" is a String token
    // and "#AND" keeps its '#', so neither is taken for the operator.
    bool isWord(const Token& t, std::string_view w) const {
        return t.type == Token::Type::Word && equalsIgnoringCase(t.text, w);
    }
    bool isSymbol(const Token& t, std::string_view s) const { return t.type == Token::Type::Symbol && t.text == s; }

    // The loosest level: a == 1 OR b == 2 AND c == 3 becomes an OR of a == 1 and the AND group.
    // depth counts the parentheses and NOTs around this point and bounds the recursion.
    PredicatePtr parseOr(int depth) {
        if (depth > kMaxDepth) return fail("the predicate is nested too deeply", peek().offset), nullptr;
        std::vector<PredicatePtr> parts;
        auto first = parseAnd(depth);
        if (!first) return nullptr;
        parts.push_back(first);
        while (isWord(peek(), "OR") || isSymbol(peek(), "||")) {
            next();
            auto p = parseAnd(depth);
            if (!p) return nullptr;
            parts.push_back(p);
        }
        // A chain becomes one flat node, three parts for x OR y OR z, and a single part is
        // returned as it is, without a group around it.
        return parts.size() == 1 ? parts.front() : Predicate::orPredicateWithSubpredicates(std::move(parts));
    }

    // Needs no depth check of its own, as it adds no level; parseOr and parseNot check the depth
    // they are given.
    PredicatePtr parseAnd(int depth) {
        std::vector<PredicatePtr> parts;
        auto first = parseNot(depth);
        if (!first) return nullptr;
        parts.push_back(first);
        while (isWord(peek(), "AND") || isSymbol(peek(), "&&")) {
            next();
            auto p = parseNot(depth);
            if (!p) return nullptr;
            parts.push_back(p);
        }
        return parts.size() == 1 ? parts.front() : Predicate::andPredicateWithSubpredicates(std::move(parts));
    }

    PredicatePtr parseNot(int depth) {
        if (isWord(peek(), "NOT") || isSymbol(peek(), "!")) {
            // A run of NOTs recurses here without passing through parseOr, so it needs its own
            // check.
            if (depth > kMaxDepth) return fail("the predicate is nested too deeply", peek().offset), nullptr;
            next();
            auto p = parseNot(depth + 1);
            return p ? Predicate::notPredicateWithSubpredicate(p) : nullptr;
        }
        return parsePrimary(depth);
    }

    PredicatePtr parsePrimary(int depth) {
        const Token& t = peek();
        if (isSymbol(t, "(")) {
            next();
            // Starts again at the loosest level, one deeper. The parentheses leave no node behind;
            // the writer puts them back where a group is nested.
            auto p = parseOr(depth + 1);
            if (!p) return nullptr;
            if (!isSymbol(peek(), ")")) return fail("missing )", peek().offset), nullptr;
            next();
            return p;
        }
        if (isWord(t, "TRUEPREDICATE")) {
            next();
            return Predicate::truePredicate();
        }
        if (isWord(t, "FALSEPREDICATE")) {
            next();
            return Predicate::falsePredicate();
        }
        return parseComparison();
    }

    PredicatePtr parseComparison() {
        // The offsets are noted before the tokens are consumed, because the errors that need them
        // can be raised only after both sides are known.
        std::size_t lhsOffset = peek().offset;
        Operand lhs;
        if (!parseOperand(&lhs)) return nullptr;
        std::size_t opOffset = peek().offset;
        Predicate::Operator op;
        if (!parseOperator(&op)) return nullptr;
        unsigned options = 0;
        if (isSymbol(peek(), "[")) {
            next();
            const Token& o = next();
            if (o.type != Token::Type::Word) return fail("invalid comparison options", o.offset), nullptr;
            // The letters form a single word token and may come in either order and case, so [cd]
            // and [DC] are the same.
            for (char c : o.text) {
                if (c == 'c' || c == 'C')
                    options |= Predicate::CaseInsensitive;
                else if (c == 'd' || c == 'D')
                    options |= Predicate::DiacriticInsensitive;
                else
                    return fail("unsupported comparison option", o.offset), nullptr;
            }
            if (!isSymbol(next(), "]")) return fail("missing ]", o.offset), nullptr;
        }
        Operand rhs;
        if (!parseOperand(&rhs)) return nullptr;

        // Exactly one side has to be an attribute; two keys or two constants make this true and
        // are refused.
        if (lhs.isKey == rhs.isKey) {
            return fail(lhs.isKey ? "comparing two attributes is not supported" : "a comparison needs an attribute",
                        lhsOffset),
                   nullptr;
        }
        if (!lhs.isKey) {
            // A constant on the left: only the order comparisons can be turned around.
            switch (op) {
                case Predicate::Operator::Equal:
                case Predicate::Operator::NotEqual:
                    break;
                // Swapping the sides mirrors the operator and does not negate it: 5 < a means a >
                // 5, not a >= 5.
                case Predicate::Operator::Less:
                    op = Predicate::Operator::Greater;
                    break;
                case Predicate::Operator::LessOrEqual:
                    op = Predicate::Operator::GreaterOrEqual;
                    break;
                case Predicate::Operator::Greater:
                    op = Predicate::Operator::Less;
                    break;
                case Predicate::Operator::GreaterOrEqual:
                    op = Predicate::Operator::LessOrEqual;
                    break;
                default:
                    return fail("the attribute must be on the left of this operator", opOffset), nullptr;
            }
            // From here on lhs holds the key and rhs the constant, whichever way round they were
            // written.
            std::swap(lhs, rhs);
        }
        return Predicate::comparison(std::move(lhs.key), op, std::move(rhs.constant), options);
    }

    // Accepts several spellings for one operator, such as "=<" for "<=", while operatorText writes
    // only one of them. The token is consumed even when it is not an operator; that ends the
    // parse, so nothing has to go back.
    bool parseOperator(Predicate::Operator* op) {
        const Token& t = next();
        if (t.type == Token::Type::Symbol) {
            const std::string& s = t.text;
            if (s == "=" || s == "==")
                *op = Predicate::Operator::Equal;
            else if (s == "!=" || s == "<>")
                *op = Predicate::Operator::NotEqual;
            else if (s == "<")
                *op = Predicate::Operator::Less;
            else if (s == "<=" || s == "=<")
                *op = Predicate::Operator::LessOrEqual;
            else if (s == ">")
                *op = Predicate::Operator::Greater;
            else if (s == ">=" || s == "=>")
                *op = Predicate::Operator::GreaterOrEqual;
            else
                return fail("expected an operator", t.offset);
            return true;
        }
        if (isWord(t, "IN"))
            *op = Predicate::Operator::In;
        else if (isWord(t, "BEGINSWITH"))
            *op = Predicate::Operator::BeginsWith;
        else if (isWord(t, "ENDSWITH"))
            *op = Predicate::Operator::EndsWith;
        else if (isWord(t, "CONTAINS"))
            *op = Predicate::Operator::Contains;
        else if (t.type == Token::Type::Word)
            return fail("unsupported operator " + t.text.substr(0, 32), t.offset);
        else
            return fail("expected an operator", t.offset);
        return true;
    }

    // Arguments are handed out in the order of the conversions in the text, each one once, for
    // keys and constants alike.
    bool takeArgument(std::size_t offset, Value* out) {
        if (nextArgument_ >= args_.size()) return fail("missing argument for a conversion", offset);
        *out = args_[nextArgument_++];
        return true;
    }

    // Reads one side of a comparison or one element of an array. For words the order of the tests
    // matters: constants, CAST and escaped names come before the reserved words, and what remains
    // is an attribute name.
    bool parseOperand(Operand* out) {
        const Token& t = next();
        switch (t.type) {
            case Token::Type::Word: {
                if (isWord(t, "YES") || isWord(t, "TRUE")) {
                    out->constant = Value(true);
                    return true;
                }
                if (isWord(t, "NO") || isWord(t, "FALSE")) {
                    out->constant = Value(false);
                    return true;
                }
                if (isWord(t, "NIL") || isWord(t, "NULL")) {
                    out->constant = Value();
                    return true;
                }
                // Without the parenthesis, CAST is an ordinary attribute name.
                if (isWord(t, "CAST") && isSymbol(peek(), "(")) return parseDate(t.offset, out);
                // The rest is taken as a name without looking at the reserved words, so "#AND" is
                // the attribute AND and "#6th" the attribute 6th.
                if (t.text[0] == '#') {  // an escaped name that would otherwise be a reserved word
                    if (t.text.size() < 2) return fail("expected a name after #", t.offset);
                    out->isKey = true;
                    out->key = t.text.substr(1);
                    return true;
                }
                for (std::string_view r : kReservedWords) {
                    // Words such as SELF or BETWEEN fail here instead of passing as attribute
                    // names. The message quotes at most 32 characters of the input.
                    if (isWord(t, r)) return fail("unsupported expression " + t.text.substr(0, 32), t.offset);
                }
                out->isKey = true;
                out->key = t.text;
                return true;
            }
            case Token::Type::String:
                out->constant = Value(t.text);
                return true;
            case Token::Type::Number:
                out->constant = t.number;
                return true;
            case Token::Type::Symbol:
                // The sign is a token of its own, so "- 5" works like "-5".
                if (t.text == "-" && peek().type == Token::Type::Number) {
                    Value n = next().number;
                    if (n.isDouble()) {
                        out->constant = Value(-*n.asNumber());
                    } else if (auto i = n.asInt64()) {
                        // Cannot overflow, as number tokens are never negative.
                        out->constant = Value(-*i);
                    } else if (n.uint64Value() ==
                               static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
                        // 9223372036854775808 is too large for an int64 and arrives unsigned, but
                        // its negative is exactly the smallest int64. Anything larger that is
                        // still unsigned has no int64 negative and is refused.
                        out->constant = Value(std::numeric_limits<std::int64_t>::min());
                    } else {
                        return fail("number out of range", t.offset);
                    }
                    return true;
                }
                if (t.text == "{") return parseArrayLiteral(t.offset, out);
                return fail("expected an attribute or a value", t.offset);
            case Token::Type::Specifier:
                return parseSpecifier(t, out);
            case Token::Type::End:
                return fail("unexpected end of the format", t.offset);
        }
        return false;
    }

    // Only the kind of the argument is checked against the conversion; nothing is formatted as
    // printf would do, so "%x" and "%c" both give the integer unchanged.
    bool parseSpecifier(const Token& t, Operand* out) {
        char conv = t.text.back();
        Value arg;
        // Tested before an argument is taken, so "%%" does not use one up.
        if (conv == '%') return fail("unexpected %%", t.offset);
        if (!takeArgument(t.offset, &arg)) return false;
        switch (conv) {
            case 'K':
                if (!arg.isString()) return fail("%K needs a string argument", t.offset);
                // A reserved word is fine here, since the writer escapes it with '#'. A name with
                // a space or a '-' has no spelling in a format at all.
                if (!isSpellableKey(arg.stringRef()))
                    return fail("%K needs a name of letters, digits, '_' and '.' (a format cannot write any other)",
                                t.offset);
                out->isKey = true;
                out->key = arg.stringRef();
                return true;
            case '@':
                // Checked now so that whatever is accepted can be written out and read again; a
                // caller who needs to compare with data can build the comparison directly.
                if (const char* what = unwritablePart(arg))
                    return fail(std::string("%@ gives ") + what + ", which a format cannot write", t.offset);
                out->constant = nilForNull(arg);
                return true;
            case 'd':
            case 'i':
            case 'u':
            case 'x':
            case 'X':
            case 'o':
            case 'c':
                if (!arg.isNumber() || arg.isDouble())
                    return fail("%" + t.text + " needs an integer argument", t.offset);
                // Booleans become 0 or 1, as the writer would spell them.
                out->constant = arg.isBool() ? Value(static_cast<std::int64_t>(arg.boolValue())) : arg;
                return true;
            case 'f':
            case 'e':
            case 'E':
            case 'g':
            case 'G':
            case 'a':
                if (!arg.isNumber()) return fail("%" + t.text + " needs a number argument", t.offset);
                if (!std::isfinite(arg.doubleValue()))
                    return fail("%" + t.text + " gives NaN or an infinity, which a format cannot write", t.offset);
                // An integer argument becomes a double here, so 3 given for "%f" compares as 3.0.
                out->constant = Value(arg.doubleValue());
                return true;
            case 's':
                if (!arg.isString()) return fail("%s needs a string argument", t.offset);
                out->constant = arg;
                return true;
            default:
                return fail("unsupported conversion %" + t.text, t.offset);
        }
    }

    // CAST(seconds since the reference date, "NSDate"), after the word CAST.
    bool parseDate(std::size_t offset, Operand* out) {
        // The caller has already seen the parenthesis, so it is skipped unchecked.
        next();  // (
        const bool negative = isSymbol(peek(), "-");
        if (negative) next();
        const Token& number = next();
        if (number.type != Token::Type::Number) return fail("CAST needs a number of seconds", number.offset);
        const double seconds = negative ? -number.number.doubleValue() : number.number.doubleValue();
        if (!isSymbol(next(), ",")) return fail("expected , in CAST", number.offset);
        const Token& type = next();
        // The type name must match exactly, in case as well.
        if (type.type != Token::Type::String || type.text != "NSDate")
            return fail("CAST can only make a date (\"NSDate\")", type.offset);
        if (!isSymbol(next(), ")")) return fail("missing ) after CAST", type.offset);
        const Date date = Date::fromSecondsSinceReferenceDate(seconds);
        // The same test as for a date given with "%@", so that a date accepted in either way can
        // be written as a CAST again.
        if (!isWritableDate(date)) return fail("a date whose seconds since 2001 are not finite or not exact", offset);
        out->constant = Value(date);
        return true;
    }

    bool parseArrayLiteral(std::size_t offset, Operand* out) {
        // Arrays nest through parseOperand, which carries no depth, so they have a counter of
        // their own. It is not lowered on failure, because a failure ends the whole parse.
        if (++arrayDepth_ > kMaxDepth) return fail("arrays are nested too deeply", offset);
        Array items;
        // Handles "{}" before the loop, which expects an element first. For the same reason "{1,}"
        // is an error: after the comma the "}" is not a value.
        if (isSymbol(peek(), "}")) {
            next();
            --arrayDepth_;
            out->constant = Value(std::move(items));
            return true;
        }
        while (true) {
            Operand item;
            if (!parseOperand(&item)) return false;
            // An element is read like a side of a comparison, so a bare word comes back as a key
            // and has to be refused here; text elements need quotes.
            if (item.isKey) return fail("an array may hold only constants", offset);
            items.push_back(std::move(item.constant));
            const Token& sep = next();
            if (isSymbol(sep, "}")) break;
            if (!isSymbol(sep, ",")) return fail("expected , or } in an array", sep.offset);
        }
        --arrayDepth_;
        out->constant = Value(std::move(items));
        return true;
    }

    std::string_view text_;
    const Array& args_;
    std::vector<Token> tokens_;
    std::size_t pos_ = 0;
    // Index of the argument the next conversion takes; after a complete parse it must equal the
    // number of arguments.
    std::size_t nextArgument_ = 0;
    int arrayDepth_ = 0;
    std::string failReason_;
    std::size_t failOffset_ = 0;
};

}  // namespace

// Returns null on failure and fills error if one is given. Each call uses a new parser, so calls
// do not affect one another.
PredicatePtr Predicate::predicateWithFormat(std::string_view format, const Array& arguments, ErrorPtr* error) {
    FormatParser parser(format, arguments);
    return parser.parse(error);
}

}  // namespace platform
