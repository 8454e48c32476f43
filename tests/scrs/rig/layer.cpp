/*
 * The test layer (layer.h).
 */
#include "scrs/rig/layer.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <tuple>
#include <type_traits>

#include "dbsv/dbsv_code.h"
#include "drv_odbc/odbc.h"
#include "scrs/scs.h"

// Stands between the cursor library and the ODBC backend, so tests can watch and disturb the calls
// passing through. Each wrapped call first runs a due action, then takes a rule's answer or goes
// to the backend, and is then logged if recording is on. GetInfo looks at its own tables of values
// and failures before taking that path. The functions in test_layer fill the rule tables and read
// the log, which all threads share under one mutex. A failing allocation is armed after a chosen
// call through this flag, which belongs to the calling thread, and is spent by the next soft
// allocation there.
thread_local bool layer_fail_next_alloc = false;

/* The library's and the row sets' soft allocators, failing once on request. */
void *scs_p_calloc(size_t n, size_t size)
{
    if (layer_fail_next_alloc) {
        layer_fail_next_alloc = false;
        return nullptr;
    }
    // Refuses a product that would overflow size_t; testing size first keeps the division away
    // from zero.
    if (size != 0 && n > SIZE_MAX / size)
        return nullptr;
    return calloc(n, size);
}

void *rs_p_calloc(size_t n, size_t size)
{
    return scs_p_calloc(n, size);
}

namespace {

struct RULE_ANSWER {
    unsigned slot;
    int code;
    // 0 matches a call on any handle.
    uint32_t handle;
    int left;  /* 0: every call */
};

struct RULE_ACTION {
    unsigned slot;
    int left;
    std::function<void()> action;
};

// Guards the log and the rules, and is released before an action or the backend runs, so neither
// executes under it.
std::recursive_mutex layer_mutex;
std::vector<LAYER_CALL> layer_log;
bool layer_recording = false;
std::vector<RULE_ANSWER> layer_answers;
std::vector<RULE_ACTION> layer_actions;
std::map<uint32_t, uint32_t> layer_values;
std::map<uint32_t, int> layer_info_failures;
// -1 means nothing is armed, because 0 is a real slot, that of GetInfo.
int layer_fail_after_slot = -1;

DRV_TABLE layer_backend_table;
DBENGINE layer_below;
DRV_TABLE layer_table;

template <typename A>
uint32_t layer_p_handle(A first)
{
    if constexpr (std::is_same_v<A, uint32_t>)
        return first;
    else
        return 0;
}

// Takes the first non-null text argument, or the first non-null table search, and ignores later
// ones. A search with no qualifier, owner ab and table c gives "|ab|c".
template <typename... A>
std::string layer_p_sql(A... args)
{
    std::string sql;
    bool found = false;
    auto take = [&](auto arg) {
        using T = decltype(arg);
        if constexpr (std::is_same_v<T, const char *> || std::is_same_v<T, char *>) {
            if (!found && arg) {
                sql = arg;
                found = true;
            }
        } else if constexpr (std::is_same_v<T, const CAT_TABLES *>) {
            /* A table search: its qualifier, owner and table, "|" between. */
            auto part = [](const char *p) { return std::string(p ? p : ""); };
            if (!found && arg) {
                sql = part(arg->qualifier) + "|" + part(arg->owner) + "|" + part(arg->table);
                found = true;
            }
        }
    };
    (take(args), ...);
    return sql;
}

template <typename A0, typename A1, typename... Rest>
long layer_p_number(A0, A1 second, Rest...)
{
    if constexpr (std::is_integral_v<A1>)
        return static_cast<long>(second);
    else
        return 0;
}
template <typename A0>
long layer_p_number(A0)
{
    return 0;
}

/* Before a call: the action due at this call, if any. */
std::function<void()> layer_p_action(unsigned slot)
{
    std::lock_guard<std::recursive_mutex> guard(layer_mutex);
    for (auto it = layer_actions.begin(); it != layer_actions.end(); ++it) {
        // Each matching call counts down: a rule set for the 2nd call goes from 2 to 1 and passes,
        // then from 1 to 0 and fires.
        if (it->slot == slot && --it->left == 0) {
            // Moved out and erased before it runs, so the action may itself add rules, even the
            // same one again.
            std::function<void()> action = std::move(it->action);
            layer_actions.erase(it);
            return action;
        }
    }
    return nullptr;
}

/* Whether a rule answers this call instead of the backend (after the
 * call's action ran, so that an action can set the rule). */
bool layer_p_answer(unsigned slot, uint32_t handle, int *code)
{
    std::lock_guard<std::recursive_mutex> guard(layer_mutex);
    // Rules are tried in the order they were added, and the first match wins.
    for (auto it = layer_answers.begin(); it != layer_answers.end(); ++it) {
        if (it->slot != slot || (it->handle && it->handle != handle))
            continue;
        *code = it->code;
        // A count of 1 drops to 0 and the rule goes, so the next call reaches the backend; a rule
        // that starts at 0 skips the countdown and stays.
        if (it->left && --it->left == 0)
            layer_answers.erase(it);
        return true;
    }
    return false;
}

void layer_p_after(unsigned slot, uint32_t handle, std::string sql, long number, int rc)
{
    std::lock_guard<std::recursive_mutex> guard(layer_mutex);
    if (layer_recording)
        layer_log.push_back({slot, handle, std::move(sql), number, rc});
    if (layer_fail_after_slot == static_cast<int>(slot)) {
        // Disarmed as it fires, so one request fails one allocation, whether the backend or a rule
        // gave the answer.
        layer_fail_after_slot = -1;
        layer_fail_next_alloc = true;
    }
}

template <unsigned N, typename F>
struct LAYER_WRAP;

// Splits a slot's function pointer type into its arguments; the table member is a template
// parameter, so each slot gets a plain static function that fits the driver table.
template <unsigned N, typename... A>
struct LAYER_WRAP<N, int (*)(A...)> {
    template <int (*DRV_TABLE::*M)(A...)>
    static int call(A... args)
    {
        const uint32_t handle = layer_p_handle(std::get<0>(std::tuple<A...>(args...)));
        std::string sql = layer_p_sql(args...);
        const long number = layer_p_number(args...);
        int rc = 0;
        if (std::function<void()> action = layer_p_action(N))
            action();
        const bool answered = layer_p_answer(N, handle, &rc);
        if (!answered)
            rc = (layer_below.table->*M)(args...);
        // Logged after the call returns, so calls that an action makes through this layer appear
        // ahead of the call that triggered it.
        layer_p_after(N, handle, std::move(sql), number, rc);
        return rc;
    }
};

/* GetInfo answers chosen values and failures before the generic rules. */
int layer_GetInfo(uint32_t handle, uint32_t code, void *buffer, uint16_t length,
                  uint16_t *length_out)
{
    {
        std::lock_guard<std::recursive_mutex> guard(layer_mutex);
        auto failure = layer_info_failures.find(code);
        // A failure wins over a value set for the same code, and both return without touching
        // actions, answer rules or the allocation trigger of slot 0.
        if (failure != layer_info_failures.end()) {
            if (layer_recording)
                layer_log.push_back({0, handle, "", static_cast<long>(code), failure->second});
            return failure->second;
        }
        auto value = layer_values.find(code);
        if (value != layer_values.end()) {
            // A buffer under 4 bytes is left unwritten, yet the length and the 0 answer are still
            // given.
            if (buffer && length >= 4)
                memcpy(buffer, &value->second, 4);
            if (length_out)
                *length_out = 4;
            if (layer_recording)
                layer_log.push_back({0, handle, "", static_cast<long>(code), 0});
            return 0;
        }
    }
    return LAYER_WRAP<0, DRV_GetInfo_fn>::call<&DRV_TABLE::DRV_GetInfo>(handle, code, buffer,
                                                                        length, length_out);
}

}  // namespace

namespace test_layer {

void install()
{
    static std::once_flag once;
    std::call_once(once, [] {
        ODBC_FillDriverTable(&layer_backend_table);
        DBENGINE engine{DBENGINE_THREADED, &layer_backend_table};
        DRV_TABLE mine{};
#define LAYER_FILL(n, name) \
    mine.name = LAYER_WRAP<n, decltype(DRV_TABLE::name)>::call<&DRV_TABLE::name>;
        DRV_SLOT_LIST(LAYER_FILL)
#undef LAYER_FILL
        mine.DRV_GetInfo = layer_GetInfo;
        DRV_InstallLayer(&engine, &layer_below, &layer_table, &mine);
        SCS_Install(&engine);
        dbengine = engine;
    });
}

std::vector<LAYER_CALL> calls()
{
    // The log is returned as a copy, so a test can walk it while further calls are logged or the
    // log is cleared.
    std::lock_guard<std::recursive_mutex> guard(layer_mutex);
    return layer_log;
}

void clear()
{
    std::lock_guard<std::recursive_mutex> guard(layer_mutex);
    layer_log.clear();
}

void record(bool on)
{
    std::lock_guard<std::recursive_mutex> guard(layer_mutex);
    layer_recording = on;
}

void answer(unsigned slot, int code, uint32_t handle, int count)
{
    std::lock_guard<std::recursive_mutex> guard(layer_mutex);
    layer_answers.push_back({slot, code, handle, count});
}

void info_value(uint32_t code, uint32_t value)
{
    std::lock_guard<std::recursive_mutex> guard(layer_mutex);
    layer_values[code] = value;
}

void info_fails(uint32_t code, int rc)
{
    std::lock_guard<std::recursive_mutex> guard(layer_mutex);
    layer_info_failures[code] = rc;
}

void at_call(unsigned slot, int nth, std::function<void()> action)
{
    std::lock_guard<std::recursive_mutex> guard(layer_mutex);
    layer_actions.push_back({slot, nth, std::move(action)});
}

void fail_alloc_after(unsigned slot)
{
    std::lock_guard<std::recursive_mutex> guard(layer_mutex);
    layer_fail_after_slot = static_cast<int>(slot);
}

// The log and the recording switch stay as they are, and a pending allocation failure is cleared
// for the calling thread only.
void reset_rules()
{
    std::lock_guard<std::recursive_mutex> guard(layer_mutex);
    layer_answers.clear();
    layer_actions.clear();
    layer_values.clear();
    layer_info_failures.clear();
    layer_fail_after_slot = -1;
    layer_fail_next_alloc = false;
}

// Calls made through this table bypass the layer, so they are neither logged nor subject to rules.
DRV_TABLE *backend()
{
    return &layer_backend_table;
}

}  // namespace test_layer
