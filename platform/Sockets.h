// TCP sockets as the TCP link needs them (Windows Sockets 2 or BSD sockets). Only IPv4
// stream sockets; addresses travel in network byte order, ports in host byte order.
#pragma once

#include <cstdint>

namespace krdx::platform {

using SocketHandle = intptr_t;
constexpr SocketHandle kInvalidSocket = -1;

// What the dotted-address parser gives for text it cannot read (INADDR_NONE).
constexpr uint32_t kNoAddress = 0xFFFFFFFFu;

// Windows Sockets 2.2 start-up and release; nothing to do on POSIX (always true).
bool SocketsStartup();
void SocketsCleanup();

// The platform's dotted IPv4 parser (inet_addr): the address in network byte order, or
// kNoAddress when the text is not an address. A null text gives kNoAddress.
uint32_t ParseDottedAddress(const char* text);

// A new IPv4 TCP stream socket, or kInvalidSocket.
SocketHandle CreateTcpSocket();
void CloseSocket(SocketHandle socket);

// Switches the socket between blocking and non-blocking mode; false when refused.
bool SetNonBlocking(SocketHandle socket, bool nonBlocking);

// Starts a connect on a non-blocking socket: true when it completed at once, false when
// it is under way or failed (the caller then waits for writability).
bool StartConnect(SocketHandle socket, uint32_t address, uint16_t port);

// Waits until the socket is writable: 1 ready, 0 time-out, -1 error. A negative time-out
// counts as 0.
int WaitWritable(SocketHandle socket, int64_t timeoutMicroseconds);

// Connects the socket, waiting no longer than the time-out (a peer whose listen queue is
// full would otherwise hold a blocking connect for the system's whole SYN retry time, about
// two minutes), and leaves it in blocking mode; true when connected.
bool ConnectWithin(SocketHandle socket, uint32_t address, uint16_t port,
                   int64_t timeoutMicroseconds);

// Socket options; each returns false when the system refused it.
bool SetNoDelay(SocketHandle socket, bool on);
bool SetReceiveBufferSize(SocketHandle socket, int32_t bytes);
// 0 means no time-out (wait for ever), as on both systems.
bool SetReceiveTimeout(SocketHandle socket, uint32_t milliseconds);

// One send or receive call: the number of bytes moved (receive: 0 when the peer closed),
// or -1 on failure, the reason kept for LastErrorWasNoBufferSpace. Never raises a signal
// when the peer has gone.
int32_t SendSome(SocketHandle socket, const uint8_t* data, int32_t length);
int32_t ReceiveSome(SocketHandle socket, uint8_t* buffer, int32_t length);

// Drops, without waiting, the bytes already received on the socket and not yet read, at most
// `limit` of them; returns how many it dropped. A failure or the peer's end of stream ends
// the drop quietly: the next send or receive reports it.
int32_t DiscardReceived(SocketHandle socket, int32_t limit);

// True when the last failed socket call of this thread ran out of buffer space
// (WSAENOBUFS / ENOBUFS).
bool LastErrorWasNoBufferSpace();

}  // namespace krdx::platform
