#include "support/LoopbackCertificate.h"

#include "platform/net/HTTPClient.h"
#include "support/TempDir.h"

namespace cstest {

// One certificate for every server of the process: the shared providers copy
// the client configuration (and with it the trusted certificate file) when
// they are first made, and live for the process.
const std::optional<LoopbackCertificate>& loopbackCertificate() {
    static TempDir dir;
    static const std::optional<LoopbackCertificate> made = []() -> std::optional<LoopbackCertificate> {
        int status = 0;
        runCommand(
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "
            "/CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1,DNS:localhost -keyout " +
                (dir / "key.pem").string() + " -out " + (dir / "cert.pem").string() + " 2>/dev/null",
            &status);
        if (status != 0) return std::nullopt;
        return LoopbackCertificate{dir / "cert.pem", dir / "key.pem"};
    }();
    return made;
}

TrustLoopbackCertificate::TrustLoopbackCertificate() {
    const auto& certificate = loopbackCertificate();
    if (!certificate) return;
    auto configuration = platform::HTTPClientConfiguration::defaultConfiguration();
    configuration.extraCAFile = certificate->cert.string();
    platform::HTTPClientConfiguration::setDefaultConfiguration(configuration);
}

// GCC 12 warns that the emptied optional's string may be read uninitialised
// when the configuration is copied on; it is not (the optional is disengaged).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
TrustLoopbackCertificate::~TrustLoopbackCertificate() {
    auto configuration = platform::HTTPClientConfiguration::defaultConfiguration();
    configuration.extraCAFile.reset();
    platform::HTTPClientConfiguration::setDefaultConfiguration(configuration);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace cstest
