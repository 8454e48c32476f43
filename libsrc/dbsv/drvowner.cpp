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
    // The length is checked together with the family, so a truncated address is not read beyond
    // its end and is answered with -1.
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

// The owner is cleared before the input is judged, so a refused input leaves an empty owner and
// not the previous one. For the same reason host must not point into *owner.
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

// An empty caller needs no test of its own: its family 0 cannot equal the owner's, which is known
// to be nonzero here. Lengths are compared before the bytes, so memcmp covers only what both have
// set.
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
        // inet_ntop answers null when the buffer is too small for the address; the hexadecimal
        // form below is then written as far as it fits.
        if (inet_ntop(static_cast<int>(owner->family), owner->host, buffer,
                      static_cast<socklen_t>(size)))
            return;
    }
    size_t used = 0;
    // Each byte needs two digits and room for the terminator, hence the 3. A buffer of 8 takes
    // three bytes, 6 digits, and stops because 6 + 3 exceeds 8.
    for (uint32_t i = 0; i < owner->length && used + 3 <= size; ++i)
        used += static_cast<size_t>(snprintf(buffer + used, size - used, "%02x", owner->host[i]));
}

namespace {

/* Guards every owner field: written once by the Connect routine's thread,
 * read by the checks of any thread. A leaf lock: nothing is taken under it. */
PF_CRITSEC drv_p_owner_lock;

bool drv_p_owned_by(const CONN_HEAD *conn, const DRV_OWNER *caller)
{
    // Held for the whole comparison, so that a DRV_SetOwner in another thread cannot change the
    // owner between the family and the host bytes.
    PF_GUARD guard(drv_p_owner_lock);
    return conn && DRV_OwnerMatches(&conn->owner, caller);
}

// Runs after drv_p_owned_by has returned and dropped the owner lock, which keeps that lock a leaf
// while the log is written.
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
    // An absent record is answered without a log line; only a record that exists and fails the
    // comparison goes through drv_p_refuse.
    if (!conn)
        return DRV_ERR_INVALID_HANDLE;
    return drv_p_owned_by(conn, caller) ? DRV_OK : drv_p_refuse(handle, caller);
}

int DRV_CheckStmtOwner(const STMT_HEAD *stmt, uint32_t handle, const DRV_OWNER *caller)
{
    if (!stmt)
        return DRV_ERR_INVALID_HANDLE;
    // A statement has no owner of its own. One with a null connection counts as not owned and is
    // refused.
    return drv_p_owned_by(stmt->conn, caller) ? DRV_OK : drv_p_refuse(handle, caller);
}

void DRV_SetOwner(CONN_HEAD *conn, const DRV_OWNER *owner)
{
    if (!conn)
        return;
    PF_GUARD guard(drv_p_owner_lock);
    // A null owner clears the field, and an empty owner matches no caller.
    conn->owner = owner ? *owner : DRV_OWNER{};
}

namespace {

/* Holds a table's lock for a lookup and the reading of what was found. */
class drv_p_table_guard {
public:
    // A null table is accepted, and then neither the lock nor the unlock is called.
    explicit drv_p_table_guard(HANDLE_TABLE *table) : table_(table)
    {
        if (table_)
            handle_table_lock(table_);
    }
    ~drv_p_table_guard()
    {
        if (table_)
            handle_table_unlock(table_);
    }
    // A copy would unlock the same table a second time in its destructor.
    drv_p_table_guard(const drv_p_table_guard &) = delete;
    drv_p_table_guard &operator=(const drv_p_table_guard &) = delete;

private:
    HANDLE_TABLE *table_;
};

}  // namespace

int DRV_CheckHandle(const DRV_HANDLE_TABLES *tables, uint32_t handle, const DRV_OWNER *caller)
{
    // The null transport means that this check leaves the connection's transport binding as it is.
    return DRV_CheckHandleOver(tables, handle, caller, nullptr);
}

// Tries statements, then connections, then environments; the first table that holds the handle
// decides, even when its answer is a refusal.
int DRV_CheckHandleOver(const DRV_HANDLE_TABLES *tables, uint32_t handle,
                        const DRV_OWNER *caller, const void *transport)
{
    if (!tables)
        return DRV_ERR_INVALID_HANDLE;
    if (tables->stmt) {
        // The guard ends with this block, so the statement table is unlocked before the connection
        // table is locked and the two locks are never held together here.
        drv_p_table_guard guard(tables->stmt);
        if (auto *stmt = static_cast<const STMT_HEAD *>(handle_lookup(tables->stmt, handle))) {
            int rc = DRV_CheckStmtOwner(stmt, handle, caller);
            // Noted only after the owner check, so a refused call cannot unbind another client's
            // connection. A null transport is left out because it would differ from the recorded
            // one and clear it.
            if (rc == DRV_OK && transport)
                DRV_NoteConnTransport(stmt->conn, transport);
            return rc;
        }
    }
    if (tables->conn) {
        drv_p_table_guard guard(tables->conn);
        if (auto *conn = static_cast<CONN_HEAD *>(handle_lookup(tables->conn, handle))) {
            int rc = DRV_CheckConnOwner(conn, handle, caller);
            if (rc == DRV_OK && transport)
                DRV_NoteConnTransport(conn, transport);
            return rc;
        }
    }
    // Only the presence of the handle is tested and the record is not read, so no guard is held.
    if (tables->env && handle_lookup(tables->env, handle))
        return DRV_OK;
    return DRV_ERR_INVALID_HANDLE;
}

void DRV_NoteConnTransport(CONN_HEAD *conn, const void *transport)
{
    if (!conn)
        return;
    PF_GUARD guard(drv_p_owner_lock);
    // The binding can only be lost here, never gained. A connection made on transport A and called
    // on B becomes null, and a later call on A finds null, which differs from A, and leaves it
    // null.
    if (conn->transport != transport)
        conn->transport = nullptr;
}

int DRV_SetConnTransport(HANDLE_TABLE *conns, uint32_t conn, const void *transport)
{
    drv_p_table_guard guard(conns);
    auto *head = static_cast<CONN_HEAD *>(handle_lookup(conns, conn));
    if (!head)
        return DRV_ERR_INVALID_HANDLE;
    // The table lock comes first and the owner lock inside it, the same order as in
    // DRV_CheckHandleOver; reversing it in one place could deadlock.
    PF_GUARD owner_guard(drv_p_owner_lock);
    head->transport = transport;
    return DRV_OK;
}

// Each match is unbound in the same locked pass that takes it, so it is not taken twice. A result
// equal to max may mean that more remain, and a further call goes on with those.
size_t DRV_TakeTransportConns(HANDLE_TABLE *conns, const void *transport, uint32_t *handles,
                              size_t max)
{
    if (!conns || !transport || !handles)
        return 0;
    size_t n = 0;
    drv_p_table_guard guard(conns);
    if (!conns->entries)
        return 0;
    PF_GUARD owner_guard(drv_p_owner_lock);
    for (uint32_t i = 0; i < conns->capacity && n < max; ++i) {
        const HANDLE_ENTRY &e = conns->entries[i];
        auto *head = e.tag ? static_cast<CONN_HEAD *>(e.object) : nullptr;
        if (!head || head->transport != transport)
            continue;
        head->transport = nullptr;
        handles[n++] = conns->tag << 16 | i;
    }
    return n;
}

int DRV_SetConnOwner(HANDLE_TABLE *conns, uint32_t conn, const DRV_OWNER *owner)
{
    // Held until DRV_SetOwner has finished, so that the record found is not freed before it is
    // written. DRV_SetOwner takes the owner lock itself, so it must not be held here already.
    drv_p_table_guard guard(conns);
    auto *head = static_cast<CONN_HEAD *>(handle_lookup(conns, conn));
    if (!head)
        return DRV_ERR_INVALID_HANDLE;
    DRV_SetOwner(head, owner);
    return DRV_OK;
}
