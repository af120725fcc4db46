// ORVOHTTPSessionClient: a JSON client whose pinning delegate is the shared
// ORVOCertificateSecurityProvider (none when the provider was not set up).
#pragma once

#include "cards/ORVOBaseHTTPSessionClient.h"

class ORVOHTTPSessionClient : public ORVOBaseHTTPSessionClient {
public:
    ORVOHTTPSessionClient(const platform::Url& baseURL, const std::string& userAgent);
};
