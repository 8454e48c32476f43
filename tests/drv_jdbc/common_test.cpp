/*
 * The JNI call layer: the text cut, the VM option lists, StripBraces (no VM
 * needed), then CheckException and GetErrors over exceptions thrown by a
 * fixture class, the string modes, the method-call family's failures and
 * the class loading of the packaged drivers.
 */
#include "jvm.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

/* Text cut */

struct CutCase {
    const char *name;
    const char *text;
    // The most bytes of text to keep, not counting the NUL.
    size_t limit;
    size_t kept;
};
void PrintTo(const CutCase &c, std::ostream *os) { *os << c.name; }

class CutLength : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutLength, KeepsWholeCharacters)
{
    const CutCase &c = GetParam();
    EXPECT_EQ(jdbc_CutLength(c.text, strlen(c.text), c.limit), c.kept);
    // A copy, because jdbc_CutText shortens the buffer in place and the parameter points at a
    // literal.
    std::string copy = c.text;
    jdbc_CutText(copy.data(), c.limit);
    // Measured with strlen, since the cut only places a NUL and the string object still reports
    // its old size.
    EXPECT_EQ(strlen(copy.c_str()), c.kept);
}

// A cut inside a character moves back to its lead byte: "a" and a three-byte character with limit
// 3 keep 1 byte, and a four-byte character alone keeps 0. Continuation bytes with no lead give no
// character to protect, so the limit of 4 applies as it is.
INSTANTIATE_TEST_SUITE_P(
    Texts, CutLength,
    ::testing::Values(CutCase{"ShortTextWhole", "abc", 5, 3},
                      CutCase{"AsciiAtTheLimit", "abcdef", 4, 4},
                      CutCase{"TwoByteCharacterNotSplit", "ab\xC3\xA9", 3, 2},
                      CutCase{"TwoByteCharacterWhole", "ab\xC3\xA9z", 4, 4},
                      CutCase{"ThreeByteCharacterBackToItsLead", "a\xE2\x82\xAC", 3, 1},
                      CutCase{"FourByteCharacterBackToItsLead", "\xF0\x9F\x98\x80x", 3, 0},
                      CutCase{"LoneContinuationBytesPlainCut", "a\x80\x80\x80\x80\x80", 4, 4}),
    [](const auto &info) { return std::string(info.param.name); });

/* VM options */

struct OptionsCase {
    const char *name;
    const char *class_path;    /* nullptr: CLASSPATH unset */
    std::string user_options;  /* "(unset)": TVX_JVM_OPTS unset */
    std::vector<std::string> expected;
};
void PrintTo(const OptionsCase &c, std::ostream *os) { *os << c.name; }

// Builds a user text such as "-Dp0=0 -Dp1=1 ", with a blank after each option, the last one
// included.
std::string many_options(int n)
{
    std::string text;
    for (int i = 0; i < n; ++i)
        text += "-Dp" + std::to_string(i) + "=" + std::to_string(i) + " ";
    return text;
}

// The list expected for the text of many_options: the class path first, then the first n user
// options in their order, then the three options the driver adds itself.
std::vector<std::string> numbered_options(int n)
{
    std::vector<std::string> list = {"-Djava.class.path=."};
    for (int i = 0; i < n; ++i)
        list.push_back("-Dp" + std::to_string(i) + "=" + std::to_string(i));
    list.push_back("-Xrs");
    list.push_back("-Dfile.encoding=UTF-8");
    list.push_back("-XX:MaxNewSize=64m");
    return list;
}

// Kept at namespace scope because a table row holds only a pointer to its characters, which must
// stay valid until the test has run.
const std::string long_path = std::string(1500, 'p');

class VmOptions : public ::testing::TestWithParam<OptionsCase> {};

TEST_P(VmOptions, SplitAndCompleted)
{
    const OptionsCase &c = GetParam();
    JDBC_VM_OPTIONS built;
    // The marker text stands for an unset variable and becomes a null pointer, so that unset and
    // blank can be tested apart.
    const char *user = c.user_options == "(unset)" ? nullptr : c.user_options.c_str();
    // Fatal, because the list is read only after a successful build.
    ASSERT_EQ(jdbc_BuildVmOptions(c.class_path, user, &built), 0);
    // Copies the texts into strings of its own, so the comparison does not depend on when the
    // built list is freed.
    std::vector<std::string> got(built.options, built.options + built.count);
    EXPECT_EQ(got, c.expected);
    jdbc_FreeVmOptions(&built);
}

// A new option starts only where a blank is followed by a dash: "-Dtvx.title=two words -Xss1m"
// gives two options, not three. An option of ours is left out if the user gave one of the same
// kind, whatever its value. The MaxNewSize bound is also left out when the user sizes the heap or
// the young generation with -Xmx, -Xmn or -XX:NewRatio, while -Xss does not affect it.
INSTANTIATE_TEST_SUITE_P(
    Lists, VmOptions,
    ::testing::Values(
        OptionsCase{"ClassPathUnsetIsDot", nullptr, "(unset)",
                    {"-Djava.class.path=.", "-Xrs", "-Dfile.encoding=UTF-8",
                     "-XX:MaxNewSize=64m"}},
        OptionsCase{"BlanksAroundAndBetween", "/a:/b", "   -Xmx64m   -Dtvx.a=1  \t",
                    {"-Djava.class.path=/a:/b", "-Xmx64m", "-Dtvx.a=1", "-Xrs",
                     "-Dfile.encoding=UTF-8"}},
        OptionsCase{"ValueWithABlankStaysOneOption", nullptr, "-Dtvx.title=two words -Xss1m",
                    {"-Djava.class.path=.", "-Dtvx.title=two words", "-Xss1m", "-Xrs",
                     "-Dfile.encoding=UTF-8", "-XX:MaxNewSize=64m"}},
        OptionsCase{"AtMostAHundredFromTheVariable", nullptr, many_options(150),
                    numbered_options(100)},
        OptionsCase{"OurOptionsNotRepeated", nullptr,
                    "-Dfile.encoding=ISO-8859-1 -Xrs -XX:MaxNewSize=128m",
                    {"-Djava.class.path=.", "-Dfile.encoding=ISO-8859-1", "-Xrs",
                     "-XX:MaxNewSize=128m"}},
        OptionsCase{"OwnYoungGenerationSizeNoBound", nullptr, "-Xmn16m",
                    {"-Djava.class.path=.", "-Xmn16m", "-Xrs", "-Dfile.encoding=UTF-8"}},
        OptionsCase{"OwnNewRatioNoBound", nullptr, "-XX:NewRatio=3",
                    {"-Djava.class.path=.", "-XX:NewRatio=3", "-Xrs", "-Dfile.encoding=UTF-8"}},
        OptionsCase{"EmptyVariableOnlyOurs", nullptr, "  ",
                    {"-Djava.class.path=.", "-Xrs", "-Dfile.encoding=UTF-8",
                     "-XX:MaxNewSize=64m"}},
        OptionsCase{"LongClassPathWhole", long_path.c_str(), "(unset)",
                    {"-Djava.class.path=" + long_path, "-Xrs", "-Dfile.encoding=UTF-8",
                     "-XX:MaxNewSize=64m"}}),
    [](const auto &info) { return std::string(info.param.name); });

/* StripBraces */

struct BracesCase {
    const char *name;
    const char *text;
    const char *result;
};
void PrintTo(const BracesCase &c, std::ostream *os) { *os << c.name; }

class StripBraces : public ::testing::TestWithParam<BracesCase> {};

TEST_P(StripBraces, Result)
{
    // Kept in a local buffer that outlives the comparison, so the check holds even if the result
    // points into that buffer.
    std::string text = GetParam().text;
    EXPECT_STREQ(JDBC_StripBraces(text.data()), GetParam().result);
}

// Without an opening brace nothing is touched, not even the leading blanks. With one, the brace
// goes, and the closing brace goes only when it ends the text apart from blanks: "{a} b" gives "a}
// b".
INSTANTIATE_TEST_SUITE_P(
    Texts, StripBraces,
    ::testing::Values(BracesCase{"ClassNameInBracesWithBlanksAround", " \t{org.h2.Driver}  ",
                                 "org.h2.Driver"},
                      BracesCase{"BlanksInsideTheBracesStay", "{ a b }", " a b "},
                      BracesCase{"EmptyPair", "{}", ""},
                      BracesCase{"NoBracesUnchanged", "  org.h2.Driver", "  org.h2.Driver"},
                      BracesCase{"TextAfterTheClosingBraceKeepsIt", "{a} b", "a} b"},
                      BracesCase{"LoneOpeningBrace", "{", ""}),
    [](const auto &info) { return std::string(info.param.name); });

// A test of its own, because the table test builds a std::string, which cannot be made from a null
// pointer.
TEST(StripBracesNull, GivesNull)
{
    EXPECT_EQ(JDBC_StripBraces(nullptr), nullptr);
}

/* CheckException */

class CallLayer : public JdbcEnv {
protected:
    /* Calls Thrower.sql(message, state, code). */
    int throw_sql(jobject obj, const char *message, const char *state, int code)
    {
        // A null message or state in the table stands for a Java null, so the exception is created
        // without that part.
        jstring m = jdbc_NewString(jni_, message, 1);
        jstring s = jdbc_NewString(jni_, state, 1);
        return jdbc_CallVoidMethod(jni_, obj, nullptr, "sql",
                                   "(Ljava/lang/String;Ljava/lang/String;I)V", m, s,
                                   static_cast<jint>(code));
    }
    // Turns the pending exception into an error record, clears it, and returns the error code.
    // Call it after each failing call, before the next JNI call.
    uint32_t check() { return CheckException(jni_, 0, &record()->errors); }
};

struct ExceptionCase {
    const char *name;
    int how;  /* 0 SQLException, 1 RuntimeException, 2 SQLWarning, 3 wrong signature, 4 null object */
    const char *message;
    const char *state;
    int native;
    // What CheckException must return. It follows from the SQLSTATE, not from the vendor's number.
    uint32_t code;
    std::vector<std::string> texts;
};

// 08001 gives 50 and 42000 gives 71; a state with no entry, or none at all, gives 15. The vendor
// number, such as 942, does not change the code and comes back separately as the native error. A
// null message gives an entirely empty text, without the server prefix and the state. A thrown
// warning gives code 0 and no record.
const ExceptionCase exception_cases[] = {
    {"ConnectionRefused", 0, "refused", "08001", 942, 50,
     {"[JDBC Server]refused[SQLSTATE:08001]"}},
    {"SyntaxErrorFirstRowOfItsState", 0, "bad syntax", "42000", 7, 71,
     {"[JDBC Server]bad syntax[SQLSTATE:42000]"}},
    {"StateOfNoRowKeptAnswers15", 0, "general", "HY000", 0, 15,
     {"[JDBC Server]general[SQLSTATE:HY000]"}},
    {"NullStateIsS1000", 0, "stateless", nullptr, 0, 15,
     {"[JDBC Server]stateless[SQLSTATE:S1000]"}},
    {"NullMessageEmptyEntry", 0, nullptr, "08001", 0, 50, {""}},
    {"TabAndNewlineBecomeBlanks", 0, "a\tb\nc", "08001", 0, 50,
     {"[JDBC Server]a b c[SQLSTATE:08001]"}},
    {"RuntimeExceptionByItsToString", 1, "boom", nullptr, 0, 15,
     {"[JDBC Server]java.lang.RuntimeException: boom[SQLSTATE:S1000]"}},
    {"ThrownWarningDropped", 2, nullptr, nullptr, 0, 0, {}},
    {"NullObjectTheExactText", 4, nullptr, nullptr, 0, 15,
     {"[JDBC Server]java.lang.NullPointerException: NullPointerException in 'obj'  for "
      "'close' JAVA call[SQLSTATE:S1000]"}},
};

TEST_F(CallLayer, CheckExceptionTable)
{
    jobject obj = thrower();
    ASSERT_NE(obj, nullptr);
    // All rows share one environment and one exception slot, so each round has to check the
    // exception and take its records before the next one throws.
    for (const ExceptionCase &c : exception_cases) {
        SCOPED_TRACE(c.name);
        int rc = 0;
        switch (c.how) {
        case 0:
            rc = throw_sql(obj, c.message, c.state, c.native);
            break;
        case 1:
            rc = jdbc_CallVoidMethod(jni_, obj, nullptr, "runtime", "(Ljava/lang/String;)V",
                                     jdbc_NewString(jni_, c.message, 0));
            break;
        case 2:
            rc = jdbc_CallVoidMethod(jni_, obj, nullptr, "warning", "()V");
            break;
        case 4:
            // With a null object there is no method to call, yet the result is handled like a Java
            // exception: a NullPointerException text that names the argument and the method.
            rc = jdbc_CallVoidMethod(jni_, nullptr, nullptr, "close", "()V");
            break;
        }
        // The call layer answers 15 for whatever was thrown, a warning included; only
        // CheckException tells the cases apart.
        EXPECT_EQ(rc, 15);
        EXPECT_EQ(check(), c.code);
        // Most JNI functions must not be called while an exception is pending, so the check has to
        // leave none behind.
        EXPECT_FALSE(jni_->ExceptionCheck());
        ERRORS_TAKEN taken = take_errors(env_);
        EXPECT_EQ(taken.rc, 0);
        EXPECT_EQ(taken.texts, c.texts);
        // Without a record there is no native error to compare.
        if (!c.texts.empty()) {
            EXPECT_EQ(taken.native, static_cast<uint32_t>(c.native));
        }
    }
}

TEST_F(CallLayer, WrongSignatureAnswers15AndLeavesNothingPendingAfterTheCheck)
{
    jobject obj = thrower();
    ASSERT_NE(obj, nullptr);
    // The method exists only with a String argument, so the lookup itself fails and leaves
    // NoSuchMethodError pending.
    EXPECT_EQ(jdbc_CallVoidMethod(jni_, obj, nullptr, "runtime", "(I)V", 1), 15);
    EXPECT_TRUE(jni_->ExceptionCheck());
    EXPECT_EQ(check(), 15u);
    EXPECT_FALSE(jni_->ExceptionCheck());
    ERRORS_TAKEN taken = take_errors(env_);
    ASSERT_EQ(taken.texts.size(), 1u);
    // rfind with position 0 tests for a prefix. The middle of the message is the VM's own wording
    // and can vary, so only the start and the SQLSTATE are compared.
    EXPECT_EQ(taken.texts[0].rfind("[JDBC Server]java.lang.NoSuchMethodError: ", 0), 0u)
        << taken.texts[0];
    EXPECT_NE(taken.texts[0].find("[SQLSTATE:S1000]"), std::string::npos);
}

TEST_F(CallLayer, WarningLeavesTheResultAsTheCallerSetIt)
{
    jobject obj = thrower();
    ASSERT_NE(obj, nullptr);
    int32_t value = 1234;
    EXPECT_EQ(jdbc_CallIntMethod(jni_, obj, nullptr, "warningNumber", "()I", &value), 15);
    EXPECT_EQ(check(), 0u);
    // A marker that is compared but never dereferenced. Starting with null would not show whether
    // the failed call had reset the result.
    jobject none = reinterpret_cast<jobject>(0x1);
    EXPECT_EQ(jdbc_CallObjectMethod(jni_, obj, nullptr, "warningText", "()Ljava/lang/String;",
                                    &none),
              15);
    EXPECT_EQ(check(), 0u);
    EXPECT_EQ(none, reinterpret_cast<jobject>(0x1));
    EXPECT_EQ(value, 1234);
}

TEST_F(CallLayer, LongNonAsciiMessageCutOnACharacter)
{
    jobject obj = thrower();
    ASSERT_NE(obj, nullptr);
    /* 1000 euro signs: 3000 bytes of UTF-8. */
    jobject text = nullptr;
    // The long text is built on the Java side; a fatal check, since the text is the argument of
    // the next call.
    ASSERT_EQ(jdbc_CallObjectMethod(jni_, obj, nullptr, "repeat",
                                    "(Ljava/lang/String;I)Ljava/lang/String;", &text,
                                    jdbc_NewString(jni_, "\xE2\x82\xAC", 0), 1000),
              0);
    jstring state = jdbc_NewString(jni_, "08001", 0);
    EXPECT_EQ(jdbc_CallVoidMethod(jni_, obj, nullptr, "sql",
                                  "(Ljava/lang/String;Ljava/lang/String;I)V", text, state, 0),
              15);
    EXPECT_EQ(check(), 50u);
    ASSERT_NE(record()->errors.first, nullptr);
    const char *message = record()->errors.first->message;
    // 2046 bytes are 682 whole characters of three bytes each. The stored message has no prefix or
    // SQLSTATE; those appear only in the texts that take_errors returns.
    EXPECT_EQ(strlen(message), 2046u);
    EXPECT_EQ(std::string(message, 3), "\xE2\x82\xAC");
    // From byte 2043 exactly one whole character is left before the NUL, so the cut split nothing.
    EXPECT_EQ(std::string(message + 2043), "\xE2\x82\xAC");
    // The record was read straight from the list and not taken, so it is removed here.
    ERR_Clear(&record()->errors);
}

TEST_F(CallLayer, TwelveRecordsTenOldestThenTheRest)
{
    jobject obj = thrower();
    ASSERT_NE(obj, nullptr);
    // With keep set, the records of successive checks gather in the list, twelve by the end of the
    // loop.
    record()->errors.keep = 1;
    for (int i = 0; i < 12; ++i) {
        ASSERT_EQ(throw_sql(obj, ("m" + std::to_string(i)).c_str(), "08001", i), 15);
        ASSERT_EQ(check(), 50u);
    }
    // One call hands out at most ten records, oldest first, and removes them. The second call gets
    // m10 and m11, and the third finds nothing.
    ERRORS_TAKEN first = take_errors(env_);
    ASSERT_EQ(first.texts.size(), 10u);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(first.texts[i], "[JDBC Server]m" + std::to_string(i) + "[SQLSTATE:08001]");
    // The native error is that of the first record in the batch. The loop used the index as the
    // vendor number, so it is 0 here and 10 for the second batch.
    EXPECT_EQ(first.native, 0u);
    ERRORS_TAKEN rest = take_errors(env_);
    ASSERT_EQ(rest.texts.size(), 2u);
    EXPECT_EQ(rest.texts[0], "[JDBC Server]m10[SQLSTATE:08001]");
    EXPECT_EQ(rest.native, 10u);
    EXPECT_TRUE(take_errors(env_).texts.empty());
}

TEST_F(CallLayer, NullEnvironment)
{
    LOG_CAPTURE log;
    // Without an environment no exception can be read: the answer is still 15, but the cause goes
    // to the log and no record is added.
    EXPECT_EQ(CheckException(nullptr, 0, &record()->errors), 15u);
    EXPECT_TRUE(log.contains("Environment is null in JAVA Calls"));
    EXPECT_EQ(record()->errors.first, nullptr);
    // No Java exception can be raised without an environment either, so the failed call leaves
    // only its log line.
    EXPECT_EQ(jdbc_CallVoidMethod(nullptr, nullptr, nullptr, "close", "()V"), 15);
    EXPECT_TRUE(log.contains("NullPointerException in 'env'  for 'close' JAVA call"));
}

TEST_F(CallLayer, TraceLinesWhenSwitchedOn)
{
    jobject obj = thrower();
    ASSERT_NE(obj, nullptr);
    LOG_CAPTURE log;
    // A global switch, so it is turned off again before the log is examined and later tests run
    // untraced. The checks in between are non-fatal, which makes sure that line is reached.
    jdbc_log_java_calls = 1;
    int32_t threads = 0;
    EXPECT_EQ(jdbc_CallIntMethod(jni_, obj, nullptr, "liveThreads", "()I", &threads), 0);
    EXPECT_EQ(throw_sql(obj, "refused", "08001", 1), 15);
    EXPECT_EQ(check(), 50u);
    jdbc_log_java_calls = 0;
    EXPECT_TRUE(log.contains("  CallIntMethod name=[liveThreads] sig=[()I]")) << log.text();
    EXPECT_TRUE(log.contains("  Exception occured"));
    EXPECT_TRUE(log.contains("CheckException return sts=[50]"));
    ERR_Clear(&record()->errors);
}

TEST_F(CallLayer, UnknownHandleAnswers21)
{
    // A handle that was never given out is refused with a code of its own instead of the general
    // 15.
    EXPECT_EQ(take_errors(0x0DBC1234).rc, 21);
}

/* Strings: mode 0 goes through the VM's charset, which our VM option makes
 * UTF-8 even though the tests run under the C locale. */
TEST_F(CallLayer, BothModesKeepNonAsciiText)
{
    jobject obj = thrower();
    ASSERT_NE(obj, nullptr);
    // The literal is split after \x9F because a hex escape takes in every hex digit that follows,
    // and the letter e is one.
    const char *text = "gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC";
    for (uint32_t mode : {0u, 1u}) {
        SCOPED_TRACE(mode);
        jstring str = jdbc_NewString(jni_, text, mode);
        ASSERT_NE(str, nullptr);
        int32_t length = 0;
        ASSERT_EQ(jdbc_CallIntMethod(jni_, str, nullptr, "length", "()I", &length), 0);
        // Seven characters in Java from eleven bytes of UTF-8. A string decoded byte by byte would
        // still survive the round trip below but would have length 11, so this check is what shows
        // the right charset.
        EXPECT_EQ(length, 7);
        jobject echoed = nullptr;
        ASSERT_EQ(jdbc_CallObjectMethod(jni_, obj, nullptr, "echo",
                                        "(Ljava/lang/String;)Ljava/lang/String;", &echoed, str),
                  0);
        char *copy = jdbc_StringDup(jni_, static_cast<jstring>(echoed), mode);
        ASSERT_NE(copy, nullptr);
        EXPECT_STREQ(copy, text);
        // jdbc_StringDup hands over a malloc'ed copy, which the caller frees.
        free(copy);
        JSTR_CHARS chars;
        ASSERT_EQ(jdbc_GetStringChars(jni_, static_cast<jstring>(echoed), &chars, mode), 0u);
        // Built with the returned length, so the check covers that length as well as the bytes.
        EXPECT_EQ(std::string(chars.chars, chars.length), text);
        // The borrowed characters are given back only after the last use of chars.
        jdbc_ReleaseStringChars(jni_, &chars);
    }
    // A null goes through as null in both directions and is not turned into an empty string.
    EXPECT_EQ(jdbc_NewString(jni_, nullptr, 0), nullptr);
    EXPECT_EQ(jdbc_StringDup(jni_, nullptr, 0), nullptr);
}

/* The packaged drivers load from the class path; a missing class becomes a
 * record. */
TEST_F(CallLayer, LoadClass)
{
    JDBC_CONN conn{};
    // Loading a class needs only the JNI environment here; the rest of the connection stays zero.
    conn.env = jni_;
    for (const char *name : {"org/h2/Driver", "org/hsqldb/jdbc/JDBCDriver",
                             "org/apache/derby/jdbc/EmbeddedDriver", "org/postgresql/Driver"}) {
        SCOPED_TRACE(name);
        jclass cls = jdbc_LoadClass(&conn, name);
        EXPECT_NE(cls, nullptr);
        // Also shows that a successful load leaves no exception behind for the next name.
        EXPECT_EQ(CheckException(jni_, 0, &record()->errors), 0u);
        // The reference is dropped in each round, so that local references do not pile up during
        // the loop; a failed load has none to drop.
        if (cls)
            jni_->DeleteLocalRef(cls);
    }
    // A failed load returns null and leaves the error pending, so the caller must still run
    // CheckException to get the record.
    EXPECT_EQ(jdbc_LoadClass(&conn, "no/such/Driver"), nullptr);
    EXPECT_EQ(CheckException(jni_, 0, &record()->errors), 15u);
    ERRORS_TAKEN taken = take_errors(env_);
    ASSERT_EQ(taken.texts.size(), 1u);
    // The name appears with slashes, just as it was passed in.
    EXPECT_EQ(taken.texts[0],
              "[JDBC Server]java.lang.NoClassDefFoundError: no/such/Driver[SQLSTATE:S1000]");
}

}  // namespace
