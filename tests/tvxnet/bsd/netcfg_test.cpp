/*
 * Tests of the network settings: defaults of the key table, values from a
 * configuration file (names without regard to case, keys only in their own
 * section), the number and yes/no conversions, the out kinds, and the
 * settings net_init hands to the record stream.
 */
#include "tvxnet/bsd/svc.h"

#include "rpc/svc_ssl.h"
#include "rpc/svctcp.h"
#include "rpc/xdrrec.h"
#include "support/child.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

// The variable starts with a pattern that no case expects, so a call that reports success without
// writing is noticed even where the wanted value is 0.
uint32_t get_u32(uint16_t id)
{
    uint32_t v = 0xDEADBEEF;
    EXPECT_EQ(net_config_get(id, &v, NETCFG_OUT_INTEGER, 4), 0);
    return v;
}

class ConfigFile : public ::testing::Test {
protected:
    // The loaded values outlive a fixture, so they are dropped after each test; tests that load
    // nothing rely on this to see the defaults.
    void TearDown() override { net_config_free(); }
    void load(const std::string &text)
    {
        std::string path = dir.file("tvx.ini");
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before net_config_load opens it.
        std::ofstream(path) << text;
        ASSERT_EQ(net_config_load(path.c_str()), 0);
    }
    TempDir dir;
};

/* One key's value as the agent reads it, from a file's text. */
struct ValueCase {
    const char *name;
    const char *ini;
    uint16_t id;
    uint32_t want;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// bytes of the struct.
void PrintTo(const ValueCase &c, std::ostream *os) { *os << c.name; }

// An empty text checks a key's default. Of the yes/no words shown, yes, Y and 1 give 1, while No
// and true give 0, and an empty value falls back to the default. Numbers may be decimal or
// hexadecimal, so 0x1000 reads as 4096; reading stops at the first character that is no digit, so
// 6000abc gives 6000; and -1 is stored as 0xFFFFFFFF.
const ValueCase value_cases[] = {
    {"defaults_port_high", "", NETCFG_PORT_HIGH, 60000},
    {"defaults_send_size", "", NETCFG_SEND_SIZE, 0},
    {"defaults_hex_default", "", 0x206, 0x321F},
    {"defaults_yes_default", "", 0x208, 1},
    {"defaults_scramble_key_mix", "", NETCFG_SCRAMBLE_KEY_MIX, 0x5CA3B1E7u},
    {"defaults_scramble_multiplier", "", NETCFG_SCRAMBLE_MULTIPLIER, 1664525},
    {"defaults_login_timeout", "", NETCFG_ODBC_LOGIN_TIMEOUT, 30},
    {"login_timeout", "[ODBC]\nLoginTimeout=5\n", NETCFG_ODBC_LOGIN_TIMEOUT, 5},
    {"login_timeout_off", "[ODBC]\nLoginTimeout=0\n", NETCFG_ODBC_LOGIN_TIMEOUT, 0},
    {"encryption_yes", "[Communications]\nDataEncryption=yes\n", NETCFG_DATA_ENCRYPTION, 1},
    {"encryption_Y", "[Communications]\nDataEncryption=Y\n", NETCFG_DATA_ENCRYPTION, 1},
    {"encryption_1", "[Communications]\nDataEncryption=1\n", NETCFG_DATA_ENCRYPTION, 1},
    {"encryption_No", "[Communications]\nDataEncryption=No\n", NETCFG_DATA_ENCRYPTION, 0},
    {"encryption_true", "[Communications]\nDataEncryption=true\n", NETCFG_DATA_ENCRYPTION, 0},
    {"encryption_empty_takes_default", "[Communications]\nDataEncryption=\n",
     NETCFG_DATA_ENCRYPTION, 0},
    {"hex_number", "[Communications]\nSendSize=0x1000\n", NETCFG_SEND_SIZE, 4096},
    {"names_without_case", "[protocol tcp]\nportlow=5000\n", NETCFG_PORT_LOW, 5000},
    {"key_in_another_section_unseen", "[Protocol TCP]\nSendSize=4096\n", NETCFG_SEND_SIZE, 0},
    {"full_32_bits_decimal", "[Communications]\nScrambleAddend=4294967295\n",
     NETCFG_SCRAMBLE_ADDEND, 0xFFFFFFFFu},
    {"full_32_bits_hex", "[Communications]\nScrambleModulus=0xFFFFFFFF\n",
     NETCFG_SCRAMBLE_MODULUS, 0xFFFFFFFFu},
    {"leading_digits_only", "[Protocol TCP]\nPortHigh=6000abc\n", NETCFG_PORT_HIGH, 6000},
    {"negative_wraps_as_signed", "[Protocol TCP]\nPortLow=-1\n", NETCFG_PORT_LOW, 0xFFFFFFFFu},
};

// Takes WithParamInterface rather than TestWithParam, because ConfigFile already derives from Test
// and a second Test base would be ambiguous.
class ConfigValues : public ConfigFile, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(ConfigValues, ReadAsTheAgentReadsThem)
{
    load(GetParam().ini);
    EXPECT_EQ(get_u32(GetParam().id), GetParam().want);
}

// The name becomes part of the test's name, so each row needs a unique one made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Keys, ConfigValues, ::testing::ValuesIn(value_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(ConfigFile, MissingFileLeavesDefaults)
{
    load("[Protocol TCP]\nPortHigh=100\n");
    EXPECT_EQ(get_u32(NETCFG_PORT_HIGH), 100u);
    // A file that is absent is no error: the load returns 0 and PortHigh goes from the 100 just
    // read back to 60000.
    EXPECT_EQ(net_config_load(dir.file("absent.ini").c_str()), 0);
    EXPECT_EQ(get_u32(NETCFG_PORT_HIGH), 60000u) << "values loaded before are dropped";
}

TEST_F(ConfigFile, OutKinds)
{
    load("[ODBC]\nDebugFile=/var/log/odbc-trace.log\n[Protocol TCP]\nPortHigh=0x1234\n");
    char *copy = reinterpret_cast<char *>(1);
    ASSERT_EQ(net_config_get(0x2001, &copy, NETCFG_OUT_COPY, 0), 0);
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "/var/log/odbc-trace.log");
    // A copy belongs to the caller, so each is released before the pointer is used for the next
    // one.
    free(copy);
    ASSERT_EQ(net_config_get(0x2003, &copy, NETCFG_OUT_COPY, 0), 0);
    EXPECT_STREQ(copy, "odbc.ini");
    free(copy);
    // The pointer still holds the old non-null address, so the null below must have been written
    // by this call, which succeeds all the same.
    ASSERT_EQ(net_config_get(0x101, &copy, NETCFG_OUT_COPY, 0), 0);
    EXPECT_EQ(copy, nullptr) << "no value and no default";

    // Eight bytes hold seven characters and the terminator, which is why the path is cut to
    // "/var/lo".
    char buf[8];
    ASSERT_EQ(net_config_get(0x2001, buf, NETCFG_OUT_BUFFER, sizeof buf), 0);
    EXPECT_STREQ(buf, "/var/lo") << "cut and terminated within the buffer";
    // Where a copy gives null, a buffer gets an empty string; the buffer held text before, so the
    // terminator was written by this call.
    ASSERT_EQ(net_config_get(0x101, buf, NETCFG_OUT_BUFFER, sizeof buf), 0);
    EXPECT_STREQ(buf, "");
    // 0x1234 is 4096 + 512 + 48 + 4 = 4660.
    ASSERT_EQ(net_config_get(NETCFG_PORT_HIGH, buf, NETCFG_OUT_BUFFER, sizeof buf), 0);
    EXPECT_STREQ(buf, "4660") << "hexadecimal numbers are given as decimal text";

    uint8_t u8 = 0;
    uint16_t u16 = 0;
    // A narrower integer receives the low part of the value: 0x1234 becomes 0x34 in one byte and
    // fits whole in two.
    ASSERT_EQ(net_config_get(NETCFG_PORT_HIGH, &u8, NETCFG_OUT_INTEGER, 1), 0);
    EXPECT_EQ(u8, 0x34);
    ASSERT_EQ(net_config_get(NETCFG_PORT_HIGH, &u16, NETCFG_OUT_INTEGER, 2), 0);
    EXPECT_EQ(u16, 0x1234);
    uint32_t u32 = 0;
    // The refused requests, one at a time: a width of 3 bytes, an out kind of 3, a null
    // destination, and a buffer of size 0, which has no room even for a terminator.
    EXPECT_EQ(net_config_get(NETCFG_PORT_HIGH, &u32, NETCFG_OUT_INTEGER, 3), -1);
    EXPECT_EQ(net_config_get(NETCFG_PORT_HIGH, &u32, 3, 4), -1);
    EXPECT_EQ(net_config_get(NETCFG_PORT_HIGH, nullptr, NETCFG_OUT_INTEGER, 4), -1);
    EXPECT_EQ(net_config_get(NETCFG_PORT_HIGH, buf, NETCFG_OUT_BUFFER, 0), -1);
}

TEST_F(ConfigFile, UnknownKeyIsTextWithoutValue)
{
    // Preset to something other than null, so the check below passes only if the call writes null.
    // The value is not dereferenced.
    char *copy = reinterpret_cast<char *>(1);
    ASSERT_EQ(net_config_get(0x7777, &copy, NETCFG_OUT_COPY, 0), 0);
    EXPECT_EQ(copy, nullptr);
    EXPECT_EQ(get_u32(0x7777), 0u);
}

TEST_F(ConfigFile, InitHandsTheScramblingSettingsToTheStream)
{
    load("[Communications]\nDataEncryption=Yes\nScrambleMultiplier=22695477\n"
         "ScrambleAddend=1\nScrambleModulus=4294967291\nScrambleKeyMix=0xFFFFFFFF\n"
         "[Protocol TCP]\nPortLow=5000\nPortHigh=5002\n");
    /* In a child: the settings are the process's. */
    ChildResult r = run_in_child([] {
        // The child inherits the values that the parent loaded. Its exit status names the stage
        // that failed: 10 for net_init, 11 for settings that differ.
        if (net_init() != 0)
            _exit(10);
        const tvxrpc::XDRREC_SETTINGS &s = tvxrpc::xdrrec_settings;
        // The modulus and the key mix are above 2147483647, so a conversion that clamped to signed
        // 32 bits would be caught here.
        bool ok = s.scramble == 1 && s.multiplier == 22695477u && s.addend == 1u &&
                  s.modulus == 4294967291u && s.key_mix == 0xFFFFFFFFu &&
                  net_data_encryption == 1 && net_port_low == 5000 && net_port_high == 5002;
        // _exit leaves without the exit handlers and static destructors of the test program, which
        // belong to the parent.
        _exit(ok ? 0 : 11);
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0) << r.err;
}

/* The TLS layer gets the operator's key file, or none: no default. */
struct KeyFileCase {
    const char *name;
    const char *ini;
    const char *want;  /* null: none configured */
};
void PrintTo(const KeyFileCase &c, std::ostream *os) { *os << c.name; }

class InitKeyFile : public ConfigFile, public ::testing::WithParamInterface<KeyFileCase> {};

TEST_P(InitKeyFile, HandsTheTlsLayerTheConfiguredKeyFile)
{
    load(GetParam().ini);
    const char *want = GetParam().want;
    ChildResult r = run_in_child([want] {
        if (net_init() != 0)
            _exit(10);
        const char *got = tvxrpc::svcssl_key_file();
        // With no file wanted the getter must give null; otherwise the null check comes first so
        // that strcmp is not handed a null pointer.
        bool ok = want == nullptr ? got == nullptr : got != nullptr && strcmp(got, want) == 0;
        /* The layer is installed either way: without a key file TLS is
         * refused by the server routine, which says why. */
        _exit(ok && tvxrpc::svctcp_tls_ops != nullptr ? 0 : 11);
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0) << r.err;
}

// Three of the four cases expect no file: no key at all, a key with an empty value, and the key
// placed under [ODBC], where it is not seen.
INSTANTIATE_TEST_SUITE_P(
    ConfigFile, InitKeyFile,
    ::testing::Values(KeyFileCase{"Configured", "[Communications]\nSSLKeyFile=/etc/tvx/key.pem\n",
                                  "/etc/tvx/key.pem"},
                      KeyFileCase{"NoDefault", "", nullptr},
                      KeyFileCase{"Empty", "[Communications]\nSSLKeyFile=\n", nullptr},
                      KeyFileCase{"OnlyInItsOwnSection", "[ODBC]\nSSLKeyFile=/etc/tvx/key.pem\n",
                                  nullptr}),
    [](const ::testing::TestParamInfo<KeyFileCase> &i) { return std::string(i.param.name); });

TEST_F(ConfigFile, InitWithDefaultsKeepsTheStreamDefaults)
{
    ChildResult r = run_in_child([] {
        if (net_init() != 0)
            _exit(10);
        const tvxrpc::XDRREC_SETTINGS &s = tvxrpc::xdrrec_settings;
        const tvxrpc::XDRREC_SETTINGS &d = tvxrpc::XDRREC_DEFAULT_SETTINGS;
        // Compared with the stream's own default constants rather than with literals, so the test
        // fails if the key table's defaults and the stream's drift apart.
        bool ok = s.scramble == 0 && s.multiplier == d.multiplier && s.addend == d.addend &&
                  s.modulus == d.modulus && s.key_mix == d.key_mix;
        _exit(ok ? 0 : 11);
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
