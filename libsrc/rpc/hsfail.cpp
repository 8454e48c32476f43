/*
 * Throttling of the log lines of failed TLS handshakes: a table of client
 * hosts, each with the time of its last line and the failures counted
 * since. Called by the TLS layer (svc_ssl.cpp) on connection threads.
 */
#include "rpc/hsfail.h"

#include "util/log.h"

#include <time.h>

#include <map>
#include <mutex>
#include <string>

namespace tvxrpc {

namespace {

struct HSFAIL_HOST {
    int64_t last_line_s;  /* when the last line about the host was written */
    uint32_t since;       /* failures since that line */
};

std::mutex hsfail_p_lock;
std::map<std::string, HSFAIL_HOST> hsfail_p_hosts;

/* Makes room for one more host: the hosts without a line for a period and
 * no failure since go first, then the one whose last line is oldest. */
void hsfail_p_make_room(int64_t now_s)
{
    for (auto it = hsfail_p_hosts.begin(); it != hsfail_p_hosts.end();) {
        if (it->second.since == 0 && now_s - it->second.last_line_s >= HSFAIL_PERIOD_S)
            it = hsfail_p_hosts.erase(it);
        else
            ++it;
    }
    if (hsfail_p_hosts.size() < HSFAIL_MAX_HOSTS)
        return;
    auto oldest = hsfail_p_hosts.begin();
    for (auto it = hsfail_p_hosts.begin(); it != hsfail_p_hosts.end(); ++it)
        if (it->second.last_line_s < oldest->second.last_line_s)
            oldest = it;
    hsfail_p_hosts.erase(oldest);
}

int64_t hsfail_p_now_s()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec);
}

}  // namespace

HSFAIL_ACTION hsfail_note(const char *host, int64_t now_s, uint32_t *count)
{
    *count = 0;
    std::lock_guard<std::mutex> guard(hsfail_p_lock);
    auto it = hsfail_p_hosts.find(host);
    if (it == hsfail_p_hosts.end()) {
        if (hsfail_p_hosts.size() >= HSFAIL_MAX_HOSTS)
            hsfail_p_make_room(now_s);
        hsfail_p_hosts.emplace(host, HSFAIL_HOST{now_s, 0});
        *count = 1;
        return HSFAIL_LINE;
    }
    HSFAIL_HOST &h = it->second;
    ++h.since;
    if (now_s - h.last_line_s < HSFAIL_PERIOD_S)
        return HSFAIL_QUIET;
    *count = h.since;
    h.since = 0;
    h.last_line_s = now_s;
    return HSFAIL_SUMMARY;
}

bool hsfail_log(const char *host)
{
    uint32_t count = 0;
    HSFAIL_ACTION action = hsfail_note(host, hsfail_p_now_s(), &count);
    if (action == HSFAIL_SUMMARY)
        log_message(3, LOG_AT, "%u failed TLS handshakes from %s in the last minute", count, host);
    return action == HSFAIL_LINE;
}

void hsfail_reset()
{
    std::lock_guard<std::mutex> guard(hsfail_p_lock);
    hsfail_p_hosts.clear();
}

}  // namespace tvxrpc
