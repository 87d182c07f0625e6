// Which URI a digest answer may open: only the one it names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/rtsp/DigestAnswer.h"

namespace talvane::net {
namespace {

// Host and port are never compared: a bare path or another host name still matches. Path and query
// must match exactly, except that a bare server equals its root slash.
TEST(DigestAnswer, AnAnswerNamesOnlyItsOwnPathAndQuery) {
    struct TCase {
        const char* Name;
        const char* AnswerUri;
        const char* RequestUri;
        bool Names;
    };
    // Each row gives the URI from the answer, the URI of the request and the expected result. The
    // rows cover prefixes such as ch2 against ch20 or ch2/stream=0, which must fail, and a
    // relative or empty answer URI, which never names anything.
    const TCase cases[] = {
        {"the same URI", "rtsp://127.0.0.1:554/ch2", "rtsp://127.0.0.1:554/ch2", true},
        {"a path for the whole URI", "/ch2", "rtsp://127.0.0.1:554/ch2", true},
        {"another host name of this server", "rtsp://recorder.lan/ch2", "rtsp://127.0.0.1:554/ch2", true},
        {"a stream of the channel", "rtsp://h/ch2/stream=0", "rtsp://h/ch2/stream=0", true},
        {"the server itself, with or without its slash", "rtsp://h", "rtsp://h/", true},
        {"the same query", "/ch2?a=1", "rtsp://h/ch2?a=1", true},
        {"over TLS", "rtsps://h:322/ch2", "rtsps://h:322/ch2", true},
        {"another channel", "rtsp://h/ch2", "rtsp://h/ch3", false},
        {"another channel, as a path", "/ch2", "rtsp://h/ch3", false},
        {"a longer number", "rtsp://h/ch2", "rtsp://h/ch20", false},
        {"the channel for its stream", "rtsp://h/ch2", "rtsp://h/ch2/stream=0", false},
        {"another stream", "rtsp://h/ch2/stream=0", "rtsp://h/ch2/stream=1", false},
        {"another query", "rtsp://h/ch2?a=1", "rtsp://h/ch2?a=2", false},
        {"a query added", "rtsp://h/ch2", "rtsp://h/ch2?a=1", false},
        {"a relative path", "ch2", "rtsp://h/ch2", false},
        {"nothing", "", "rtsp://h/ch2", false},
    };
    // The row name is printed with any failure, so the failing case can be found.
    for (const TCase& c : cases) EXPECT_EQ(DigestUriNamesRequest(c.AnswerUri, c.RequestUri), c.Names) << c.Name;
    // A null on either side gives false, not a crash.
    EXPECT_FALSE(DigestUriNamesRequest(nullptr, "rtsp://h/ch2"));
    EXPECT_FALSE(DigestUriNamesRequest("/ch2", nullptr));
}

// ReadDigestAnswers looks at every Authorization header of a request. It unescapes the quoted
// username, and ForThisRequest holds only if every uri field, in every header, names the request
// URI.
TEST(DigestAnswer, EveryUriOfEveryAnswerMustNameTheRequest) {
    struct TCase {
        const char* Name;
        std::vector<const char*> Authorization;  // one header each
        std::string User;
        bool ForThisRequest;
    };
    // A request with no digest header, or with Basic only, counts as for this request and has an
    // empty user. A second uri in one header, or a second header naming another channel, makes the
    // whole request fail.
    const TCase cases[] = {
        {"none", {}, "", true},
        {"one for this request",
         {R"(Digest username="alice", realm="Talvane", nonce="n", uri="rtsp://h/ch2", response="r")"}, "alice", true},
        {"a quoted name", {R"(Digest username="a\"b\\c", uri="/ch2", response="r")"}, "a\"b\\c", true},
        {"one for another channel", {R"(Digest username="alice", uri="rtsp://h/ch3", response="r")"}, "alice", false},
        {"a second uri for another channel",
         {R"(Digest username="alice", uri="rtsp://h/ch2", uri="rtsp://h/ch3", response="r")"}, "alice", false},
        {"a second header for another channel",
         {R"(Digest username="alice", uri="/ch2", response="r")", R"(Digest username="bob", uri="/ch3", response="r")"},
         "alice", false},
        {"Basic is no digest", {"Basic YWxpY2U6eA=="}, "", true},
    };
    for (const TCase& c : cases) {
        GstRTSPMessage* request = nullptr;
        ASSERT_EQ(gst_rtsp_message_new_request(&request, GST_RTSP_DESCRIBE, "rtsp://h/ch2"), GST_RTSP_OK);
        // Adding the same header once per entry gives the repeated Authorization headers the
        // multi-header row needs.
        for (const char* header : c.Authorization) gst_rtsp_message_add_header(request, GST_RTSP_HDR_AUTHORIZATION, header);
        const TDigestAnswers answers = ReadDigestAnswers(request);
        EXPECT_EQ(answers.User, c.User) << c.Name;
        EXPECT_EQ(answers.ForThisRequest, c.ForThisRequest) << c.Name;
        // The message is freed only after the answers have been read from it.
        gst_rtsp_message_free(request);
    }
}

}  // namespace
}  // namespace talvane::net
