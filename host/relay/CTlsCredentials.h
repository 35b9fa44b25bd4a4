// CTlsCredentials: what every TLS connection to the collector shares: the
// SChannel client credentials (TLS 1.2, with the client certificate from a PFX
// file or a system store when one is set), the trust anchors of the CA File (or the system's
// trust store) and the check of the collector's certificate. Built and used by
// the relay's worker thread alone; no lock.
#pragma once
#define SECURITY_WIN32
#include <windows.h>
#include <wincrypt.h>
#include <schannel.h>
#include <security.h>
#include <memory>
#include <string>

class CTlsCredentials
{
public:
    // Owners of a certificate context and of a chain, for whoever gets one.
    struct CertFreer
    {
        void operator()(const CERT_CONTEXT* cert) const { CertFreeCertificateContext(cert); }
    };
    struct ChainFreer
    {
        void operator()(const CERT_CHAIN_CONTEXT* chain) const { CertFreeCertificateChain(chain); }
    };
    using CCert = std::unique_ptr<const CERT_CONTEXT, CertFreer>;
    using CChain = std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFreer>;

    struct Settings
    {
        std::wstring caFile;       // PEM trust anchors; empty: the system's trust store
        std::string serverName;    // a DNS name or an IPv4/IPv6 address
        std::wstring clientCert;   // PFX file; empty for none
        std::wstring clientCertPassword;
        std::wstring clientStore;     // or "CurrentUser\\NAME" / "LocalMachine\\NAME"...
        std::string clientThumbprint; // ...and the SHA-1 thumbprint (40 hex digits) there
        bool verify = true;        // false: the collector's certificate is taken unchecked
    };

    // Largest CA File or PFX file read, in bytes.
    static const DWORD kMaxFileBytes = 1u << 20;

    CTlsCredentials();
    ~CTlsCredentials();
    CTlsCredentials(const CTlsCredentials&) = delete;
    CTlsCredentials& operator=(const CTlsCredentials&) = delete;

    // Reads the files and acquires the credentials. False with *why (what
    // can't be read or used) when a connection can't be made with them.
    [[nodiscard]] bool Load(const Settings& settings, std::string* why);

    // The SChannel credentials, once loaded.
    CredHandle* Handle() { return &m_cred; }
    // What Load was given.
    const Settings& GetSettings() const { return m_settings; }
    // The name SChannel sends as the server name indication: none for an
    // address (an address is no host name there).
    const wchar_t* SniName() const { return m_sni.empty() ? nullptr : m_sni.c_str(); }
    // Whether cert (the collector's, with the certificates it sent in its
    // store) is valid now, chains to a trust anchor and names the server; false
    // with *why: the reason, the certificate's subject and its issuer.
    [[nodiscard]] bool Check(PCCERT_CONTEXT cert, std::string* why) const;

    // "subject \"...\", issuer \"...\"" of cert.
    static std::string Describe(PCCERT_CONTEXT cert);

private:
    // The CA File's certificates into m_anchors and a chain engine that
    // trusts only them; nothing without a CA File.
    bool LoadAnchors(std::string* why);
    // The client certificate from the PFX file or the store, when one is set.
    bool LoadClientCert(std::string* why);
    // The certificate of clientThumbprint in the system store clientStore.
    bool LoadStoreCert(std::string* why);
    // The first certificate of m_clientStore with a private key.
    bool TakeCertWithKey();
    // Removes the key container that the PFX import made.
    void DeleteImportedKey();
    // The reason the chain is no good, from its trust status; empty when it is.
    static std::string ChainFault(DWORD status);
    // Whether an IP address entry of cert's subject alternative name is
    // m_settings.serverName.
    bool NamesAddress(PCCERT_CONTEXT cert) const;

    struct StoreCloser
    {
        void operator()(void* store) const { CertCloseStore(store, 0); }
    };
    struct EngineFreer
    {
        void operator()(void* engine) const
        {
            CertFreeCertificateChainEngine(static_cast<HCERTCHAINENGINE>(engine));
        }
    };

    Settings m_settings;
    std::wstring m_sni;
    std::unique_ptr<void, StoreCloser> m_anchors;     // the CA File's certificates
    std::unique_ptr<void, EngineFreer> m_engine;      // chains that end in m_anchors
    std::unique_ptr<void, StoreCloser> m_clientStore; // the PFX file's contents
    CCert m_clientCert;
    bool m_importedKey; // m_clientCert's key was imported from the PFX file
    CredHandle m_cred;
    bool m_haveCred;
};
