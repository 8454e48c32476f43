/*
 * How the backend comes by its VM, one case per process (ctest runs each
 * with its own CLASSPATH, TVX_JVM_OPTS or JAVA_HOME): the class path and
 * options it creates the VM with, the XA identifier class of the class
 * path, a failed first start that keeps only the VM, a host's VM adopted,
 * the creating thread detached by its hook, and a missing libjvm.
 */
#include "jvm.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "rpc/svctcp.h"

namespace {

/* A list of the VM's input arguments as one text. */
std::string input_arguments(JNIEnv *env)
{
    jclass factory = env->FindClass("java/lang/management/ManagementFactory");
    EXPECT_FALSE(env->ExceptionCheck());
    jmethodID get = env->GetStaticMethodID(factory, "getRuntimeMXBean",
                                           "()Ljava/lang/management/RuntimeMXBean;");
    EXPECT_FALSE(env->ExceptionCheck());
    jobject bean = env->CallStaticObjectMethod(factory, get);
    EXPECT_FALSE(env->ExceptionCheck());
    jobject list = nullptr;
    EXPECT_EQ(jdbc_CallObjectMethod(env, bean, nullptr, "getInputArguments", "()Ljava/util/List;",
                                    &list),
              0);
    jobject text = nullptr;
    EXPECT_EQ(jdbc_CallObjectMethod(env, list, nullptr, "toString", "()Ljava/lang/String;", &text),
              0);
    char *copy = jdbc_StringDup(env, static_cast<jstring>(text), 1);
    std::string result = copy ? copy : "";
    free(copy);
    return result;
}

class VmCase : public ::testing::Test {
protected:
    void start()
    {
        ASSERT_EQ(JDBC_EnvInit(nullptr, &env_), 0);
        jni_ = JDBC_AttachThread(nullptr);
        ASSERT_NE(jni_, nullptr);
        ASSERT_EQ(jni_->PushLocalFrame(64), 0);
    }
    void TearDown() override
    {
        if (jni_) {
            EXPECT_FALSE(jni_->ExceptionCheck());
            jni_->PopLocalFrame(nullptr);
        }
        if (env_) {
            EXPECT_EQ(JDBC_EnvDone(env_), 0);
        }
    }
    JDBC_ENV *record() const { return static_cast<JDBC_ENV *>(handle_lookup(&env_handles, env_)); }

    uint32_t env_ = 0;
    JNIEnv *jni_ = nullptr;
};

TEST_F(VmCase, ClassPathUnsetIsDot)
{
    unsetenv("CLASSPATH");
    start();
    EXPECT_EQ(system_property(jni_, "java.class.path"), ".");
}

TEST_F(VmCase, OptionsReadBackAsProperties)
{
    start();
    EXPECT_EQ(system_property(jni_, "tvx.one"), "1");
    EXPECT_EQ(system_property(jni_, "tvx.title"), "two words");
    EXPECT_EQ(system_property(jni_, "file.encoding"), "UTF-8");
    std::string arguments = input_arguments(jni_);
    EXPECT_NE(arguments.find("-Xrs"), std::string::npos) << arguments;
    EXPECT_NE(arguments.find("-Xcheck:jni"), std::string::npos) << arguments;
}

TEST_F(VmCase, JarWithItsOwnXAXid)
{
    start();
    ASSERT_NE(record()->xid_class, nullptr);
    EXPECT_NE(jni_->GetStaticFieldID(record()->xid_class, "ORIGIN", "Ljava/lang/String;"), nullptr)
        << "the class path's class";
    jni_->ExceptionClear();
}

/* The class path's identifier class cannot be initialised and the carried
 * one cannot be defined beside it: the start fails and keeps nothing but
 * the VM, and the next start adopts that VM instead of making another. */
TEST_F(VmCase, FailedStartUndoneButTheVmStays)
{
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        LOG_CAPTURE log;
        uint32_t env = 99;
        EXPECT_EQ(JDBC_EnvInit(nullptr, &env), 15);
        EXPECT_EQ(env, 0u);
        EXPECT_TRUE(log.contains("Can't load XID class")) << log.text();
        EXPECT_FALSE(log.contains("Can't create Java VM")) << log.text();
        EXPECT_NE(jdbc_vm, nullptr);
        EXPECT_EQ(env_handles.entries, nullptr);
        EXPECT_EQ(conn_handles.entries, nullptr);
        EXPECT_EQ(stmt_handles.entries, nullptr);
        EXPECT_EQ(agent_shutdown_hook, nullptr);
        EXPECT_EQ(tvxrpc::svc_thread_exit_hook, nullptr);
        EXPECT_FALSE(thread_attached()) << "the thread attached for the start is let go";
    }
}

/* The whole class path reaches the VM: a jar behind the first thousand
 * characters is found. */
TEST_F(VmCase, LongClassPathPassedWhole)
{
    const char *class_path = getenv("CLASSPATH");
    ASSERT_NE(class_path, nullptr);
    ASSERT_GT(strlen(class_path), 1000u);
    start();
    EXPECT_EQ(system_property(jni_, "java.class.path"), class_path);
    JDBC_CONN conn{};
    conn.env = jni_;
    jclass driver = jdbc_LoadClass(&conn, "org/h2/Driver");
    EXPECT_NE(driver, nullptr);
    EXPECT_EQ(CheckException(jni_, 0, &record()->errors), 0u);
}

/* A host made the VM before the first start: it is adopted as it is (none
 * of our options), and the host's thread is never detached by us. */
TEST_F(VmCase, HostVmAdopted)
{
    ASSERT_EQ(jdbc_LoadJvmLibrary(), 0u);
    JavaVMOption options[3] = {};
    options[0].optionString = const_cast<char *>("-Xcheck:jni");
    options[1].optionString = const_cast<char *>("-Dtvx.host=1");
    options[2].optionString = const_cast<char *>("-Xrs");
    JavaVMInitArgs args = {};
    args.version = JNI_VERSION_1_8;
    args.nOptions = 3;
    args.options = options;
    JavaVM *host_vm = nullptr;
    JNIEnv *host_env = nullptr;
    ASSERT_EQ(jdbc_invocation.create_vm(&host_vm, reinterpret_cast<void **>(&host_env), &args),
              JNI_OK);
    start();
    EXPECT_EQ(jdbc_vm, host_vm);
    EXPECT_EQ(jni_, host_env);
    EXPECT_EQ(system_property(jni_, "tvx.host"), "1");
    EXPECT_EQ(system_property(jni_, "tvx.ours"), "(null)");
    JDBC_DetachThread(nullptr);
    EXPECT_TRUE(thread_attached());
    jni_->PopLocalFrame(nullptr);
    jni_ = nullptr;
    EXPECT_EQ(JDBC_EnvDone(env_), 0);
    env_ = 0;
    EXPECT_TRUE(thread_attached()) << "the end of the environment leaves the host's thread";
}

TEST_F(VmCase, CreatorDetachedByItsHook)
{
    start();
    EXPECT_EQ(jni_, jdbc_main_env);
    jni_->PopLocalFrame(nullptr);
    jni_ = nullptr;
    JDBC_DetachThread(nullptr);
    EXPECT_FALSE(thread_attached());
    /* The environment still ends from this thread. */
    EXPECT_EQ(JDBC_EnvDone(env_), 0);
    env_ = 0;
    EXPECT_FALSE(thread_attached());
}

/* The VM's threads leave the console signals to the agent's event thread:
 * every thread of the process has them blocked. */
TEST_F(VmCase, VmThreadsLeaveTheConsoleSignals)
{
    start();
    const unsigned long console = 1ul << (1 - 1) | 1ul << (3 - 1) | 1ul << (15 - 1);
    int threads = 0;
    for (const auto &task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream status(task.path() / "status");
        std::string line;
        std::string name;
        while (std::getline(status, line)) {
            if (line.rfind("Name:", 0) == 0)
                name = line.substr(5);
            if (line.rfind("SigBlk:", 0) == 0) {
                unsigned long blocked = std::stoul(line.substr(7), nullptr, 16);
                EXPECT_EQ(blocked & console, console) << "thread" << name;
                ++threads;
            }
        }
    }
    EXPECT_GT(threads, 5) << "the VM has threads of its own";
}

TEST_F(VmCase, NoJvmLibrary)
{
    LOG_CAPTURE log;
    uint32_t env = 0;
    EXPECT_EQ(JDBC_EnvInit(nullptr, &env), 15);
    EXPECT_TRUE(log.contains("/nonexistent/tvx-jdk/lib/server/libjvm.so: ")) << log.text();
    EXPECT_TRUE(log.contains("cannot open shared object file")) << log.text();
    EXPECT_EQ(env_handles.entries, nullptr);
    EXPECT_EQ(jdbc_vm, nullptr);
}

}  // namespace
