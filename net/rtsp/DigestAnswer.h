// The digest answers (Authorization: Digest ...) an RTSP request carries,
// read as GStreamer's authentication reads them.
//
// A digest answer proves the password for one method and one `uri`: the one
// it names. GStreamer computes the expected answer from that named uri and
// never compares it with the URI of the request it came with, so an answer
// seen for /ch2 would open /ch3 too. The service takes an answer only for
// the request it names, and refuses any other as it refuses a wrong
// password.
#pragma once

#include <gst/rtsp/gstrtspmessage.h>

#include <string>

namespace talvane::net {

struct TDigestAnswers {
    std::string User;            // the first user name given, raw; "" for none
    bool ForThisRequest = true;  // every uri named is the request's own
};

// `request` is a request message; its Authorization headers are read, not
// changed.
TDigestAnswers ReadDigestAnswers(GstRTSPMessage* request);

// True when `digestUri` names the same resource as `requestUri` (the
// request line's URI): the same path and query, written whole
// ("rtsp://host:port/ch2") or as an absolute path ("/ch2"); host and port
// are the server's either way. False for anything that cannot be read.
bool DigestUriNamesRequest(const char* digestUri, const char* requestUri);

}  // namespace talvane::net
