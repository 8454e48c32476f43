/*
 * What the transport and listener tests share: a server loop over the
 * runtime's registry on a thread of its own (stopped through an event
 * descriptor, not by time), the program under test, the end-of-connection
 * hook's counter, raw call coding for what the RPC library's clients cannot
 * send, and a credential the runtime must refuse.
 *
 * The test file that includes this with TVX_DEFINE_EXIT_HOOK defined also
 * installs the hook's counter as the process's end-of-connection hook, as a
 * backend would.
 */
#pragma once

#include "rpc/svcrt.h"
#include "rpc/svctcp.h"

#include <rpc/clnt.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>


namespace peer {

/* The agent's program unless the including test file picks another (the
 * runtime's own tests register 300272 with routines of their own, in the
 * same process). */
#ifndef PEER_PROG_NUMBER
#define PEER_PROG_NUMBER 300272
#endif
constexpr uint32_t PROG = PEER_PROG_NUMBER;
constexpr uint32_t VERS = 2;

/* Procedures of the program under test. */
constexpr uint32_t PROC_NULL = 0;
constexpr uint32_t PROC_INC = 1;     /* u32 -> u32 + 1 */
constexpr uint32_t PROC_BYTES = 2;   /* u32 n -> n bytes of opaque data */
constexpr uint32_t PROC_GATHER = 3;  /* u32 n -> replies once n such calls wait together */

/* Every wait on the other side is bounded only so that a broken server fails
 * the test instead of hanging it; nothing depends on how long it takes. */
constexpr auto HANG_GUARD = std::chrono::seconds(60);

/* Counts of what the server saw, shared with the connection threads. */
struct Events {
    std::mutex mu;
    std::condition_variable cv;
    int hooks = 0;
    int dispatched = 0;
    int gathering = 0;

    bool wait_hooks(int n)
    {
        std::unique_lock<std::mutex> lock(mu);
        return cv.wait_for(lock, HANG_GUARD, [&] { return hooks >= n; });
    }
    int hook_count()
    {
        std::lock_guard<std::mutex> lock(mu);
        return hooks;
    }
    int dispatch_count()
    {
        std::lock_guard<std::mutex> lock(mu);
        return dispatched;
    }
    void reset()
    {
        std::lock_guard<std::mutex> lock(mu);
        hooks = dispatched = gathering = 0;
    }
};

/* Never destroyed: a connection thread that ends while the process exits
 * still counts into it after the static destructors have run. */
inline Events &events = *new Events;

inline void count_hook(tvxrpc::SVCXPRT *)
{
    std::lock_guard<std::mutex> lock(events.mu);
    events.hooks++;
    events.cv.notify_all();
}

inline bool_t xdr_nothing(XDR *, void *)
{
    return TRUE;
}

struct Bytes {
    uint32_t len;
    char *data;
};

inline bool_t xdr_test_bytes(XDR *xdrs, void *p)
{
    auto *b = static_cast<Bytes *>(p);
    return xdr_bytes(xdrs, &b->data, &b->len, UINT32_MAX);
}

inline void test_dispatch(tvxrpc::svc_req *rq, tvxrpc::SVCXPRT *x)
{
    {
        std::lock_guard<std::mutex> lock(events.mu);
        events.dispatched++;
    }
    auto u32 = reinterpret_cast<xdrproc_t>(xdr_uint32_t);
    uint32_t v = 0;
    if (rq->rq_proc == PROC_NULL) {
        tvxrpc::svc_sendreply(x, reinterpret_cast<xdrproc_t>(xdr_nothing), nullptr);
        return;
    }
    if (rq->rq_proc > PROC_GATHER) {
        tvxrpc::svcerr_noproc(x);
        return;
    }
    if (!x->xp_ops->xp_getargs(x, u32, &v)) {
        tvxrpc::svcerr_decode(x);
        return;
    }
    switch (rq->rq_proc) {
    case PROC_INC:
        v++;
        tvxrpc::svc_sendreply(x, u32, &v);
        break;
    case PROC_BYTES: {
        std::vector<char> data(v);
        for (uint32_t i = 0; i < v; i++)
            data[i] = static_cast<char>(i * 7);
        Bytes b{v, data.data()};
        tvxrpc::svc_sendreply(x, reinterpret_cast<xdrproc_t>(xdr_test_bytes), &b);
        break;
    }
    case PROC_GATHER: {
        /* Answers only when v calls are inside the program at once: served
         * one after another, they would never all arrive. */
        std::unique_lock<std::mutex> lock(events.mu);
        events.gathering++;
        events.cv.notify_all();
        bool all = events.cv.wait_for(lock, HANG_GUARD,
                                      [&] { return events.gathering >= static_cast<int>(v); });
        lock.unlock();
        uint32_t answer = all ? 1 : 0;
        tvxrpc::svc_sendreply(x, u32, &answer);
        break;
    }
    }
    x->xp_ops->xp_freeargs(x, u32, &v);
}

/* The main loop's work on a thread of its own, until stop(). The registry
 * belongs to this thread while it runs. */
class ServerLoop {
public:
    ServerLoop() : stopfd_(eventfd(0, 0)) {}
    ~ServerLoop()
    {
        stop();
        close(stopfd_);
    }
    void start()
    {
        thread_ = std::thread([this] { run(); });
    }
    void stop()
    {
        if (!thread_.joinable())
            return;
        uint64_t one = 1;
        ssize_t n = write(stopfd_, &one, sizeof one);
        (void)n;
        thread_.join();
    }

private:
    void run()
    {
        std::vector<pollfd> fds;
        for (;;) {
            fds.clear();
            fds.push_back(pollfd{stopfd_, POLLIN, 0});
            for (uint32_t i = 0; i < tvxrpc::svc_fdset.fd_count; i++)
                fds.push_back(pollfd{tvxrpc::svc_fdset.fd_array[i], POLLIN, 0});
            if (poll(fds.data(), fds.size(), -1) < 0)
                continue;
            if (fds[0].revents != 0)
                return;
            tvxrpc::SVC_FDSET ready{};
            for (size_t i = 1; i < fds.size(); i++)
                if (fds[i].revents != 0)
                    ready.fd_array[ready.fd_count++] = fds[i].fd;
            tvxrpc::svc_getreqset(&ready);
        }
    }
    int stopfd_;
    std::thread thread_;
};

/* A socket bound to 127.0.0.1 on a port the system chooses. */
inline int loopback_socket(int type, uint16_t *port)
{
    int s = socket(AF_INET, type, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(s);
        return -1;
    }
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
    *port = ntohs(a.sin_port);
    return s;
}

inline sockaddr_in loopback(uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

/* A call as the wire carries it (no record mark), with AUTH_NONE unless a
 * credential is given, and the raw argument bytes. */
inline std::vector<char> encode_call(uint32_t xid, uint32_t prog, uint32_t vers, uint32_t proc,
                                     const std::vector<uint32_t> &args,
                                     int cred_flavor = AUTH_NONE,
                                     const std::vector<uint32_t> &cred = {})
{
    std::vector<uint32_t> w = {xid, 0, 2, prog, vers, proc, static_cast<uint32_t>(cred_flavor),
                               static_cast<uint32_t>(4 * cred.size())};
    w.insert(w.end(), cred.begin(), cred.end());
    w.push_back(AUTH_NONE);
    w.push_back(0);
    w.insert(w.end(), args.begin(), args.end());
    std::vector<char> out(4 * w.size());
    for (size_t i = 0; i < w.size(); i++) {
        uint32_t be = htonl(w[i]);
        memcpy(&out[4 * i], &be, 4);
    }
    return out;
}

/* One record: a single last fragment. */
inline std::vector<char> record(const std::vector<char> &msg)
{
    std::vector<char> out(4);
    uint32_t be = htonl(0x80000000u | static_cast<uint32_t>(msg.size()));
    memcpy(out.data(), &be, 4);
    out.insert(out.end(), msg.begin(), msg.end());
    return out;
}

inline bool read_full(int fd, char *buf, size_t len)
{
    while (len > 0) {
        ssize_t n = recv(fd, buf, len, 0);
        if (n <= 0)
            return false;
        buf += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

/* The next whole record from a stream socket; empty when it ended. */
inline std::vector<char> read_record(int fd)
{
    std::vector<char> out;
    for (;;) {
        uint32_t be;
        if (!read_full(fd, reinterpret_cast<char *>(&be), 4))
            return {};
        uint32_t h = ntohl(be);
        size_t at = out.size();
        out.resize(at + (h & 0x3FFFFFFFu));
        if (!read_full(fd, out.data() + at, h & 0x3FFFFFFFu))
            return {};
        if (h & 0x80000000u)
            return out;
    }
}

inline uint32_t word(const std::vector<char> &m, size_t i)
{
    uint32_t be = 0;
    if (4 * i + 4 <= m.size())
        memcpy(&be, &m[4 * i], 4);
    return ntohl(be);
}

/* A credential that claims AUTH_SYS but whose machine name runs past its
 * end; the library's own client cannot send one. */
inline int bad_marshal(AUTH *, XDR *xdrs)
{
    uint32_t words[] = {AUTH_SYS, 8, 0, 300, AUTH_NONE, 0};
    for (uint32_t w : words)
        if (!xdr_uint32_t(xdrs, &w))
            return 0;
    return 1;
}
inline void bad_nextverf(AUTH *) {}
inline int bad_validate(AUTH *, struct opaque_auth *)
{
    return 1;
}
inline int bad_refresh(AUTH *, void *)
{
    return 0;
}
inline void bad_destroy(AUTH *) {}
inline int bad_wrap(AUTH *, XDR *xdrs, xdrproc_t proc, caddr_t p)
{
    return (*proc)(xdrs, p);
}

inline AUTH *bad_credential()
{
    static std::remove_pointer_t<decltype(AUTH::ah_ops)> ops = {bad_nextverf, bad_marshal, bad_validate, bad_refresh,
                                  bad_destroy,  bad_wrap,    bad_wrap};
    static AUTH auth{};
    auth.ah_ops = &ops;
    auth.ah_cred.oa_flavor = AUTH_SYS;
    auth.ah_verf.oa_flavor = AUTH_NONE;
    return &auth;
}

}  // namespace peer

#ifdef TVX_DEFINE_EXIT_HOOK
/* Installed before main, as a backend installs its hook before any
 * connection is served. */
static const bool peer_hook_installed = (tvxrpc::svc_thread_exit_hook = peer::count_hook, true);
#endif
