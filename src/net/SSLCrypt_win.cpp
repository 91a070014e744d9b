#include "net/SSLCrypt.h"

#include "foundation/ScopedWin.h"

#include <windows.h>
#include <wincrypt.h>

#include <memory>

#include <openssl/x509.h>

namespace {

struct CertificateStoreTraits {
    typedef HCERTSTORE Type;
    static bool IsValid(HCERTSTORE store) { return store != nullptr; }
    static void Close(HCERTSTORE store) { CertCloseStore(store, 0); }
};
typedef slib::ScopedWinHandle<CertificateStoreTraits> ScopedCertificateStore;

struct X509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};

} // namespace

// The roots the user's system trusts ("ROOT" store), so that public servers verify without
// a CA file of our own. The enumeration frees each certificate context as it moves on.
int AddSystemRootCertificates(x509_store_st* store) {
    ScopedCertificateStore system(CertOpenSystemStoreA(0, "ROOT"));
    if (!system.IsValid())
        return 0;
    int added = 0;
    PCCERT_CONTEXT certificate = nullptr;
    while ((certificate = CertEnumCertificatesInStore(system.Get(), certificate)) != nullptr) {
        const unsigned char* encoded = certificate->pbCertEncoded;
        std::unique_ptr<X509, X509Free> parsed(
            d2i_X509(nullptr, &encoded, static_cast<long>(certificate->cbCertEncoded)));
        if (parsed != nullptr && X509_STORE_add_cert(store, parsed.get()) == 1)
            ++added;
    }
    return added;
}
