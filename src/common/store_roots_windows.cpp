#include "common/store_roots_windows.h"
#include "common/store_roots.h"

#include <cstring>
#include <vector>

namespace sorvanel {

namespace {

// The usages the store gives the certificate: none set means every one; an empty list, none.
bool trusted_for_servers(PCCERT_CONTEXT certificate) {
    DWORD size = 0;
    SetLastError(0);
    if (!CertGetEnhancedKeyUsage(certificate, CERT_FIND_PROP_ONLY_ENHKEY_USAGE_FLAG, nullptr,
                                 &size))
        return GetLastError() == static_cast<DWORD>(CRYPT_E_NOT_FOUND);
    std::vector<BYTE> buffer(size);
    auto* usage = reinterpret_cast<CERT_ENHKEY_USAGE*>(buffer.data());
    SetLastError(0);
    if (!CertGetEnhancedKeyUsage(certificate, CERT_FIND_PROP_ONLY_ENHKEY_USAGE_FLAG, usage, &size))
        return false;
    if (usage->cUsageIdentifier == 0)
        return GetLastError() == static_cast<DWORD>(CRYPT_E_NOT_FOUND);
    for (DWORD i = 0; i < usage->cUsageIdentifier; ++i)
        if (std::strcmp(usage->rgpszUsageIdentifier[i], szOID_PKIX_KP_SERVER_AUTH) == 0)
            return true;
    return false;
}

bool held_in(HCERTSTORE store, PCCERT_CONTEXT certificate) {
    if (!store)
        return false;
    PCCERT_CONTEXT found = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0,
                                                      CERT_FIND_EXISTING, certificate, nullptr);
    if (found)
        CertFreeCertificateContext(found);
    return found != nullptr;
}

std::string pem_of(PCCERT_CONTEXT certificate) {
    DWORD size = 0;
    if (!CryptBinaryToStringA(certificate->pbCertEncoded, certificate->cbCertEncoded,
                              CRYPT_STRING_BASE64HEADER, nullptr, &size))
        return {};
    std::string block(size, '\0');
    if (!CryptBinaryToStringA(certificate->pbCertEncoded, certificate->cbCertEncoded,
                              CRYPT_STRING_BASE64HEADER, block.data(), &size))
        return {};
    // The count may take in the text's end mark (Wine's does): the text ends at it.
    block.resize(std::strlen(block.c_str()));
    return block;
}

} // namespace

std::string server_roots_pem(HCERTSTORE roots, HCERTSTORE disallowed) {
    std::string pem;
    for (PCCERT_CONTEXT certificate = CertEnumCertificatesInStore(roots, nullptr); certificate;
         certificate = CertEnumCertificatesInStore(roots, certificate))
        if (certificate->dwCertEncodingType == X509_ASN_ENCODING &&
            trusted_for_servers(certificate) && !held_in(disallowed, certificate))
            pem += pem_of(certificate);
    return pem;
}

std::string system_store_roots() {
    HCERTSTORE roots = CertOpenSystemStoreW(0, L"ROOT");
    if (!roots)
        return {};
    HCERTSTORE disallowed = CertOpenSystemStoreW(0, L"Disallowed");
    std::string pem = server_roots_pem(roots, disallowed);
    if (disallowed)
        CertCloseStore(disallowed, 0);
    CertCloseStore(roots, 0);
    return pem;
}

} // namespace sorvanel
