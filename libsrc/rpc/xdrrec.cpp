/*
 * Record-marking XDR stream with optional scrambling.
 *
 * A record-marking stream cuts each RPC message into fragments, each led by a
 * 4-byte header, so that a byte stream carries message boundaries. Above it
 * sit the RPC library's XDR coding routines, called by the connection
 * transports; below it, the transport's read and write callbacks. One
 * allocation holds the output area and the input buffer (receive size). A
 * fragment is built in place in the output area with its header (and key
 * word) reserved at the front, and is never longer than the send size; a
 * full fragment is closed (header written, payload scrambled) and the next
 * one is built right behind it, so that the fragments of a long record leave
 * in a few large writes instead of one write per fragment; the bytes on the
 * wire are the same either way. Input bytes stay scrambled in the buffer and
 * are unscrambled as they are copied out, which is why the fast paths
 * (4-byte read, inline pointer) serve plain fragments only.
 */
#include "rpc/xdrrec.h"

#include "util/utalloc.h"

#include <arpa/inet.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace tvxrpc {

XDRREC_SETTINGS xdrrec_settings = XDRREC_DEFAULT_SETTINGS;

namespace {

constexpr uint32_t LAST_FRAG = 0x80000000u;
constexpr uint32_t SCRAMBLED = 0x40000000u;
constexpr uint32_t LENGTH_MASK = 0x3FFFFFFFu;

/* The output area holds as many whole fragments as fit in this many bytes
 * (at least one): one write per area instead of one per fragment. */
constexpr uint32_t OUT_AREA_BYTES = 64 * 1024;

struct RECSTREAM {
    void *handle;
    char *buffer;                 /* both buffers in one block */
    XDRREC_WRITE_FN writeit;
    char *out_base;               /* first 4-aligned byte of the block */
    char *out_finger;
    char *out_boundry;            /* end of the fragment being built */
    char *out_end;                /* end of the output area */
    char *frag_header;
    bool frag_sent;
    XDRREC_READ_FN readit;
    uint32_t in_size;
    char *in_base;
    char *in_finger;
    char *in_boundry;
    int32_t fbtbc;                /* payload bytes of the input fragment left */
    bool last_frag;
    uint32_t sendsize;
    uint32_t recvsize;
    uint32_t out_key;
    uint32_t in_key;
    bool in_scrambled;
    bool in_failed;               /* malformed input or a failed read */
    XDRREC_SETTINGS settings;
};

RECSTREAM *rec(XDR *xdrs)
{
    return static_cast<RECSTREAM *>(xdrs->x_private);
}

uint32_t get_be32(const char *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return ntohl(v);
}

void put_be32(char *p, uint32_t value)
{
    uint32_t v = htonl(value);
    memcpy(p, &v, 4);
}

uint32_t next_state(const XDRREC_SETTINGS &s, uint32_t state)
{
    uint32_t next = state * s.multiplier + s.addend; /* unsigned: mod 2^32 */
    return s.modulus != 0 ? next % s.modulus : next;
}

/* XORs bytes with the keystream, advancing the state; the same pass both
 * scrambles and unscrambles. */
void xdrrec_scramble(const XDRREC_SETTINGS &s, uint32_t *state, char *bytes, uint32_t len)
{
    uint32_t st = *state;
    for (uint32_t i = 0; i < len; i++) {
        bytes[i] = static_cast<char>(static_cast<unsigned char>(bytes[i]) ^ (st & 0xFFu));
        st = next_state(s, st);
    }
    *state = st;
}

/* Reserves the key word of a new output fragment and seeds its keystream. */
void xdrrec_new_key(RECSTREAM *r)
{
    r->out_key = static_cast<uint32_t>(time(nullptr)) ^ r->settings.key_mix;
    put_be32(r->out_finger, r->out_key);
    r->out_finger += 4;
}

/* Starts a fragment at `at`, which leaves room for a whole one. */
void start_out_fragment(RECSTREAM *r, char *at)
{
    r->frag_header = at;
    r->out_finger = at + 4;
    r->out_boundry = at + r->sendsize;
    if (r->settings.scramble)
        xdrrec_new_key(r);
}

/* Writes the header of the fragment being built and scrambles its payload:
 * from here on its bytes are final. */
void close_out_fragment(RECSTREAM *r, bool last)
{
    uint32_t len = static_cast<uint32_t>(r->out_finger - r->frag_header - 4);
    uint32_t header = len | (last ? LAST_FRAG : 0u) | (r->settings.scramble ? SCRAMBLED : 0u);
    put_be32(r->frag_header, header);
    if (r->settings.scramble) {
        char *payload = r->frag_header + 8;
        xdrrec_scramble(r->settings, &r->out_key, payload,
                        static_cast<uint32_t>(r->out_finger - payload));
    }
}

/* Hands the closed fragments of the area to the write callback and starts
 * the next fragment at the front of the area. */
bool write_out_area(RECSTREAM *r)
{
    uint32_t total = static_cast<uint32_t>(r->out_finger - r->out_base);
    int written = r->writeit(r->handle, r->out_base, total);
    /* The fragments are gone either way: their payload is already scrambled
     * in place, so it must never be scrambled and sent a second time. */
    start_out_fragment(r, r->out_base);
    return written >= 0 && static_cast<uint32_t>(written) == total;
}

/* Ends the fragment being built. A last fragment goes out with everything
 * before it; a full one goes out only when the area has no room for another
 * whole fragment behind it. */
bool xdrrec_flush_out(RECSTREAM *r, bool last)
{
    close_out_fragment(r, last);
    if (!last && r->out_end - r->out_finger >= static_cast<ptrdiff_t>(r->sendsize)) {
        start_out_fragment(r, r->out_finger);
        return true;
    }
    return write_out_area(r);
}

bool xdrrec_fill_input_buf(RECSTREAM *r)
{
    /* Keep the alignment of the buffered data, so that inline pointers into
     * plain fragments stay 4-aligned. */
    uint32_t offset = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(r->in_boundry) % 4);
    char *where = r->in_base + offset;
    int got = r->readit(r->handle, where, r->in_size - offset);
    if (got <= 0) {
        /* A callback that answers 0 breaks its contract; taken as a failure
         * so that a reader can never spin on an empty buffer. */
        r->in_failed = true;
        return false;
    }
    r->in_finger = where;
    r->in_boundry = where + got;
    return true;
}

bool xdrrec_get_input_bytes(RECSTREAM *r, char *dest, uint32_t len)
{
    while (len > 0) {
        uint32_t current = static_cast<uint32_t>(r->in_boundry - r->in_finger);
        if (current == 0) {
            if (!xdrrec_fill_input_buf(r))
                return false;
            continue;
        }
        if (current > len)
            current = len;
        memcpy(dest, r->in_finger, current);
        if (r->in_scrambled)
            xdrrec_scramble(r->settings, &r->in_key, dest, current);
        r->in_finger += current;
        dest += current;
        len -= current;
    }
    return true;
}

bool xdrrec_set_input_fragment(RECSTREAM *r)
{
    if (r->in_failed)
        return false;
    r->in_scrambled = false;
    char word[4];
    if (!xdrrec_get_input_bytes(r, word, 4))
        return false;
    uint32_t header = get_be32(word);
    r->last_frag = (header & LAST_FRAG) != 0;
    r->fbtbc = static_cast<int32_t>(header & ~LAST_FRAG);
    if (header & SCRAMBLED) {
        uint32_t len = header & LENGTH_MASK;
        if (len < 4) {
            /* No room for its key word: the peer does not speak this
             * protocol, and nothing after this header can be framed. */
            r->in_failed = true;
            r->fbtbc = 0;
            return false;
        }
        if (!xdrrec_get_input_bytes(r, word, 4))
            return false;
        r->in_key = get_be32(word);
        r->in_scrambled = true;
        r->fbtbc = static_cast<int32_t>(len - 4);
    }
    return true;
}

bool xdrrec_skip_input_bytes(RECSTREAM *r, uint32_t cnt)
{
    while (cnt > 0) {
        uint32_t current = static_cast<uint32_t>(r->in_boundry - r->in_finger);
        if (current == 0) {
            if (!xdrrec_fill_input_buf(r))
                return false;
            continue;
        }
        if (current > cnt)
            current = cnt;
        r->in_finger += current;
        cnt -= current;
    }
    return true;
}

/* The walk shared by skiprecord and eof: to the end of the current record. */
bool skip_to_record_end(RECSTREAM *r)
{
    if (r->in_failed)
        return false;
    while (r->fbtbc > 0 || !r->last_frag) {
        if (!xdrrec_skip_input_bytes(r, static_cast<uint32_t>(r->fbtbc)))
            return false;
        r->fbtbc = 0;
        if (!r->last_frag && !xdrrec_set_input_fragment(r))
            return false;
    }
    return true;
}

/* XDR operations */

bool_t xdrrec_getbytes(XDR *xdrs, char *addr, u_int len)
{
    RECSTREAM *r = rec(xdrs);
    if (r->in_failed)
        return FALSE;
    while (len > 0) {
        if (r->fbtbc == 0) {
            if (r->last_frag)
                return FALSE;
            if (!xdrrec_set_input_fragment(r))
                return FALSE;
            continue;
        }
        uint32_t current = static_cast<uint32_t>(r->fbtbc);
        if (current > len)
            current = len;
        if (!xdrrec_get_input_bytes(r, addr, current))
            return FALSE;
        addr += current;
        r->fbtbc -= static_cast<int32_t>(current);
        len -= current;
    }
    return TRUE;
}

bool_t xdrrec_getlong(XDR *xdrs, long *lp)
{
    RECSTREAM *r = rec(xdrs);
    uint32_t word;
    if (!r->in_failed && !r->in_scrambled && r->fbtbc >= 4 &&
        r->in_boundry - r->in_finger >= 4) {
        word = get_be32(r->in_finger);
        r->in_finger += 4;
        r->fbtbc -= 4;
    } else {
        char buf[4];
        if (!xdrrec_getbytes(xdrs, buf, 4))
            return FALSE;
        word = get_be32(buf);
    }
    /* The library's long is 64 bits wide; the wire word is a signed 32-bit
     * number that the unsigned routines cast back. */
    *lp = static_cast<long>(static_cast<int32_t>(word));
    return TRUE;
}

bool_t xdrrec_putlong(XDR *xdrs, const long *lp)
{
    RECSTREAM *r = rec(xdrs);
    if (r->out_finger + 4 > r->out_boundry) {
        r->frag_sent = true;
        if (!xdrrec_flush_out(r, false))
            return FALSE;
    }
    put_be32(r->out_finger, static_cast<uint32_t>(*lp));
    r->out_finger += 4;
    return TRUE;
}

bool_t xdrrec_putbytes(XDR *xdrs, const char *addr, u_int len)
{
    RECSTREAM *r = rec(xdrs);
    while (len > 0) {
        uint32_t current = static_cast<uint32_t>(r->out_boundry - r->out_finger);
        if (current > len)
            current = len;
        memcpy(r->out_finger, addr, current);
        r->out_finger += current;
        addr += current;
        len -= current;
        if (r->out_finger == r->out_boundry) {
            r->frag_sent = true;
            if (!xdrrec_flush_out(r, false))
                return FALSE;
        }
    }
    return TRUE;
}

u_int xdrrec_getpos(XDR *)
{
    return static_cast<u_int>(-1); /* a connection's stream has no position */
}

bool_t xdrrec_setpos(XDR *, u_int)
{
    return FALSE;
}

int32_t *xdrrec_inline(XDR *xdrs, u_int len)
{
    RECSTREAM *r = rec(xdrs);
    char *p = nullptr;
    switch (xdrs->x_op) {
    case XDR_ENCODE:
        if (len <= static_cast<uint32_t>(r->out_boundry - r->out_finger)) {
            p = r->out_finger;
            r->out_finger += len;
        }
        break;
    case XDR_DECODE:
        if (!r->in_failed && !r->in_scrambled && len <= static_cast<uint32_t>(r->fbtbc) &&
            len <= static_cast<uint32_t>(r->in_boundry - r->in_finger)) {
            p = r->in_finger;
            r->in_finger += len;
            r->fbtbc -= static_cast<int32_t>(len);
        }
        break;
    case XDR_FREE:
        break;
    }
    return reinterpret_cast<int32_t *>(p);
}

void xdrrec_destroy(XDR *xdrs)
{
    RECSTREAM *r = rec(xdrs);
    if (r == nullptr)
        return;
    free(r->buffer);
    free(r);
    xdrs->x_private = nullptr;
}

bool_t xdrrec_control(XDR *xdrs, int request, void *info)
{
    if (request != XDRREC_ENCODE_ROOM || xdrs->x_op != XDR_ENCODE || info == nullptr)
        return FALSE;
    const RECSTREAM *r = rec(xdrs);
    *static_cast<uint32_t *>(info) = static_cast<uint32_t>(r->out_boundry - r->out_finger);
    return TRUE;
}

const XDR::xdr_ops xdrrec_ops = {
    xdrrec_getlong, xdrrec_putlong, xdrrec_getbytes, xdrrec_putbytes,
    xdrrec_getpos,  xdrrec_setpos,  xdrrec_inline,   xdrrec_destroy,
    xdrrec_control,
};

}  // namespace

uint32_t xdrrec_fix_buf_size(uint32_t size)
{
    if (size < 100)
        return 4000;
    if (size > XDRREC_MAX_BUF_SIZE)
        size = XDRREC_MAX_BUF_SIZE;
    return (size + 3) & ~3u;
}

void xdrrec_create(XDR *xdrs, uint32_t sendsize, uint32_t recvsize, void *handle,
                   XDRREC_READ_FN readit, XDRREC_WRITE_FN writeit)
{
    auto *r = static_cast<RECSTREAM *>(s_alloc(1, sizeof(RECSTREAM)));
    r->settings = xdrrec_settings;
    r->sendsize = xdrrec_fix_buf_size(sendsize);
    r->recvsize = xdrrec_fix_buf_size(recvsize);
    uint32_t out_area = r->sendsize;
    if (out_area < OUT_AREA_BYTES)
        out_area = OUT_AREA_BYTES / r->sendsize * r->sendsize;
    r->buffer = static_cast<char *>(s_alloc(1, size_t{out_area} + r->recvsize + 4));
    uintptr_t misalign = reinterpret_cast<uintptr_t>(r->buffer) % 4;
    r->out_base = r->buffer + (misalign ? 4 - misalign : 0);
    r->handle = handle;
    r->readit = readit;
    r->writeit = writeit;

    xdrs->x_ops = &xdrrec_ops;
    xdrs->x_private = r;
    xdrs->x_public = nullptr;
    xdrs->x_base = nullptr;
    xdrs->x_handy = 0;

    r->out_end = r->out_base + out_area;
    r->frag_sent = false;
    r->in_size = r->recvsize;
    r->in_base = r->out_end;
    r->in_finger = r->in_boundry = r->in_base + r->recvsize;
    r->fbtbc = 0;
    r->last_frag = true;
    r->in_scrambled = false;
    start_out_fragment(r, r->out_base);
}

bool_t xdrrec_skiprecord(XDR *xdrs)
{
    RECSTREAM *r = rec(xdrs);
    if (!skip_to_record_end(r))
        return FALSE;
    r->last_frag = false;
    return TRUE;
}

bool_t xdrrec_eof(XDR *xdrs)
{
    RECSTREAM *r = rec(xdrs);
    if (!skip_to_record_end(r))
        return TRUE;
    return r->in_finger == r->in_boundry;
}

void xdrrec_take_input(XDR *xdrs, char **data, uint32_t *length)
{
    RECSTREAM *r = rec(xdrs);
    *data = nullptr;
    *length = 0;
    auto n = static_cast<uint32_t>(r->in_boundry - r->in_finger);
    if (n > 0) {
        *data = static_cast<char *>(s_alloc(1, n));
        memcpy(*data, r->in_finger, n);
        *length = n;
    }
    r->in_finger = r->in_boundry;
    r->fbtbc = 0;
    r->last_frag = true;
    r->in_scrambled = false;
}

bool_t xdrrec_endofrecord(XDR *xdrs, bool_t)
{
    /* Every record goes out whole when it ends: batching records in the
     * buffer would hold a reply back until the next one. */
    RECSTREAM *r = rec(xdrs);
    r->frag_sent = false;
    return xdrrec_flush_out(r, true);
}

bool_t xdrrec_failed(XDR *xdrs)
{
    return rec(xdrs)->in_failed;
}

}  // namespace tvxrpc
