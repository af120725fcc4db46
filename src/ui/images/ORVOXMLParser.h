// ORVOXMLParser: an XML answer handed over unparsed; parse() reads it with
// libxml2 into a small element tree. Document type declarations are refused
// (so no entity is ever defined or expanded) and nothing is loaded from the
// network or the disk.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "CardServicesExport.h"
#include "platform/core/Error.h"
#include "platform/core/Value.h"

CARDSERVICES_API_BEGIN

struct ORVOXMLElement {
    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;
    std::string text;  // the element's own text content (children's excluded)
    std::vector<ORVOXMLElement> children;
};

class ORVOXMLParser : public platform::Object {
public:
    explicit ORVOXMLParser(platform::Bytes data) : data_(std::move(data)) {}
    const platform::Bytes& data() const { return data_; }
    // The root element; nothing, with an error in "ORVOXMLParserErrorDomain",
    // when the text is not well-formed XML or carries a document type.
    std::optional<ORVOXMLElement> parse(platform::ErrorPtr* error = nullptr) const;

    std::string className() const override { return "ORVOXMLParser"; }

private:
    platform::Bytes data_;
};

CARDSERVICES_API_END
