/*
 * Drives SChannel for one connection, moving bytes only between strings: received bytes collect in
 * m_in, and what must be sent is appended to the caller's wire string. Start makes the context and
 * the first message; Feed then runs Handshake until Verify has accepted the session, and Decrypt
 * from there on. Both loops take finished pieces off the front of m_in and leave an unfinished one
 * for the next Feed. Seal needs the record sizes that Verify stores, so it can be used only once
 * the channel is open.
 */
#include "CTlsChannel.h"
#include <cstdio>
#include <cstring>

namespace
{
// The output token of a step onto *wire, and its buffer freed.
void TakeToken(SecBuffer* token, std::string* wire)
{
    // SChannel allocates the token because kRequest holds ISC_REQ_ALLOCATE_MEMORY, so it goes back
    // through FreeContextBuffer, even when it has no bytes.
    if (token->pvBuffer)
    {
        if (token->cbBuffer)
            wire->append(static_cast<const char*>(token->pvBuffer), token->cbBuffer);
        FreeContextBuffer(token->pvBuffer);
        token->pvBuffer = nullptr;
    }
}

// What m_in keeps of a step's input: the extra bytes it did not use.
void KeepExtra(const SecBuffer& extra, std::string* in)
{
    // The unused bytes are the tail of the input: of 300 bytes with 40 extra, the first 260 are
    // erased. No extra buffer means that the whole input was used. The comparison with the size
    // keeps the subtraction from wrapping.
    if (extra.BufferType == SECBUFFER_EXTRA && extra.cbBuffer > 0 && extra.cbBuffer <= in->size())
        in->erase(0, in->size() - extra.cbBuffer);
    else
        in->clear();
}
} // namespace

CTlsChannel::CTlsChannel(CTlsCredentials& credentials)
    : m_credentials(credentials), m_context(), m_haveContext(false), m_open(false), m_sizes()
{
}

CTlsChannel::~CTlsChannel()
{
    if (m_haveContext)
        DeleteSecurityContext(&m_context);
}

std::string CTlsChannel::Status(const char* what, SECURITY_STATUS status)
{
    const char* meaning = "";
    switch (status)
    {
    case SEC_E_ALGORITHM_MISMATCH:
        meaning = ": no protocol version or cipher in common";
        break;
    case SEC_E_ILLEGAL_MESSAGE:
        meaning = ": the collector sent an alert or something that is no TLS";
        break;
    case SEC_E_CERT_UNKNOWN:
    case SEC_E_UNTRUSTED_ROOT:
    case SEC_E_WRONG_PRINCIPAL:
    case SEC_E_CERT_EXPIRED:
        meaning = ": a certificate was refused";
        break;
    case SEC_E_NO_CREDENTIALS:
    case SEC_E_INCOMPLETE_CREDENTIALS:
        meaning = ": the collector wants a client certificate";
        break;
    case SEC_E_DECRYPT_FAILURE:
    case SEC_E_MESSAGE_ALTERED:
        meaning = ": a record did not decrypt";
        break;
    default:
        break;
    }
    char text[200];
    snprintf(text, sizeof text, "%s (SChannel 0x%08lx%s)", what,
             static_cast<unsigned long>(status), meaning);
    return text;
}

CTlsChannel::Result CTlsChannel::Start(std::string* wire, std::string* why)
{
    SecBuffer out = {0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc outDesc = {SECBUFFER_VERSION, 1, &out};
    ULONG attributes = 0;
    // The null context and null input mark the first call, which fills m_context for the later
    // steps. SEC_I_CONTINUE_NEEDED is the only good result, as a client can't be done before the
    // server has answered.
    const SECURITY_STATUS status = InitializeSecurityContextW(
        m_credentials.Handle(), nullptr, const_cast<wchar_t*>(m_credentials.SniName()), kRequest,
        0, 0, nullptr, 0, &m_context, &outDesc, &attributes, nullptr);
    TakeToken(&out, wire);
    if (status != SEC_I_CONTINUE_NEEDED)
    {
        *why = Status("the TLS handshake can't start", status);
        return kFailed;
    }
    // Set only after success: a failed first call leaves no context for the destructor to delete.
    m_haveContext = true;
    return kWorking;
}

CTlsChannel::Result CTlsChannel::Handshake(std::string* wire, std::string* why)
{
    // One Feed can bring several handshake messages, so steps repeat while input is left. The
    // bound also ends a run of SEC_I_INCOMPLETE_CREDENTIALS, which repeats the step with m_in
    // unchanged.
    for (int step = 0; step < 16; ++step)
    {
        SecBuffer in[2] = {{ULONG(m_in.size()), SECBUFFER_TOKEN, &m_in[0]},
                           {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc inDesc = {SECBUFFER_VERSION, 2, in};
        SecBuffer out = {0, SECBUFFER_TOKEN, nullptr};
        SecBufferDesc outDesc = {SECBUFFER_VERSION, 1, &out};
        ULONG attributes = 0;
        const SECURITY_STATUS status = InitializeSecurityContextW(
            m_credentials.Handle(), &m_context, const_cast<wchar_t*>(m_credentials.SniName()),
            kRequest, 0, 0, &inDesc, 0, nullptr, &outDesc, &attributes, nullptr);
        TakeToken(&out, wire); // an alert too, when the step failed
        // m_in stays whole: the next step needs the same bytes again with the rest behind them.
        if (status == SEC_E_INCOMPLETE_MESSAGE)
            return kWorking;
        if (status == SEC_I_INCOMPLETE_CREDENTIALS)
            continue; // the collector asked for a client certificate: go on without one
        if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED)
        {
            *why = Status("the TLS handshake failed", status);
            return kFailed;
        }
        // Must come before Verify: records that arrived right behind the last handshake message
        // stay in m_in for Decrypt.
        KeepExtra(in[1], &m_in);
        if (status == SEC_E_OK)
            return Verify(why);
        if (m_in.empty())
            return kWorking;
    }
    *why = "the TLS handshake did not end";
    return kFailed;
}

// m_open is set last, so after a refusal IsOpen stays false and Close writes nothing.
CTlsChannel::Result CTlsChannel::Verify(std::string* why)
{
    SECURITY_STATUS status = QueryContextAttributesW(&m_context, SECPKG_ATTR_STREAM_SIZES, &m_sizes);
    if (status != SEC_E_OK || m_sizes.cbMaximumMessage == 0)
    {
        *why = Status("the TLS session gives no record sizes", status);
        return kFailed;
    }
    PCCERT_CONTEXT remote = nullptr;
    status = QueryContextAttributesW(&m_context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &remote);
    const CTlsCredentials::CCert cert(remote);
    if (status != SEC_E_OK || !cert)
    {
        *why = Status("the collector showed no certificate", status);
        return kFailed;
    }
    // Stored before the check, so Peer names the certificate even when it is refused or
    // verification is off.
    m_peer = CTlsCredentials::Describe(cert.get());
    if (m_credentials.GetSettings().verify && !m_credentials.Check(cert.get(), why))
        return kFailed;
    m_open = true;
    return kOpen;
}

CTlsChannel::Result CTlsChannel::Decrypt(std::string* plain, std::string* why)
{
    while (!m_in.empty())
    {
        // DecryptMessage works in place and relabels these four buffers: header, plain data,
        // trailer and, when bytes of a next record follow, extra.
        SecBuffer b[4] = {{ULONG(m_in.size()), SECBUFFER_DATA, &m_in[0]},
                          {0, SECBUFFER_EMPTY, nullptr},
                          {0, SECBUFFER_EMPTY, nullptr},
                          {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc desc = {SECBUFFER_VERSION, 4, b};
        const SECURITY_STATUS status = DecryptMessage(&m_context, &desc, 0, nullptr);
        // Only part of a record is here; it waits in m_in and the channel stays open.
        if (status == SEC_E_INCOMPLETE_MESSAGE)
            return kOpen;
        if (status != SEC_E_OK && status != SEC_I_CONTEXT_EXPIRED && status != SEC_I_RENEGOTIATE)
        {
            *why = Status("a TLS record from the collector can't be read", status);
            return kFailed;
        }
        // Both point into m_in: the plain bytes are taken before it changes.
        SecBuffer extra = {0, SECBUFFER_EMPTY, nullptr};
        for (const SecBuffer& x : b)
            if (x.BufferType == SECBUFFER_DATA && x.cbBuffer)
                plain->append(static_cast<const char*>(x.pvBuffer), x.cbBuffer);
            else if (x.BufferType == SECBUFFER_EXTRA)
                extra = x;
        KeepExtra(extra, &m_in);
        // m_open stays set, so Close can still answer with a close_notify of our own.
        if (status == SEC_I_CONTEXT_EXPIRED)
        {
            *why = "the collector ended the TLS session";
            return kClosed;
        }
        if (status == SEC_I_RENEGOTIATE)
        {
            *why = "the collector asked to renegotiate the TLS session; connecting again";
            return kFailed;
        }
    }
    return kOpen;
}

CTlsChannel::Result CTlsChannel::Feed(const char* bytes, size_t n, std::string* wire,
                                      std::string* plain, std::string* why)
{
    m_in.append(bytes, n);
    if (!m_open)
    {
        // Whatever the result, wire may hold bytes to send: the last handshake message or an
        // alert.
        const Result r = Handshake(wire, why);
        if (r != kOpen)
            return r;
    }
    return Decrypt(plain, why); // what came right behind the handshake too
}

bool CTlsChannel::Seal(const char* plain, size_t n, std::string* wire, std::string* why)
{
    const size_t at = wire->size();
    // The three parts must lie next to each other, and the plain bytes are encrypted where they
    // were copied. plain must not point into *wire, since the resize can move it.
    wire->resize(at + m_sizes.cbHeader + n + m_sizes.cbTrailer);
    char* p = &(*wire)[at];
    memcpy(p + m_sizes.cbHeader, plain, n);
    SecBuffer b[4] = {{m_sizes.cbHeader, SECBUFFER_STREAM_HEADER, p},
                      {ULONG(n), SECBUFFER_DATA, p + m_sizes.cbHeader},
                      {m_sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, p + m_sizes.cbHeader + n},
                      {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc desc = {SECBUFFER_VERSION, 4, b};
    const SECURITY_STATUS status = EncryptMessage(&m_context, 0, &desc, 0);
    if (status != SEC_E_OK)
    {
        wire->resize(at);
        *why = Status("a TLS record can't be made", status);
        return false;
    }
    // The trailer may need less than its room. With a header of 5, 100 plain bytes and 30 of 64
    // trailer bytes used, 135 of the 169 added bytes stay.
    wire->resize(at + b[0].cbBuffer + b[1].cbBuffer + b[2].cbBuffer);
    return true;
}

void CTlsChannel::Close(std::string* wire)
{
    if (!m_open)
        return;
    // Cleared first, so a second call adds no second alert.
    m_open = false;
    DWORD type = SCHANNEL_SHUTDOWN;
    SecBuffer control = {sizeof type, SECBUFFER_TOKEN, &type};
    SecBufferDesc controlDesc = {SECBUFFER_VERSION, 1, &control};
    // This only tells the context to shut down; the alert itself comes out of the
    // InitializeSecurityContextW call below.
    if (ApplyControlToken(&m_context, &controlDesc) != SEC_E_OK)
        return;
    SecBuffer out = {0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc outDesc = {SECBUFFER_VERSION, 1, &out};
    ULONG attributes = 0;
    InitializeSecurityContextW(m_credentials.Handle(), &m_context,
                               const_cast<wchar_t*>(m_credentials.SniName()), kRequest, 0, 0,
                               nullptr, 0, nullptr, &outDesc, &attributes, nullptr);
    TakeToken(&out, wire);
}
