// Predicate: a typed condition on the attributes of one entity, used by fetch
// requests: comparisons of an attribute with constant values (equality,
// order, IN, BEGINSWITH/ENDSWITH/CONTAINS, optionally case- or diacritic-
// insensitive), combined with AND, OR and NOT.
//
// A predicate is an immutable tree of attribute names and constants. The
// store turns it into SQL made only of the model's own identifiers and bound
// parameters, after checking every name against the entity and every
// constant against the attribute's type; nothing of a predicate's text or
// values ever becomes SQL text.
//
// predicateWithFormat parses the platform's predicate-format syntax (the
// subset above) into such a tree, so that format texts, including texts that
// arrive from a server, can be used safely.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "CardServicesExport.h"
#include "platform/core/Error.h"
#include "platform/core/Value.h"

CARDSERVICES_API_BEGIN

namespace platform {

class Predicate;
using PredicatePtr = std::shared_ptr<const Predicate>;

class Predicate {
public:
    enum class Kind : std::uint8_t { True, False, Comparison, And, Or, Not };
    enum class Operator : std::uint8_t {
        Equal,
        NotEqual,
        Less,
        LessOrEqual,
        Greater,
        GreaterOrEqual,
        In,          // the value is an array
        BeginsWith,  // string attributes only
        EndsWith,
        Contains,
    };
    // Comparison options ([c], [d] in the format syntax), for string attributes.
    enum Options : unsigned { None = 0, CaseInsensitive = 1, DiacriticInsensitive = 2 };

    // Semantics: a comparison with an attribute that has no value (nil) is
    // false, except "!=" with a value (true) and "== nil" (true); every
    // comparison is true or false, so NOT never meets an unknown.
    static PredicatePtr truePredicate();
    static PredicatePtr falsePredicate();
    static PredicatePtr comparison(std::string key, Operator op, Value value, unsigned options = None);
    static PredicatePtr equal(std::string key, Value value) {
        return comparison(std::move(key), Operator::Equal, std::move(value));
    }
    static PredicatePtr in(std::string key, Array values) {
        return comparison(std::move(key), Operator::In, Value(std::move(values)));
    }
    // An empty AND is true, an empty OR is false.
    static PredicatePtr andPredicateWithSubpredicates(std::vector<PredicatePtr> subpredicates);
    static PredicatePtr orPredicateWithSubpredicates(std::vector<PredicatePtr> subpredicates);
    static PredicatePtr notPredicateWithSubpredicate(PredicatePtr subpredicate);

    // Parses a format such as "collectionID = %@ AND isUnread == YES".
    // Accepted: comparisons between an attribute name (or %K) and a constant
    // (%@, %d and the other number conversions, 'text', "text", numbers,
    // YES/NO/TRUE/FALSE, nil/NULL, {a, b, ...} arrays, and dates as
    // CAST(seconds since 2001-01-01, "NSDate")), the operators
    // = == != <> < <= =< > >= => IN BEGINSWITH ENDSWITH CONTAINS with the
    // options [c] [d] [cd], AND/&&, OR/||, NOT/!, parentheses, TRUEPREDICATE
    // and FALSEPREDICATE. Anything else, a missing argument, a format longer
    // than 8192 bytes or nested deeper than 64 gives nullptr and an error
    // (ObjectStoreError::CoreData).
    // What parses writes back (predicateFormat) to text that parses to the
    // same predicate, given arguments the syntax can spell (for constants:
    // strings, numbers, booleans, nil, dates and arrays of them; the null
    // marker becomes nil). Arguments it cannot spell are refused: a %K name
    // that is empty or holds anything but ASCII letters, digits, '_' and '.',
    // a NaN or infinite number, a date whose seconds since 2001 are not
    // finite or do not give the same date again (as for a fraction of a
    // second near 1970), and data, dictionaries, URLs and objects. A CAST
    // whose seconds would not read back is refused the same way.
    // For the round trip, the writer's own text is read up to 32768 bytes (four times the format
    // bound: more than it writes for any format within it), and a format is
    // refused when its predicate's text would be longer than that (long
    // argument values) or nested deeper than 64 (the writer puts an AND
    // inside an OR in parentheses).
    static PredicatePtr predicateWithFormat(std::string_view format, const Array& arguments = {},
                                            ErrorPtr* error = nullptr);

    Kind kind() const { return kind_; }
    // Comparisons only.
    const std::string& key() const { return key_; }
    Operator op() const { return op_; }
    const Value& value() const { return value_; }
    unsigned options() const { return options_; }
    // And, Or: the parts; Not: the one part.
    const std::vector<PredicatePtr>& subpredicates() const { return subpredicates_; }

    // The format text of the predicate, as the platform writes it:
    // `collectionID == "a" AND (isUnread == 1 OR sortOrder < 3)`.
    std::string predicateFormat() const;
    std::string description() const { return predicateFormat(); }

private:
    struct Key {
        explicit Key() = default;
    };

public:
    // Made only through the factories above (Key is theirs alone), so every
    // NOT has one part and no part is missing.
    Predicate(Key, Kind kind, std::string key, Operator op, Value value, unsigned options,
              std::vector<PredicatePtr> subpredicates);

private:
    Kind kind_;
    std::string key_;
    Operator op_ = Operator::Equal;
    Value value_;
    unsigned options_ = None;
    std::vector<PredicatePtr> subpredicates_;
};

}  // namespace platform

CARDSERVICES_API_END
