// The fetch request of a list's or grid's "sql" data: stored Vizlet
// messages of one entity, filtered, sorted and limited as the data says.
//
// The data comes from a server, so nothing of it becomes SQL: the entity
// must be a Vizlet message entity of the store's model; the predicate text
// is parsed into the object store's predicate tree (no format arguments, so
// no placeholders), whose comparisons may name only the message's plain
// attributes with the object store's comparison operators and constants of
// the attribute's type; sort keys are held to the same attributes. The
// store then binds every constant. Anything else is refused with one ERROR
// line that names the entity and the reason (never the query text) and
// gives no request, so the view shows no rows.
#pragma once

#include <optional>
#include <string>

#include "CardServicesExport.h"
#include "platform/storage/FetchRequest.h"
#include "platform/storage/ManagedObjectModel.h"
#include "vizlets/data/ORVOVizletElementData.h"

CARDSERVICES_API_BEGIN

// The request, or nullopt after the ERROR line.
std::optional<platform::FetchRequest> fetchRequestForVizletSQLQuery(const ORVOVizletSQLQuery* query,
                                                                    const platform::ManagedObjectModel& model);

// Whether the entity is a Vizlet message entity (it has every attribute of
// the message with its type).
bool isVizletMessageEntity(const platform::EntityDescription& entity);

CARDSERVICES_API_END
