// ORVOVizletElementView: the contract of every element view the view
// builder makes: it keeps its template element and shows one element data
// record, sending taps, video taps and swipes to the actions receiver.
// Main thread only.
#pragma once

#include <memory>

#include "CardServicesExport.h"
#include "vizlets/data/ORVOVizletElement.h"
#include "vizlets/data/ORVOVizletElementData.h"
#include "vizlets/render/ORVOVizletActionsReceiver.h"

CARDSERVICES_API_BEGIN

class ORVOVizletElementView {
public:
    virtual ~ORVOVizletElementView() = default;
    virtual const ORVOVizletElementPtr& vizletElement() const = 0;
    virtual void configureWithElementData(const ORVOVizletElementDataPtr& elementData,
                                          const std::shared_ptr<ORVOVizletActionsReceiver>& actionsReceiver) = 0;
};

// The host's authentication object as the Vizlet components see it: they
// hold it and hand it on; only the session token is asked for.
class ORVOVizletAuthManager {
public:
    virtual ~ORVOVizletAuthManager() = default;
    virtual std::optional<std::string> sessionAuthToken() = 0;
};

CARDSERVICES_API_END
