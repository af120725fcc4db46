// What log lines of the live Vizlet layer show of actions: kinds, states,
// event names and URL shapes (scheme, host and path), never payloads,
// headers, scripts, query texts or answers, which may carry personal data.
#pragma once

#include <string>

#include "vizlets/data/ORVOVizletAction.h"

namespace vizlets::detail {

// "{type: tap, transition: inline -> open, js: 42 bytes, api: 2, url: https://host/path, …}"
std::string loggableAction(const ORVOVizletAction& action);
// "ORVOAPIAction channel: door endPoint: wallet.orvo.services" (channel,
// verb and end point only).
std::string loggableAPIAction(const ORVOBaseAPIAction& action);
// The transition's type and target state.
std::string loggableTransition(const ORVOVizletActionTransition& transition);

}  // namespace vizlets::detail
