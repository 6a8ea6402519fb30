#include "common/store_roots.h"

#include <windows.h>

#include <wincrypt.h>

#include <cstring>

namespace sorvanel {

std::string system_store_roots() {
    HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
    if (!store)
        return {};
    std::string pem;
    for (PCCERT_CONTEXT certificate = CertEnumCertificatesInStore(store, nullptr); certificate;
         certificate = CertEnumCertificatesInStore(store, certificate)) {
        if (certificate->dwCertEncodingType != X509_ASN_ENCODING)
            continue;
        DWORD size = 0;
        if (!CryptBinaryToStringA(certificate->pbCertEncoded, certificate->cbCertEncoded,
                                  CRYPT_STRING_BASE64HEADER, nullptr, &size))
            continue;
        std::string block(size, '\0');
        if (!CryptBinaryToStringA(certificate->pbCertEncoded, certificate->cbCertEncoded,
                                  CRYPT_STRING_BASE64HEADER, block.data(), &size))
            continue;
        // The count may take in the text's end mark (Wine's does): the text ends at it.
        block.resize(std::strlen(block.c_str()));
        pem += block;
    }
    CertCloseStore(store, 0);
    return pem;
}

} // namespace sorvanel
