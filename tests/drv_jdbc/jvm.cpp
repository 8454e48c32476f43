/*
 * The test rig of jvm.h.
 */
#include "jvm.h"

#include <chrono>
#include <cstdlib>

namespace {

// Brings the Java VM up once before the first test, then gives each test its own environment,
// JNIEnv and local frame through JdbcEnv. The free functions turn error lists and VM properties
// into C++ values and release the C or JNI memory behind them. start_ms stays at -1 unless the
// first environment start succeeds.
double start_ms = -1;

#if !defined(TVX_JDBC_NO_TEST_VM)
/* Creates the VM once for the whole process. */
class JvmEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        auto t0 = std::chrono::steady_clock::now();
        uint32_t env = 0;
        ASSERT_EQ(JDBC_EnvInit(nullptr, &env), 0);
        // Read before JDBC_EnvDone, so the figure covers the start alone.
        start_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                       .count();
        printf("first environment start, Java VM created: %.1f ms\n", start_ms);
        ASSERT_EQ(JDBC_EnvDone(env), 0);
    }
};

// The comma expression registers the environment during static initialisation, ahead of
// RUN_ALL_TESTS, and yields true. gtest owns and deletes the object.
const bool jvm_registered =
    (::testing::AddGlobalTestEnvironment(new JvmEnvironment), true);
#endif

}  // namespace

double jvm_start_ms()
{
    return start_ms;
}

ERRORS_TAKEN take_errors(uint32_t handle)
{
    ERRORS_TAKEN taken;
    STRLIST list{};
    taken.rc = JDBC_GetErrors(handle, &list);
    taken.native = list.native;
    for (uint32_t i = 0; i < list.count; ++i) {
        taken.texts.push_back(list.texts[i] ? list.texts[i] : "");
        free(list.texts[i]);
    }
    free(list.texts);
    return taken;
}

// JNI allows few calls while an exception is pending, so each step checks first. A failed lookup
// and an unset property both end as "(null)", with the exception cleared.
std::string system_property(JNIEnv *env, const char *name)
{
    std::string result = "(null)";
    jclass system = env->FindClass("java/lang/System");
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
        return result;
    }
    jmethodID get = env->GetStaticMethodID(system, "getProperty",
                                           "(Ljava/lang/String;)Ljava/lang/String;");
    // A failed method lookup leaves key null, which skips the call and leads to the clearing
    // below.
    jstring key = env->ExceptionCheck() ? nullptr : env->NewStringUTF(name);
    jstring value = nullptr;
    if (key && !env->ExceptionCheck())
        value = static_cast<jstring>(env->CallStaticObjectMethod(system, get, key));
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
    } else if (value) {
        const char *chars = env->GetStringUTFChars(value, nullptr);
        result = chars ? chars : "";
        if (chars)
            env->ReleaseStringUTFChars(value, chars);
        env->DeleteLocalRef(value);
    }
    if (key)
        env->DeleteLocalRef(key);
    env->DeleteLocalRef(system);
    return result;
}

bool thread_attached()
{
    JNIEnv *env = nullptr;
    // GetEnv only reports and does not attach the thread, so asking leaves the answer unchanged.
    return jdbc_vm && jdbc_vm->GetEnv(reinterpret_cast<void **>(&env), JDBC_JNI_VERSION) == JNI_OK;
}

void JdbcEnv::SetUp()
{
    ASSERT_EQ(JDBC_EnvInit(nullptr, &env_), 0);
    jni_ = JDBC_AttachThread(nullptr);
    ASSERT_NE(jni_, nullptr);
    // Local references made by a test land in this frame and go when TearDown pops it.
    ASSERT_EQ(jni_->PushLocalFrame(64), 0);
}

void JdbcEnv::TearDown()
{
    // jni_ is still null if SetUp stopped before attaching. A leftover exception is reported, then
    // cleared so that it cannot disturb JDBC_EnvDone or the next test.
    if (jni_) {
        EXPECT_FALSE(jni_->ExceptionCheck()) << "an exception outlived the test";
        jni_->ExceptionClear();
        jni_->PopLocalFrame(nullptr);
    }
    EXPECT_EQ(JDBC_EnvDone(env_), 0);
}

JDBC_ENV *JdbcEnv::record() const
{
    // Looked up by handle on each call, so the pointer is meant for use between SetUp and
    // TearDown.
    return static_cast<JDBC_ENV *>(handle_lookup(&env_handles, env_));
}

jobject JdbcEnv::thrower()
{
    jobject obj = jdbc_NewObject(jni_, "tvxtest/Thrower", "()V");
    EXPECT_NE(obj, nullptr) << "tvxtest.Thrower not on the class path";
    return obj;
}
