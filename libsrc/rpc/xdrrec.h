/*
 * Record-marking XDR stream with optional scrambling.
 *
 * Every RPC message on a stream connection travels as one record: a run of
 * fragments, each led by a 4-byte big-endian header (bit 31 last fragment,
 * bit 30 scrambled, bits 0-29 length). A scrambled fragment carries a 4-byte
 * key word after its header and a payload XORed with a keystream seeded by
 * that key word; its length counts the key word. The stream sends scrambled
 * fragments when the process's scrambling setting is on, and reads each
 * fragment as its own header says, whatever the setting.
 *
 * The stream is an XDR stream of the RPC library's type, so the library's
 * coding routines run over it; it owns its buffers and reaches the connection
 * only through the two callbacks given at creation. The connection transports
 * create it (one per accepted stream connection) and destroy it with XDR_DESTROY.
 */
#pragma once

#include "rpc/rpc_base.h"

#include <cstdint>

namespace tvxrpc {

/*
 * The process's scrambling settings, fixed at start-up before any stream is
 * created; each stream copies them when it is created.
 *
 * The keystream is a linear congruential generator: per payload byte the byte
 * is XORed with the low 8 bits of the state S, then
 *     S = ((S * multiplier + addend) mod 2^32) mod modulus
 * (a modulus of 0 stands for 2^32: no second reduction). The key word of a
 * fragment is the calendar time in seconds XORed with key_mix. The four
 * constants must equal those of the clients' drivers, so they are
 * configuration settings; the defaults are the full-period generator
 * a = 1664525, c = 1013904223, m = 2^32 (c odd and a - 1 divisible by 4), and
 * an arbitrary mixing word. Scrambling hides the bytes from a casual look at
 * the wire only: it is not encryption.
 */
struct XDRREC_SETTINGS {
    uint32_t scramble;    /* DataEncryption: every fragment sent is scrambled */
    uint32_t multiplier;
    uint32_t addend;
    uint32_t modulus;     /* 0 = 2^32 */
    uint32_t key_mix;
};

constexpr XDRREC_SETTINGS XDRREC_DEFAULT_SETTINGS = {0, 1664525u, 1013904223u, 0u,
                                                     0x5CA3B1E7u};

/* Written by the network settings at start-up; read by xdrrec_create. */
extern XDRREC_SETTINGS xdrrec_settings;

/* Callbacks: read answers the count read (at least 1) or -1; write answers
 * the length when every byte was written, otherwise anything else. */
typedef int (*XDRREC_READ_FN)(void *handle, char *buffer, uint32_t length);
typedef int (*XDRREC_WRITE_FN)(void *handle, const char *data, uint32_t length);

/* Largest send or receive size taken; larger requests are cut to it so that
 * both buffers and the alignment slack fit in 32 bits. */
constexpr uint32_t XDRREC_MAX_BUF_SIZE = 0x40000000u;

/* The size rule: below 100 becomes 4000, others round up to a multiple of 4. */
uint32_t xdrrec_fix_buf_size(uint32_t size);

/*
 * Makes the stream's state and buffers and installs its operations in xdrs.
 * Exhausted memory ends the process through the allocator (the transports
 * that create streams do not expect a failure).
 */
void xdrrec_create(XDR *xdrs, uint32_t sendsize, uint32_t recvsize, void *handle,
                   XDRREC_READ_FN readit, XDRREC_WRITE_FN writeit);

/* Discards the rest of the current input record; the next read starts at the
 * next record's header. False when reading failed. */
bool_t xdrrec_skiprecord(XDR *xdrs);

/* After discarding the rest of the current record: true when no further input
 * byte is buffered (or reading failed). */
bool_t xdrrec_eof(XDR *xdrs);

/*
 * The stream's one control request (x_control): while encoding, the bytes
 * that one XDR_INLINE can reserve now, which end at the current fragment,
 * into the uint32_t at info. A coder that writes runs of values sizes them
 * to it instead of finding a fragment's end by failed reservations. The
 * value stays clear of the requests of the C library's own streams, which
 * answer it FALSE.
 */
constexpr int XDRREC_ENCODE_ROOM = 0x54560001;

/* Ends the record being written; its last fragment goes out now. */
bool_t xdrrec_endofrecord(XDR *xdrs, bool_t sendnow);

/*
 * True once the input side met a malformed fragment (a scrambled fragment
 * too short for its key word) or a read failure. Nothing read from the stream
 * can be trusted afterwards: the connection's status reports it dead so that
 * the connection, and only it, is ended.
 */
bool_t xdrrec_failed(XDR *xdrs);

/*
 * Hands over the input bytes read from the connection but not yet consumed
 * (beyond the current record) and empties the input side, so that a layer
 * put under the stream afterwards (TLS) starts with them instead of losing
 * them. *data is a heap copy (free with free) or null when none is
 * buffered; *length its size.
 */
void xdrrec_take_input(XDR *xdrs, char **data, uint32_t *length);

}  // namespace tvxrpc
