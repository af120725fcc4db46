// Device and screen tests of the older code: the hardware model, phones
// without a fingerprint sensor, the system version, and the screen sizes
// of the 4-, 4.7- and 5.5-inch phones. Any thread for the device facts;
// screens on the main thread.
#pragma once

#include <optional>
#include <string>

#include "CardServicesExport.h"
#include "platform/ui/Application.h"

CARDSERVICES_API_BEGIN

// The text value of a system-information entry: "hw.machine" is the
// hardware model identifier (platform::Device's machine, which the host may
// set); another name "a.b.c" reads the kernel's /proc/sys/a/b/c. Nothing for
// a name the system does not know or that is not made of letters, digits,
// "_" and "." components.
std::optional<std::string> orvo_sysInfoByName(const char* name);
// orvo_sysInfoByName("hw.machine"), e.g. "iPhone5,2" (empty when unknown).
std::string orvo_modelIdentifier();
// True only on a phone whose model identifier is one of the models without
// the fingerprint sensor ("iPhone1,1" ... "iPhone5,4").
bool orvo_isTouchIDUnSupportediPhoneDevice();
// True when the system version is lower than "8.0" (numeric comparison of
// the dotted components).
bool orvo_isDeviceOSBelowIOS8();

// The screen's bounds height is 568 points (portrait 4-inch only).
bool wdx_is4InchIPhone(const platform::ui::Screen& screen);
// The longer side of the screen's bounds is 667 / 736 points (either orientation).
bool wdx_is4_7InchIPhone(const platform::ui::Screen& screen);
bool wdx_is5_5InchIPhone(const platform::ui::Screen& screen);

CARDSERVICES_API_END
