/*
 * The test layer of the cursor library's tests: a driver layer installed
 * between the ODBC backend's table and the cursor library, so that a test
 * sees every call the library makes to the backend and can make the backend
 * misbehave on request.
 *
 * It logs each call's slot, handle, SQL text (slots that carry one; for a
 * table search its qualifier, owner and table, "|" between) and its
 * second argument when that is a number (the code of GetInfo, the rows of
 * Fetch); it answers a chosen code instead of the backend, or a chosen
 * GetInfo value; it runs a test's action (a second session's statement) at
 * a chosen call; and it can make the library's next soft allocation fail
 * once a chosen slot has returned, which is how the library's clean-ups
 * after a successful backend step are reached.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dbsv/drv.h"

struct LAYER_CALL {
    unsigned slot;
    uint32_t handle;
    std::string sql;
    long number;  /* the second argument when it is a number, else 0 */
    int rc;       /* the answer */
};

namespace test_layer {

/* Builds the stack once per process: the backend's table, this layer over
 * it, the cursor library over this layer; dbengine points at the top. */
void install();

/* The calls logged since the last clear. */
std::vector<LAYER_CALL> calls();
void clear();
/* Starts and stops logging (off at first, so set-up stays out of the log). */
void record(bool on);

/* The next calls of the slot (on any handle, or on the one given) answer
 * code without reaching the backend; count 0: every call. */
void answer(unsigned slot, int code, uint32_t handle = 0, int count = 0);
/* GetInfo of the code answers the value (32-bit) with 0. */
void info_value(uint32_t code, uint32_t value);
/* GetInfo of the code fails with the given answer. */
void info_fails(uint32_t code, int rc);
/* Runs the action before the nth (1-based) call of the slot from now. */
void at_call(unsigned slot, int nth, std::function<void()> action);
/* After the next call of the slot has returned, the library's next soft
 * allocation (its own or a row set's) answers null. */
void fail_alloc_after(unsigned slot);
/* Drops every rule. */
void reset_rules();

/* The backend's own table, for the tests' own work on the database. */
DRV_TABLE *backend();

}  // namespace test_layer

/* Armed by test_layer::fail_alloc_after; consumed by the next allocation. */
extern thread_local bool layer_fail_next_alloc;
