// URLError: the error domain and codes of the HTTP client's transport
// failures, numbered as the platform numbers them so that callers written
// against the platform read them unchanged.
#pragma once
#include "CardServicesExport.h"

CARDSERVICES_API_BEGIN

namespace platform {

inline constexpr const char* kURLErrorDomain = "NSURLErrorDomain";
// User-info key of the failing URL's text (scheme, authority and path; never the query).
inline constexpr const char* kURLErrorFailingURLStringKey = "NSErrorFailingURLStringKey";

enum URLErrorCode : long {
    URLErrorUnknown = -1,
    URLErrorCancelled = -999,
    URLErrorBadURL = -1000,
    URLErrorTimedOut = -1001,
    URLErrorUnsupportedURL = -1002,
    URLErrorCannotFindHost = -1003,
    URLErrorCannotConnectToHost = -1004,
    URLErrorNetworkConnectionLost = -1005,
    URLErrorBadServerResponse = -1011,
    URLErrorCannotDecodeContentData = -1016,
    URLErrorDataLengthExceedsMaximum = -1103,
    URLErrorSecureConnectionFailed = -1200,
    URLErrorServerCertificateUntrusted = -1202,
};

}  // namespace platform

CARDSERVICES_API_END
