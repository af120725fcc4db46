// ObjectStoreQuery: a fetch request checked against its entity, for the
// object store's own files. Not part of the public surface.
//
// Compiling resolves every attribute name against the entity and turns every
// constant into the column value it compares as, so that a request either
// fails here with an error or yields SQL clauses made only of the model's own
// identifiers, SQL keywords and "?" parameters. The same compiled predicate
// and order also run on objects in memory (unsaved changes), with SQLite's
// comparison rules, so both paths agree.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "CardServicesExport.h"
#include "platform/core/Error.h"
#include "platform/storage/EntityDescription.h"
#include "platform/storage/FetchRequest.h"
#include "platform/storage/Predicate.h"

CARDSERVICES_API_BEGIN

namespace platform::objectstore {

// The primary-key column of every entity table; attribute names cannot clash
// with it (they begin with a letter).
inline constexpr const char* kPrimaryKeyColumn = "_pk";
// The SQL functions the clauses call; ObjectStore registers them.
inline constexpr const char* kFoldFunction = "cs_fold";    // cs_fold(text, options) -> folded text
inline constexpr const char* kMatchFunction = "cs_match";  // cs_match(text, pattern, op, options) -> 0/1

// A quoted SQL identifier of a model name (model names never hold quotes).
std::string quoted(std::string_view identifier);

// SQLite's order of column values: NULL, then numbers (integers and reals
// compared exactly), then text by bytes, then blobs by bytes.
int compareColumnValues(const Value& a, const Value& b);

// The text as the options compare it: case-folded ([c]) and without
// diacritics ([d]).
std::string foldText(std::string_view text, unsigned options);
// BEGINSWITH, ENDSWITH or CONTAINS of a pattern in a text.
bool textMatches(Predicate::Operator op, std::string_view text, std::string_view pattern);

class CompiledFetch {
public:
    // False with an error (ObjectStoreError::CoreData) for an unknown
    // attribute, a constant that does not fit its attribute, or an operator
    // the attribute's type does not support.
    bool compile(const FetchRequest& request, const EntityDescription& entity, ErrorPtr* error);

    // Empty when every object matches.
    const std::string& whereClause() const { return where_; }
    const std::vector<Value>& parameters() const { return parameters_; }
    // Never empty: the sort descriptors, then the primary key.
    const std::string& orderClause() const { return order_; }

    // Column values of an object by attribute index (transformable ones need
    // only be nil or not).
    bool matches(const std::vector<Value>& columns) const;
    // Orders two objects by the sort descriptors: <0, 0 or >0.
    int compare(const std::vector<Value>& a, const std::vector<Value>& b) const;

private:
    struct Node {
        Predicate::Kind kind = Predicate::Kind::True;
        Predicate::Operator op = Predicate::Operator::Equal;
        std::size_t attribute = 0;
        unsigned options = 0;
        bool nullTest = false;         // == nil / != nil
        std::vector<Value> constants;  // column values, folded under the options
        std::vector<Node> children;
    };

    bool compileNode(const Predicate& predicate, const EntityDescription& entity, Node* node, int depth,
                     ErrorPtr* error);
    void appendSql(const Node& node, const EntityDescription& entity, std::string& sql);
    void appendConnective(const Node& node, const EntityDescription& entity, std::string& sql);
    void appendComparison(const Node& node, const EntityDescription& entity, std::string& sql);
    // An OR of three or more equalities on one attribute as one IN test;
    // false when the node is not one.
    static bool orOfEqualitiesAsIn(const Node& node, Node* in);
    static bool evaluate(const Node& node, const std::vector<Value>& columns);

    Node root_;
    bool hasPredicate_ = false;
    std::string where_;
    std::vector<Value> parameters_;
    std::string order_;
    std::vector<std::pair<std::size_t, bool>> sort_;  // attribute index, ascending
};

}  // namespace platform::objectstore

CARDSERVICES_API_END
