#include "net/SSLCrypt.h"

#include <windows.h>
#include <wincrypt.h>

#include <openssl/x509.h>

// The roots the user's system trusts ("ROOT" store), so that public servers verify without
// a CA file of our own.
int AddSystemRootCertificates(x509_store_st* store) {
    HCERTSTORE system = CertOpenSystemStoreA(0, "ROOT");
    if (system == nullptr)
        return 0;
    int added = 0;
    PCCERT_CONTEXT certificate = nullptr;
    while ((certificate = CertEnumCertificatesInStore(system, certificate)) != nullptr) {
        const unsigned char* encoded = certificate->pbCertEncoded;
        X509* parsed = d2i_X509(nullptr, &encoded, static_cast<long>(certificate->cbCertEncoded));
        if (parsed == nullptr)
            continue;
        if (X509_STORE_add_cert(store, parsed) == 1)
            ++added;
        X509_free(parsed);
    }
    CertCloseStore(system, 0);
    return added;
}
