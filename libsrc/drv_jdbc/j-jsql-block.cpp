/*
 * The block reader of java.sql.ResultSet (j-jsql.h): the fetch's rows read
 * by the Java class tarvex/support/RowBlock, which the backend carries as
 * bytes and defines into the VM through the system class loader the first
 * time a fetch asks for it. The row set's column storage and indicators
 * go to Java as direct byte buffers, so the values land where the
 * one-value getters would put them, in one crossing for the whole block
 * instead of a next, a getter and a wasNull per value.
 *
 * The class and its method are kept as global references for the life of
 * the process, like the VM itself; a class that cannot be defined is
 * logged once and the fetch reads value by value from then on.
 */
#include "drv_jdbc/j-jsql.h"

#include <vector>

#include "util/log.h"

namespace {

constexpr const char *BLOCK_CLASS_NAME = "tarvex/support/RowBlock";
constexpr const char *BLOCK_READ_SIGNATURE =
    "(Ljava/sql/ResultSet;I[I[Ljava/nio/ByteBuffer;[I)I";

enum : int { BLOCK_UNTRIED = 0, BLOCK_READY = 1, BLOCK_UNUSABLE = 2 };

PF_CRITSEC block_lock;
int block_state = BLOCK_UNTRIED; /* written under block_lock, read with acquire */
jclass block_class;              /* global */
jclass block_buffer_class;       /* global: java/nio/ByteBuffer */
jmethodID block_read;

/* The class defined through the system class loader (the boot loader does
 * not see java.sql), or the one that loader already holds. */
jclass block_p_Define(JNIEnv *env)
{
    jclass cls =
        JDBC_DefineSystemClass(env, BLOCK_CLASS_NAME, jdbc_rowblock_class, jdbc_rowblock_class_size);
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
        cls = env->FindClass(BLOCK_CLASS_NAME);
        if (env->ExceptionCheck()) {
            env->ExceptionClear();
            cls = nullptr;
        }
    }
    return cls;
}

bool block_p_Ready(JNIEnv *env)
{
    int state = __atomic_load_n(&block_state, __ATOMIC_ACQUIRE);
    if (state != BLOCK_UNTRIED)
        return state == BLOCK_READY;
    PF_GUARD guard(block_lock);
    if (block_state != BLOCK_UNTRIED)
        return block_state == BLOCK_READY;
    state = BLOCK_UNUSABLE;
    jclass cls = block_p_Define(env);
    jclass buffer = cls ? env->FindClass("java/nio/ByteBuffer") : nullptr;
    jmethodID read = buffer && !env->ExceptionCheck()
                         ? env->GetStaticMethodID(cls, "read", BLOCK_READ_SIGNATURE)
                         : nullptr;
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
        read = nullptr;
    }
    if (read) {
        block_class = static_cast<jclass>(env->NewGlobalRef(cls));
        block_buffer_class = static_cast<jclass>(env->NewGlobalRef(buffer));
        block_read = read;
        if (block_class && block_buffer_class)
            state = BLOCK_READY;
    }
    if (state != BLOCK_READY)
        log_message(LOG_LEVEL_ERROR, LOG_AT,
                    "The block reader class cannot be defined; rows are read value by value");
    if (buffer)
        env->DeleteLocalRef(buffer);
    if (cls)
        env->DeleteLocalRef(cls);
    __atomic_store_n(&block_state, state, __ATOMIC_RELEASE);
    return state == BLOCK_READY;
}

}  // namespace

bool JSQL_BlockReadsType(uint32_t t)
{
    switch (t) {
    case CTYPE_CHAR:
    case CTYPE_BIT:
    case CTYPE_TINYINT:
    case CTYPE_SHORT:
    case CTYPE_LONG:
    case CTYPE_FLOAT:
    case CTYPE_DOUBLE:
    case CTYPE_DATE:
    case CTYPE_TIME:
    case CTYPE_TIMESTAMP:
    case CTYPE_BINARY:
    case CTYPE_STRING:
    case CTYPE_VARCHAR32:
    case CTYPE_VARBIN32:
        return true;
    default:
        return false;
    }
}

int JSQL_ResultSet_readBlock(JDBC_STMT *stmt, jobject rs, ROWSET *rows, uint32_t wanted,
                             const int32_t *rooms, uint32_t *done, bool *ended, bool *served)
{
    *done = 0;
    *ended = false;
    *served = false;
    JNIEnv *env = stmt->env;
    const uint16_t ncols = rows->ncols;
    if (!env || !rs || wanted == 0 || wanted > rows->maxrows || ncols == 0)
        return 0;
    for (uint16_t c = 0; c < ncols; c++)
        if (!JSQL_BlockReadsType(rows->cols[c].type))
            return 0;
    if (!block_p_Ready(env))
        return 0;
    if (jdbc_log_java_calls)
        log_message(LOG_LEVEL_DEBUG, LOG_AT, "ResultSet.next and getters, a block of %u rows",
                    wanted);

    /* The buffers and arrays of this call: a frame of their own, whatever
     * the number of columns. */
    JDBC_LOCAL_FRAME frame(env, 8);
    if (!frame.open)
        return 0;
    std::vector<jint> spec(size_t{3} * ncols);
    for (uint16_t c = 0; c < ncols; c++) {
        spec[3 * c] = static_cast<jint>(rows->cols[c].type);
        spec[3 * c + 1] = rooms[c];
        spec[3 * c + 2] = static_cast<jint>(rows->cols[c].width);
    }
    jintArray spec_array = env->NewIntArray(static_cast<jsize>(spec.size()));
    jintArray done_array = env->NewIntArray(1);
    jobjectArray buffers =
        env->NewObjectArray(static_cast<jsize>(2 * ncols), block_buffer_class, nullptr);
    if (!spec_array || !done_array || !buffers || env->ExceptionCheck()) {
        env->ExceptionClear();
        return 0;
    }
    env->SetIntArrayRegion(spec_array, 0, static_cast<jsize>(spec.size()), spec.data());
    for (uint16_t c = 0; c < ncols; c++) {
        const RSCOLUMN &col = rows->cols[c];
        jobject data = env->NewDirectByteBuffer(col.data, jlong{col.width} * wanted);
        jobject ind = data ? env->NewDirectByteBuffer(col.ind, jlong{2} * wanted) : nullptr;
        if (!data || !ind || env->ExceptionCheck()) {
            /* A VM without direct buffers. */
            env->ExceptionClear();
            return 0;
        }
        env->SetObjectArrayElement(buffers, 2 * c, data);
        env->SetObjectArrayElement(buffers, 2 * c + 1, ind);
        env->DeleteLocalRef(data);
        env->DeleteLocalRef(ind);
    }

    *served = true;
    const jint got = env->CallStaticIntMethod(block_class, block_read, rs,
                                              static_cast<jint>(wanted), spec_array, buffers,
                                              done_array);
    int code = 0;
    jint completed = 0;
    if (env->ExceptionCheck()) {
        code = static_cast<int>(CheckException(env, stmt->unicode, &stmt->head.errors));
        env->GetIntArrayRegion(done_array, 0, 1, &completed);
    } else {
        completed = got;
        *ended = static_cast<uint32_t>(got) < wanted;
    }
    *done = completed > 0 ? static_cast<uint32_t>(completed) : 0;
    return code;
}
