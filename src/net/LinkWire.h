// The blocks that cross the log-server link, fixed to the byte: the server
// address handed to a transport's Connect, the hello that opens every link, and
// the notice a transport posts to the client thread. Plain data; no thread owns
// them and no lock guards them.
#pragma once
#include <cstddef>
#include <cstdint>

// The message a transport posts to the client thread for a link event.
const uint32_t kLinkNotifyMessage = 0x500; // WM_USER + 0x100
// Notice kind: the link has ended (the peer closed it or it broke).
const uint32_t kLinkNoticeEnded = 2;
const uint32_t kClientHelloSize = 184;

#pragma pack(push, 4)
struct ServerAddress
{
    uint32_t one;     // 1
    uint32_t port;    // as set
    uint32_t address; // IPv4 in host byte order; 0xFFFFFFFF for a string that is no address
    uint32_t alsoOne; // 1
};

struct ClientHello
{
    uint32_t size; // 184
    uint32_t reserved1;
    uint32_t reserved2;
    char module[12]; // at most 11 characters, NUL-terminated, rest zero
    char reserved3[96];
    char process[32]; // host executable name without extension, at most 31 characters
    char reserved4[32];
};

// What wParam of a link message points to. The transport owns it.
struct LinkNotice
{
    uint32_t size; // of this block
    uint32_t kind; // kLinkNoticeEnded
    int32_t error; // the socket error that ended the link, 0 for a plain close
};
#pragma pack(pop)

static_assert(sizeof(ServerAddress) == 16, "ServerAddress size");
static_assert(offsetof(ServerAddress, port) == 4, "ServerAddress port offset");
static_assert(offsetof(ServerAddress, address) == 8, "ServerAddress address offset");
static_assert(offsetof(ServerAddress, alsoOne) == 12, "ServerAddress last word offset");
static_assert(sizeof(ClientHello) == kClientHelloSize, "ClientHello size");
static_assert(offsetof(ClientHello, reserved2) == 8, "ClientHello word 3 offset");
static_assert(offsetof(ClientHello, module) == 12, "ClientHello module offset");
static_assert(offsetof(ClientHello, reserved3) == 24, "ClientHello zero block offset");
static_assert(offsetof(ClientHello, process) == 120, "ClientHello process offset");
static_assert(offsetof(ClientHello, reserved4) == 152, "ClientHello tail offset");
static_assert(offsetof(LinkNotice, kind) == 4, "LinkNotice kind is its second word");
