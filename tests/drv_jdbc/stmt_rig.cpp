/*
 * The statement tests' rig (stmt_rig.h).
 */
#include "stmt_rig.h"

#include <cstdarg>

#include "drv_jdbc/j-jsql.h"

namespace {

// The text is copied out, so the caller may drop its local reference at once. A Java null reads
// "(null)" and is thereby told apart from an empty string.
std::string string_of(JNIEnv *env, jobject text)
{
    if (!text)
        return "(null)";
    const char *chars = env->GetStringUTFChars(static_cast<jstring>(text), nullptr);
    std::string result = chars ? chars : "";
    env->ReleaseStringUTFChars(static_cast<jstring>(text), chars);
    return result;
}

}  // namespace

void JdbcConnected::SetUp()
{
    JdbcEnv::SetUp();
    // While this global is 0 JDBC_AllocCursor refuses with 152. The rig presets it in place of the
    // client's GetInfo on the environment, which BrokerAttributeUnlocksAllocation makes for real.
    jdbc_broker_asked = 0x11010000;
}

void JdbcConnected::TearDown()
{
    // A test may have disconnected some of these itself. Their handles no longer resolve and are
    // passed over, so none is disconnected twice.
    for (uint32_t c : conns_) {
        if (handle_lookup(&conn_handles, c)) {
            EXPECT_EQ(disconnect(c), 0);
        }
    }
    conns_.clear();
    // This goes through jni_, so it must follow the disconnects, which may have renewed jni_, and
    // precede the base teardown.
    proxies("clear", "()V");
    JdbcEnv::TearDown();
}

uint32_t JdbcConnected::connect(const char *dsn, const std::string &url, const char *user,
                                const char *password)
{
    // CONNPARAMS takes writable pointers, so the arguments are copied into strings that live until
    // JDBC_Connect returns. A null user or password stays a null pointer and does not become "".
    std::string d = dsn, u = url, us = user ? user : "", pw = password ? password : "";
    CONNPARAMS params{};
    params.dsn = d.data();
    params.connect_string = u.data();
    params.user = user ? us.data() : nullptr;
    params.password = password ? pw.data() : nullptr;
    uint32_t conn = 0;
    int rc = JDBC_Connect(env_, &params, &conn);
    EXPECT_EQ(rc, 0) << dsn << " " << url << "\n" << error_texts(env_);
    if (rc == 0)
        conns_.push_back(conn);
    return rc == 0 ? conn : 0;
}

int JdbcConnected::disconnect(uint32_t conn)
{
    int rc = JDBC_Disconnect(conn);
    /* Disconnect lets the thread leave the VM, and its frame with it. */
    if (!thread_attached()) {
        // Local references made before the disconnect went with the old frame and must not be used
        // again. A thread that is still attached keeps both jni_ and its frame.
        jni_ = JDBC_AttachThread(nullptr);
        EXPECT_EQ(jni_->PushLocalFrame(64), 0);
    }
    return rc;
}

JDBC_CONN *JdbcConnected::conn_record(uint32_t conn) const
{
    return static_cast<JDBC_CONN *>(handle_lookup(&conn_handles, conn));
}

JDBC_STMT *JdbcConnected::stmt_record(uint32_t stmt) const
{
    return static_cast<JDBC_STMT *>(handle_lookup(&stmt_handles, stmt));
}

// The character behind ')' in the signature picks the JNI call: "(Ljava/lang/String;)I" gives 'I',
// and the int comes back as decimal text. A String result is copied, another object reads
// "(object)", and a null one leaves "". A Java exception becomes a test failure and is cleared, so
// that later JNI calls are allowed.
std::string JdbcConnected::proxies(const char *method, const char *sig, ...)
{
    jclass cls = jni_->FindClass("tvxtest/Proxies");
    EXPECT_NE(cls, nullptr) << "tvxtest.Proxies not on the class path";
    if (!cls) {
        jni_->ExceptionClear();
        return "";
    }
    jmethodID id = jni_->GetStaticMethodID(cls, method, sig);
    EXPECT_NE(id, nullptr) << method << sig;
    std::string result;
    va_list args;
    va_start(args, sig);
    std::string s = sig;
    char ret = s[s.find(')') + 1];
    if (ret == 'V') {
        jni_->CallStaticVoidMethodV(cls, id, args);
    } else if (ret == 'I') {
        result = std::to_string(jni_->CallStaticIntMethodV(cls, id, args));
    } else {
        jobject obj = jni_->CallStaticObjectMethodV(cls, id, args);
        if (!jni_->ExceptionCheck() && s.substr(s.find(')') + 1) == "Ljava/lang/String;")
            result = string_of(jni_, obj);
        else if (obj)
            result = "(object)";
        if (obj)
            jni_->DeleteLocalRef(obj);
    }
    va_end(args);
    if (jni_->ExceptionCheck()) {
        jni_->ExceptionDescribe();
        ADD_FAILURE() << "tvxtest.Proxies." << method << " threw";
        jni_->ExceptionClear();
    }
    jni_->DeleteLocalRef(cls);
    return result;
}

// This reads on the record's own java.sql.Connection, so it sees that session's uncommitted work
// too. The handle must be live, since its record is used unchecked.
std::string JdbcConnected::first(uint32_t conn, const std::string &sql)
{
    jstring text = jni_->NewStringUTF(sql.c_str());
    std::string r = proxies("first", "(Ljava/sql/Connection;Ljava/lang/String;)Ljava/lang/String;",
                            conn_record(conn)->connection, text);
    jni_->DeleteLocalRef(text);
    return r;
}

void JdbcConnected::run(uint32_t conn, const std::string &sql)
{
    jstring text = jni_->NewStringUTF(sql.c_str());
    proxies("run", "(Ljava/sql/Connection;Ljava/lang/String;)V", conn_record(conn)->connection,
            text);
    jni_->DeleteLocalRef(text);
}

void JdbcConnected::proxy_metadata(uint32_t conn)
{
    JDBC_CONN *c = conn_record(conn);
    jclass cls = jni_->FindClass("tvxtest/Proxies");
    jmethodID id = jni_->GetStaticMethodID(
        cls, "metaData", "(Ljava/sql/DatabaseMetaData;)Ljava/sql/DatabaseMetaData;");
    jobject proxy = jni_->CallStaticObjectMethod(cls, id, c->metadata);
    ASSERT_FALSE(jni_->ExceptionCheck());
    // The old reference is released only after the proxy has been built over it. The record
    // outlives the local frame, so it must hold a global reference to the proxy.
    jni_->DeleteGlobalRef(c->metadata);
    c->metadata = jni_->NewGlobalRef(proxy);
    jni_->DeleteLocalRef(proxy);
    jni_->DeleteLocalRef(cls);
}

// Taking the texts empties the handle's list, so a second call gives "" until another error is
// recorded. Two texts "a" and "b" come back as "a\nb".
std::string error_texts(uint32_t handle)
{
    ERRORS_TAKEN taken = take_errors(handle);
    std::string joined;
    for (const std::string &t : taken.texts)
        joined += (joined.empty() ? "" : "\n") + t;
    return joined;
}
