// Tests of the main screen's scale and size (exact comparisons).
#pragma once
#include "CardServicesExport.h"

CARDSERVICES_API_BEGIN

bool orvo_isNonRetina();  // scale 1
bool orvo_isRetina();     // scale 2
bool orvo_isRetinaHD();   // scale 3
// Bounds height within double epsilon of 480 points.
bool orvo_is3_5InchIPhone();
double orvo_screenHeight();

CARDSERVICES_API_END
