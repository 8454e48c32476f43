/*
 * How much of the failed TLS handshakes reaches the log.
 *
 * Any remote client can make a handshake fail, as often as it likes; one
 * line per failure would let it fill the log. For each client host the
 * first failure is logged in full; later ones are counted, and at most one
 * summary line a minute gives the count since the host's last line ("12
 * failed TLS handshakes from 10.0.0.5 in the last minute"). The TLS layer
 * (rpc/svc_ssl.cpp) asks here on the handshake's thread; the table of hosts
 * is guarded by its own lock and bounded.
 */
#pragma once

#include <cstdint>

namespace tvxrpc {

/* Seconds between two lines about the same host. */
constexpr int64_t HSFAIL_PERIOD_S = 60;
/* Hosts remembered at most; beyond, the quietest are forgotten. */
constexpr uint32_t HSFAIL_MAX_HOSTS = 1024;

enum HSFAIL_ACTION {
    HSFAIL_QUIET = 0,    /* counted, nothing logged */
    HSFAIL_LINE = 1,     /* the host's first failure: log it in full */
    HSFAIL_SUMMARY = 2,  /* log the summary of *count failures */
};

/*
 * One failed handshake of host (its address as text) at now_s seconds of
 * a clock that never goes back: what to log. For HSFAIL_SUMMARY *count is
 * the number of failures since the host's last line, this one included.
 */
HSFAIL_ACTION hsfail_note(const char *host, int64_t now_s, uint32_t *count);

/* A failure of host now: writes the summary line when one is due, and
 * answers whether the caller logs this failure in full itself. */
bool hsfail_log(const char *host);

/* Forgets every host (tests). */
void hsfail_reset();

}  // namespace tvxrpc
