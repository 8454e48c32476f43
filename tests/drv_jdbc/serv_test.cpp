/*
 * The environment and the VM: reference counting, the restart that adopts
 * the VM and reads the variables again, the hooks, the engine table, the
 * threads that the backend attaches and detaches, and the XA identifier
 * class defined from the carried bytes.
 */
#include "jvm.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "rpc/svctcp.h"
#include "threadpool/threadpool.h"

namespace {

/* Sets or unsets a variable for the life of the object. */
class ENV_VAR {
public:
    // Remembers the present value, then sets the new one; a null value unsets the variable. The
    // old text is copied into a string because setenv and unsetenv may invalidate the pointer that
    // getenv returned.
    ENV_VAR(const char *name, const char *value) : name_(name)
    {
        if (const char *old = getenv(name)) {
            had_ = true;
            old_ = old;
        }
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ENV_VAR()
    {
        // had_ tells a variable that was set to an empty text from one that was not set, which
        // old_ alone could not.
        if (had_)
            setenv(name_, old_.c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    // The pointer is kept, not the characters, so the name must outlive the object; the tests here
    // pass literals.
    const char *name_;
    bool had_ = false;
    std::string old_;
};

// The two starts share one handle and add up to two references. The first end leaves the
// environment running, the second closes it, and a third is refused with 21.
TEST(Environment, OneHandleUntilTheLastEnd)
{
    uint32_t first = 0;
    uint32_t second = 0;
    ASSERT_EQ(JDBC_EnvInit(nullptr, &first), 0);
    ASSERT_EQ(JDBC_EnvInit(nullptr, &second), 0);
    EXPECT_EQ(first, second);
    // An environment handle carries 0xAAAA in its upper 16 bits.
    EXPECT_EQ(first >> 16, 0xAAAAu);
    EXPECT_EQ(JDBC_EnvDone(first), 0);
    EXPECT_EQ(take_errors(first).rc, 0) << "still running after the first end";
    EXPECT_EQ(JDBC_EnvDone(second), 0);
    EXPECT_EQ(JDBC_EnvDone(second), 21);
    EXPECT_EQ(take_errors(second).rc, 21);
    // The last end also empties the handle tables of environments, connections and statements.
    EXPECT_EQ(env_handles.entries, nullptr);
    EXPECT_EQ(conn_handles.entries, nullptr);
    EXPECT_EQ(stmt_handles.entries, nullptr);
}

TEST(Environment, RestartAdoptsTheVmAndReadsTheVariablesAgain)
{
    // The VM pointer outlives the last end of an environment. This test needs a VM that was
    // started earlier in the process, and stops here without one.
    JavaVM *vm = jdbc_vm;
    ASSERT_NE(vm, nullptr);
    LOG_CAPTURE log;
    // Each round pairs variable texts with the numbers they must give. "yes", "True" and "1"
    // switch tracing on, while "on" and "2" do not. "-5", "x" and an unset patch variable all give
    // 0. "High" gives 1, "disabled" and "D" give 2, and "low" or no value gives 0.
    struct {
        const char *dbms;
        const char *trace;
        const char *patch;
        const char *sensitivity;
        uint32_t traced;
        uint32_t patched;
        uint32_t sensitive;
    } rounds[] = {
        {"First DB", "yes", "-5", "High", 1, 0, 1},
        {"Second DB", "on", "40", "disabled", 0, 40, 2},
        {"Third DB", "True", "x", nullptr, 1, 0, 0},
        {"Fourth DB", "2", nullptr, "low", 0, 0, 0},
        {"Fifth DB", "1", "7", "D", 1, 7, 2},
    };
    for (const auto &r : rounds) {
        SCOPED_TRACE(r.dbms);
        // The five objects live until the end of the loop body, so the variables are in place when
        // JDBC_EnvInit reads them and are restored before the next round sets its own.
        ENV_VAR dbms("SQL_DBMS_NAME", r.dbms);
        ENV_VAR trace("LOG_JAVA_CALLS", r.trace);
        ENV_VAR patch("PATCHNULLSIZEOFSQLCHAR", r.patch);
        ENV_VAR sensitivity("CURSOR_SENSITIVITY", r.sensitivity);
        // Follows the traced column, which lets the same number serve as the expected
        // sql_statistics_off below.
        ENV_VAR jet("JET_SQLSTATISTICSOFF", r.traced ? "YES" : "no");
        uint32_t env = 0;
        // The previous round ended its environment, so this is a new start that has to read the
        // variables again and not keep the earlier values.
        ASSERT_EQ(JDBC_EnvInit(nullptr, &env), 0);
        EXPECT_EQ(jdbc_vm, vm);
        ASSERT_NE(jdbc_dbms_name, nullptr);
        EXPECT_STREQ(jdbc_dbms_name, r.dbms);
        EXPECT_EQ(jdbc_log_java_calls, r.traced);
        EXPECT_EQ(jdbc_options_template.patch_null_size_of_char, r.patched);
        EXPECT_EQ(jdbc_options_template.cursor_sensitivity, r.sensitive);
        EXPECT_EQ(jdbc_options_template.sql_statistics_off, r.traced);
        // Cleared by hand, so that the end of a traced round runs with the switch off.
        jdbc_log_java_calls = 0;
        EXPECT_EQ(JDBC_EnvDone(env), 0);
    }
    EXPECT_FALSE(log.contains("Can't create Java VM"));
}

TEST(Environment, DoneOfAnotherHandleAnswers21)
{
    uint32_t env = 0;
    ASSERT_EQ(JDBC_EnvInit(nullptr, &env), 0);
    // A handle that is off by one keeps the right upper half and is still refused. The refusals
    // must not use up the reference, because the real handle ends with 0 afterwards.
    EXPECT_EQ(JDBC_EnvDone(env + 1), 21);
    EXPECT_EQ(JDBC_EnvDone(0x0DBCBBBB), 21);
    EXPECT_EQ(JDBC_EnvDone(env), 0);
}

TEST(Environment, StartInstallsBothHooks)
{
    uint32_t env = 0;
    ASSERT_EQ(JDBC_EnvInit(nullptr, &env), 0);
    EXPECT_EQ(agent_shutdown_hook, &JDBC_ShutdownHook);
    EXPECT_EQ(tvxrpc::svc_thread_exit_hook, &JDBC_DetachThread);
    // Calling the shutdown hook directly answers 0 and leaves the environment in a state that
    // JDBC_EnvDone can still end.
    EXPECT_EQ(JDBC_ShutdownHook(15), 0);
    EXPECT_EQ(JDBC_EnvDone(env), 0);
}

TEST(Engine, TableAndFlags)
{
    DBENGINE engine{};
    ASSERT_EQ(JDBC_EngineInit(&engine), 0);
    EXPECT_EQ(engine.flags, DBENGINE_THREADED);
    /* The XA worker layer sits over the backend's table. */
    ASSERT_NE(engine.table, &jdbc_drv_table);
    // Calls such as DRV_XaOpen and DRV_Disconnect go to the layer's TP functions, while
    // DRV_GetErrors, DRV_EnvInit and DRV_EnvDone are still the backend's own.
    EXPECT_EQ(engine.table->DRV_XaOpen, &TP_XaOpen);
    EXPECT_EQ(engine.table->DRV_Disconnect, &TP_Disconnect);
    EXPECT_EQ(engine.table->DRV_GetErrors, &JDBC_GetErrors);
    EXPECT_EQ(engine.table->DRV_EnvInit, &JDBC_EnvInit);
    EXPECT_EQ(engine.table->DRV_EnvDone, &JDBC_EnvDone);
    // Slots 0 to 35, 43, 51, 53 and 55 to 64 must be filled, 49 in all, and the others must be
    // empty. The check reads jdbc_drv_table itself, not the layered table, so a slot added to or
    // removed from the backend needs a change here.
    for (unsigned slot = 0; slot < DRV_SLOT_COUNT; ++slot) {
        bool ours = slot <= 35 || slot == 43 || slot == 51 || slot == 53 ||
                    (slot >= 55 && slot <= 64);
        EXPECT_EQ(DRV_SlotIsEmpty(&jdbc_drv_table, slot), !ours) << DRV_SlotName(slot);
    }
    // A second initialisation hands out the same table, not another layer over it.
    DBENGINE again{};
    ASSERT_EQ(JDBC_EngineInit(&again), 0);
    EXPECT_EQ(again.table, engine.table);
    uint32_t none = 0;
    // Both entries must answer 21 for a handle that names nothing.
    EXPECT_EQ(engine.table->DRV_Connect(0, nullptr, &none), 21);
    EXPECT_EQ(engine.table->DRV_CheckStatement(0x0DBCCCCC), 21);
}

/* Threads */

class Threads : public JdbcEnv {};

/* A start that could not attach leaves the hook nothing to do; every
 * thread this backend attached is detached by the hook, even after the
 * environment has ended. */
TEST_F(Threads, HooksAfterTheLastEndDetachTheirThreads)
{
    // Fifty threads start, wait until the environment is gone, and then detach themselves. The
    // main thread gives back all their references in between.
    constexpr int count = 50;
    // m guards started and go. detached is atomic because the threads raise it after they have
    // released the lock.
    std::mutex m;
    std::condition_variable cv;
    int started = 0;
    bool go = false;
    std::atomic<int> detached{0};
    // Sized before the first thread starts and not resized later: each thread writes its own
    // element, so no lock is needed for it.
    std::vector<uint32_t> handles(count);
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) {
        // i is captured by value because the loop goes on changing it. The rest is captured by
        // reference, which holds as long as the threads are joined before the test returns.
        threads.emplace_back([&, i] {
            EXPECT_EQ(JDBC_EnvInit(nullptr, &handles[i]), 0);
            EXPECT_TRUE(thread_attached());
            std::unique_lock<std::mutex> lock(m);
            ++started;
            cv.notify_all();
            cv.wait(lock, [&] { return go; });
            // wait returns with the lock held. Letting it go here allows the threads to detach at
            // the same time instead of one after another.
            lock.unlock();
            JDBC_DetachThread(nullptr);
            if (!thread_attached())
                ++detached;
        });
    }
    {
        // No reference may be given back until all 50 starts are done, since handles are filled in
        // by the threads.
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return started == count; });
    }
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(JDBC_EnvDone(handles[i]), 0);
    // The frame is popped through jni_, so this has to come before the pointer is cleared and
    // before the fixture's own environment ends.
    jni_->PopLocalFrame(nullptr);
    jni_ = nullptr;
    EXPECT_EQ(JDBC_EnvDone(env_), 0);
    ASSERT_EQ(env_handles.entries, nullptr) << "the environment has ended";
    {
        // go changes under the lock, so a thread that has just tested it and is about to sleep
        // cannot miss the notification.
        std::lock_guard<std::mutex> lock(m);
        go = true;
    }
    cv.notify_all();
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(detached.load(), count);
    /* The fixture ends an environment of its own. */
    ASSERT_EQ(JDBC_EnvInit(nullptr, &env_), 0);
}

TEST_F(Threads, LiveThreadsBackAtTheBaselineAfterManyCycles)
{
    jobject obj = thrower();
    ASSERT_NE(obj, nullptr);
    int32_t baseline = 0;
    // The count of live threads as Java sees it, taken before the first cycle and compared with
    // the count after the last.
    ASSERT_EQ(jdbc_CallIntMethod(jni_, obj, nullptr, "liveThreads", "()I", &baseline), 0);
    for (int i = 0; i < 200; ++i) {
        // Each thread is joined before the next one starts, so no more than one extra thread lives
        // at a time. An ASSERT in the lambda leaves just the lambda, not the test.
        std::thread([] {
            uint32_t env = 0;
            ASSERT_EQ(JDBC_EnvInit(nullptr, &env), 0);
            // JDBC_EnvInit has already attached the thread, and a further attach must still return
            // a usable JNIEnv.
            JNIEnv *jni = JDBC_AttachThread(nullptr);
            ASSERT_NE(jni, nullptr);
            EXPECT_EQ(JDBC_EnvDone(env), 0);
            JDBC_DetachThread(nullptr);
            EXPECT_FALSE(thread_attached());
        }).join();
    }
    int32_t after = 0;
    ASSERT_EQ(jdbc_CallIntMethod(jni_, obj, nullptr, "liveThreads", "()I", &after), 0);
    // A detach that did not work would leave its thread counted, by up to 200 after all cycles.
    EXPECT_EQ(after, baseline);
}

/* The thread of a first start that adopted the VM was attached by us: its
 * hook detaches it. */
TEST(ThreadsOfAFirstStart, DetachedByTheirHook)
{
    // Written by the inner thread and read after both joins, so it needs no lock.
    uint32_t main_env = 0;
    // The start runs on a new thread, not on the main one. The references go from 1 to 2 with the
    // inner client, back to 1 before the detach, and to 0 at the end of the test.
    std::thread([&] {
        uint32_t env = 0;
        ASSERT_EQ(JDBC_EnvInit(nullptr, &env), 0);
        ASSERT_TRUE(thread_attached());
        /* Another client keeps the environment running past this thread. */
        std::thread([&] { EXPECT_EQ(JDBC_EnvInit(nullptr, &main_env), 0); }).join();
        EXPECT_EQ(JDBC_EnvDone(env), 0);
        JDBC_DetachThread(nullptr);
        EXPECT_FALSE(thread_attached());
    }).join();
    EXPECT_EQ(JDBC_EnvDone(main_env), 0);
}

/* The XA identifier class */

class XaXid : public JdbcEnv {
protected:
    jclass xid() { return record()->xid_class; }
    // An array of n bytes that all hold fill, so two calls with the same arguments give separate
    // arrays with equal contents.
    jbyteArray bytes(int n, int fill)
    {
        jbyteArray array = jni_->NewByteArray(n);
        EXPECT_FALSE(jni_->ExceptionCheck());
        std::vector<jbyte> data(static_cast<size_t>(n), static_cast<jbyte>(fill));
        jni_->SetByteArrayRegion(array, 0, n, data.data());
        EXPECT_FALSE(jni_->ExceptionCheck());
        return array;
    }
    /* A new identifier, or null with its XAException's error code. */
    jobject make(int format, jbyteArray gtrid, jbyteArray bqual, int *error)
    {
        // The signature stands for an int, two byte arrays and no result: the format, the global
        // id and the branch.
        jmethodID ctor = jni_->GetMethodID(xid(), "<init>", "(I[B[B)V");
        EXPECT_FALSE(jni_->ExceptionCheck());
        jobject obj = jni_->NewObject(xid(), ctor, format, gtrid, bqual);
        *error = 0;
        if (jthrowable ex = jni_->ExceptionOccurred()) {
            // Most JNI functions must not be called while an exception is pending, so it is
            // cleared before FindClass. ex is a local reference and remains usable.
            jni_->ExceptionClear();
            jclass xa = jni_->FindClass("javax/transaction/xa/XAException");
            EXPECT_FALSE(jni_->ExceptionCheck());
            EXPECT_TRUE(jni_->IsInstanceOf(ex, xa));
            jfieldID code = jni_->GetFieldID(xa, "errorCode", "I");
            EXPECT_FALSE(jni_->ExceptionCheck());
            *error = jni_->GetIntField(ex, code);
            return nullptr;
        }
        return obj;
    }
};

TEST_F(XaXid, DefinedThroughTheSystemClassLoader)
{
    ASSERT_NE(xid(), nullptr);
    jobject loader = nullptr;
    // The class object itself is the receiver, so this calls Class.getClassLoader on it.
    ASSERT_EQ(jdbc_CallObjectMethod(jni_, xid(), nullptr, "getClassLoader",
                                    "()Ljava/lang/ClassLoader;", &loader),
              0);
    jclass loaders = jni_->FindClass("java/lang/ClassLoader");
    ASSERT_FALSE(jni_->ExceptionCheck());
    jmethodID get_system =
        jni_->GetStaticMethodID(loaders, "getSystemClassLoader", "()Ljava/lang/ClassLoader;");
    ASSERT_FALSE(jni_->ExceptionCheck());
    jobject system = jni_->CallStaticObjectMethod(loaders, get_system);
    ASSERT_FALSE(jni_->ExceptionCheck());
    // Two JNI references to one object may differ as pointers, so they are compared with
    // IsSameObject.
    EXPECT_TRUE(jni_->IsSameObject(loader, system));
    jclass xid_interface = jni_->FindClass("javax/transaction/xa/Xid");
    ASSERT_FALSE(jni_->ExceptionCheck());
    EXPECT_TRUE(jni_->IsAssignableFrom(xid(), xid_interface));
    // ORIGIN marks the copy on the class path. Its absence shows which class was loaded, and the
    // failed lookup leaves an exception that has to be cleared before the test ends.
    EXPECT_EQ(jni_->GetStaticFieldID(xid(), "ORIGIN", "Ljava/lang/String;"), nullptr)
        << "the class path's own class, not the carried one";
    jni_->ExceptionClear();
}

TEST_F(XaXid, ConstructorLimits)
{
    // Either part may be up to 64 bytes long. A part of 65 bytes or a null one is refused with -5,
    // XAException.XAER_INVAL.
    const struct {
        const char *name;
        int gtrid;  /* -1: null */
        int bqual;
        int error;
    } cases[] = {
        {"LongestIds", 64, 64, 0},
        {"GlobalIdOf65", 65, 1, -5},
        {"BranchOf65", 1, 65, -5},
        {"NullGlobalId", -1, 1, -5},
        {"NullBranch", 1, -1, -5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // 99 matches no expected code, so a make that left error unset would be noticed.
        int error = 99;
        jobject obj = make(7, c.gtrid < 0 ? nullptr : bytes(c.gtrid, 1),
                           c.bqual < 0 ? nullptr : bytes(c.bqual, 2), &error);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(obj != nullptr, c.error == 0);
    }
}

// a and b have equal contents in separate arrays, while other differs just in the bytes of its
// branch. An equals that compared array references, or skipped the branch, would fail.
TEST_F(XaXid, EqualIdsMeetInAHashMap)
{
    int error = 0;
    jobject a = make(7, bytes(12, 1), bytes(3, 2), &error);
    jobject b = make(7, bytes(12, 1), bytes(3, 2), &error);
    jobject other = make(7, bytes(12, 1), bytes(3, 9), &error);
    ASSERT_TRUE(a && b && other);
    uint8_t equal = 0;
    ASSERT_EQ(jdbc_CallBooleanMethod(jni_, a, nullptr, "equals", "(Ljava/lang/Object;)Z", &equal,
                                     b),
              0);
    EXPECT_EQ(equal, 1);
    ASSERT_EQ(jdbc_CallBooleanMethod(jni_, a, nullptr, "equals", "(Ljava/lang/Object;)Z", &equal,
                                     other),
              0);
    EXPECT_EQ(equal, 0);

    jobject map = jdbc_NewObject(jni_, "java/util/HashMap", "()V");
    ASSERT_NE(map, nullptr);
    jobject previous = nullptr;
    ASSERT_EQ(jdbc_CallObjectMethod(jni_, map, nullptr, "put",
                                    "(Ljava/lang/Object;Ljava/lang/Object;)Ljava/lang/Object;",
                                    &previous, a, jdbc_NewString(jni_, "branch", 1)),
              0);
    jobject found = nullptr;
    // The entry was stored under a and is looked up with b. A HashMap compares hash codes before
    // it calls equals, so this also requires equal hash codes for equal identifiers.
    ASSERT_EQ(jdbc_CallObjectMethod(jni_, map, nullptr, "get",
                                    "(Ljava/lang/Object;)Ljava/lang/Object;", &found, b),
              0);
    EXPECT_NE(found, nullptr) << "an equal identifier finds the entry";
    ASSERT_EQ(jdbc_CallObjectMethod(jni_, map, nullptr, "get",
                                    "(Ljava/lang/Object;)Ljava/lang/Object;", &found, other),
              0);
    EXPECT_EQ(found, nullptr);
}

TEST_F(XaXid, OtherXidsCopiedAndMatched)
{
    int error = 0;
    jobject a = make(7, bytes(4, 1), bytes(2, 2), &error);
    ASSERT_NE(a, nullptr);
    // The second constructor takes any implementation of Xid; here it gets one of the same class.
    jmethodID copy_ctor = jni_->GetMethodID(xid(), "<init>", "(Ljavax/transaction/xa/Xid;)V");
    ASSERT_FALSE(jni_->ExceptionCheck());
    jobject copy = jni_->NewObject(xid(), copy_ctor, a);
    ASSERT_FALSE(jni_->ExceptionCheck());
    uint8_t equal = 0;
    ASSERT_EQ(jdbc_CallBooleanMethod(jni_, copy, nullptr, "equals", "(Ljava/lang/Object;)Z",
                                     &equal, a),
              0);
    EXPECT_EQ(equal, 1);
    /* An identifier that leaves its arrays out matches any of its format. */
    for (int format : {7, 8}) {
        // The comparison is asked of a, not of the loose object. With null arrays the format alone
        // decides: 7 matches and 8 does not.
        jobject loose = jdbc_NewObject(jni_, "tvxtest/NullXid", "(I)V", format);
        ASSERT_NE(loose, nullptr);
        ASSERT_EQ(jdbc_CallBooleanMethod(jni_, a, nullptr, "equals", "(Ljava/lang/Object;)Z",
                                         &equal, loose),
                  0);
        EXPECT_EQ(equal, format == 7 ? 1 : 0);
    }
    // An object that is no Xid must give 0, not an exception.
    jobject text = jdbc_NewString(jni_, "x", 1);
    ASSERT_EQ(jdbc_CallBooleanMethod(jni_, a, nullptr, "equals", "(Ljava/lang/Object;)Z", &equal,
                                     text),
              0);
    EXPECT_EQ(equal, 0);
}

}  // namespace
