/*
 * Owners of connection and statement handles.
 *
 * Handles are small process-wide numbers, so a client that could name any
 * handle could use another client's authenticated connection by guessing.
 * Each connection record therefore remembers the network host (not the
 * port) of the client that made it; a statement belongs to its connection's
 * owner. The server routines check the calling client's host before every
 * slot call on a connection or statement handle and answer a foreign handle
 * exactly as an unknown one (21), logging the refusal at level 4. The
 * environment handle is shared by all clients and not checked. Connections
 * the agent opens for itself (no owner) can be used by no client.
 *
 * A connection made over a stream transport (a client's TCP connection)
 * also remembers that transport for as long as no other transport uses it,
 * so that the connection ends with its client's when that goes: the work of
 * a client that went away must not hold its locks until the agent exits.
 * One used over another transport (UDP included) is left to its clients.
 */
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

#include "dbsv/drv.h"
#include "util/handle.h"

/* The host part of a socket address: IPv4, IPv6 (an IPv4-mapped address
 * counts as the IPv4 address). 0, or -1 for another family, *owner cleared. */
int DRV_OwnerFromSockaddr(const struct sockaddr *address, socklen_t length, DRV_OWNER *owner);
/* An owner of another address family (for example IPX network and node);
 * at most 16 bytes of host are kept. */
void DRV_OwnerSet(DRV_OWNER *owner, uint32_t family, const void *host, uint32_t length);
/* Whether the caller is the owner; an empty owner matches no caller. */
bool DRV_OwnerMatches(const DRV_OWNER *owner, const DRV_OWNER *caller);
/* The owner as text for the log ("127.0.0.1", "::1", or hexadecimal). */
void DRV_OwnerText(const DRV_OWNER *owner, char *buffer, size_t size);

/*
 * The checks on a record already found: 0 when the caller owns it, 21 when
 * the record is absent or belongs to another client (logged at level 4 with
 * the handle). A statement is checked against its connection's owner.
 */
int DRV_CheckConnOwner(const CONN_HEAD *conn, uint32_t handle, const DRV_OWNER *caller);
int DRV_CheckStmtOwner(const STMT_HEAD *stmt, uint32_t handle, const DRV_OWNER *caller);

/* Records the owner of a connection record (the Connect routine, once the
 * slot has made it). Until then the connection serves no client. */
void DRV_SetOwner(CONN_HEAD *conn, const DRV_OWNER *owner);

/* Records the stream transport over which a connection was made (an
 * identity only, never followed). 0, or 21 when the table does not hold it. */
int DRV_SetConnTransport(HANDLE_TABLE *conns, uint32_t conn, const void *transport);
/* The transport of a call on the record: another than the one that made it
 * leaves the connection to its clients. */
void DRV_NoteConnTransport(CONN_HEAD *conn, const void *transport);
/* Handles of the connections still bound to a transport that has ended, at
 * most max of them, unbound as they are taken; the number written. */
size_t DRV_TakeTransportConns(HANDLE_TABLE *conns, const void *transport, uint32_t *handles,
                              size_t max);

/* The backend's three handle tables, as the server routines reach them. */
struct DRV_HANDLE_TABLES {
    HANDLE_TABLE *env;
    HANDLE_TABLE *conn;
    HANDLE_TABLE *stmt;
};

/*
 * The check every server routine makes before it calls a slot with a handle
 * from the client: 0 for the environment, for a connection the caller owns
 * and for a statement of such a connection; 21 for a handle of another
 * client (logged) and for a handle no table holds. The record is read under
 * its table's lock, so a record being freed at the same time is not read.
 */
int DRV_CheckHandle(const DRV_HANDLE_TABLES *tables, uint32_t handle, const DRV_OWNER *caller);
/* DRV_CheckHandle, and on success DRV_NoteConnTransport with the call's
 * transport for the connection of the handle. */
int DRV_CheckHandleOver(const DRV_HANDLE_TABLES *tables, uint32_t handle,
                        const DRV_OWNER *caller, const void *transport);
/* As DRV_SetOwner, for the connection of a handle: 0, or 21 when the table
 * does not hold it. */
int DRV_SetConnOwner(HANDLE_TABLE *conns, uint32_t conn, const DRV_OWNER *owner);
