/*
 * The typed getters that CallableStatement and ResultSet share (j-jsql.h):
 * both interfaces read a value by a 1-based number with the same methods
 * and signatures, so one body per value form serves both families; the
 * wrappers of each interface pass their object and trace label.
 *
 * Texts are taken in platform mode (the VM's UTF-8) whatever the
 * statement's string mode, cut at a character when the buffer is short.
 * Whole values get a block of their own in the row set's cell; a block
 * the cell already holds (an input copy of an in/out parameter) is let go
 * first. Every local reference made here is deleted on every path.
 */
#include "drv_jdbc/j-jsql.h"

#include <cstdlib>
#include <cstring>

#include "util/log.h"

namespace {

// Each getter calls this before it enters Java, so a label in the log proves that the call was
// started, not that it succeeded. The label is an argument of "%s", so a percent sign in it is
// harmless.
void get_p_Trace(const char *label)
{
    if (jdbc_log_java_calls)
        log_message(LOG_LEVEL_DEBUG, LOG_AT, "%s", label);
}

// A nonzero rc only tells that the Java call failed. The getter's result is then the code
// CheckException returns while it files the failure on the statement's list, so rc itself never
// reaches the client. With rc 0 the list is not touched.
int get_p_Code(JDBC_STMT *stmt, int rc)
{
    return rc ? static_cast<int>(CheckException(stmt->env, stmt->unicode, &stmt->head.errors)) : 0;
}

// Reports a failed allocation as one fixed text with code 15. A pending Java exception is cleared
// first, since JNI forbids most calls while one is pending and the callers go on using the
// environment.
int get_p_NoMemory(JDBC_STMT *stmt)
{
    if (stmt->env)
        stmt->env->ExceptionClear();
    ERR_PostText(&stmt->head.errors, "Memory allocation failure", 15);
    log_message(LOG_LEVEL_ERROR, LOG_AT, "Memory allocation failure");
    return 15;
}

// The block must come from the malloc family. Both fields are reset along with the free, so a
// getter that fails afterwards leaves an empty cell and not a pointer to released memory.
void get_p_FreeCell(RSCELL *cell)
{
    free(cell->buffer);
    cell->buffer = nullptr;
    cell->length = 0;
}

}  // namespace

// Pattern of all the primitive getters: the helper stores the Java result in out, and "(I)" in the
// signature is the column or parameter number. JDBC answers SQL NULL with false or 0 here, so only
// a following wasNull can tell the two apart.
int jsql_GetBoolean(JDBC_STMT *stmt, jobject obj, const char *label, int32_t index, uint8_t *out)
{
    get_p_Trace(label);
    return get_p_Code(stmt, jdbc_CallBooleanMethod(stmt->env, obj, nullptr, "getBoolean", "(I)Z",
                                                   out, index));
}

// A Java byte is signed, hence int8_t: the value range is -128 to 127.
int jsql_GetByte(JDBC_STMT *stmt, jobject obj, const char *label, int32_t index, int8_t *out)
{
    get_p_Trace(label);
    return get_p_Code(stmt, jdbc_CallByteMethod(stmt->env, obj, nullptr, "getByte", "(I)B", out,
                                                index));
}

int jsql_GetShort(JDBC_STMT *stmt, jobject obj, const char *label, int32_t index, int16_t *out)
{
    get_p_Trace(label);
    return get_p_Code(stmt, jdbc_CallShortMethod(stmt->env, obj, nullptr, "getShort", "(I)S", out,
                                                 index));
}

int jsql_GetInt(JDBC_STMT *stmt, jobject obj, const char *label, int32_t index, int32_t *out)
{
    get_p_Trace(label);
    return get_p_Code(stmt, jdbc_CallIntMethod(stmt->env, obj, nullptr, "getInt", "(I)I", out,
                                               index));
}

// J is the JNI letter for long; an L would begin a class name.
int jsql_GetLong(JDBC_STMT *stmt, jobject obj, const char *label, int32_t index, int64_t *out)
{
    get_p_Trace(label);
    return get_p_Code(stmt, jdbc_CallLongMethod(stmt->env, obj, nullptr, "getLong", "(I)J", out,
                                                index));
}

int jsql_GetFloat(JDBC_STMT *stmt, jobject obj, const char *label, int32_t index, float *out)
{
    get_p_Trace(label);
    return get_p_Code(stmt, jdbc_CallFloatMethod(stmt->env, obj, nullptr, "getFloat", "(I)F", out,
                                                 index));
}

int jsql_GetDouble(JDBC_STMT *stmt, jobject obj, const char *label, int32_t index, double *out)
{
    get_p_Trace(label);
    return get_p_Code(stmt, jdbc_CallDoubleMethod(stmt->env, obj, nullptr, "getDouble", "(I)D",
                                                  out, index));
}

// Copies a text into the caller's fixed buffer. With size of at least 1 the buffer ends in NUL on
// every path, because it is set to "" before the Java call.
int jsql_GetString(JDBC_STMT *stmt, jobject obj, const char *label, int32_t index, char *buffer,
                   uint32_t *length, int32_t size)
{
    get_p_Trace(label);
    JNIEnv *env = stmt->env;
    *length = 0;
    /* A buffer without room for the NUL receives nothing; the value is
     * still read, so that wasNull speaks of it. */
    if (size >= 1)
        buffer[0] = '\0';
    jobject str = nullptr;
    int rc = jdbc_CallObjectMethod(env, obj, nullptr, "getString", "(I)Ljava/lang/String;", &str,
                                   index);
    if (rc)
        return get_p_Code(stmt, rc);
    // A Java null leaves length 0 and an empty buffer, the same outcome as an empty text.
    if (!str)
        return 0;
    JSTR_CHARS chars;
    if (jdbc_GetStringChars(env, static_cast<jstring>(str), &chars, 0)) {
        // The string reference goes before the exception is filed; DeleteLocalRef is one of the
        // few JNI calls allowed while an exception is pending.
        env->DeleteLocalRef(str);
        CheckException(env, stmt->unicode, &stmt->head.errors);
        return 15;
    }
    if (size >= 1) {
        // One byte is kept back for the NUL. With size 5 at most 4 bytes are copied; if a two-byte
        // character starts at the fourth byte, the cut falls before it and n is 3.
        size_t n = jdbc_CutLength(chars.chars, chars.length, static_cast<size_t>(size) - 1);
        memcpy(buffer, chars.chars, n);
        // The reported length ends at the first NUL inside the value: for the five bytes "ab\0cd"
        // all five are copied, but length becomes 2.
        buffer[n] = '\0';
        *length = static_cast<uint32_t>(strnlen(buffer, n));
    }
    jdbc_ReleaseStringChars(env, &chars);
    env->DeleteLocalRef(str);
    return 0;
}

// Reads a text of unlimited size into a new block that the cell then owns. The cell is left alone
// until the Java text is at hand, so an earlier failure does not disturb what it holds.
int jsql_GetStringLong(JDBC_STMT *stmt, jobject obj, const char *label, int32_t index, RSCELL *cell)
{
    get_p_Trace(label);
    JNIEnv *env = stmt->env;
    jobject str = nullptr;
    int rc = jdbc_CallObjectMethod(env, obj, nullptr, "getString", "(I)Ljava/lang/String;", &str,
                                   index);
    if (rc)
        return get_p_Code(stmt, rc);
    // For null only the length is reset; a block already in the cell stays there and remains the
    // cell's to free.
    if (!str) {
        cell->length = 0;
        return 0;
    }
    JSTR_CHARS chars;
    if (jdbc_GetStringChars(env, static_cast<jstring>(str), &chars, 0)) {
        env->DeleteLocalRef(str);
        return get_p_NoMemory(stmt);
    }
    get_p_FreeCell(cell);
    // One byte more than the text, zeroed by calloc, so the block ends in NUL and an empty text
    // still gets a real block. The length stored below leaves the NUL out.
    auto *block = static_cast<char *>(calloc(size_t{chars.length} + 1, 1));
    if (!block) {
        jdbc_ReleaseStringChars(env, &chars);
        env->DeleteLocalRef(str);
        return get_p_NoMemory(stmt);
    }
    memcpy(block, chars.chars, chars.length);
    cell->buffer = block;
    cell->length = chars.length;
    jdbc_ReleaseStringChars(env, &chars);
    env->DeleteLocalRef(str);
    return 0;
}

// Copies binary data into a fixed buffer, cut at its size. There is no terminator, so the whole of
// size is usable and length alone tells where the data ends.
int jsql_GetBytes(JDBC_STMT *stmt, jobject obj, const char *label, int32_t index, uint8_t *buffer,
                  uint32_t *length, int32_t size)
{
    get_p_Trace(label);
    JNIEnv *env = stmt->env;
    *length = 0;
    jobject array = nullptr;
    int rc = jdbc_CallObjectMethod(env, obj, nullptr, "getBytes", "(I)[B", &array, index);
    if (rc)
        return get_p_Code(stmt, rc);
    // A size of 0 or less becomes no room, which keeps the unsigned arithmetic below from wrapping
    // and leaves the buffer untouched.
    const uint32_t room = size > 0 ? static_cast<uint32_t>(size) : 0;
    uint32_t n = 0;
    if (array) {
        const auto bytes = static_cast<jbyteArray>(array);
        const uint32_t have = static_cast<uint32_t>(env->GetArrayLength(bytes));
        // With 10 bytes in the array and room for 4, n is 4; nothing reports the 6 left out. With
        // 3 bytes and room for 8, n is 3 and the last 5 bytes of the buffer are zeroed below.
        n = have < room ? have : room;
        if (n)
            env->GetByteArrayRegion(bytes, 0, static_cast<jsize>(n), reinterpret_cast<jbyte *>(buffer));
        // GetByteArrayRegion returns nothing and signals failure only by an exception, so it must
        // be checked before the copy counts. On failure length stays 0.
        uint32_t code = CheckException(env, stmt->unicode, &stmt->head.errors);
        env->DeleteLocalRef(array);
        if (code)
            return static_cast<int>(code);
    }
    if (n < room)
        memset(buffer + n, 0, room - n);
    *length = n;
    return 0;
}

// The binary twin of jsql_GetStringLong: the new block holds exactly the array's bytes, without a
// terminator.
int jsql_GetBytesLong(JDBC_STMT *stmt, jobject obj, const char *label, int32_t index, RSCELL *cell)
{
    get_p_Trace(label);
    JNIEnv *env = stmt->env;
    jobject array = nullptr;
    int rc = jdbc_CallObjectMethod(env, obj, nullptr, "getBytes", "(I)[B", &array, index);
    if (rc)
        return get_p_Code(stmt, rc);
    if (!array) {
        cell->length = 0;
        return 0;
    }
    const auto bytes = static_cast<jbyteArray>(array);
    const uint32_t n = static_cast<uint32_t>(env->GetArrayLength(bytes));
    get_p_FreeCell(cell);
    // An empty array still gets one byte, since calloc(0) may return null and would then pass for
    // a failed allocation.
    auto *block = static_cast<uint8_t *>(calloc(n ? n : 1, 1));
    if (!block) {
        env->DeleteLocalRef(array);
        return get_p_NoMemory(stmt);
    }
    if (n)
        env->GetByteArrayRegion(bytes, 0, static_cast<jsize>(n), reinterpret_cast<jbyte *>(block));
    uint32_t code = CheckException(env, stmt->unicode, &stmt->head.errors);
    env->DeleteLocalRef(array);
    // The block is not yet in the cell, so it is freed here; the cell is already empty by now.
    if (code) {
        free(block);
        return static_cast<int>(code);
    }
    cell->buffer = block;
    cell->length = n;
    return 0;
}

// Reads a date (which 0), a time (1) or a timestamp (2) and takes the Java object apart with its
// own accessors. The value of which indexes the tables unchecked, so callers must pass one of
// these three.
int jsql_GetDateTime(JDBC_STMT *stmt, jobject obj, const char *label, int32_t index, uint32_t which,
                     RS_TIMESTAMP *out)
{
    get_p_Trace(label);
    JNIEnv *env = stmt->env;
    static const char *const names[] = {"getDate", "getTime", "getTimestamp"};
    static const char *const sigs[] = {"(I)Ljava/sql/Date;", "(I)Ljava/sql/Time;",
                                       "(I)Ljava/sql/Timestamp;"};
    *out = RS_TIMESTAMP{};
    jobject value = nullptr;
    int rc = jdbc_CallObjectMethod(env, obj, nullptr, names[which], sigs[which], &value, index);
    if (rc)
        return get_p_Code(stmt, rc);
    // For null the caller gets the freshly reset structure and code 0.
    if (!value)
        return 0;
    // The class is looked up once and handed to each accessor call of the loop.
    jclass cls = env->GetObjectClass(value);
    struct Accessor {
        const char *name;
        int32_t add;
        int field;
    };
    /* Fields: 0 year, 1 month, 2 day, 3 hour, 4 minute, 5 second, 6 fraction. */
    static const Accessor date[] = {{"getYear", 1900, 0}, {"getMonth", 1, 1}, {"getDate", 0, 2}};
    // The lists differ because java.sql.Date throws on the hour getters and java.sql.Time on the
    // date getters; each type is asked only for what it has.
    static const Accessor time[] = {{"getHours", 0, 3}, {"getMinutes", 0, 4}, {"getSeconds", 0, 5}};
    static const Accessor stamp[] = {{"getYear", 1900, 0},  {"getMonth", 1, 1},  {"getDate", 0, 2},
                                     {"getHours", 0, 3},    {"getMinutes", 0, 4}, {"getSeconds", 0, 5},
                                     {"getNanos", 0, 6}};
    const Accessor *list = which == 0 ? date : which == 1 ? time : stamp;
    // Must match the lengths of the lists above: seven entries for a timestamp, three for the
    // others.
    const size_t count = which == 2 ? 7 : 3;
    int code = 0;
    for (size_t i = 0; i < count; i++) {
        int32_t v = 0;
        rc = jdbc_CallIntMethod(env, value, cls, list[i].name, "()I", &v);
        if (rc) {
            code = get_p_Code(stmt, rc);
            // Fields read before the failure keep their values; the break still passes through the
            // two releases below.
            break;
        }
        // Java counts years from 1900 and months from 0: 124 and 0 become year 2024 and month 1.
        // The day is already counted from 1.
        v += list[i].add;
        switch (list[i].field) {
        case 0: out->year = static_cast<int16_t>(v); break;
        case 1: out->month = static_cast<uint16_t>(v); break;
        case 2: out->day = static_cast<uint16_t>(v); break;
        case 3: out->hour = static_cast<uint16_t>(v); break;
        case 4: out->minute = static_cast<uint16_t>(v); break;
        case 5: out->second = static_cast<uint16_t>(v); break;
        // getNanos gives the whole fraction of the second in nanoseconds, so half a second is
        // 500000000.
        default: out->fraction = static_cast<uint32_t>(v); break;
        }
    }
    env->DeleteLocalRef(cls);
    env->DeleteLocalRef(value);
    return code;
}
