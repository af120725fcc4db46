// The markup services are ORVOVizletUtil's (vizlets/data/ORVOVizletUtil.h);
// this name stays for code written against it.
#pragma once

#include "vizlets/data/ORVOVizletUtil.h"

using ORVOVizletMarkup = ORVOVizletUtil;
