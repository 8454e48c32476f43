/*
 * Per-client references on the shared environment: the TCP connection's own
 * counter (its XPRT_CTL_ENV_REFS control), or for calls without a
 * connection (UDP) a counter per client host in a table here. Used by the
 * EnvInit and EnvDone server routines (srvrtn.cpp) on the thread of the
 * call: a connection's counter is only touched by its own thread, the host
 * table by the main thread that serves UDP, under its lock all the same.
 */
#include "dbsv/envrefs.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "dbsv/drvowner.h"
#include "dbsv/srvrtn.h"
#include "rpc/svctcp.h"

namespace {

std::mutex dbsv_p_host_refs_lock;
/* Hosts that hold at least one reference; the key is the host's bytes. */
std::map<std::string, uint32_t> dbsv_p_host_refs;

/* The counter of the calling connection, or none for a call without one. */
uint32_t *dbsv_p_connection_refs(const tvxrpc::svc_req *request)
{
    uint32_t *refs = nullptr;
    tvxrpc::SVCXPRT *xprt = request ? request->rq_xprt : nullptr;
    if (!xprt || !xprt->xp_ops->xp_control(xprt, tvxrpc::XPRT_CTL_ENV_REFS, &refs))
        return nullptr;
    return refs;
}

std::string dbsv_p_host_key(const tvxrpc::svc_req *request)
{
    DRV_OWNER caller;
    dbsv_p_caller(request, &caller);
    std::string key(reinterpret_cast<const char *>(&caller.family), sizeof caller.family);
    key.append(reinterpret_cast<const char *>(caller.host), caller.length);
    return key;
}

}  // namespace

void DBSV_EnvRefAdd(const tvxrpc::svc_req *request)
{
    if (uint32_t *refs = dbsv_p_connection_refs(request)) {
        ++*refs;
        return;
    }
    std::lock_guard<std::mutex> guard(dbsv_p_host_refs_lock);
    ++dbsv_p_host_refs[dbsv_p_host_key(request)];
}

bool DBSV_EnvRefHeld(const tvxrpc::svc_req *request)
{
    if (uint32_t *refs = dbsv_p_connection_refs(request))
        return *refs != 0;
    std::lock_guard<std::mutex> guard(dbsv_p_host_refs_lock);
    return dbsv_p_host_refs.count(dbsv_p_host_key(request)) != 0;
}

void DBSV_EnvRefDrop(const tvxrpc::svc_req *request)
{
    if (uint32_t *refs = dbsv_p_connection_refs(request)) {
        if (*refs)
            --*refs;
        return;
    }
    std::lock_guard<std::mutex> guard(dbsv_p_host_refs_lock);
    auto it = dbsv_p_host_refs.find(dbsv_p_host_key(request));
    if (it != dbsv_p_host_refs.end() && --it->second == 0)
        dbsv_p_host_refs.erase(it);
}
