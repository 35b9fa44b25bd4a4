/*
 * Builds what the TLS connections to a collector share, an SChannel credential with an optional
 * client certificate and the roots to trust, and judges the certificate a collector shows. Load
 * has to succeed first: it copies the settings, which Check and NamesAddress read later, loads the
 * anchors and the client certificate, and last acquires the credential that refers to that
 * certificate. Check builds a chain with the engine from LoadAnchors, reads the chain's own
 * status, applies the TLS policy and, for an address, compares the certificate's IP entries. Load
 * and Check explain a failure in *why.
 */
#include "CTlsCredentials.h"
#include "CHandle.h"
#include "CRelayConfig.h"
#include <ws2tcpip.h>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

namespace
{
// The engine's settings in the layout that has hExclusiveRoot but no
// dwExclusiveFlags: Windows 7 and later take it, and Wine takes no other.
const DWORD kEngineConfigSize = DWORD(offsetof(CERT_CHAIN_ENGINE_CONFIG, dwExclusiveFlags));
// In 32 bits twelve fields of 4 bytes come before dwExclusiveFlags, 48 in all. Another number
// would mean that the SDK's structure differs from the layout wanted here. Builds with 8-byte
// pointers pass without the comparison.
static_assert(sizeof(void*) != 4 || kEngineConfigSize == 48, "the 32-bit layout with the root");

// Frees what a CRYPT_DECODE_ALLOC_FLAG call handed out.
struct LocalFreer
{
    void operator()(void* p) const { LocalFree(p); }
};

// SECURITY_FLAG_IGNORE_CERT_CN_INVALID, which only wininet.h defines.
const DWORD kIgnoreNameInvalid = 0x00001000;

std::string Narrow(const std::wstring& text)
{
    std::string out(text.size() * 2 + 1, '\0');
    const int n = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, &out[0], int(out.size()),
                                      nullptr, nullptr);
    // The length of -1 makes the count include the NUL, so 5 stands for 4 bytes of text. A failed
    // conversion returns 0 and gives an empty string.
    out.resize(n > 0 ? size_t(n - 1) : 0);
    return out;
}

std::string Hex(DWORD code)
{
    char text[16];
    snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(code));
    return text;
}

// The whole file, at most CTlsCredentials::kMaxFileBytes; false with *why.
bool ReadFileBytes(const std::wstring& path, const char* what, std::vector<BYTE>* out,
                   std::string* why)
{
    const CFileHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
    {
        *why = std::string(what) + " " + Narrow(path) + " can't be opened (error " +
               std::to_string(GetLastError()) + ")";
        return false;
    }
    LARGE_INTEGER size = {};
    // The limit is checked before the buffer is sized, so a huge file costs no memory.
    bool ok = GetFileSizeEx(file.Get(), &size) && size.QuadPart <= CTlsCredentials::kMaxFileBytes;
    if (ok)
    {
        out->resize(size_t(size.QuadPart));
        DWORD read = 0;
        // An empty file counts as read and leaves *out empty; LoadAnchors then finds no PEM block
        // in it. A read shorter than the size is a failure, so no caller gets half a file.
        ok = out->empty() ||
             (ReadFile(file.Get(), out->data(), DWORD(out->size()), &read, nullptr) &&
              read == out->size());
    }
    if (!ok)
        *why = std::string(what) + " " + Narrow(path) + " can't be read (or is larger than " +
               std::to_string(CTlsCredentials::kMaxFileBytes) + " bytes)";
    return ok;
}

std::string Name(const CERT_NAME_BLOB& name)
{
    char text[512];
    // The count includes the NUL, so 1 means an empty name.
    const DWORD n = CertNameToStrA(X509_ASN_ENCODING, const_cast<CERT_NAME_BLOB*>(&name),
                                   CERT_X500_NAME_STR, text, sizeof text);
    return n > 1 ? std::string(text) : std::string("(none)");
}

// What a policy error means.
std::string PolicyFault(DWORD error, const std::string& name)
{
    // The named codes are negative HRESULT values while the policy reports a DWORD, hence the
    // casts in the labels.
    switch (error)
    {
    case DWORD(CERT_E_CN_NO_MATCH):
        return "the certificate is not for " + name + " (no subject alternative name matches)";
    case DWORD(CERT_E_EXPIRED):
        return "the certificate has expired or is not yet valid";
    case DWORD(CERT_E_UNTRUSTEDROOT):
        return "the certificate chain ends in a root that is not trusted";
    case DWORD(CERT_E_CHAINING):
        return "the certificate chain does not reach a trusted certificate";
    case DWORD(CERT_E_WRONG_USAGE):
        return "the certificate is not for a TLS server";
    case DWORD(CRYPT_E_REVOKED):
        return "the certificate is revoked";
    default:
        return "the certificate is not valid (" + Hex(error) + ")";
    }
}
} // namespace

CTlsCredentials::CTlsCredentials() : m_importedKey(false), m_cred(), m_haveCred(false) {}

CTlsCredentials::~CTlsCredentials()
{
    // The credential is released before the key it was made with is deleted. Both happen in the
    // destructor's body because DeleteImportedKey still reads m_clientCert.
    if (m_haveCred)
        FreeCredentialsHandle(&m_cred);
    DeleteImportedKey();
}

void CTlsCredentials::DeleteImportedKey()
{
    // Only a key that LoadClientCert imported from a PFX file is deleted. One found through
    // LoadStoreCert belongs to the user or the machine and must stay, so that path leaves
    // m_importedKey false.
    if (!m_importedKey || !m_clientCert)
        return;
    m_importedKey = false;
    // The first call gives the size, the second the data. The container and provider names that
    // info points to lie in the same buffer, so bytes must live until the last call here.
    DWORD size = 0;
    if (!CertGetCertificateContextProperty(m_clientCert.get(), CERT_KEY_PROV_INFO_PROP_ID, nullptr,
                                           &size))
        return;
    std::vector<BYTE> bytes(size);
    if (!CertGetCertificateContextProperty(m_clientCert.get(), CERT_KEY_PROV_INFO_PROP_ID,
                                           bytes.data(), &size))
        return;
    const CRYPT_KEY_PROV_INFO* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(bytes.data());
    HCRYPTPROV provider = 0;
    // With CRYPT_DELETEKEYSET the call removes the key container and gives no usable handle, so
    // nothing is released afterwards. The machine flag is carried over so that the container is
    // looked for where it is kept.
    CryptAcquireContextW(&provider, info->pwszContainerName, info->pwszProvName, info->dwProvType,
                         CRYPT_DELETEKEYSET | (info->dwFlags & CRYPT_MACHINE_KEYSET));
}

bool CTlsCredentials::TakeCertWithKey()
{
    // A private key can be attached to a certificate in different forms; one of these properties
    // is enough. Only its presence is asked for, the key itself is not opened.
    static const DWORD kKeyProps[] = {CERT_KEY_PROV_INFO_PROP_ID, CERT_KEY_CONTEXT_PROP_ID,
                                      CERT_NCRYPT_KEY_HANDLE_PROP_ID};
    PCCERT_CONTEXT cert = nullptr;
    // Each call frees the context passed in and returns the next one, so a loop that runs to its
    // end has nothing left to free.
    while ((cert = CertEnumCertificatesInStore(m_clientStore.get(), cert)) != nullptr)
    {
        bool hasKey = false;
        for (DWORD prop : kKeyProps)
        {
            DWORD size = 0;
            hasKey = hasKey || CertGetCertificateContextProperty(cert, prop, nullptr, &size);
        }
        if (hasKey)
        {
            // Leaving early means freeing the loop's context by hand, so the member takes a
            // reference of its own first.
            m_clientCert.reset(CertDuplicateCertificateContext(cert));
            CertFreeCertificateContext(cert);
            return true;
        }
    }
    return false;
}

bool CTlsCredentials::LoadStoreCert(std::string* why)
{
    const std::wstring& name = m_settings.clientStore;
    // For LocalMachine\My the backslash is at 12 and the store is My. Without a backslash find
    // returns npos, npos + 1 wraps to 0 and the whole name is taken as the store.
    const size_t slash = name.find(L'\\');
    const bool machine = !_wcsnicmp(name.c_str(), L"LocalMachine", 12);
    const std::wstring store = name.substr(slash + 1);
    // Without the open-existing flag a mistyped name could create a new, empty store, and the
    // mistake would show only as a missing certificate. Nothing is written, so read-only access is
    // enough.
    m_clientStore.reset(CertOpenStore(
        CERT_STORE_PROV_SYSTEM_W, 0, 0,
        (machine ? CERT_SYSTEM_STORE_LOCAL_MACHINE : CERT_SYSTEM_STORE_CURRENT_USER) |
            CERT_STORE_READONLY_FLAG | CERT_STORE_OPEN_EXISTING_FLAG,
        store.c_str()));
    if (!m_clientStore)
    {
        *why = "the Client Certificate Store " + Narrow(name) + " can't be opened (error " +
               Hex(GetLastError()) + ")";
        return false;
    }
    BYTE hash[20];
    // Two hex digits make one byte: "3F" becomes 63. The thumbprint must have its 40 digits by
    // now, since substr or stoul throws on a shorter one.
    for (size_t i = 0; i < sizeof hash; ++i)
        hash[i] = BYTE(std::stoul(m_settings.clientThumbprint.substr(i * 2, 2), nullptr, 16));
    CRYPT_HASH_BLOB blob = {DWORD(sizeof hash), hash};
    PCCERT_CONTEXT cert = CertFindCertificateInStore(m_clientStore.get(), X509_ASN_ENCODING, 0,
                                                     CERT_FIND_SHA1_HASH, &blob, nullptr);
    if (!cert)
    {
        *why = "no certificate with the thumbprint " + m_settings.clientThumbprint + " in " +
               Narrow(name);
        return false;
    }
    // m_clientCert owns the context from here; cert is only borrowed below, and the reset on
    // failure frees it.
    m_clientCert.reset(cert);
    DWORD size = 0;
    // A certificate installed without its private key is reported here, while loading, and not
    // later in a handshake.
    if (!CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size))
    {
        *why = "the certificate " + m_settings.clientThumbprint + " in " + Narrow(name) +
               " has no private key";
        m_clientCert.reset();
        return false;
    }
    return true;
}

bool CTlsCredentials::LoadAnchors(std::string* why)
{
    if (m_settings.caFile.empty())
        return true; // the system's trust store: the default engine
    std::vector<BYTE> pem;
    if (!ReadFileBytes(m_settings.caFile, "the CA File", &pem, why))
        return false;
    // A store in memory only: the CA File's certificates are not installed on the machine.
    m_anchors.reset(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
    if (!m_anchors)
    {
        *why = "no certificate store (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    const std::string text(pem.begin(), pem.end());
    static const char kBegin[] = "-----BEGIN CERTIFICATE-----";
    static const char kEnd[] = "-----END CERTIFICATE-----";
    unsigned added = 0;
    // Each turn takes one block from its BEGIN to its END marker, so text between blocks is passed
    // over. A BEGIN without an END stops the search, and the blocks before it still count.
    for (size_t at = text.find(kBegin); at != std::string::npos; at = text.find(kBegin, at))
    {
        const size_t end = text.find(kEnd, at);
        if (end == std::string::npos)
            break;
        // sizeof counts the NUL, so the 1 taken off puts stop right behind the last dash. The
        // range includes both marker lines, which CRYPT_STRING_BASE64HEADER expects.
        const size_t stop = end + sizeof kEnd - 1;
        DWORD size = 0;
        std::vector<BYTE> der;
        // The first call gives the size, the second decodes into der. A block that fails one of
        // the steps is not counted and the search goes on behind it. A certificate that occurs
        // twice counts twice but is stored once.
        if (CryptStringToBinaryA(text.data() + at, DWORD(stop - at), CRYPT_STRING_BASE64HEADER,
                                 nullptr, &size, nullptr, nullptr) &&
            (der.resize(size), CryptStringToBinaryA(text.data() + at, DWORD(stop - at),
                                                    CRYPT_STRING_BASE64HEADER, der.data(), &size,
                                                    nullptr, nullptr)) &&
            CertAddEncodedCertificateToStore(m_anchors.get(), X509_ASN_ENCODING, der.data(), size,
                                             CERT_STORE_ADD_USE_EXISTING, nullptr))
            ++added;
        at = stop;
    }
    if (added == 0)
    {
        *why = "the CA File " + Narrow(m_settings.caFile) + " holds no PEM certificate";
        return false;
    }
    CERT_CHAIN_ENGINE_CONFIG config = {};
    config.cbSize = kEngineConfigSize;
    // Makes these certificates the only accepted roots: a chain that ends in a root known to the
    // system alone does not pass.
    config.hExclusiveRoot = m_anchors.get();
    HCERTCHAINENGINE engine = nullptr;
    if (!CertCreateCertificateChainEngine(&config, &engine))
    {
        *why = "the CA File's certificates can't be used as trust anchors (error " +
               Hex(GetLastError()) + ")";
        return false;
    }
    m_engine.reset(engine);
    return true;
}

bool CTlsCredentials::LoadClientCert(std::string* why)
{
    // A store certificate takes precedence over a PFX file when both are set. With neither,
    // m_clientCert stays null and Load succeeds without a client certificate.
    if (!m_settings.clientStore.empty())
        return LoadStoreCert(why);
    if (m_settings.clientCert.empty())
        return true;
    std::vector<BYTE> pfx;
    if (!ReadFileBytes(m_settings.clientCert, "the Client Certificate", &pfx, why))
        return false;
    CRYPT_DATA_BLOB blob = {DWORD(pfx.size()), pfx.data()};
    // The key is kept in the user's key store: SChannel can't use one that
    // lives only in this process on Windows.
    m_clientStore.reset(PFXImportCertStore(&blob, m_settings.clientCertPassword.c_str(), 0));
    // These bytes hold the private key, so they are wiped right after the import, before its
    // result can lead to a return.
    SecureZeroMemory(pfx.data(), pfx.size());
    if (!m_clientStore)
    {
        *why = "the Client Certificate " + Narrow(m_settings.clientCert) +
               " can't be opened (a wrong password or no PFX file; error " +
               Hex(GetLastError()) + ")";
        return false;
    }
    if (TakeCertWithKey())
    {
        // From here on the destructor has a key to remove from the user's key store.
        m_importedKey = true;
        return true;
    }
    *why = "the Client Certificate " + Narrow(m_settings.clientCert) +
           " holds no certificate with its private key";
    return false;
}

bool CTlsCredentials::Load(const Settings& settings, std::string* why)
{
    m_settings = settings;
    // TLS server name indication carries host names only, so m_sni stays empty for an address. The
    // characters are widened one by one, which suits an ASCII name.
    m_sni.clear();
    if (!CRelayConfig::IsAddress(settings.serverName))
        m_sni.assign(settings.serverName.begin(), settings.serverName.end());
    // Both must come before the credential, which takes m_clientCert below.
    if (!LoadAnchors(why) || !LoadClientCert(why))
        return false;
    SCHANNEL_CRED cred = {};
    cred.dwVersion = SCHANNEL_CRED_VERSION;
    cred.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
    // The certificate is checked here (Check), whatever SChannel would do by
    // itself; no certificate of the user's goes out unless one was set.
    cred.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
    PCCERT_CONTEXT client = m_clientCert.get();
    // paCred takes an array of contexts, so the address of client serves as an array of one.
    // Without a certificate cCreds stays 0.
    if (client)
    {
        cred.cCreds = 1;
        cred.paCred = &client;
    }
    TimeStamp expiry;
    const SECURITY_STATUS status =
        AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W),
                                  SECPKG_CRED_OUTBOUND, nullptr, &cred, nullptr, nullptr, &m_cred,
                                  &expiry);
    if (status != SEC_E_OK)
    {
        *why = "SChannel has no TLS 1.2 credentials for us (" + Hex(DWORD(status)) + ")";
        return false;
    }
    m_haveCred = true;
    return true;
}

std::string CTlsCredentials::Describe(PCCERT_CONTEXT cert)
{
    return "subject \"" + Name(cert->pCertInfo->Subject) + "\", issuer \"" +
           Name(cert->pCertInfo->Issuer) + "\"";
}

std::string CTlsCredentials::ChainFault(DWORD status)
{
    // Several bits can be set at once and the first match gives the message, so the order of the
    // tests is the order of importance. An expired certificate under an unknown root has 0x01 and
    // 0x20 set and is reported as expired.
    if (status & CERT_TRUST_IS_NOT_TIME_VALID)
        return "the certificate has expired or is not yet valid";
    if (status & CERT_TRUST_IS_REVOKED)
        return "the certificate is revoked";
    if (status & CERT_TRUST_IS_NOT_SIGNATURE_VALID)
        return "a signature in the certificate chain is not valid";
    if (status & CERT_TRUST_IS_NOT_VALID_FOR_USAGE)
        return "the certificate is not for a TLS server";
    if (status & CERT_TRUST_IS_UNTRUSTED_ROOT)
        return "the certificate chain ends in a root that is not trusted";
    if (status & CERT_TRUST_IS_PARTIAL_CHAIN)
        return "the certificate chain does not reach a trusted certificate";
    if (status & (CERT_TRUST_IS_CYCLIC | CERT_TRUST_INVALID_EXTENSION |
                  CERT_TRUST_INVALID_POLICY_CONSTRAINTS | CERT_TRUST_INVALID_BASIC_CONSTRAINTS |
                  CERT_TRUST_INVALID_NAME_CONSTRAINTS | CERT_TRUST_HAS_NOT_SUPPORTED_NAME_CONSTRAINT |
                  CERT_TRUST_HAS_NOT_DEFINED_NAME_CONSTRAINT |
                  CERT_TRUST_HAS_NOT_PERMITTED_NAME_CONSTRAINT |
                  CERT_TRUST_HAS_EXCLUDED_NAME_CONSTRAINT | CERT_TRUST_CTL_IS_NOT_TIME_VALID |
                  CERT_TRUST_CTL_IS_NOT_SIGNATURE_VALID | CERT_TRUST_CTL_IS_NOT_VALID_FOR_USAGE))
        return "the certificate chain is not valid (trust status " + Hex(status) + ")";
    return std::string(); // revocation not checked (no lists to fetch) is no fault here
}

bool CTlsCredentials::NamesAddress(PCCERT_CONTEXT cert) const
{
    BYTE want[16];
    size_t wantSize = 0;
    // Both sides of the later comparison are raw bytes in network order, 4 for IPv4 and 16 for
    // IPv6, so two spellings of the same IPv6 address match. A name that is neither leaves
    // wantSize at 0 and the answer is false.
    if (inet_pton(AF_INET, m_settings.serverName.c_str(), want) == 1)
        wantSize = 4;
    else if (inet_pton(AF_INET6, m_settings.serverName.c_str(), want) == 1)
        wantSize = 16;
    const CERT_EXTENSION* ext =
        CertFindExtension(szOID_SUBJECT_ALT_NAME2, cert->pCertInfo->cExtension,
                          cert->pCertInfo->rgExtension);
    if (!wantSize || !ext)
        return false;
    CERT_ALT_NAME_INFO* decoded = nullptr;
    DWORD size = 0;
    if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, ext->Value.pbData,
                             ext->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &decoded, &size))
        return false;
    // The decoder allocates the structure and what it points to as one block, so a single
    // LocalFree releases it all.
    const std::unique_ptr<CERT_ALT_NAME_INFO, LocalFreer> names(decoded);
    for (DWORD i = 0; i < names->cAltEntry; ++i)
    {
        const CERT_ALT_NAME_ENTRY& e = names->rgAltEntry[i];
        if (e.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS && e.IPAddress.cbData == wantSize &&
            memcmp(e.IPAddress.pbData, want, wantSize) == 0)
            return true;
    }
    return false;
}

bool CTlsCredentials::Check(PCCERT_CONTEXT cert, std::string* why) const
{
    const std::string& name = m_settings.serverName;
    const bool address = CRelayConfig::IsAddress(name);
    std::string fault;
    // The chain is asked for the server authentication usage; a certificate made for something
    // else then gets CERT_TRUST_IS_NOT_VALID_FOR_USAGE, which ChainFault reports.
    static const char* kUsage[] = {const_cast<char*>(szOID_PKIX_KP_SERVER_AUTH)};
    CERT_CHAIN_PARA para = {};
    para.cbSize = sizeof para;
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    para.RequestedUsage.Usage.cUsageIdentifier = 1;
    para.RequestedUsage.Usage.rgpszUsageIdentifier = const_cast<char**>(kUsage);
    PCCERT_CHAIN_CONTEXT built = nullptr;
    // m_engine is null without a CA File, which selects the default engine. The certificate's own
    // store goes along because it holds the intermediate certificates that the collector sent. The
    // flags of 0 ask for no revocation check.
    const bool made = CertGetCertificateChain(static_cast<HCERTCHAINENGINE>(m_engine.get()), cert,
                                              nullptr, cert->hCertStore, &para, 0, nullptr, &built);
    const CChain chain(made ? built : nullptr);
    if (!chain)
        fault = "its certificate chain can't be built (error " + Hex(GetLastError()) + ")";
    else
    {
        // The chain's own status first: the policy below passes an incomplete
        // chain under Wine.
        fault = ChainFault(chain->TrustStatus.dwErrorStatus);
        if (fault.empty())
        {
            std::wstring wide(name.begin(), name.end());
            SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl = {};
            ssl.cbSize = sizeof ssl;
            ssl.dwAuthType = AUTHTYPE_SERVER;
            // An address is matched against the IP entries below (the policy
            // matches DNS names only).
            ssl.fdwChecks = address ? kIgnoreNameInvalid : 0;
            ssl.pwszServerName = &wide[0];
            CERT_CHAIN_POLICY_PARA policy = {};
            policy.cbSize = sizeof policy;
            policy.pvExtraPolicyPara = &ssl;
            CERT_CHAIN_POLICY_STATUS status = {};
            status.cbSize = sizeof status;
            // The return value tells only whether the policy could be applied; its verdict is in
            // status.dwError.
            if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy,
                                                  &status))
                fault = "its certificate chain can't be checked (error " + Hex(GetLastError()) +
                        ")";
            else if (status.dwError)
                fault = PolicyFault(status.dwError, name);
        }
    }
    // Reached without a fault only when chain and policy both passed. For an address the policy's
    // name check was switched off, so this comparison alone ties the certificate to the collector,
    // and a mismatch reads the same as for a DNS name.
    if (fault.empty() && address && !NamesAddress(cert))
        fault = PolicyFault(DWORD(CERT_E_CN_NO_MATCH), name);
    if (fault.empty())
        return true;
    *why = "the collector's certificate is refused: " + fault + "; " + Describe(cert);
    return false;
}
