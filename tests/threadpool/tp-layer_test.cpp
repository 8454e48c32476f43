/*
 * Routing of the XA worker layer over a recording lower table: which
 * thread each call runs on for each state of a connection's context, what
 * reaches the layer below, and what becomes of workers when a connection
 * ends or its client goes away.
 */
#include "threadpool/threadpool.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

#include "dbsv/backend.h"
#include "dbsv/dbsv_code.h"
#include "platform/thread.h"
#include "util/handle.h"
#include "watchdog.h"

// Runs a fake connection and statement through the table that TP_Init leaves in engine, with a
// lower table whose functions note their slot number and the thread they run on. A test compares
// those threads with its own thread and with the one that ran XA open, and so sees where each call
// was routed. The lower table and engine are set up once per process. SetUp builds fresh handle
// tables and clears the recorded calls, and TearDown disconnects a connection that is still there.
HANDLE_TABLE stmt_handles;
// Both tables stand outside the unnamed namespace and so have external linkage; moved inside it,
// other translation units could no longer link against them.
HANDLE_TABLE conn_handles;

namespace {

struct Call {
    unsigned slot;
    uint32_t thread;
};

// Guards calls, which the test's threads and the workers append to.
std::mutex calls_lock;
std::vector<Call> calls;
// Must be set before a connection's first XA open, since the tests expect the question to be asked
// once per connection.
uint32_t keep_answer = 0;
// Runs on across tests and is not reset in SetUp, so a test takes the value first and checks the
// difference.
std::atomic<int> ended_workers{0};

// The thread is read here, so this has to be called directly in the lower function, on the thread
// under test.
void record(unsigned slot)
{
    std::lock_guard<std::mutex> guard(calls_lock);
    calls.push_back(Call{slot, pf_thread_self()});
}

struct FakeConn {
    CONN_HEAD head;
};
struct FakeStmt {
    STMT_HEAD head;
};

// The cast holds because the handle was allocated for a FakeConn, whose first member is the head.
// After low_Disconnect has freed the handle the result is null, which TearDown relies on.
CONN_HEAD *conn_of(uint32_t conn)
{
    return static_cast<CONN_HEAD *>(handle_lookup(&conn_handles, conn));
}

/* The lower table: records each call; XA open and close set and clear the
 * XA-open mark as the backend does. */
int low_GetInfo(uint32_t, uint32_t code, void *buffer, uint16_t, uint16_t *)
{
    // Other codes answer 0 unrecorded and leave the buffer alone, so slot 0 counts just the
    // question whether to keep the context.
    if (code == 0x22010017) {
        record(0);
        *static_cast<uint32_t *>(buffer) = keep_answer;
    }
    return 0;
}
int low_Disconnect(uint32_t conn)
{
    record(6);
    // Freeing the handle tells TearDown that the connection is gone, so it does not disconnect a
    // second time.
    handle_free(&conn_handles, conn);
    return 0;
}
int low_AllocCursor(uint32_t, uint32_t *stmt_out)
{
    record(7);
    *stmt_out = 0x1234;
    return 0;
}
int low_Execute(uint32_t)
{
    record(13);
    return 0;
}
int low_Fetch(uint32_t, uint16_t rows, ROWSET *)
{
    record(19);
    // The answer depends on the argument, so a test sees both cross the thread change: 7 rows give
    // 0, 8 rows give 15.
    return rows == 7 ? 0 : 15;
}
int low_XaOpen(uint32_t conn, uint32_t, const char *, int32_t, int32_t)
{
    record(60);
    // The mark is set from inside the lower call, on whichever thread runs it. Statement calls go
    // to the worker while it is set.
    return static_cast<int>(TP_SetXAOpen(conn_of(conn)->tp_context, 1));
}
int low_XaClose(uint32_t conn, const char *, int32_t, int32_t)
{
    record(55);
    return static_cast<int>(TP_SetXAOpen(conn_of(conn)->tp_context, 0));
}
// Slot 61 answers 3 so that a test can tell a result passed back from the lower call from a plain
// success.
#define LOW_XID(name, slot)                                      \
    int name(uint32_t, const XID *, int32_t, int32_t)            \
    {                                                            \
        record(slot);                                            \
        return slot == 61 ? 3 : 0;                               \
    }
LOW_XID(low_XaCommit, 56)
LOW_XID(low_XaStart, 64)
LOW_XID(low_XaPrepare, 61)
#undef LOW_XID

DRV_TABLE lower_table;
DBENGINE engine;

void count_end()
{
    ended_workers.fetch_add(1);
}

class XaLayerConcurrency : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // With --gtest_repeat, GoogleTest calls SetUpTestSuite again in the same process; the flag
        // keeps TP_Init from being applied twice to the same tables.
        static bool installed = false;
        if (installed)
            return;
        installed = true;
        lower_table.DRV_GetInfo = low_GetInfo;
        lower_table.DRV_Disconnect = low_Disconnect;
        lower_table.DRV_AllocCursor = low_AllocCursor;
        lower_table.DRV_Execute = low_Execute;
        lower_table.DRV_Fetch = low_Fetch;
        lower_table.DRV_XaOpen = low_XaOpen;
        lower_table.DRV_XaClose = low_XaClose;
        lower_table.DRV_XaCommit = low_XaCommit;
        lower_table.DRV_XaStart = low_XaStart;
        lower_table.DRV_XaPrepare = low_XaPrepare;
        // Comes after the assignments, which cover part of the table. ParamData and PutData have
        // no recording function here, and the tests expect 43 from them.
        DRV_FillEmptySlots(&lower_table);
        DBENGINE none{0, &lower_table};
        // Without DBENGINE_THREADED the layer refuses with 43 and leaves the engine's table
        // pointer as it was.
        ASSERT_EQ(TP_Init(&none), 43u);
        EXPECT_EQ(none.table, &lower_table);
        engine = DBENGINE{DBENGINE_THREADED, &lower_table};
        ASSERT_EQ(TP_Init(&engine), 0u);
    }

    void SetUp() override
    {
        TP_SetThreadEndHook(count_end);
        // The unknown handles in the tests, 0xBBBB0077 and 0xCCCC0077, carry these two values in
        // their upper 16 bits.
        ASSERT_EQ(handle_table_init(&conn_handles, 0xBBBB), 0u);
        ASSERT_EQ(handle_table_init(&stmt_handles, 0xCCCC), 0u);
        ASSERT_EQ(handle_alloc(&conn_handles, &conn, &fake_conn), 0u);
        // Statement calls pass just the statement handle; this link leads from it to the
        // connection and its context.
        fake_stmt.head.conn = &fake_conn.head;
        ASSERT_EQ(handle_alloc(&stmt_handles, &stmt, &fake_stmt), 0u);
        keep_answer = 0;
        calls.clear();
    }

    void TearDown() override
    {
        // Goes through the layer, so that a worker still running is stopped before the handle
        // tables are destroyed.
        if (conn_of(conn)) {
            EXPECT_EQ(table()->DRV_Disconnect(conn), 0);
        }
        handle_table_destroy(&stmt_handles);
        handle_table_destroy(&conn_handles);
    }

    static DRV_TABLE *table() { return engine.table; }

    /* The threads of the recorded calls of a slot, in order. */
    static std::vector<uint32_t> threads_of(unsigned slot)
    {
        // The mutex is not recursive: a test that holds calls_lock itself must not call this or
        // count_of, or it would deadlock.
        std::lock_guard<std::mutex> guard(calls_lock);
        std::vector<uint32_t> threads;
        for (const Call &call : calls)
            if (call.slot == slot)
                threads.push_back(call.thread);
        return threads;
    }
    static size_t count_of(unsigned slot) { return threads_of(slot).size(); }

    // GoogleTest builds a new fixture for each test, so the connection starts zeroed, with no
    // context.
    FakeConn fake_conn{};
    FakeStmt fake_stmt{};
    uint32_t conn = 0;
    uint32_t stmt = 0;
    XID xid{};
    tptest::Watchdog watchdog{"XA layer case"};
};

TEST_F(XaLayerConcurrency, WorkerFlagOneRunsXaAlwaysAndStatementsWhileOpenOnTheWorker)
{
    const uint32_t here = pf_thread_self();
    ROWSET rows{};
    EXPECT_EQ(table()->DRV_Execute(stmt), 0);  /* no context yet */
    ASSERT_EQ(table()->DRV_XaOpen(conn, 1, "", 0, 0), 0);
    ASSERT_EQ(count_of(60), 1u);
    // The worker's id is learnt from the XA open call, the first one handed to it.
    const uint32_t worker = threads_of(60)[0];
    EXPECT_NE(worker, here);
    EXPECT_EQ(table()->DRV_XaStart(conn, &xid, 0, 0), 0);
    EXPECT_EQ(table()->DRV_XaPrepare(conn, &xid, 0, 0), 3);
    EXPECT_EQ(table()->DRV_XaCommit(conn, &xid, 0, 0), 0);
    EXPECT_EQ(table()->DRV_Execute(stmt), 0);
    EXPECT_EQ(table()->DRV_Fetch(stmt, 7, &rows), 0);
    EXPECT_EQ(table()->DRV_Fetch(stmt, 8, &rows), 15);
    uint32_t made = 0;
    EXPECT_EQ(table()->DRV_AllocCursor(conn, &made), 0);
    EXPECT_EQ(made, 0x1234u);
    EXPECT_EQ(table()->DRV_XaClose(conn, "", 0, 0), 0);
    // Close clears the mark but keeps the worker: this statement call returns to the test's
    // thread, while the commit after it still goes to the worker.
    EXPECT_EQ(table()->DRV_Execute(stmt), 0);
    EXPECT_EQ(table()->DRV_XaCommit(conn, &xid, 0, 0), 0);

    EXPECT_EQ(threads_of(64), std::vector<uint32_t>{worker});
    EXPECT_EQ(threads_of(61), std::vector<uint32_t>{worker});
    EXPECT_EQ(threads_of(56), (std::vector<uint32_t>{worker, worker}));
    // The three entries are Execute before the open, while open, and after the close.
    EXPECT_EQ(threads_of(13), (std::vector<uint32_t>{here, worker, here}));
    EXPECT_EQ(threads_of(19), (std::vector<uint32_t>{worker, worker}));
    EXPECT_EQ(threads_of(7), std::vector<uint32_t>{worker});
    EXPECT_EQ(threads_of(55), std::vector<uint32_t>{worker});
    EXPECT_EQ(count_of(0), 1u);
}

TEST_F(XaLayerConcurrency, WorkerFlagZeroKeepsEveryCallOnTheConnectionThread)
{
    const uint32_t here = pf_thread_self();
    ASSERT_EQ(table()->DRV_XaOpen(conn, 0, "", 0, 0), 0);
    EXPECT_EQ(table()->DRV_XaStart(conn, &xid, 0, 0), 0);
    EXPECT_EQ(table()->DRV_Execute(stmt), 0);
    EXPECT_EQ(table()->DRV_XaClose(conn, "", 0, 0), 0);
    std::lock_guard<std::mutex> guard(calls_lock);
    for (const Call &call : calls)
        EXPECT_EQ(call.thread, here) << "slot " << call.slot;
}

TEST_F(XaLayerConcurrency, UnknownHandlesAndConnectionsNeverOpened)
{
    // The handle is valid here but has no context yet, which XA calls answer with -5. For an
    // unknown handle, XA open also answers -5, while the other calls below answer 21.
    EXPECT_EQ(table()->DRV_XaCommit(conn, &xid, 0, 0), -5);
    EXPECT_EQ(table()->DRV_XaClose(conn, "", 0, 0), -5);
    int32_t value = 0;
    EXPECT_EQ(table()->DRV_XaComplete(conn, nullptr, &value, 0, 0), -5);
    EXPECT_EQ(table()->DRV_XaRecover(conn, nullptr, 0, 0, 0), -5);
    EXPECT_EQ(table()->DRV_XaOpen(0xBBBB0077, 1, "", 0, 0), -5);
    EXPECT_EQ(table()->DRV_Execute(0xCCCC0077), 21);
    // The null output pointer is never written through, because the call must fail before it
    // reaches low_AllocCursor.
    EXPECT_EQ(table()->DRV_AllocCursor(0xBBBB0077, nullptr), 21);
    EXPECT_EQ(table()->DRV_Disconnect(0xBBBB0077), 21);
    std::lock_guard<std::mutex> guard(calls_lock);
    EXPECT_TRUE(calls.empty());
}

TEST_F(XaLayerConcurrency, SecondOpenWithoutWorkerStopsTheFirstWorker)
{
    const uint32_t here = pf_thread_self();
    int before = ended_workers.load();
    ASSERT_EQ(table()->DRV_XaOpen(conn, 1, "", 0, 0), 0);
    ASSERT_EQ(table()->DRV_XaOpen(conn, 0, "", 0, 0), 0);
    // Checked right after the open returns, so the first worker's end must be complete by then,
    // not merely requested.
    EXPECT_EQ(ended_workers.load(), before + 1);
    EXPECT_EQ(table()->DRV_XaStart(conn, &xid, 0, 0), 0);
    EXPECT_EQ(table()->DRV_Execute(stmt), 0);
    EXPECT_EQ(threads_of(60)[1], here);
    EXPECT_EQ(threads_of(64), std::vector<uint32_t>{here});
    EXPECT_EQ(threads_of(13), std::vector<uint32_t>{here});
    EXPECT_EQ(count_of(0), 1u) << "the keep question is asked once per connection";
}

TEST_F(XaLayerConcurrency, AKeptContextIgnoresLaterWorkerFlags)
{
    keep_answer = 1;
    ASSERT_EQ(table()->DRV_XaOpen(conn, 1, "", 0, 0), 0);
    const uint32_t worker = threads_of(60)[0];
    EXPECT_EQ(table()->DRV_XaOpen(conn, 0, "", 0, 0), 0);
    // The second open asks for no worker, yet its lower call still runs on the first one because
    // the context was kept.
    EXPECT_EQ(threads_of(60), (std::vector<uint32_t>{worker, worker}));
    EXPECT_EQ(count_of(0), 1u);
}

TEST_F(XaLayerConcurrency, ParamDataAndPutDataAnswer43OnEitherThread)
{
    int32_t parameter = 0, row = 0;
    uint16_t *status = nullptr;
    uint32_t status_count = 0;
    EXPECT_EQ(table()->DRV_ParamData(stmt, &parameter, &row, &status, &status_count), 43);
    EXPECT_EQ(table()->DRV_PutData(stmt, 1, 0, "x", 1), 43);
    ASSERT_EQ(table()->DRV_XaOpen(conn, 1, "", 0, 0), 0);
    EXPECT_EQ(table()->DRV_ParamData(stmt, &parameter, &row, &status, &status_count), 43);
    EXPECT_EQ(table()->DRV_PutData(stmt, 1, 0, "x", 1), 43);
    // The handle is checked first: an unknown statement gives 21, not 43.
    EXPECT_EQ(table()->DRV_ParamData(0xCCCC0077, &parameter, &row, &status, &status_count), 21);
}

TEST_F(XaLayerConcurrency, AWorkerThatCannotStartAnswersMinus3UntilReplaced)
{
    TP_FailThreadStarts(1);
    EXPECT_EQ(table()->DRV_XaOpen(conn, 1, "", 0, 0), -3);
    // The failed start stays with the context, so later XA calls repeat -3 instead of falling back
    // to the caller's thread. The open with flag 0 further down ends that state.
    EXPECT_EQ(table()->DRV_XaStart(conn, &xid, 0, 0), -3);
    EXPECT_EQ(table()->DRV_XaCommit(conn, &xid, 0, 0), -3);
    EXPECT_EQ(table()->DRV_XaClose(conn, "", 0, 0), -3);
    EXPECT_EQ(count_of(60) + count_of(64) + count_of(56) + count_of(55), 0u);
    EXPECT_EQ(table()->DRV_XaOpen(conn, 0, "", 0, 0), 0);
    EXPECT_EQ(table()->DRV_XaStart(conn, &xid, 0, 0), 0);
}

TEST_F(XaLayerConcurrency, AStatementCallThatCannotBeHandedOverAnswers171)
{
    ASSERT_EQ(table()->DRV_XaOpen(conn, 1, "", 0, 0), 0);
    /* The worker ends under the open context, as a crashed thread would. */
    TP_WORKER *worker = fake_conn.head.tp_context->worker;
    // Stopping and joining the thread by hand leaves the worker's record in the context, so the
    // layer still tries to hand the call over.
    tp_EventSet(&worker->stop_event);
    tp_ThreadJoin(&worker->thread);
    EXPECT_EQ(table()->DRV_Execute(stmt), 171);
    // The call must not run on the caller's thread instead, since the connection is still marked
    // open on the worker.
    EXPECT_EQ(count_of(13), 0u);
}

TEST_F(XaLayerConcurrency, DisconnectRunsOnTheCallerThenStopsTheWorker)
{
    const uint32_t here = pf_thread_self();
    int before = ended_workers.load();
    ASSERT_EQ(table()->DRV_XaOpen(conn, 1, "", 0, 0), 0);
    // The lower call frees the handle, so the layer cannot find the context through it afterwards
    // and needs to have it beforehand.
    EXPECT_EQ(table()->DRV_Disconnect(conn), 0);
    EXPECT_EQ(threads_of(6), std::vector<uint32_t>{here});
    EXPECT_EQ(ended_workers.load(), before + 1);
}

TEST_F(XaLayerConcurrency, DisconnectReleasesAContextWithoutWorker)
{
    int before = ended_workers.load();
    ASSERT_EQ(table()->DRV_XaOpen(conn, 0, "", 0, 0), 0);
    // Flag 0 also creates a context, just without a worker, so the count of ended workers must
    // stay the same.
    ASSERT_NE(fake_conn.head.tp_context, nullptr);
    EXPECT_EQ(table()->DRV_Disconnect(conn), 0);
    EXPECT_EQ(ended_workers.load(), before);
}

/* A client that goes away without Disconnect: its thread's end stops and
 * joins the worker its XA open made; the connection's calls then run on
 * whichever thread serves them. */
TEST_F(XaLayerConcurrency, AClientGoneWithoutDisconnectStopsItsWorker)
{
    int before = ended_workers.load();
    std::thread client([this] {
        // A failed ASSERT returns from the lambda alone; the test body goes on after the join.
        ASSERT_EQ(table()->DRV_XaOpen(conn, 1, "", 0, 0), 0);
        // Takes no argument and acts for the calling thread, so it has to run on the client thread
        // that made the worker.
        TP_ClientThreadEnded();
    });
    client.join();
    EXPECT_EQ(ended_workers.load(), before + 1);
    ASSERT_NE(fake_conn.head.tp_context, nullptr);
    EXPECT_EQ(fake_conn.head.tp_context->worker, nullptr);
    // The worker is gone but the mark stays set, so the connection still accepts XA calls.
    EXPECT_EQ(TP_IsXAOpen(fake_conn.head.tp_context), 1u);
    EXPECT_EQ(table()->DRV_XaStart(conn, &xid, 0, 0), 0);
    EXPECT_EQ(threads_of(64), std::vector<uint32_t>{pf_thread_self()});
}

/* One connection handle served by several transports: the client that
 * made the worker goes while the others' calls are queued on it or running
 * there. Every call is answered (on the worker or, once it is stopped, on
 * its own thread), and the worker goes only when no call is left on it.
 * Round after round, bounded in count and time. */
TEST_F(XaLayerConcurrency, AClientGoneWhileOthersPostLosesNoCall)
{
    constexpr int rounds = 300;
    // Looked at between rounds only; a round that has begun runs to its end.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int done_rounds = 0;
    for (int round = 0; round < rounds && std::chrono::steady_clock::now() < limit; ++round) {
        std::atomic<bool> open{false};
        std::atomic<bool> gone{false};
        std::atomic<int> wrong{0};
        std::thread client([&] {
            if (table()->DRV_XaOpen(conn, 1, "", 0, 0) != 0)
                wrong.fetch_add(1);
            // Set even when the open failed, since the posters would otherwise spin forever and
            // the joins would hang.
            open.store(true);
            TP_ClientThreadEnded();
            gone.store(true);
        });
        auto poster = [&] {
            while (!open.load()) {
                std::this_thread::yield();
            }
            /* Calls before, across and after the client's end. */
            for (int after = 0; after < 2;) {
                // Counts passes that begin after the client's end, so each poster makes two more
                // calls from then on, even if the client was gone before its first.
                if (gone.load())
                    ++after;
                // Either thread gives 0 here, so a refused hand-over, such as 171, shows up as
                // wrong.
                if (table()->DRV_Execute(stmt) != 0)
                    wrong.fetch_add(1);
            }
        };
        std::thread first(poster);
        std::thread second(poster);
        first.join();
        second.join();
        client.join();
        // Asserted after all three joins: returning earlier would destroy joinable threads, which
        // terminates the process.
        ASSERT_EQ(wrong.load(), 0) << "round " << round;
        {
            std::lock_guard<std::mutex> guard(calls_lock);
            calls.clear();
        }
        ++done_rounds;
    }
    // Keeps a very slow run from passing after too few rounds to mean anything.
    EXPECT_GE(done_rounds, 10);
    EXPECT_EQ(table()->DRV_Execute(stmt), 0);
}

TEST_F(XaLayerConcurrency, ContextMarkAnswers)
{
    EXPECT_EQ(TP_IsXAOpen(nullptr), 0u);
    EXPECT_EQ(TP_SetXAOpen(nullptr, 1), 21u);
    TP_CONTEXT context{};
    // A nonzero value other than 1 is accepted and reads back as 1.
    EXPECT_EQ(TP_SetXAOpen(&context, 7), 0u);
    EXPECT_EQ(TP_IsXAOpen(&context), 1u);
    EXPECT_EQ(TP_SetXAOpen(&context, 0), 0u);
    EXPECT_EQ(TP_IsXAOpen(&context), 0u);
}

}  // namespace
