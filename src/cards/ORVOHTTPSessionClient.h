// ORVOHTTPSessionClient: a JSON client whose pinning delegate is the shared
// ORVOCertificateSecurityProvider (none when the provider was not set up).
#pragma once

#include "CardServicesExport.h"
#include "cards/ORVOBaseHTTPSessionClient.h"

CARDSERVICES_API_BEGIN

class ORVOHTTPSessionClient : public ORVOBaseHTTPSessionClient {
public:
    ORVOHTTPSessionClient(const platform::Url& baseURL, const std::string& userAgent);
};

CARDSERVICES_API_END
