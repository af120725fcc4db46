// The decorator of text without markup: it has no marks and no replacement
// of its own, and is made with an element style like every decorator. The
// markup processing of ORVOVizletUtil does not apply it; like the base class,
// its marks and replacement report a failure when called.
#pragma once

#include <utility>

#include "CardServicesExport.h"
#include "vizlets/data/ORVOVizletTextDecorator.h"

CARDSERVICES_API_BEGIN

class ORVOVizletPlainTextDecorator : public ORVOVizletTextDecorator {
public:
    explicit ORVOVizletPlainTextDecorator(ORVOVizletElementStylePtr style)
        : ORVOVizletTextDecorator(std::move(style)) {}
};

CARDSERVICES_API_END
