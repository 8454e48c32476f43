/*
 * Base codings of the protocol: the scalar routines, the protocol's own
 * string form (xdr_cstring) and the bounded allocation that every decoder
 * of client data uses.
 *
 * Each routine works in the direction of the XDR stream (encode, decode or
 * free) and answers 1 or 0, like the XDR primitives of libtirpc that it
 * calls. The row and descriptor coders (dbsv/rowcode) and the message
 * coders build on these.
 *
 * Decoders never use s_alloc: sizes come from the network, and a client
 * that announces a huge item must fail its own call, not end the agent.
 * DBSV_WireAlloc refuses anything above DBSV_WIRE_ITEM_MAX and answers null
 * when memory runs out.
 */
#pragma once

#include <rpc/xdr.h>

#include <cstdint>

/* Largest single item (text, long value, array) a decoder accepts. */
constexpr uint64_t DBSV_WIRE_ITEM_MAX = uint64_t{16} << 20;
/* Largest storage (slots, indicators, long values) of one decoded row set. */
constexpr uint64_t DBSV_WIRE_ROWSET_MAX = uint64_t{64} << 20;

/* Zeroed block of count x size bytes (product in 64 bits), or null when it
 * exceeds DBSV_WIRE_ITEM_MAX or memory runs out. Freed with free(). */
void *DBSV_WireAlloc(uint64_t count, uint64_t size);

/*
 * Storage that follows what arrives. A decoder checks a claimed count or
 * length against its bounds first, but allocates only for the elements or
 * bytes that have come, growing geometrically, so that a call of a few
 * bytes claiming megabytes costs about what it carried.
 */

/* block resized to count x size bytes (at most DBSV_WIRE_ROWSET_MAX), or
 * null with block untouched. New bytes are not zeroed. */
void *DBSV_WireRealloc(void *block, uint64_t count, uint64_t size);

/* *block, holding *have elements of size bytes, made to hold at least need
 * elements (need <= most): doubled, at least DBSV_WIRE_FIRST_BYTES worth,
 * at most most. New elements are zeroed; *block and *have are updated only
 * on success. */
constexpr uint64_t DBSV_WIRE_FIRST_BYTES = 1024;
bool DBSV_WireGrow(void **block, uint32_t *have, uint32_t need, uint32_t most, uint64_t size);

/* len bytes of padded opaque data decoded into a new block of len + extra
 * bytes (the extra ones zero) that grows as the bytes arrive. *block is the
 * record's field: it holds the block from its first allocation on, so a
 * failure leaves it for the freeing pass. False also when len + extra
 * exceeds DBSV_WIRE_ITEM_MAX. */
bool_t DBSV_WireGetBytes(XDR *xdrs, void **block, uint32_t len, uint32_t extra);

/* The wire's scalar kinds, each one 4-byte XDR unit. */
bool_t xdr_sv_char(XDR *xdrs, int8_t *v);
bool_t xdr_sv_uchar(XDR *xdrs, uint8_t *v);
bool_t xdr_sv_short(XDR *xdrs, int16_t *v);
bool_t xdr_sv_ushort(XDR *xdrs, uint16_t *v);
bool_t xdr_sv_long(XDR *xdrs, int32_t *v);
bool_t xdr_sv_ulong(XDR *xdrs, uint32_t *v);
bool_t xdr_sv_enum(XDR *xdrs, uint32_t *v);
bool_t xdr_sv_bool(XDR *xdrs, uint32_t *v);
bool_t xdr_sv_float(XDR *xdrs, float *v);
bool_t xdr_sv_double(XDR *xdrs, double *v);

/* The protocol's named scalar types. */
bool_t xdr_handle(XDR *xdrs, uint32_t *v);  /* handle: unsigned int */
bool_t xdr_rc(XDR *xdrs, uint32_t *v);      /* error code: enum */
bool_t xdr_ctype(XDR *xdrs, uint32_t *v);   /* value type: enum */

/*
 * The protocol's string form: a long n (0 absent, else length + 1), then
 * for n >= 2 the n - 1 bytes as padded opaque data; the NUL does not
 * travel. Decoding allocates n bytes (bounded); freeing frees the text and
 * leaves the field absent.
 */
bool_t xdr_cstring(XDR *xdrs, char **text);

/* Fixed-length opaque data, as the RPC library's xdr_opaque, except that
 * decoding reads the padding into a buffer of the caller's stack: the
 * library's own routine reads it into one static buffer that every thread
 * shares. Every coder of the agent uses this one. */
bool_t xdr_sv_opaque(XDR *xdrs, char *data, u_int len);
