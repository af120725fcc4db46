// The decorators are in vizlets/data with ORVOVizletUtil, which applies them.
#pragma once

#include "vizlets/data/ORVOVizletTextDecorator.h"
