// A hand-made RTSP client on one loopback connection: every request written
// and every answer read as bytes, its digest answers computed here. So a test
// can send what no player sends: a second session on one connection, an
// answer made for another URI, a user name with control characters.
//
// Sessions play over UDP to ports of the conversation's own, so nothing but
// answers comes over the connection and nobody has to keep reading it.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace talvane::e2e {

struct TRtspAnswer {
    int Status = 0;           // 0: none came (closed, or nothing within the wait)
    std::string StatusLine;   // "RTSP/1.0 503 Channel Full"
    std::map<std::string, std::string> Headers;  // names in lower case
    std::string Body;

    std::string Header(const std::string& lowerName) const;
};

// Two UDP ports on 127.0.0.1 a session's RTP and RTCP go to.
class TRtpPorts {
public:
    TRtpPorts();
    ~TRtpPorts();
    TRtpPorts(const TRtpPorts&) = delete;
    TRtpPorts& operator=(const TRtpPorts&) = delete;

    std::string ClientPort() const;  // "client_port=A-B" for a Transport header
    // Whether RTP arrives within `timeout`: what was there before is read
    // away first, so this says the session plays now.
    bool Receiving(std::chrono::milliseconds timeout);

private:
    int Rtp = -1;
    int Rtcp = -1;
    int Port = 0;
};

class TRtspConversation {
public:
    // Connects to 127.0.0.1:port; Connected() says whether it did.
    explicit TRtspConversation(int port);
    ~TRtspConversation();
    TRtspConversation(const TRtspConversation&) = delete;
    TRtspConversation& operator=(const TRtspConversation&) = delete;

    bool Connected() const { return Fd >= 0; }
    std::string Url(const std::string& path) const;

    // Sends `method uri` with CSeq and `headers` (whole lines, "Session: 1")
    // and reads the answer (10 s at most).
    TRtspAnswer Send(const std::string& method, const std::string& uri, const std::vector<std::string>& headers = {});

    // The nonce of the server's digest challenge: asks with a DESCRIBE of
    // `uri` without an answer. Empty when no challenge came.
    std::string Challenge(const std::string& uri);

    // An Authorization line with the digest answer (RFC 2617, no qop, as
    // the server asks) of `user` for `method` and `answerUri`, with the
    // conversation's last challenge.
    std::string Authorization(const std::string& user, const std::string& password, const std::string& method,
                              const std::string& answerUri) const;

    // Ends the connection as a killed client would.
    void Drop();

private:
    int Fd = -1;
    int Port = 0;
    int CSeq = 0;
    std::string Nonce;
    std::string Realm;
    std::string Unread;  // bytes read past the last answer
};

// MD5 as lowercase hex.
std::string Md5Hex(const std::string& text);

}  // namespace talvane::e2e
