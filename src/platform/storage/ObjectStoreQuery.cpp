/*
 * Compiles a fetch request against an entity into two matching forms: SQL text with bound
 * parameters for SQLite, and a node tree that tests column values in memory. The compile step
 * resolves names to attribute indexes, converts and folds the constants, and only then generates
 * the SQL from the finished tree. In-memory matching walks the same tree, and in-memory sorting
 * uses the same key list as the SQL ordering. The two forms have to agree on each row, above all
 * on nil, so a change to an operator in one needs its counterpart in the other.
 */
#include "platform/storage/ObjectStoreQuery.h"

#include <unicode/translit.h>
#include <unicode/unistr.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "platform/storage/ObjectStoreError.h"
#include "platform/storage/ObjectStoreValues.h"

namespace platform::objectstore {

namespace {

// SQLite refuses expressions nested deeper than 1000 and more than 32766
// parameters; stay well inside both.
constexpr int kMaxPredicateDepth = 200;
constexpr std::size_t kMaxParameters = 30000;

ErrorPtr requestError(std::string text) {
    return Error::withDescription(kCocoaErrorDomain, ObjectStoreError::CoreData, std::move(text));
}

// Names from a request may come from outside: cut them short in error texts.
std::string shown(std::string_view name) {
    // The limit counts bytes: a name of 70 bytes appears as its first 64 followed by dots.
    return "'" + std::string(name.substr(0, 64)) + (name.size() > 64 ? "...'" : "'");
}

// Orders two numbers as -1, 0 or 1. A mixed pair is not simply converted to double, since that
// rounds integers beyond 2^53: 9007199254740993 would then equal 9007199254740992.0, while here it
// compares as greater.
int compareNumbers(const Value& a, const Value& b) {
    if (a.isDouble() || b.isDouble()) {
        if (a.isDouble() && b.isDouble()) {
            double x = *a.asNumber(), y = *b.asNumber();
            return x < y ? -1 : (x > y ? 1 : 0);
        }
        // An integer against a double, exactly.
        bool flip = a.isDouble();
        std::int64_t i = flip ? b.int64Value() : a.int64Value();
        double d = flip ? *a.asNumber() : *b.asNumber();
        int r;
        // The two range tests keep the cast below defined. -2^63 itself fits an int64 and goes on
        // to the cast; 2^63 does not, so it is already above any integer.
        if (d < -9223372036854775808.0) {
            r = 1;
        } else if (d >= 9223372036854775808.0) {
            r = -1;
        } else {
            auto di = static_cast<std::int64_t>(d);  // truncates toward zero
            // Truncation cannot upset this order, as no integer lies strictly between d and di.
            // With d = -3.5, di is -3, and i = -4 is rightly less.
            if (i != di) {
                r = i < di ? -1 : 1;
            } else {
                // With equal whole parts the fraction decides: 3 against 3.5 leaves 0.5 and gives
                // -1; -3 against -3.5 leaves -0.5 and gives 1.
                double frac = d - static_cast<double>(di);
                r = frac > 0 ? -1 : (frac < 0 ? 1 : 0);
            }
        }
        // r was worked out as integer against double, so it is reversed when the double came
        // first.
        return flip ? -r : r;
    }
    std::int64_t x = a.int64Value(), y = b.int64Value();
    return x < y ? -1 : (x > y ? 1 : 0);
}

// Follows SQLite's order of storage classes: NULL, numbers, text, blobs. Whatever is not nil, a
// number or a string gets the last rank and is read as data by compareColumnValues, so only column
// values may be passed in.
int rank(const Value& v) {
    if (v.isNil()) return 0;
    if (v.isNumber()) return 1;
    if (v.isString()) return 2;
    return 3;
}

// Compares as unsigned bytes, like SQLite's default BINARY collation; when one is a prefix of the
// other the shorter comes first, so "ab" sorts before "abc". The result is brought to -1, 0 or 1.
int compareBytes(const void* a, std::size_t na, const void* b, std::size_t nb) {
    int c = std::memcmp(a, b, std::min(na, nb));
    if (c != 0) return c < 0 ? -1 : 1;
    return na < nb ? -1 : (na > nb ? 1 : 0);
}

}  // namespace

// The quotes let a column bear the name of an SQL keyword such as "order". The name is copied
// unchanged, so it must hold no double quote; the callers here pass names from the entity and the
// key column, not text from the request.
std::string quoted(std::string_view identifier) {
    std::string out;
    out.reserve(identifier.size() + 2);
    out += '"';
    out += identifier;
    out += '"';
    return out;
}

// A total order over column types for both sorting and comparisons: differing ranks settle it,
// equal ranks compare by content, and two nils are equal. For predicates, evaluate deals with nil
// before it gets here.
int compareColumnValues(const Value& a, const Value& b) {
    int ra = rank(a), rb = rank(b);
    if (ra != rb) return ra < rb ? -1 : 1;
    switch (ra) {
        case 0:
            return 0;
        case 1:
            return compareNumbers(a, b);
        case 2:
            return compareBytes(a.stringRef().data(), a.stringRef().size(), b.stringRef().data(), b.stringRef().size());
        default:
            return compareBytes(a.dataRef().data(), a.dataRef().size(), b.dataRef().data(), b.dataRef().size());
    }
}

// Brings text to the form in which it is compared. Both sides must pass through it with the same
// options: constants do so once in compileNode, stored values each time a row is tested. Without
// either of the two options the bytes come back unchanged.
std::string foldText(std::string_view text, unsigned options) {
    if ((options & (Predicate::CaseInsensitive | Predicate::DiacriticInsensitive)) == 0) return std::string(text);
    auto s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    if (options & Predicate::DiacriticInsensitive) {
        // Building a transliterator is costly, so each thread makes one on first use and keeps it,
        // without a lock. If creation fails the pointer stays null on that thread and diacritics
        // are left in place.
        thread_local std::unique_ptr<icu::Transliterator> stripper = [] {
            UErrorCode status = U_ZERO_ERROR;
            // Decomposition splits "é" into "e" and a combining accent, the filter drops the
            // accent, and the rest is composed again, leaving "e".
            std::unique_ptr<icu::Transliterator> t(
                icu::Transliterator::createInstance("NFD; [:Nonspacing Mark:] Remove; NFC", UTRANS_FORWARD, status));
            return U_SUCCESS(status) ? std::move(t) : nullptr;
        }();
        if (stripper) stripper->transliterate(s);
    }
    // Full Unicode case folding, independent of locale, which can change the length: "Straße"
    // becomes "strasse".
    if (options & Predicate::CaseInsensitive) s.foldCase();
    std::string out;
    s.toUTF8String(out);
    return out;
}

// Compares plain bytes, so text and pattern must already be folded alike.
bool textMatches(Predicate::Operator op, std::string_view text, std::string_view pattern) {
    // As on the platform, an empty pattern is found nowhere.
    if (pattern.empty() || pattern.size() > text.size()) return false;
    switch (op) {
        case Predicate::Operator::BeginsWith:
            return text.substr(0, pattern.size()) == pattern;
        case Predicate::Operator::EndsWith:
            // The size test above keeps this subtraction from wrapping. For "report.txt" and
            // ".txt" it compares from offset 10 - 4 = 6.
            return text.substr(text.size() - pattern.size()) == pattern;
        case Predicate::Operator::Contains:
            return text.find(pattern) != std::string_view::npos;
        default:
            return false;
    }
}

// Resets the results of an earlier call first, so one object can be compiled repeatedly. After a
// false return the members may be partly filled and must not be used.
bool CompiledFetch::compile(const FetchRequest& request, const EntityDescription& entity, ErrorPtr* error) {
    root_ = Node{};
    hasPredicate_ = false;
    where_.clear();
    parameters_.clear();
    order_.clear();
    sort_.clear();

    if (request.predicate()) {
        if (!compileNode(*request.predicate(), entity, &root_, 0, error)) return false;
        hasPredicate_ = true;
        appendSql(root_, entity, where_);
        // Counted only now because parameters are collected while the SQL is generated, one for
        // each placeholder.
        if (parameters_.size() > kMaxParameters) {
            setError(error, requestError("The predicate holds too many values"));
            return false;
        }
    }
    for (const auto& sd : request.sortDescriptors()) {
        auto index = entity.attributeIndex(sd.key);
        if (!index) {
            setError(error, requestError("Unknown sort key " + shown(sd.key) + " for entity " + entity.name()));
            return false;
        }
        const auto& attribute = entity.attributes()[*index];
        if (attribute.type == AttributeType::Transformable) {
            setError(error, requestError("The transformable attribute " + attribute.name + " cannot be a sort key"));
            return false;
        }
        // The list and the SQL text grow together, so compare and SQLite apply the same keys in
        // the same order.
        sort_.emplace_back(*index, sd.ascending);
        order_ += quoted(attribute.name);
        order_ += sd.ascending ? " ASC, " : " DESC, ";
    }
    // The unique key comes last to break ties, which makes the order definite and lets limit and
    // offset cut it consistently. Sorting by name descending gives "name" DESC and then the key
    // ascending; without sort keys the key alone orders the rows.
    order_ += quoted(kPrimaryKeyColumn);
    order_ += " ASC";
    return true;
}

// Checks one predicate and fills its node, recursing for the connectives. Names, types and
// operators are all settled here, so that appendSql and evaluate can work on the node without
// reporting errors.
bool CompiledFetch::compileNode(const Predicate& predicate, const EntityDescription& entity, Node* node, int depth,
                                ErrorPtr* error) {
    // The root has depth 0, so depths up to 200 pass. This also bounds the recursion of appendSql
    // and evaluate, which walk the same tree.
    if (depth > kMaxPredicateDepth) {
        setError(error, requestError("The predicate is nested too deeply"));
        return false;
    }
    node->kind = predicate.kind();
    switch (predicate.kind()) {
        case Predicate::Kind::True:
        case Predicate::Kind::False:
            return true;
        case Predicate::Kind::And:
        case Predicate::Kind::Or:
        case Predicate::Kind::Not:
            // A Not needs a subpredicate, since appendSql and evaluate read its first child
            // without a check.
            for (const auto& sub : predicate.subpredicates()) {
                // The pointer to the new child stays valid during the recursion, because this
                // vector grows again only after the call returns.
                node->children.emplace_back();
                if (!compileNode(*sub, entity, &node->children.back(), depth + 1, error)) return false;
            }
            return true;
        case Predicate::Kind::Comparison:
            break;
    }

    auto index = entity.attributeIndex(predicate.key());
    if (!index) {
        setError(error, requestError("Unknown attribute " + shown(predicate.key()) + " for entity " + entity.name()));
        return false;
    }
    const auto& attribute = entity.attributes()[*index];
    const auto op = predicate.op();
    node->op = op;
    node->attribute = *index;
    // Dropping the options for other types leaves their columns bare in the SQL instead of wrapped
    // in the fold function.
    node->options = attribute.type == AttributeType::String ? predicate.options() : 0;

    auto unsupported = [&](const char* what) {
        setError(error, requestError(std::string(what) + " for the " + attributeTypeName(attribute.type) +
                                     " attribute " + attribute.name));
        return false;
    };
    // Converts a constant to the attribute's column type and folds it, once for the whole fetch.
    // The error names only the types, not the value.
    auto constant = [&](const Value& v, Value* out) {
        if (!constantColumnValue(attribute, v, out)) {
            setError(error,
                     requestError(std::string("A value of type ") + v.typeName() + " cannot be compared with the " +
                                  attributeTypeName(attribute.type) + " attribute " + attribute.name));
            return false;
        }
        if (node->options && out->isString()) *out = Value(foldText(out->stringRef(), node->options));
        return true;
    };

    const Value& value = predicate.value();
    if (op == Predicate::Operator::In) {
        if (!value.isArray()) return unsupported("IN needs an array of values");
        if (attribute.type == AttributeType::Transformable) return unsupported("IN is not supported");
        for (const auto& item : value.arrayRef()) {
            // In SQL, an IN list holding NULL yields NULL rather than 0 when nothing matches, and
            // NOT would leave that NULL.
            if (!item.hasValue()) return unsupported("IN cannot hold nil");
            Value c;
            if (!constant(item, &c)) return false;
            node->constants.push_back(std::move(c));
        }
        // An empty list matches no row, and a NOT around it matches every row.
        if (node->constants.empty()) node->kind = Predicate::Kind::False;
        return true;
    }
    // This comes before the transformable check so that such attributes can still be tested for
    // nil. A null test stores no constant, so later code must look at nullTest before reading
    // constants.
    if (!value.hasValue()) {
        if (op == Predicate::Operator::Equal || op == Predicate::Operator::NotEqual) {
            node->nullTest = true;
        } else {
            node->kind = Predicate::Kind::False;  // nothing orders against nil or contains it
        }
        return true;
    }
    if (attribute.type == AttributeType::Transformable) return unsupported("Only comparisons with nil are supported");
    if (op == Predicate::Operator::BeginsWith || op == Predicate::Operator::EndsWith ||
        op == Predicate::Operator::Contains) {
        // evaluate reads the pattern as a string without checking, which relies on this
        // restriction.
        if (attribute.type != AttributeType::String) return unsupported("Text operators are not supported");
    }
    Value c;
    if (!constant(value, &c)) return false;
    node->constants.push_back(std::move(c));
    return true;
}

// Writes the node as an SQL condition, adding its constants to parameters_ on the way. Children
// are visited from left to right, which keeps placeholders and parameters in the same order.
void CompiledFetch::appendSql(const Node& node, const EntityDescription& entity, std::string& sql) {
    switch (node.kind) {
        case Predicate::Kind::True:
            sql += "1";
            return;
        case Predicate::Kind::False:
            sql += "0";
            return;
        case Predicate::Kind::Not:
            sql += "(NOT ";
            appendSql(node.children.front(), entity, sql);
            sql += ")";
            return;
        case Predicate::Kind::And:
        case Predicate::Kind::Or:
            appendConnective(node, entity, sql);
            return;
        case Predicate::Kind::Comparison:
            appendComparison(node, entity, sql);
            return;
    }
}

// Rewrites a = 1 OR a = 2 OR a = 3 as a IN (1, 2, 3). Options must agree as well as the attribute,
// because each constant was folded with its own; null tests are left out as they have no constant.
// Two alternatives stay an OR.
bool CompiledFetch::orOfEqualitiesAsIn(const Node& node, Node* in) {
    if (node.kind != Predicate::Kind::Or || node.children.size() <= 2) return false;
    const Node& first = node.children.front();
    for (const auto& c : node.children) {
        if (c.kind != Predicate::Kind::Comparison || c.op != Predicate::Operator::Equal || c.nullTest ||
            c.attribute != first.attribute || c.options != first.options)
            return false;
    }
    *in = first;
    // The copy of the first child supplies attribute and options; only the operator and the
    // constants change.
    in->op = Predicate::Operator::In;
    in->constants.clear();
    for (const auto& c : node.children) in->constants.push_back(c.constants.front());
    return true;
}

void CompiledFetch::appendConnective(const Node& node, const EntityDescription& entity, std::string& sql) {
    const bool isAnd = node.kind == Predicate::Kind::And;
    if (node.children.empty()) {
        // An empty AND holds and an empty OR does not, the same answers evaluate gets when its
        // loops find no children.
        sql += isAnd ? "1" : "0";
        return;
    }
    // An OR of equalities on one attribute is an IN: SQLite nests a
    // long OR chain deeper than it allows.
    if (Node in; orOfEqualitiesAsIn(node, &in)) {
        appendSql(in, entity, sql);
        return;
    }
    sql += "(";
    for (std::size_t i = 0; i < node.children.size(); ++i) {
        if (i) sql += isAnd ? " AND " : " OR ";
        appendSql(node.children[i], entity, sql);
    }
    sql += ")";
}

void CompiledFetch::appendComparison(const Node& node, const EntityDescription& entity, std::string& sql) {
    const std::string column = quoted(entity.attributes()[node.attribute].name);
    // Tests the column itself, with neither folding nor a parameter.
    if (node.nullTest) {
        sql += column + (node.op == Predicate::Operator::Equal ? " IS NULL" : " IS NOT NULL");
        return;
    }
    const std::string options = std::to_string(node.options);
    // Without options the column stands alone, so SQLite can use an index on it; inside a function
    // call it could not use a plain column index.
    const std::string lhs = node.options ? std::string(kFoldFunction) + "(" + column + ", " + options + ")" : column;
    // Each call must be matched by exactly one placeholder in the text, in the same order, since
    // the parameters are bound by position.
    auto bind = [&](const Value& v) {
        parameters_.push_back(v);
        return "?";
    };
    switch (node.op) {
        // IS and IS NOT give 0 or 1 even for NULL, where = and <> would give NULL. A row without a
        // value thus counts as not equal, as in evaluate.
        case Predicate::Operator::Equal:
            sql += "(" + lhs + " IS " + bind(node.constants.front()) + ")";
            return;
        case Predicate::Operator::NotEqual:
            sql += "(" + lhs + " IS NOT " + bind(node.constants.front()) + ")";
            return;
        case Predicate::Operator::Less:
        case Predicate::Operator::LessOrEqual:
        case Predicate::Operator::Greater:
        case Predicate::Operator::GreaterOrEqual: {
            const char* op = node.op == Predicate::Operator::Less          ? " < "
                             : node.op == Predicate::Operator::LessOrEqual ? " <= "
                             : node.op == Predicate::Operator::Greater     ? " > "
                                                                           : " >= ";
            // "AND ... IS NOT NULL" keeps the result 0 or 1, never NULL, so NOT works as in memory.
            sql += "(" + lhs + op + bind(node.constants.front()) + " AND " + column + " IS NOT NULL)";
            return;
        }
        case Predicate::Operator::In: {
            sql += "(" + lhs + " IN (";
            for (std::size_t i = 0; i < node.constants.size(); ++i) {
                if (i) sql += ", ";
                sql += bind(node.constants[i]);
            }
            // The unary plus keeps the null test from being read as a range
            // on the column's index, which SQLite would scan instead of
            // looking up each value.
            sql += ") AND +" + column + " IS NOT NULL)";
            return;
        }
        case Predicate::Operator::BeginsWith:
        case Predicate::Operator::EndsWith:
        case Predicate::Operator::Contains:
            // The column goes in unfolded along with the options, while the pattern is already
            // folded. The operator travels as its enum number, so the function must read it with
            // the same numbering.
            sql += std::string(kMatchFunction) + "(" + column + ", " + bind(node.constants.front()) + ", " +
                   std::to_string(static_cast<int>(node.op)) + ", " + options + ")";
            return;
    }
}

// Gives the in-memory answer for one row. The columns are indexed by attribute index, so the row
// must have an entry for each attribute the predicate names.
bool CompiledFetch::evaluate(const Node& node, const std::vector<Value>& columns) {
    switch (node.kind) {
        case Predicate::Kind::True:
            return true;
        case Predicate::Kind::False:
            return false;
        case Predicate::Kind::Not:
            return !evaluate(node.children.front(), columns);
        case Predicate::Kind::And:
            for (const auto& c : node.children) {
                if (!evaluate(c, columns)) return false;
            }
            return true;
        case Predicate::Kind::Or:
            for (const auto& c : node.children) {
                if (evaluate(c, columns)) return true;
            }
            return false;
        case Predicate::Kind::Comparison:
            break;
    }
    const Value& raw = columns[node.attribute];
    if (node.nullTest) return node.op == Predicate::Operator::Equal ? raw.isNil() : !raw.isNil();
    // Without this line a nil would satisfy "less than 5", because compareColumnValues ranks nil
    // below numbers. Only NotEqual accepts it, in line with the SQL.
    if (raw.isNil()) return node.op == Predicate::Operator::NotEqual;
    Value folded;
    const Value* v = &raw;
    // Only the stored side is folded here. folded is declared outside the block so that v still
    // points to a live value in the switch.
    if (node.options && raw.isString()) {
        folded = Value(foldText(raw.stringRef(), node.options));
        v = &folded;
    }
    switch (node.op) {
        case Predicate::Operator::Equal:
            return compareColumnValues(*v, node.constants.front()) == 0;
        case Predicate::Operator::NotEqual:
            return compareColumnValues(*v, node.constants.front()) != 0;
        case Predicate::Operator::Less:
            return compareColumnValues(*v, node.constants.front()) < 0;
        case Predicate::Operator::LessOrEqual:
            return compareColumnValues(*v, node.constants.front()) <= 0;
        case Predicate::Operator::Greater:
            return compareColumnValues(*v, node.constants.front()) > 0;
        case Predicate::Operator::GreaterOrEqual:
            return compareColumnValues(*v, node.constants.front()) >= 0;
        case Predicate::Operator::In:
            for (const auto& c : node.constants) {
                if (compareColumnValues(*v, c) == 0) return true;
            }
            return false;
        case Predicate::Operator::BeginsWith:
        case Predicate::Operator::EndsWith:
        case Predicate::Operator::Contains:
            return v->isString() && textMatches(node.op, v->stringRef(), node.constants.front().stringRef());
    }
    return false;
}

// A request without a predicate accepts every row; root_ is then just a default node and is not
// consulted.
bool CompiledFetch::matches(const std::vector<Value>& columns) const {
    return !hasPredicate_ || evaluate(root_, columns);
}

// The first key that differs decides, negated for a descending one. Rows equal on all keys give 0:
// unlike the SQL order this does not fall back on the primary key, so a caller wanting the same
// order must break ties itself.
int CompiledFetch::compare(const std::vector<Value>& a, const std::vector<Value>& b) const {
    for (const auto& [index, ascending] : sort_) {
        int c = compareColumnValues(a[index], b[index]);
        if (c != 0) return ascending ? c : -c;
    }
    return 0;
}

}  // namespace platform::objectstore
