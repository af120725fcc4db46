/*
 * Turns a vizlet list query into a fetch request by a chain of checks, where the first failure
 * ends the work. The table name must first resolve to an entity of the model, because the
 * predicate and sort checks both look up their keys in that entity. The predicate text is then
 * parsed and its tree walked recursively, and the sort keys follow. The check that fails writes
 * the log line itself, so code further up passes the failure on without logging again.
 */
#include "vizlets/data/ORVOVizletMessageQuery.h"

#include <algorithm>
#include <array>

#include "foundation/WDXLog.h"
#include "vizlets/data/ORVOVizletMessage.h"

using platform::AttributeType;
using platform::Predicate;
using platform::Value;

namespace {

// The comparison operators a query may use (all of the store's).
constexpr std::array kAllowedOperators{Predicate::Operator::Equal,    Predicate::Operator::NotEqual,
                                       Predicate::Operator::Less,     Predicate::Operator::LessOrEqual,
                                       Predicate::Operator::Greater,  Predicate::Operator::GreaterOrEqual,
                                       Predicate::Operator::In,       Predicate::Operator::BeginsWith,
                                       Predicate::Operator::EndsWith, Predicate::Operator::Contains};

// The attributes a query may name: the plain columns (text, numbers,
// flags). Transformable values (attributes, payloads) hold JSON and dates
// cannot be written as constants of a format, so neither is compared.
bool isQueryableType(AttributeType type) {
    return type == AttributeType::String || type == AttributeType::Int64 || type == AttributeType::Double ||
           type == AttributeType::Bool;
}

// Null fits every type here, so a comparison with null passes this test; callers that cannot
// accept null must rule it out themselves.
bool constantFits(AttributeType type, const Value& value) {
    if (value.isNil() || value.isNull()) return true;
    switch (type) {
        case AttributeType::String:
            return value.isString();
        case AttributeType::Int64:
        case AttributeType::Double:
            // Int64 and Double share one rule, so 1.5 is accepted for an Int64 attribute, while
            // true is turned down for both.
            return value.isNumber() && !value.isBool();
        case AttributeType::Bool:
            // A flag may also be written as a number: 0 and 1 pass, 2 and 1.0 held as a
            // non-integer do not.
            return value.isBool() || (value.isInteger() && (value.int64Value() == 0 || value.int64Value() == 1));
        default:
            return false;
    }
}

// The result is false in every case, so a check can log and fail in one return statement.
bool refuse(const std::string& entity, const char* reason, std::string_view name = {}) {
    if (name.empty())
        WDXLogError("Refused the vizlet list query on entity: %@, %@", entity, std::string(reason));
    else
        WDXLogError("Refused the vizlet list query on entity: %@, %@: %@", entity, std::string(reason),
                    std::string(name));
    return false;
}

// Walks the tree depth first and stops at the first part that fails, so one refused query gives
// one log line. Compound nodes carry no key of their own and are judged by their parts; the tests
// after the switch apply to comparisons alone.
bool checkPredicate(const Predicate& predicate, const platform::EntityDescription& entity) {
    switch (predicate.kind()) {
        case Predicate::Kind::True:
        case Predicate::Kind::False:
            return true;
        case Predicate::Kind::And:
        case Predicate::Kind::Or:
        case Predicate::Kind::Not:
            // A compound node without parts passes, since there is nothing in it to refuse.
            for (const auto& part : predicate.subpredicates())
                if (!part || !checkPredicate(*part, entity)) return false;
            return true;
        case Predicate::Kind::Comparison:
            break;
    }
    const platform::AttributeDescription* attribute = entity.attribute(predicate.key());
    // The key comes from the query text, so it is logged only when it is a valid identifier;
    // otherwise a fixed phrase takes its place.
    if (!attribute || !isQueryableType(attribute->type))
        return refuse(entity.name(), "attribute not allowed",
                      platform::isValidObjectStoreIdentifier(predicate.key())
                          ? std::string_view(predicate.key())
                          : std::string_view("(not an identifier)"));
    const auto op = predicate.op();
    if (std::find(kAllowedOperators.begin(), kAllowedOperators.end(), op) == kAllowedOperators.end())
        return refuse(entity.name(), "operator not allowed", predicate.key());
    const bool textOperator = op == Predicate::Operator::BeginsWith || op == Predicate::Operator::EndsWith ||
                              op == Predicate::Operator::Contains;
    // Comparison options count as text features too: an equality test with options set is refused
    // on an Int64 attribute even though the operator itself is allowed there.
    if ((textOperator || predicate.options() != Predicate::None) && attribute->type != AttributeType::String)
        return refuse(entity.name(), "text comparison on a non-text attribute", predicate.key());
    if (op == Predicate::Operator::In) {
        if (!predicate.value().isArray()) return refuse(entity.name(), "IN without a list", predicate.key());
        // Null is tested separately because constantFits would let it through. For an Int64
        // attribute the list {1, 2} passes, and {1, null} or {1, "a"} is refused.
        for (const auto& element : predicate.value().arrayRef())
            if (element.isNil() || element.isNull() || !constantFits(attribute->type, element))
                return refuse(entity.name(), "constant of the wrong type", predicate.key());
        return true;
    }
    if (!constantFits(attribute->type, predicate.value()))
        return refuse(entity.name(), "constant of the wrong type", predicate.key());
    // The text operators need a real string. A null constant has passed constantFits by now, so
    // this is the test that stops it.
    if (textOperator && !predicate.value().isString())
        return refuse(entity.name(), "constant of the wrong type", predicate.key());
    return true;
}

}  // namespace

bool isVizletMessageEntity(const platform::EntityDescription& entity) {
    // The expected attributes are built once, from the same function that defines them for the
    // message class, so an attribute added there is required here as well.
    static const platform::EntityDescription base = [] {
        platform::EntityDescription e("VizletMessage");
        ORVOVizletMessageClass::addMessageAttributes(e);
        return e;
    }();
    for (const auto& attribute : base.attributes()) {
        // The match goes by attribute name and type, not by entity name; further attributes on the
        // entity do no harm.
        const platform::AttributeDescription* own = entity.attribute(attribute.name);
        if (!own || own->type != attribute.type) return false;
    }
    return true;
}

std::optional<platform::FetchRequest> fetchRequestForVizletSQLQuery(const ORVOVizletSQLQuery* query,
                                                                    const platform::ManagedObjectModel& model) {
    if (!query || !query->table || query->table->empty()) {
        refuse("(none)", "no table");
        return std::nullopt;
    }
    const std::string& table = *query->table;
    auto entity = model.entity(table);
    if (!entity || !isVizletMessageEntity(*entity)) {
        refuse(platform::isValidObjectStoreIdentifier(table) ? table : std::string("(not an identifier)"),
               "not a vizlet message entity of the model");
        return std::nullopt;
    }
    if (!query->predicate) {
        refuse(table, "no predicate");
        return std::nullopt;
    }
    platform::ErrorPtr error;
    platform::PredicatePtr predicate = Predicate::predicateWithFormat(*query->predicate, {}, &error);
    if (!predicate) {
        refuse(table, "predicate does not parse");
        return std::nullopt;
    }
    // The reason has already been logged inside checkPredicate.
    if (!checkPredicate(*predicate, *entity)) return std::nullopt;

    std::vector<platform::SortDescriptor> sorts;
    // Sorting is optional: without descriptors the request gets an empty list. One bad descriptor
    // refuses the whole query instead of being skipped.
    if (query->sortDescriptors) {
        for (const auto& descriptor : *query->sortDescriptors) {
            if (!descriptor || !descriptor->key) {
                refuse(table, "sort descriptor without key");
                return std::nullopt;
            }
            const platform::AttributeDescription* attribute = entity->attribute(*descriptor->key);
            // Dates are accepted here although predicates may not compare them, since sorting
            // needs no constant.
            if (!attribute || (!isQueryableType(attribute->type) && attribute->type != AttributeType::Date)) {
                refuse(table, "sort key not allowed",
                       platform::isValidObjectStoreIdentifier(*descriptor->key) ? *descriptor->key
                                                                                : std::string("(not an identifier)"));
                return std::nullopt;
            }
            // Order 0 sets the descriptor's flag to true and any other number sets it to false.
            // The descriptors keep the order of the query.
            sorts.push_back({*descriptor->key, descriptor->order == 0});
        }
    }
    platform::FetchRequest request(table);
    request.setPredicate(std::move(predicate));
    request.setSortDescriptors(std::move(sorts));
    request.setFetchLimit(static_cast<std::size_t>(query->limit));
    return request;
}
