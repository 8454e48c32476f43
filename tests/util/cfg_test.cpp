/*
 * Tests of the configuration files: the line grammar, search, iteration and
 * reloading on real files in a temporary directory.
 */
#include "util/cfg.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/child.h"

namespace {

// Binary mode keeps carriage returns and Ctrl-Z as given. The stream closes on return, so the text
// is in the file before cfg_open reads it.
void write_file(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

void set_mtime(const std::string &path, time_t sec, long nsec)
{
    struct timespec times[2] = {{sec, nsec}, {sec, nsec}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

/* A configuration file written into a fresh directory and opened. */
class Cfg : public ::testing::Test {
protected:
    void open_text(const std::string &text)
    {
        path = dir.file("agent.ini");
        write_file(path, text);
        ASSERT_EQ(cfg_open(&cfg, path.c_str()), 0);
        ASSERT_NE(cfg, nullptr);
    }
    void TearDown() override { cfg_close(cfg); }

    /* Every entry as "S:name;", "K:key=value;", "V:value;" or "C:", each with
     * "#comment" when it has one. */
    std::string entries() const
    {
        std::string out;
        for (uint32_t i = 0; i < cfg->entry_count; i++) {
            const CFG_ENTRY &e = cfg->entries[i];
            // The order of the tests matters: a key entry also holds a value, so key is asked
            // before value. An entry with none of the three is a comment alone. "Key = a ;b" comes
            // out as "K:Key=a#b;".
            if (e.section)
                out += std::string("S:") + e.section;
            else if (e.key)
                out += std::string("K:") + e.key + "=" + e.value;
            else if (e.value)
                out += std::string("V:") + e.value;
            else
                out += "C:";
            if (e.comment)
                out += std::string("#") + e.comment;
            out += ";";
        }
        return out;
    }

    TempDir dir;
    std::string path;
    CFG_FILE *cfg = nullptr;
};

struct ParseCase {
    const char *name;
    std::string text;
    std::string entries;
};
void PrintTo(const ParseCase &c, std::ostream *os) { *os << c.name; }

class CfgParse : public Cfg, public ::testing::WithParamInterface<ParseCase> {};

TEST_P(CfgParse, Entries)
{
    open_text(GetParam().text);
    EXPECT_EQ(entries(), GetParam().entries);
}

// A semicolon opens a comment after a blank or straight after the equals sign, but not inside a
// word or quotes, and the quotes stay in the value. A line that starts with a blank is a value
// with no key, so " = v" gives "V:= v", while "=w" gives an empty key. A section needs a closing
// bracket and a name that is not blank; junk after the bracket is dropped. LF, CR and CRLF end a
// line, and the last line needs no end.
INSTANTIATE_TEST_SUITE_P(
    Cfg, CfgParse,
    ::testing::Values(
        ParseCase{"SemicolonInsideValue", "Key = a;b\n", "K:Key=a;b;"},
        ParseCase{"SemicolonAfterBlankStartsComment", "Key = a ;b\n", "K:Key=a#b;"},
        ParseCase{"QuotesKeepBlankAndSemicolon", "Key = \"x ;y\" \n", "K:Key=\"x ;y\";"},
        ParseCase{"EmptyValueWithComment", "Key =;x\n", "K:Key=#x;"},
        ParseCase{"EmptyKeyAndInnerBlanks", " = v\nmy key = v\n=w\n", "V:= v;K:my key=v;K:=w;"},
        ParseCase{"SectionWithComment", "[ Name ] ; note\n", "S:Name# note;"},
        ParseCase{"BadSectionsIgnored", "[Open\n[   ]\n[]\n[ok]junk\n", "S:ok;"},
        ParseCase{"CommentLine", "; hello\n", "C:# hello;"},
        ParseCase{"LineWithoutEqualsIgnored", "just words\nk=v\n", "K:k=v;"},
        ParseCase{"IndentedLineIsValueOnly", "[s]\n  PortLow = 5000\n", "S:s;V:PortLow = 5000;"},
        ParseCase{"LastLineWithoutEnd", "a=1\nb = 2  \t", "K:a=1;K:b=2;"},
        ParseCase{"LineFeeds", "a=1\n\nb=2\n", "K:a=1;K:b=2;"},
        ParseCase{"CarriageReturns", "a=1\r\rb=2\r", "K:a=1;K:b=2;"},
        ParseCase{"CrLfAndCtrlZ", "a=1\r\n\r\nb=2\r\n\x1a", "K:a=1;K:b=2;"},
        ParseCase{"BlankLinesOnly", "\n  \n\t\n", ""}),
    [](const auto &info) { return std::string(info.param.name); });

struct FindCase {
    const char *name;
    std::string text;
    const char *section;
    // Null asks for the section itself; value then holds its name as the file spells it.
    const char *key;
    std::optional<std::string> value; /* nullopt: not found */
};
void PrintTo(const FindCase &c, std::ostream *os) { *os << c.name; }

class CfgFind : public Cfg, public ::testing::WithParamInterface<FindCase> {};

TEST_P(CfgFind, Lookup)
{
    const auto &c = GetParam();
    open_text(c.text);
    int rc = cfg_find(cfg, c.section, c.key);
    if (!c.value) {
        EXPECT_EQ(rc, -1);
        return;
    }
    ASSERT_EQ(rc, 0);
    if (c.key)
        EXPECT_STREQ(cfg->cur_value, c.value->c_str());
    else
        EXPECT_STREQ(cfg->cur_section, c.value->c_str());
}

const std::string kTcp = "[Protocol TCP]\nPortLow = 5000\nportlow = 4000\n"
                         "[Communications]\nDataEncryption = 1\n"
                         "[Protocol TCP]\nPortHigh = 6000\n";

// The search stays in the first section with a matching name: PortHigh stands in the second
// Protocol TCP and is not found. Within it the first key wins, so PORTLOW gives 5000 and not 4000.
// Keys above the first section do not belong to it, and an indented line has no key.
INSTANTIATE_TEST_SUITE_P(
    Cfg, CfgFind,
    ::testing::Values(
        FindCase{"FirstKeyWinsCaseInsensitive", kTcp, "protocol tcp", "PORTLOW", "5000"},
        FindCase{"OtherSection", kTcp, "COMMUNICATIONS", "dataencryption", "1"},
        FindCase{"KeyOnlyInSecondSectionOfSameName", kTcp, "Protocol TCP", "PortHigh",
                 std::nullopt},
        FindCase{"KeyOfAnotherSectionNotFound", kTcp, "Communications", "PortLow",
                 std::nullopt},
        FindCase{"SectionItself", kTcp, "communications", nullptr, "Communications"},
        FindCase{"MissingSection", kTcp, "ODBC", nullptr, std::nullopt},
        FindCase{"IndentedKeyIsNotAKey", "[Protocol TCP]\n  PortLow = 5000\n", "Protocol TCP",
                 "PortLow", std::nullopt},
        FindCase{"KeysBeforeAnySection", "PortLow = 1\n[s]\n", "s", "PortLow", std::nullopt}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Cfg, IterationVisitsSectionsKeysAndValues)
{
    open_text("; head\n[a]\nk = v\n  more\n[b]\n");
    std::vector<std::string> seen;
    while (cfg_next(cfg) == 0) {
        // state also carries flags such as CFG_AT_END, so the kind of item has to be masked out.
        switch (cfg->state & CFG_ITEM_MASK) {
        case CFG_ITEM_SECTION: seen.push_back(std::string("S ") + cfg->cur_section); break;
        case CFG_ITEM_KEY: seen.push_back(std::string("K ") + cfg->cur_key + "=" + cfg->cur_value); break;
        case CFG_ITEM_VALUE: seen.push_back(std::string("V ") + cfg->cur_value); break;
        }
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"S a", "K k=v", "V more", "S b"}));
    EXPECT_TRUE(cfg->state & CFG_AT_END);
    // The end is lasting: a further call fails until cfg_rewind goes back to the first item.
    EXPECT_EQ(cfg_next(cfg), -1);
    ASSERT_EQ(cfg_rewind(cfg), 0);
    ASSERT_EQ(cfg_next(cfg), 0);
    EXPECT_STREQ(cfg->cur_section, "a");
}

TEST_F(Cfg, ReloadSeesContentNotJustTime)
{
    path = dir.file("agent.ini");
    write_file(path, "[s]\nk = 1\n");
    set_mtime(path, 1700000000, 0);
    ASSERT_EQ(cfg_open(&cfg, path.c_str()), 0);
    // Kept to compare below: the same address shows that a refresh that returned 0 did not replace
    // the array.
    CFG_ENTRY *entries = cfg->entries;
    // cfg_refresh returns 1 when it loaded new content, 0 when the content is the same and -1 when
    // the file is gone.
    EXPECT_EQ(cfg_refresh(cfg), 0);

    /* touched: new time, same content keeps the entries */
    set_mtime(path, 1700000100, 0);
    EXPECT_EQ(cfg_refresh(cfg), 0);
    EXPECT_EQ(cfg->entries, entries);

    /* a byte changed, same size, within the same second as the last load */
    write_file(path, "[s]\nk = 2\n");
    set_mtime(path, 1700000000, 500);
    EXPECT_EQ(cfg_refresh(cfg), 1);
    ASSERT_EQ(cfg_find(cfg, "s", "k"), 0);
    EXPECT_STREQ(cfg->cur_value, "2");
}

TEST_F(Cfg, OpenFailuresLeaveNoHandle)
{
    // A value that is neither null nor a real handle: the null checks below then prove that
    // cfg_open itself cleared it.
    CFG_FILE *out = reinterpret_cast<CFG_FILE *>(1);
    EXPECT_EQ(cfg_open(&out, dir.file("missing.ini").c_str()), -1);
    EXPECT_EQ(out, nullptr);
    out = reinterpret_cast<CFG_FILE *>(1);
    // POSIX lets a directory be opened for reading, so this case needs a refusal of its own.
    EXPECT_EQ(cfg_open(&out, dir.path.c_str()), -1); /* a directory */
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(cfg_open(&out, nullptr), -1);

    /* with create, a missing file is made empty and opens */
    std::string made = dir.file("new.ini");
    ASSERT_EQ(cfg_open_ex(&out, made.c_str(), 1), 0);
    EXPECT_EQ(out->entry_count, 0u);
    EXPECT_EQ(cfg_find(out, "s", "k"), -1);
    cfg_close(out);
    struct stat st;
    EXPECT_EQ(stat(made.c_str(), &st), 0);

    /* a file that vanished fails the reload */
    open_text("a=1\n");
    unlink(path.c_str());
    EXPECT_EQ(cfg_refresh(cfg), -1);
}

TEST(CfgHandle, NullOrUnloadedHandleAnswersMinusOne)
{
    EXPECT_EQ(cfg_find(nullptr, "s", "k"), -1);
    EXPECT_EQ(cfg_refresh(nullptr), -1);
    EXPECT_EQ(cfg_rewind(nullptr), -1);
    EXPECT_EQ(cfg_next(nullptr), -1);
    // Closing null is no error, unlike the calls above.
    EXPECT_EQ(cfg_close(nullptr), 0);
    CFG_FILE unloaded{};
    EXPECT_EQ(cfg_find(&unloaded, "s", "k"), -1);
    EXPECT_EQ(cfg_next(&unloaded), -1);
}

TEST(CfgEntries, GrowthAndCopiedEntries)
{
    CFG_FILE cfg{};
    ASSERT_NE(cfg_p_grow(&cfg, 3), nullptr);
    EXPECT_EQ(cfg.entry_capacity, 105u);
    EXPECT_EQ(cfg.entry_count, 3u);
    // 3 + 102 fills the 105 places exactly, so nothing grows. One more needs 106, and the new size
    // is the old one plus the request plus half the old: 105 + 1 + 52 = 158.
    ASSERT_NE(cfg_p_grow(&cfg, 102), nullptr);
    EXPECT_EQ(cfg.entry_capacity, 105u);
    ASSERT_NE(cfg_p_grow(&cfg, 1), nullptr);
    EXPECT_EQ(cfg.entry_capacity, 105u + 1 + 52);

    char key[] = "key", value[] = "value";
    // The last argument asks for copies: the entry then points to its own text, not to the local
    // arrays, and the owned bits mark what has to be freed.
    ASSERT_EQ(cfg_p_add_entry(&cfg, nullptr, key, value, nullptr, 1), 0);
    // Refers into the entry array, so it must not be used after cfg_p_clear.
    CFG_ENTRY &e = cfg.entries[cfg.entry_count - 1];
    EXPECT_NE(e.key, key);
    EXPECT_STREQ(e.value, "value");
    EXPECT_EQ(e.owned & (CFG_OWN_KEY | CFG_OWN_VALUE), CFG_OWN_KEY | CFG_OWN_VALUE);
    cfg_p_clear(&cfg); /* frees the copies: checked by the sanitizer build */
    EXPECT_EQ(cfg.entries, nullptr);
    EXPECT_EQ(cfg.entry_count, 0u);
}

} // namespace
