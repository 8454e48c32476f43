/*
 * Credential check of an incoming call.
 *
 * The request loop (svc_getreq_xprt) calls _authenticate after a call header
 * has been decoded and before the call is dispatched. The agent takes null
 * credentials and well-formed Unix-style (AUTH_SYS) ones, whose body is
 * decoded here into the call's decoded-credential block; every other flavour
 * is refused. The decoded values are not used by the agent: decoding only
 * checks that the credential is well formed. Every accepted call is answered
 * with a null verifier.
 */
#include "rpc/svcrt.h"

#include <cstring>

namespace tvxrpc {

namespace {

constexpr uint32_t UNIX_MAX_NAME = 255;
constexpr uint32_t UNIX_MAX_GROUPS = 16;

/* The decoded credential and the data it points at, in one 400-byte block. */
struct UNIX_CRED_BLOCK {
    authunix_parms parms;
    char machname[UNIX_MAX_NAME + 1];
    gid_t gids[UNIX_MAX_GROUPS];
};
static_assert(sizeof(UNIX_CRED_BLOCK) <= SVC_AUTH_BYTES);

/* The machine name and its padding. The library's xdr_opaque reads padding
 * into one static buffer that every connection thread shares; here it goes
 * to this call's stack. */
bool_t get_padded_name(XDR *xdrs, char *name, uint32_t len)
{
    char padding[BYTES_PER_XDR_UNIT];
    const uint32_t pad = (BYTES_PER_XDR_UNIT - len % BYTES_PER_XDR_UNIT) % BYTES_PER_XDR_UNIT;
    return (len == 0 || XDR_GETBYTES(xdrs, name, len)) &&
           (pad == 0 || XDR_GETBYTES(xdrs, padding, pad));
}

void null_verifier(SVCXPRT *xprt)
{
    xprt->xp_verf.oa_flavor = AUTH_NONE;
    xprt->xp_verf.oa_length = 0;
}

}  // namespace

enum auth_stat _authenticate(svc_req *rqst, struct rpc_msg *msg)
{
    rqst->rq_cred = msg->rm_call.cb_cred;
    null_verifier(rqst->rq_xprt);
    switch (rqst->rq_cred.oa_flavor) {
    case AUTH_NONE:
        return _svcauth_null(rqst, msg);
    case AUTH_SYS:
        return _svcauth_unix(rqst, msg);
    case AUTH_SHORT:
        return _svcauth_short(rqst, msg);
    default:
        return AUTH_REJECTEDCRED;
    }
}

enum auth_stat _svcauth_null(svc_req *, struct rpc_msg *)
{
    return AUTH_OK;
}

enum auth_stat _svcauth_short(svc_req *, struct rpc_msg *)
{
    return AUTH_REJECTEDCRED;
}

enum auth_stat _svcauth_unix(svc_req *rqst, struct rpc_msg *msg)
{
    const opaque_auth &cred = msg->rm_call.cb_cred;
    uint32_t len = cred.oa_length;
    if (len > SVC_AUTH_BYTES)
        return AUTH_BADCRED;
    auto *block = static_cast<UNIX_CRED_BLOCK *>(rqst->rq_clntcred);
    memset(block, 0, sizeof *block);

    /* A read past the body's end fails in the memory stream and is a
     * malformed credential like any other. */
    XDR xdrs;
    xdrmem_create(&xdrs, cred.oa_base, len, XDR_DECODE);
    uint32_t stamp = 0, namelen = 0, uid = 0, gid = 0, ngroups = 0;
    if (!xdr_uint32_t(&xdrs, &stamp) || !xdr_uint32_t(&xdrs, &namelen) ||
        namelen > UNIX_MAX_NAME)
        return AUTH_BADCRED;
    if (!get_padded_name(&xdrs, block->machname, namelen))
        return AUTH_BADCRED;
    block->machname[namelen] = '\0';
    if (!xdr_uint32_t(&xdrs, &uid) || !xdr_uint32_t(&xdrs, &gid) ||
        !xdr_uint32_t(&xdrs, &ngroups) || ngroups > UNIX_MAX_GROUPS)
        return AUTH_BADCRED;
    for (uint32_t i = 0; i < ngroups; i++) {
        uint32_t g = 0;
        if (!xdr_uint32_t(&xdrs, &g))
            return AUTH_BADCRED;
        block->gids[i] = g;
    }
    if (20 + RNDUP(namelen) + 4 * ngroups > len)
        return AUTH_BADCRED;

    block->parms.aup_time = stamp;
    block->parms.aup_machname = block->machname;
    block->parms.aup_uid = uid;
    block->parms.aup_gid = gid;
    block->parms.aup_len = ngroups;
    block->parms.aup_gids = block->gids;
    null_verifier(rqst->rq_xprt);
    return AUTH_OK;
}

}  // namespace tvxrpc
