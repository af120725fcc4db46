/*
 * Turns XML bytes into a tree of plain C++ values with libxml2. The parser first builds its own
 * document, which is refused if it carries a document type, then copied node by node and freed.
 * The result owns all its strings and keeps no pointer into libxml2 memory.
 */
#include "ui/images/ORVOXMLParser.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <climits>

namespace {

void setError(platform::ErrorPtr* error, long code, const std::string& text) {
    if (error) *error = platform::Error::withDescription("ORVOXMLParserErrorDomain", code, text);
}

// Recurses once per nesting level and expects an element node. Comments and processing
// instructions are skipped.
ORVOXMLElement convert(xmlNode* node) {
    ORVOXMLElement element;
    element.name = reinterpret_cast<const char*>(node->name);
    for (xmlAttr* a = node->properties; a; a = a->next) {
        // libxml2 allocates this string, so it must be released with xmlFree; it is null for an
        // attribute without content, which is stored as "".
        xmlChar* value = xmlNodeListGetString(node->doc, a->children, 1);
        element.attributes.emplace_back(reinterpret_cast<const char*>(a->name),
                                        value ? reinterpret_cast<const char*>(value) : "");
        if (value) xmlFree(value);
    }
    for (xmlNode* c = node->children; c; c = c->next) {
        if (c->type == XML_ELEMENT_NODE) {
            element.children.push_back(convert(c));
        } else if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && c->content) {
            // Text pieces around children are joined: "x", a child, then "z" gives "xz", and the
            // child's position between them is not kept.
            element.text += reinterpret_cast<const char*>(c->content);
        }
    }
    return element;
}

}  // namespace

std::optional<ORVOXMLElement> ORVOXMLParser::parse(platform::ErrorPtr* error) const {
    // xmlReadMemory takes the length as an int, so a larger size would not survive the cast below.
    if (data_.size() > INT_MAX) {
        setError(error, 1, "XML answer is too large.");
        return std::nullopt;
    }
    // No entity substitution, no DTD loading or attribute defaults, no network.
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    xmlDocPtr doc = xmlReadMemory(reinterpret_cast<const char*>(data_.data()), static_cast<int>(data_.size()),
                                  "answer.xml", nullptr, options);
    if (!doc) {
        setError(error, 1, "XML answer is not well-formed.");
        return std::nullopt;
    }
    // Checked before any conversion; this early return has to free the document itself.
    if (doc->intSubset || doc->extSubset) {
        xmlFreeDoc(doc);
        setError(error, 2, "XML answers may not carry a document type declaration.");
        return std::nullopt;
    }
    xmlNode* root = xmlDocGetRootElement(doc);
    std::optional<ORVOXMLElement> out;
    if (root) out = convert(root);
    xmlFreeDoc(doc);
    if (!out) setError(error, 1, "XML answer has no root element.");
    return out;
}
