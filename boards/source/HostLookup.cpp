#include "HostLookup.h"

#include <netdb.h>
#include <sys/socket.h>

#include <mutex>
#include <vector>

namespace talvane::board {

struct TLookupRequest {
    std::string Name;
    addrinfo Hints{};
    gaicb Block{};
};

namespace {

// Lookups whose owners gave up while glibc still worked on them: glibc
// writes into them when it is done, so they are freed only after that.
// Never destroyed (a lookup may outlive every owner, even the library's
// static data).
struct TAbandoned {
    std::mutex Mutex;
    std::vector<TLookupRequest*> Requests;
};
TAbandoned& Abandoned() {
    static auto* abandoned = new TAbandoned;
    return *abandoned;
}

void Free(TLookupRequest* request) {
    if (request->Block.ar_result) freeaddrinfo(request->Block.ar_result);
    delete request;
}

// Frees the abandoned lookups that have finished by now.
void ReapAbandoned() {
    TAbandoned& abandoned = Abandoned();
    std::lock_guard lock(abandoned.Mutex);
    std::erase_if(abandoned.Requests, [](TLookupRequest* request) {
        if (gai_error(&request->Block) == EAI_INPROGRESS) return false;
        Free(request);
        return true;
    });
}

void Abandon(TLookupRequest* request) {
    if (gai_error(&request->Block) == EAI_INPROGRESS && gai_cancel(&request->Block) != EAI_CANCELED &&
        gai_error(&request->Block) == EAI_INPROGRESS) {
        TAbandoned& abandoned = Abandoned();
        std::lock_guard lock(abandoned.Mutex);
        abandoned.Requests.push_back(request);
        return;
    }
    Free(request);
}

// libavformat gets one address, not the list: the first IPv4 one, as
// cameras on a local network are reached that way ("localhost" also names
// ::1, where a camera listening on 127.0.0.1 is not), else the first.
const addrinfo* PreferredAddress(const addrinfo* list) {
    for (const addrinfo* entry = list; entry; entry = entry->ai_next)
        if (entry->ai_family == AF_INET) return entry;
    return list;
}

}  // namespace

THostLookup::~THostLookup() {
    if (Request) Abandon(Request);
}

void THostLookup::Start(const std::string& host) {
    if (Request && gai_error(&Request->Block) == EAI_INPROGRESS) return;
    if (Request) Free(Request);
    Request = nullptr;
    ReapAbandoned();
    Answer.clear();
    Problem.clear();
    auto* request = new TLookupRequest;
    request->Name = host;
    request->Hints.ai_family = AF_UNSPEC;
    request->Hints.ai_socktype = SOCK_STREAM;
    request->Block.ar_name = request->Name.c_str();
    request->Block.ar_request = &request->Hints;
    gaicb* list[1] = {&request->Block};
    if (const int error = getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr); error != 0) {
        Problem = gai_strerror(error);
        delete request;
        return;
    }
    Request = request;
}

THostLookup::TState THostLookup::Wait(std::chrono::milliseconds slice) {
    if (!Request) return TState::Failed;
    if (gai_error(&Request->Block) == EAI_INPROGRESS) {
        const gaicb* list[1] = {&Request->Block};
        const timespec wait{static_cast<time_t>(slice.count() / 1000), static_cast<long>(slice.count() % 1000) * 1000000};
        (void)gai_suspend(list, 1, &wait);  // an answer, a signal or the end of the slice
    }
    const int error = gai_error(&Request->Block);
    if (error == EAI_INPROGRESS) return TState::Running;
    TState state = TState::Failed;
    if (error != 0) {
        Problem = gai_strerror(error);
    } else if (const addrinfo* first = PreferredAddress(Request->Block.ar_result)) {
        char text[NI_MAXHOST] = {};
        if (getnameinfo(first->ai_addr, first->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) == 0) {
            Answer = text;
            V6 = first->ai_family == AF_INET6;
            state = TState::Done;
        } else {
            Problem = "no address";
        }
    } else {
        Problem = "no address";
    }
    Free(Request);
    Request = nullptr;
    return state;
}

}  // namespace talvane::board
