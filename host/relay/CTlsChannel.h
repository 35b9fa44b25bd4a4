// CTlsChannel: the client side of one TLS 1.2 connection through SChannel: the
// security context, the handshake and the records both ways. It never touches
// the socket: the session hands it what the collector sent and sends what it
// gives back. The relay's worker thread alone uses it; no lock.
#pragma once
#include "CTlsCredentials.h"
#include <string>

class CTlsChannel
{
public:
    enum Result
    {
        kWorking, // the handshake goes on: send what came out, feed what comes in
        kOpen,    // the handshake is done and the collector's certificate taken
        kClosed,  // the collector ended the TLS session (close_notify)
        kFailed,  // the connection can't go on: why says why
    };

    // credentials must outlive the channel.
    explicit CTlsChannel(CTlsCredentials& credentials);
    ~CTlsChannel();
    CTlsChannel(const CTlsChannel&) = delete;
    CTlsChannel& operator=(const CTlsChannel&) = delete;

    // Starts the handshake: its first message goes to *wire.
    Result Start(std::string* wire, std::string* why);
    // Takes n bytes from the collector. While the handshake goes on, its
    // answers go to *wire, and kOpen comes once it is done and the
    // certificate has passed the check (when verification is on). Once open,
    // the decrypted bytes go to *plain. A renegotiation asked for by the
    // collector fails the channel (a new connection takes its place).
    Result Feed(const char* bytes, size_t n, std::string* wire, std::string* plain,
                std::string* why);
    // Encrypts n bytes (at most MaxChunk()) as one record onto *wire.
    bool Seal(const char* plain, size_t n, std::string* wire, std::string* why);
    // Plain bytes one record holds; valid once open.
    size_t MaxChunk() const { return m_sizes.cbMaximumMessage; }
    // The close_notify alert onto *wire, once open (nothing otherwise).
    void Close(std::string* wire);
    // Whether the handshake is done and the certificate taken (and not yet closed).
    bool IsOpen() const { return m_open; }
    // The collector's certificate ("subject ..., issuer ..."), once open.
    const std::string& Peer() const { return m_peer; }

private:
    // One handshake step over what m_in holds.
    Result Handshake(std::string* wire, std::string* why);
    // Decrypts what m_in holds, record by record.
    Result Decrypt(std::string* plain, std::string* why);
    // The handshake is done: takes the record sizes and checks the
    // collector's certificate (when verification is on).
    Result Verify(std::string* why);
    // "what (SChannel 0x...: meaning)" for the server's log.
    static std::string Status(const char* what, SECURITY_STATUS status);

    static const ULONG kRequest = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT |
                                  ISC_REQ_CONFIDENTIALITY | ISC_REQ_EXTENDED_ERROR |
                                  ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM;

    CTlsCredentials& m_credentials;
    CtxtHandle m_context;
    bool m_haveContext;
    bool m_open;
    SecPkgContext_StreamSizes m_sizes;
    std::string m_in; // received, not yet used
    std::string m_peer;
};
