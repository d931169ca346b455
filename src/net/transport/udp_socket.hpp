// The one socket type under every datagram of network play: IPv4 UDP, never blocking, bound to all
// interfaces, broadcast allowed. Confined to loopback, it binds to 127.0.0.1, or for the shared
// listeners of announcements (opened with reuse) to 127.255.255.255, where those arrive.
//
// Users call it from one thread at a time (or under their own lock): wait with a short timeout,
// receive until nothing is left, send as needed. An unconnected UDP socket on Linux gets no ICMP
// errors, so a peer that went away never makes a receive fail.
#pragma once

#include "net/transport/address.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace net {

struct Datagram {
    Address from;                      // `relayed` false
    std::vector<std::uint8_t> bytes;   // exactly as received; may be empty
};

// The system's words for an error number ("network is unreachable"), as the owners show it after a
// prefix of their own; "error " + the number when the system has no words for it.
std::string socket_error_text(int err);

// Windows needs a 1 ms timer period for the network threads' short waits; Linux's poll is already
// that fine, so holding one does nothing.
class TimerResolution {
public:
    TimerResolution() = default;
    TimerResolution(const TimerResolution&) = delete;
    TimerResolution& operator=(const TimerResolution&) = delete;
};

class UdpSocket {
public:
    static constexpr int kReceiveBuffer = 4 * 1024 * 1024;
    static constexpr int kSendBuffer = 1024 * 1024;
    static constexpr std::size_t kMaxDatagram = 65536;

    UdpSocket();
    ~UdpSocket();
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    // Closes what is open and binds a new socket to the port (0: any free one). false with error()
    // set ("socket: error N" or "bind to port P: error N") and the socket closed.
    bool open(std::uint16_t port, bool reuse = false);
    void close();
    bool is_open() const { return fd_ >= 0; }

    // One whole datagram; false when the socket is closed (last_send_error() unchanged), on a send
    // error (last_send_error() = errno; EPERM for a target off loopback while confined) or when it
    // went out short (last_send_error() = 0).
    bool send_to(const Address& to, std::span<const std::uint8_t> bytes);
    // The next waiting datagram; nothing when none waits, the socket is closed or the receive fails.
    std::optional<Datagram> receive();
    // Waits up to timeout_ms for a datagram; false at once when closed.
    bool wait(int timeout_ms);

    std::uint16_t port() const { return port_; }             // as bound; 0 while closed
    const std::string& error() const { return error_; }      // the last failed open's text
    int last_send_error() const { return last_send_error_; }
    int native_handle() const { return fd_; }

    // The kernel's buffer sizes as it reports them (Linux counts its bookkeeping in, doubling what
    // was asked, and caps the request at net.core.rmem_max and wmem_max); 0 while closed.
    int receive_buffer_size() const;
    int send_buffer_size() const;

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::string error_;
    int last_send_error_ = 0;
    std::vector<std::uint8_t> buffer_;
};

}  // namespace net
