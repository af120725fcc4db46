/*
 * Takes the shared pinning provider once, at construction; a provider set up later is not picked
 * up.
 */
#include "cards/ORVOHTTPSessionClient.h"

#include "cards/ORVOCertificateSecurityProvider.h"

ORVOHTTPSessionClient::ORVOHTTPSessionClient(const platform::Url& baseURL, const std::string& userAgent)
    : ORVOBaseHTTPSessionClient(baseURL, userAgent) {
    setDelegate(ORVOCertificateSecurityProvider::sharedProvider());
}
