/*
 * A running dispatcher over a recording fake backend, for the dispatcher
 * tests: program 300272 version 2 served by the real RPC runtime on a
 * threaded TCP listener and a UDP socket, both on 127.0.0.1 at ports chosen
 * at run time, with dbsv_prog_2 calling a DRV_TABLE whose slots write one
 * line per call into a log and answer recognisable results.
 *
 * The fake keeps every row set and column list it is handed, as a backend
 * would, and frees them when the statement is freed or the next one comes,
 * so that ASan/LSan see each taken block freed exactly once. This header
 * stays clear of the RPC runtime's headers, so that the tests can include
 * the library's client side beside it.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fake {

struct Ports {
    uint16_t tcp = 0;
    uint16_t udp = 0;
};

/* Starts the agent once per process (later calls answer the same ports). */
Ports start();

/* The slot calls since the last take, one line each, in call order. */
std::vector<std::string> take_log();

/* A Connect whose data source is this fails with 50 after posting three
 * records, the second with an empty message; a data source that only
 * begins with it names itself in the first record ("login failed for
 * failX"). */
constexpr const char *FAIL_DSN = "fail";
/* As FAIL_DSN, with one more record without a message in front. */
constexpr const char *FAIL_QUIET_FIRST_DSN = "failquiet";

/* The next call of the named slot ("SetParamData", "Fetch",
 * "ExecDescribe") waits, once it has kept its arguments and made its
 * results, until release_hold(). */
void hold_next(const char *slot);
/* Waits until a held slot has been entered. */
void wait_held();
void release_hold();
/* Waits until n connection threads have ended since the start. */
bool wait_connections_ended(int n);
int connections_ended();

/* Blocks the fake has been handed and not yet freed. */
int kept_blocks();

/* Installs the fake's table with one slot emptied (or none: -1). */
void empty_slot(int slot);

}  // namespace fake
