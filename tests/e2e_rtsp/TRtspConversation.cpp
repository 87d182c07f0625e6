/*
 * Speaks RTSP over one TCP connection to the loopback server, building each request by hand and
 * parsing each answer into status, lower-cased headers and body. Bytes received past one answer
 * stay in Unread and are used first by the next Send, so answers are read strictly in order.
 * Challenge stores the nonce and realm of a digest challenge that Authorization then uses, so it
 * must come first. TRtpPorts binds an even/odd pair of nonblocking UDP sockets for RTP and RTCP.
 */
#include "tests/e2e_rtsp/TRtspConversation.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <regex>

extern "C" {
#include <libavutil/md5.h>
}

namespace talvane::e2e {
namespace {

using Clock = std::chrono::steady_clock;
// The limit for one whole answer in Send, shared by all the reads of that answer rather than
// applied to each read.
constexpr auto AnswerWait = std::chrono::seconds(10);

int BoundUdp(int port) {
    // Nonblocking so Receiving can drain the socket with recv without stalling; port 0 lets the
    // kernel choose.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

int PortOf(int fd) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    // 0 when the address can't be read.
    return ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0 ? ntohs(address.sin_port) : 0;
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

}  // namespace

std::string Md5Hex(const std::string& text) {
    uint8_t digest[16];
    av_md5_sum(digest, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    char hex[33];
    // Each of the 16 digest bytes prints as two hex digits; size 3 leaves room for the terminator
    // snprintf writes, so hex holds 32 digits plus a NUL.
    for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return std::string(hex, 32);
}

// Send stores names lower-cased, so callers must pass lower case; a missing header and an empty
// value both give "".
std::string TRtspAnswer::Header(const std::string& lowerName) const {
    const auto found = Headers.find(lowerName);
    return found == Headers.end() ? "" : found->second;
}

TRtpPorts::TRtpPorts() {
    // RTP on an even port, RTCP on the next, as players pick them.
    for (int attempt = 0; attempt < 50 && Port == 0; ++attempt) {
        const int probe = BoundUdp(0);
        // Clearing the lowest bit makes the port even: a probed 40001 gives 40000 for RTP and
        // 40001 for RTCP. The probe is closed first so its port can be bound again; if either bind
        // then fails, another attempt starts.
        const int port = PortOf(probe) & ~1;
        ::close(probe);
        Rtp = BoundUdp(port);
        Rtcp = Rtp >= 0 ? BoundUdp(port + 1) : -1;
        if (Rtp >= 0 && Rtcp >= 0) {
            // After 50 failed attempts Port stays 0 and both descriptors are -1.
            Port = port;
        } else {
            if (Rtp >= 0) ::close(Rtp);
            Rtp = -1;
        }
    }
}

TRtpPorts::~TRtpPorts() {
    if (Rtp >= 0) ::close(Rtp);
    if (Rtcp >= 0) ::close(Rtcp);
}

std::string TRtpPorts::ClientPort() const {
    return "client_port=" + std::to_string(Port) + "-" + std::to_string(Port + 1);
}

bool TRtpPorts::Receiving(std::chrono::milliseconds timeout) {
    char packet[2048];
    // The socket is nonblocking, so this loop ends once the queue is empty, discarding packets
    // that arrived earlier.
    while (::recv(Rtp, packet, sizeof packet, 0) > 0) {
    }
    pollfd watch{Rtp, POLLIN, 0};
    // True only when poll reports data within the timeout and a packet of at least one byte is
    // then read.
    return ::poll(&watch, 1, static_cast<int>(timeout.count())) == 1 && ::recv(Rtp, packet, sizeof packet, 0) > 0;
}

TRtspConversation::TRtspConversation(int port) : Port(port) {
    Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    // After a failed connect Fd is -1, so every later Send returns an answer with Status 0.
    if (Fd >= 0 && ::connect(Fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) Drop();
}

TRtspConversation::~TRtspConversation() {
    Drop();
}

void TRtspConversation::Drop() {
    if (Fd >= 0) ::close(Fd);
    Fd = -1;
}

std::string TRtspConversation::Url(const std::string& path) const {
    return "rtsp://127.0.0.1:" + std::to_string(Port) + path;
}

TRtspAnswer TRtspConversation::Send(const std::string& method, const std::string& uri,
                                    const std::vector<std::string>& headers) {
    TRtspAnswer answer;
    if (Fd < 0) return answer;
    // CSeq is incremented before use, so the first request carries 1.
    std::string request = method + " " + uri + " RTSP/1.0\r\nCSeq: " + std::to_string(++CSeq) + "\r\n";
    for (const std::string& header : headers) request += header + "\r\n";
    request += "User-Agent: talvane-test\r\n\r\n";
    // MSG_NOSIGNAL keeps a closed connection from raising SIGPIPE; a short or failed send gives
    // Status 0.
    if (::send(Fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return answer;

    // Reads until the head and the body its Content-Length names are in.
    const auto deadline = Clock::now() + AnswerWait;
    size_t headEnd = std::string::npos;
    size_t length = 0;
    for (;;) {
        // The head is searched for Content-Length only once, when its end first shows in Unread;
        // later rounds keep headEnd and length.
        if (headEnd == std::string::npos && (headEnd = Unread.find("\r\n\r\n")) != std::string::npos) {
            std::smatch match;
            const std::string head = Unread.substr(0, headEnd);
            // The leading CRLF requires the name at a line start, so the status line can't match;
            // without the header, length stays 0 and the answer ends at the blank line.
            if (std::regex_search(head, match, std::regex("\r\ncontent-length:[ \t]*([0-9]+)", std::regex::icase)))
                length = std::stoul(match[1]);
        }
        // For example, a 120-byte head with Content-Length 300 needs 120 + 4 + 300 = 424 bytes in
        // Unread.
        if (headEnd != std::string::npos && Unread.size() >= headEnd + 4 + length) break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd watch{Fd, POLLIN, 0};
        // A timeout or poll error gives Status 0; partial bytes stay in Unread.
        if (left.count() <= 0 || ::poll(&watch, 1, static_cast<int>(left.count())) != 1) return answer;
        char buffer[4096];
        const ssize_t got = ::recv(Fd, buffer, sizeof buffer, 0);
        // 0 means the server closed the connection.
        if (got <= 0) return answer;
        Unread.append(buffer, static_cast<size_t>(got));
    }
    const std::string head = Unread.substr(0, headEnd);
    answer.Body = Unread.substr(headEnd + 4, length);
    // Only this answer's bytes are removed; any that follow stay for the next Send.
    Unread.erase(0, headEnd + 4 + length);
    size_t lineEnd = head.find("\r\n");
    answer.StatusLine = head.substr(0, lineEnd);
    std::smatch status;
    // Status stays 0 when the first line is not an RTSP/1.0 status line, though the head was read.
    if (std::regex_search(answer.StatusLine, status, std::regex("^RTSP/1\\.0 ([0-9]{3})")))
        answer.Status = std::stoi(status[1]);
    while (lineEnd != std::string::npos) {
        const size_t start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        const std::string line = head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
        const size_t colon = line.find(':');
        // Lines without a colon are skipped; a repeated header keeps only its last value.
        if (colon == std::string::npos) continue;
        const size_t value = line.find_first_not_of(" \t", colon + 1);
        answer.Headers[Lower(line.substr(0, colon))] = value == std::string::npos ? "" : line.substr(value);
    }
    return answer;
}

std::string TRtspConversation::Challenge(const std::string& uri) {
    const TRtspAnswer answer = Send("DESCRIBE", uri, {"Accept: application/sdp"});
    std::smatch match;
    const std::string challenge = answer.Header("www-authenticate");
    // The first quoted nonce and realm are taken; an answer without a challenge empties both,
    // replacing any earlier ones.
    Nonce = std::regex_search(challenge, match, std::regex("nonce=\"([^\"]*)\"")) ? match[1].str() : "";
    Realm = std::regex_search(challenge, match, std::regex("realm=\"([^\"]*)\"")) ? match[1].str() : "";
    return Nonce;
}

std::string TRtspConversation::Authorization(const std::string& user, const std::string& password,
                                             const std::string& method, const std::string& answerUri) const {
    // HA1 = MD5(user:realm:password), HA2 = MD5(method:uri), response = MD5(HA1:nonce:HA2), with
    // the same answerUri in HA2 and in the uri field.
    const std::string ha1 = Md5Hex(user + ":" + Realm + ":" + password);
    const std::string ha2 = Md5Hex(method + ":" + answerUri);
    return "Authorization: Digest username=\"" + user + "\", realm=\"" + Realm + "\", nonce=\"" + Nonce +
           "\", uri=\"" + answerUri + "\", response=\"" + Md5Hex(ha1 + ":" + Nonce + ":" + ha2) + "\"";
}

}  // namespace talvane::e2e
