#include "net/transport/udp_socket.hpp"

#include <cctype>
#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace net {

namespace {

sockaddr_in to_sockaddr(std::uint32_t ip, std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(ip);
    a.sin_port = htons(port);
    return a;
}

int int_option(int fd, int name) {
    int value = 0;
    socklen_t size = sizeof value;
    if (fd < 0 || getsockopt(fd, SOL_SOCKET, name, &value, &size) != 0) return 0;
    return value;
}

}  // namespace

std::string socket_error_text(int err) {
    // The system's own words, in the log's lower case ("network is unreachable"); strerror_r since
    // the network thread and the main one both ask.
    char buffer[128];
    std::string text = strerror_r(err, buffer, sizeof buffer);
    if (text.empty() || text.starts_with("Unknown error")) return "error " + std::to_string(err);
    if (text.size() > 1 && std::isupper(static_cast<unsigned char>(text[0])) &&
        std::islower(static_cast<unsigned char>(text[1])))
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

UdpSocket::UdpSocket() : buffer_(kMaxDatagram, 0) {}

UdpSocket::~UdpSocket() { close(); }

void UdpSocket::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    port_ = 0;
}

bool UdpSocket::open(std::uint16_t port, bool reuse) {
    close();
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) {
        error_ = "socket: " + socket_error_text(errno);
        return false;
    }
    // Option failures are not fatal: the socket works with the kernel's defaults.
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kReceiveBuffer, sizeof kReceiveBuffer);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSendBuffer, sizeof kSendBuffer);
    if (reuse) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);

    // Confined, a socket binds to loopback alone. The shared listeners (opened with reuse) bind to
    // loopback's broadcast address instead: bound to 127.0.0.1 they would never hear the
    // announcements sent to 127.255.255.255, the one broadcast target confinement leaves.
    std::uint32_t ip = 0;
    if (confined_to_loopback()) ip = reuse ? 0x7FFFFFFFu : 0x7F000001u;
    if (const std::uint32_t t = test_net_address()) ip = t;
    sockaddr_in local = to_sockaddr(ip, port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        error_ = "bind to port " + std::to_string(port) + ": " + socket_error_text(errno);
        ::close(fd);
        return false;
    }
    sockaddr_in bound{};
    socklen_t size = sizeof bound;
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size);
    fd_ = fd;
    port_ = ntohs(bound.sin_port);
    return true;
}

bool UdpSocket::send_to(const Address& to, std::span<const std::uint8_t> bytes) {
    if (fd_ < 0) return false;
    const bool kept_out = test_net_address() ? !is_loopback(to.ip) && !is_test_net(to.ip)
                                             : confined_to_loopback() && !is_loopback(to.ip);
    if (kept_out) {
        last_send_error_ = EPERM;
        return false;
    }
    sockaddr_in target = to_sockaddr(to.ip, to.port);
    ssize_t sent;
    do {
        sent = ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&target), sizeof target);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) {
        last_send_error_ = errno;
        return false;
    }
    if (static_cast<std::size_t>(sent) != bytes.size()) {
        last_send_error_ = 0;
        return false;
    }
    return true;
}

std::optional<Datagram> UdpSocket::receive() {
    if (fd_ < 0) return std::nullopt;
    for (;;) {
        sockaddr_in from{};
        socklen_t size = sizeof from;
        // MSG_TRUNC gives the datagram's real length, so one cut short is known and dropped.
        ssize_t n = ::recvfrom(fd_, buffer_.data(), buffer_.size(), MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (static_cast<std::size_t>(n) > buffer_.size()) continue;
        Datagram d;
        d.from = Address{ntohl(from.sin_addr.s_addr), ntohs(from.sin_port), false};
        d.bytes.assign(buffer_.begin(), buffer_.begin() + n);
        return d;
    }
}

bool UdpSocket::wait(int timeout_ms) {
    if (fd_ < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, timeout_ms) > 0;
}

int UdpSocket::receive_buffer_size() const { return int_option(fd_, SO_RCVBUF); }
int UdpSocket::send_buffer_size() const { return int_option(fd_, SO_SNDBUF); }

}  // namespace net
