#include "net/rtsp/DigestAnswer.h"

#include <gst/rtsp/gstrtspurl.h>

#include <cstring>
#include <optional>

namespace talvane::net {
namespace {

struct TResource {
    std::string Path;
    std::string Query;
    bool operator==(const TResource&) const = default;
};

// The path and query of an RTSP URI, read as GStreamer reads a request
// line: an absolute path stands for that path on this server.
std::optional<TResource> ResourceOf(const char* uri) {
    if (!uri || !*uri) return std::nullopt;
    const std::string whole = uri[0] == '/' ? std::string("rtsp://server") + uri : std::string(uri);
    GstRTSPUrl* url = nullptr;
    if (gst_rtsp_url_parse(whole.c_str(), &url) != GST_RTSP_OK || !url) return std::nullopt;
    TResource resource;
    // "rtsp://host:port" and "rtsp://host:port/" are the same resource.
    resource.Path = url->abspath && *url->abspath ? url->abspath : "/";
    resource.Query = url->query ? url->query : "";
    gst_rtsp_url_free(url);
    return resource;
}

}  // namespace

bool DigestUriNamesRequest(const char* digestUri, const char* requestUri) {
    if (!digestUri || !requestUri) return false;
    if (std::strcmp(digestUri, requestUri) == 0) return true;  // "*" too
    const auto answer = ResourceOf(digestUri);
    const auto request = ResourceOf(requestUri);
    return answer && request && *answer == *request;
}

TDigestAnswers ReadDigestAnswers(GstRTSPMessage* request) {
    TDigestAnswers answers;
    if (!request || request->type != GST_RTSP_MESSAGE_REQUEST) return answers;
    const char* requestUri = request->type_data.request.uri;
    GstRTSPAuthCredential** credentials = gst_rtsp_message_parse_auth_credentials(request, GST_RTSP_HDR_AUTHORIZATION);
    for (GstRTSPAuthCredential** credential = credentials; credential && *credential; ++credential) {
        if ((*credential)->scheme != GST_RTSP_AUTH_DIGEST) continue;
        for (GstRTSPAuthParam** param = (*credential)->params; param && *param; ++param) {
            const char* name = (*param)->name;
            const char* value = (*param)->value;
            if (!name || !value) continue;
            if (answers.User.empty() && std::strcmp(name, "username") == 0) answers.User = value;
            // Every uri, not just the one GStreamer takes: an answer is
            // refused if any part of it names another resource.
            if (std::strcmp(name, "uri") == 0 && !DigestUriNamesRequest(value, requestUri))
                answers.ForThisRequest = false;
        }
    }
    if (credentials) gst_rtsp_auth_credentials_free(credentials);
    return answers;
}

}  // namespace talvane::net
