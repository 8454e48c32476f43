/*
 * Owners of connection and statement handles: taking the host out of a
 * client's address, comparing it with a record's owner and refusing foreign
 * handles. Called by the server routines before their slot calls and by the
 * Connect routine when it records a new connection's owner.
 */
#include "dbsv/drvowner.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstring>

#include "util/log.h"

int DRV_OwnerFromSockaddr(const struct sockaddr *address, socklen_t length, DRV_OWNER *owner)
{
    if (!owner)
        return -1;
    *owner = DRV_OWNER{};
    if (!address)
        return -1;
    if (address->sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
        const auto *in = reinterpret_cast<const sockaddr_in *>(address);
        DRV_OwnerSet(owner, AF_INET, &in->sin_addr, sizeof in->sin_addr);
        return 0;
    }
    if (address->sa_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
        const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(address);
        if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr))
            DRV_OwnerSet(owner, AF_INET, in6->sin6_addr.s6_addr + 12, 4);
        else
            DRV_OwnerSet(owner, AF_INET6, &in6->sin6_addr, sizeof in6->sin6_addr);
        return 0;
    }
    return -1;
}

void DRV_OwnerSet(DRV_OWNER *owner, uint32_t family, const void *host, uint32_t length)
{
    if (!owner)
        return;
    *owner = DRV_OWNER{};
    if (family == 0 || !host || length == 0)
        return;
    if (length > sizeof owner->host)
        length = sizeof owner->host;
    owner->family = family;
    owner->length = length;
    memcpy(owner->host, host, length);
}

bool DRV_OwnerMatches(const DRV_OWNER *owner, const DRV_OWNER *caller)
{
    if (!owner || !caller || owner->family == 0 || owner->length == 0)
        return false;
    return owner->family == caller->family && owner->length == caller->length &&
           memcmp(owner->host, caller->host, owner->length) == 0;
}

void DRV_OwnerText(const DRV_OWNER *owner, char *buffer, size_t size)
{
    if (!buffer || size == 0)
        return;
    buffer[0] = '\0';
    if (!owner || owner->family == 0) {
        snprintf(buffer, size, "(none)");
        return;
    }
    if ((owner->family == AF_INET && owner->length == 4) ||
        (owner->family == AF_INET6 && owner->length == 16)) {
        if (inet_ntop(static_cast<int>(owner->family), owner->host, buffer,
                      static_cast<socklen_t>(size)))
            return;
    }
    size_t used = 0;
    for (uint32_t i = 0; i < owner->length && used + 3 <= size; ++i)
        used += static_cast<size_t>(snprintf(buffer + used, size - used, "%02x", owner->host[i]));
}

namespace {

int drv_p_refuse(uint32_t handle, const DRV_OWNER *caller)
{
    char host[64];
    DRV_OwnerText(caller, host, sizeof host);
    log_message(LOG_LEVEL_WARNING, LOG_AT,
                "handle 0x%08x refused to client %s: it belongs to another client", handle,
                host);
    return DRV_ERR_INVALID_HANDLE;
}

}  // namespace

int DRV_CheckConnOwner(const CONN_HEAD *conn, uint32_t handle, const DRV_OWNER *caller)
{
    if (!conn)
        return DRV_ERR_INVALID_HANDLE;
    return DRV_OwnerMatches(&conn->owner, caller) ? DRV_OK : drv_p_refuse(handle, caller);
}

int DRV_CheckStmtOwner(const STMT_HEAD *stmt, uint32_t handle, const DRV_OWNER *caller)
{
    if (!stmt)
        return DRV_ERR_INVALID_HANDLE;
    if (!stmt->conn || !DRV_OwnerMatches(&stmt->conn->owner, caller))
        return drv_p_refuse(handle, caller);
    return DRV_OK;
}
