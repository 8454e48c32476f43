/*
 * The dataset cache's files and windows without a database: the coder's
 * bytes, appends, reads at the end, every value type back as it went in, the
 * 4 GiB limit of the index, the temporary files' names, modes and removal,
 * and the window moves of a file-backed cache.
 *
 * The executable runs with a TMPDIR of its own (see CMakeLists.txt), which
 * must stay empty: every cache file is unlinked as it is made.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/tempdir.h"
#include "scrs/dsc.h"
#include "rowset/rsops.h"

namespace {

/* A row set of one i32 column holding first .. first + n - 1. */
ROWSET numbers(uint32_t n, int32_t first = 0)
{
    // Type and width are set before RS_AllocRows, and nrows only after the rows are filled. With
    // first 0 each value equals its row number, so a value read back tells which row it came from.
    // The caller frees the result with RS_Free.
    ROWSET rs{};
    RS_Init(&rs, 1);
    rs.ncols = 1;
    rs.cols[0].type = CTYPE_LONG;
    rs.cols[0].width = 4;
    RS_AllocRows(&rs, n);
    for (uint32_t i = 0; i < n; ++i) {
        int32_t v = first + int32_t(i);
        memcpy(rs.cols[0].data + 4 * i, &v, 4);
        rs.cols[0].ind[i] = RS_IND_PRESENT;
    }
    rs.nrows = n;
    return rs;
}

// The row counts from the start of the row set in memory, not of the whole result: in a window
// that begins at 7505, row 0 gives 7505.
int32_t number_at(const ROWSET &rs, uint32_t row)
{
    int32_t v;
    memcpy(&v, rs.cols[0].data + 4 * row, 4);
    return v;
}

// The flush comes first so that bytes still in the stream's buffer are counted and read. The read
// leaves the position at the end of the file.
std::vector<uint8_t> contents(FILE *f)
{
    fflush(f);
    std::vector<uint8_t> out;
    fseeko(f, 0, SEEK_END);
    out.resize(size_t(ftello(f)));
    fseeko(f, 0, SEEK_SET);
    if (!out.empty()) {
        EXPECT_EQ(fread(out.data(), 1, out.size(), f), out.size());
    }
    return out;
}

// Each number becomes four bytes, lowest first, whatever the host's order: 24 gives 18 00 00 00 in
// hex.
std::vector<uint8_t> units(std::initializer_list<uint32_t> values)
{
    std::vector<uint8_t> out;
    for (uint32_t v : values)
        for (int i = 0; i < 4; ++i)
            out.push_back(uint8_t(v >> (8 * i)));
    return out;
}

/* The cache's open temporary files: the targets of /proc/self/fd links. */
std::vector<std::string> open_temp_files(std::vector<mode_t> *modes = nullptr)
{
    std::vector<std::string> out;
    DIR *d = opendir("/proc/self/fd");
    while (dirent *e = d ? readdir(d) : nullptr) {
        std::string link = std::string("/proc/self/fd/") + e->d_name;
        char target[4096];
        ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        // The entries "." and ".." are no links, so readlink fails on them and they are passed
        // over.
        if (n <= 0)
            continue;
        // readlink writes no terminator; it was offered one byte less than the buffer holds to
        // leave room for this one.
        target[n] = 0;
        if (strstr(target, "tvxtmp") == nullptr)
            continue;
        out.push_back(target);
        struct stat st{};
        // The entry's name is the descriptor number, so fstat reaches the file even when its own
        // name is already unlinked.
        if (modes && fstat(atoi(e->d_name), &st) == 0)
            modes->push_back(st.st_mode & 07777);
    }
    if (d)
        closedir(d);
    return out;
}

// Counts whatever the directory holds, so a file left behind by one test would upset another. A
// directory that cannot be opened counts as 0.
size_t entries_in_temp_dir()
{
    size_t n = 0;
    DIR *d = opendir(pf_temp_dir());
    while (dirent *e = d ? readdir(d) : nullptr)
        n += strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0;
    if (d)
        closedir(d);
    return n;
}

// Both names are drawn with the same counter. Either pointer can be null when no file could be
// made, so the destructor tests each before closing.
struct Files {
    FILE *data = nullptr;
    FILE *index = nullptr;
    Files()
    {
        uint32_t counter = 0;
        data = dsc_TempFile(&counter);
        index = dsc_TempFile(&counter);
    }
    ~Files()
    {
        if (data)
            fclose(data);
        if (index)
            fclose(index);
    }
};

}  // namespace

// The header is six units: column count 2, row count 2, then type and width of each column (5, 4
// and 17, 11), 24 bytes in all. Row 0 follows as indicator 0 and value 7, then indicator 0 and the
// full 11-byte text slot: 4 + 4 + 4 + 11 = 23 bytes. So the index holds 24 for row 0 and 24 + 23 =
// 47 for row 1.
TEST(DscFormat, TwoColumnExampleByteForByte)
{
    ROWSET rs{};
    ASSERT_EQ(RS_Init(&rs, 2), 0u);
    rs.ncols = 2;
    rs.cols[0] = {CTYPE_LONG, 4, nullptr, nullptr};
    rs.cols[1] = {CTYPE_STRING, 11, nullptr, nullptr};
    ASSERT_EQ(RS_AllocRows(&rs, 2), 0u);
    int32_t seven = 7;
    memcpy(rs.cols[0].data, &seven, 4);
    rs.cols[0].ind[0] = RS_IND_PRESENT;
    memcpy(rs.cols[1].data, "ab", 3);
    rs.cols[1].ind[0] = RS_IND_PRESENT;
    // Row 1 counts although nothing was put into it: its indicators are as RS_AllocRows left them,
    // which is NULL.
    rs.nrows = 2;

    Files f;
    ASSERT_TRUE(f.data && f.index);
    ASSERT_TRUE(dscf_rowset(DSCF_WRITE, f.data, f.index, &rs, 0, 0));
    std::vector<uint8_t> want = units({2, 2, 5, 4, 17, 11, 0, 7, 0});
    std::vector<uint8_t> slot(11, 0);
    memcpy(slot.data(), "ab", 2);
    want.insert(want.end(), slot.begin(), slot.end());
    // A NULL is stored as its indicator alone, without value bytes, so row 1 takes 8 bytes.
    auto tail = units({0xFFFFFFFF, 0xFFFFFFFF});
    want.insert(want.end(), tail.begin(), tail.end());
    EXPECT_EQ(contents(f.data), want);
    EXPECT_EQ(contents(f.index), units({24, 47}));
    RS_Free(&rs);
}

TEST(DscFormat, AppendReadAtTheEndAndPastIt)
{
    Files f;
    ROWSET rs = numbers(5001);
    ASSERT_TRUE(dscf_rowset(DSCF_WRITE, f.data, f.index, &rs, 0, 0));
    RS_Free(&rs);
    ROWSET more = numbers(3, 5001);
    // The append has to raise the row count in the header, which sits at byte 4 behind the column
    // count, and add one four-byte offset per row to the index.
    ASSERT_TRUE(dscf_append(f.data, f.index, &more));
    RS_Free(&more);
    auto head = contents(f.data);
    uint32_t count;
    memcpy(&count, head.data() + 4, 4);
    EXPECT_EQ(count, 5004u);
    EXPECT_EQ(contents(f.index).size(), 4u * 5004);

    ROWSET got{};
    // The limit is an upper bound: from row 4999 only five rows exist, 4999 to 5003. They span the
    // seam between the first write and the append.
    ASSERT_TRUE(dscf_rowset(DSCF_READ, f.data, f.index, &got, 4999, 5000));
    ASSERT_EQ(got.nrows, 5u);
    for (uint32_t i = 0; i < 5; ++i)
        EXPECT_EQ(number_at(got, i), int32_t(4999 + i));
    RS_Free(&got);
    // A start equal to the row count fails; it does not give an empty row set.
    EXPECT_FALSE(dscf_rowset(DSCF_READ, f.data, f.index, &got, 5004, 0));
    RS_Free(&got);
}

/* Runs of rows read whole and runs too large for that (long values of
 * 3 MiB each) come back the same, from the start, the middle and the end;
 * a data file cut short inside a run answers false either way. */
TEST(DscFormat, RunsOfRowsReadWholeOrItemByItem)
{
    constexpr uint32_t kBig = 3u << 20;
    ROWSET rs{};
    ASSERT_EQ(RS_Init(&rs, 2), 0u);
    rs.ncols = 2;
    rs.cols[0].type = CTYPE_LONG;
    rs.cols[0].width = 4;
    rs.cols[1].type = CTYPE_LONGBINARY;
    rs.cols[1].width = RS_CELL_WIDTH;
    ASSERT_EQ(RS_AllocRows(&rs, 4), 0u);
    for (uint32_t r = 0; r < 4; ++r) {
        const int32_t id = int32_t(r + 1);
        memcpy(rs.cols[0].data + 4 * r, &id, 4);
        rs.cols[0].ind[r] = RS_IND_PRESENT;
        // The slot of a long value holds only a length and a pointer; the 3 MiB stay in a buffer
        // of their own.
        RSCELL cell{kBig, malloc(kBig)};
        memset(cell.buffer, 'a' + int(r), kBig);
        memcpy(rs.cols[1].data + size_t{r} * RS_CELL_WIDTH, &cell, sizeof cell);
        // Row 2 is NULL although its slot holds a filled cell, so the indicator decides and not
        // the slot.
        rs.cols[1].ind[r] = r == 2 ? RS_IND_NULL : RS_IND_PRESENT;
    }
    rs.nrows = 4;
    Files f;
    ASSERT_TRUE(dscf_rowset(DSCF_WRITE, f.data, f.index, &rs, 0, 0));
    RS_Free(&rs);

    // The runs {1, 2} and {2, 2} have the NULL row at their end and at their start; {0, 4} carries
    // three values, 9 MiB together.
    const struct {
        int32_t first, limit;
    } runs[] = {{0, 1}, {1, 1}, {3, 1}, {0, 4}, {1, 2}, {2, 2}};
    for (const auto &run : runs) {
        ROWSET got{};
        ASSERT_TRUE(dscf_rowset(DSCF_READ, f.data, f.index, &got, run.first, run.limit))
            << run.first << "+" << run.limit;
        ASSERT_EQ(got.nrows, uint32_t(run.limit));
        for (uint32_t i = 0; i < got.nrows; ++i) {
            const uint32_t r = uint32_t(run.first) + i;
            EXPECT_EQ(number_at(got, i), int32_t(r + 1));
            if (r == 2) {
                EXPECT_EQ(got.cols[1].ind[i], RS_IND_NULL);
                continue;
            }
            RSCELL cell;
            memcpy(&cell, got.cols[1].data + size_t{i} * RS_CELL_WIDTH, sizeof cell);
            ASSERT_EQ(cell.length, kBig);
            const auto *bytes = static_cast<const uint8_t *>(cell.buffer);
            // Each row has a letter of its own, so the first and last byte show a value that was
            // shifted or taken from another row.
            EXPECT_EQ(bytes[0], 'a' + r);
            EXPECT_EQ(bytes[kBig - 1], 'a' + r);
        }
        RS_Free(&got);
    }

    /* Cut inside row 1's value: row 0 alone still reads, runs over row 1 do not. */
    fflush(f.data);
    // The cut falls at 4.5 MiB, while row 0 ends just past 3 MiB and row 1 just past 6 MiB.
    ASSERT_EQ(ftruncate(fileno(f.data), off_t{kBig} + kBig / 2), 0);
    ROWSET got{};
    EXPECT_TRUE(dscf_rowset(DSCF_READ, f.data, f.index, &got, 0, 1));
    RS_Free(&got);
    EXPECT_FALSE(dscf_rowset(DSCF_READ, f.data, f.index, &got, 1, 1));
    RS_Free(&got);
    EXPECT_FALSE(dscf_rowset(DSCF_READ, f.data, f.index, &got, 0, 4));
    RS_Free(&got);
}

/* Every value type, present, NULL and split off, written and read back. */
TEST(DscFormat, EveryValueTypeRoundTrips)
{
    // Indexed by type code, 0 to 27. For the counted types the width includes the length prefix:
    // 9, 10 and 12 are prefixes of 1, 2 and 4 bytes with 8 bytes of room.
    const uint32_t widths[] = {0, 6, 1, 1, 2, 4, 1, 2, 4, 4, 8, 6, 6, 16, 5, 16, 16,
                               8, 9, 10, 12, 9, 10, 12, 8, 10, 16, 16};
    ROWSET rs{};
    ASSERT_EQ(RS_Init(&rs, 28), 0u);
    rs.ncols = 28;
    for (uint16_t t = 0; t <= CTYPE_MAX; ++t) {
        rs.cols[t].type = t;
        rs.cols[t].width = widths[t];
    }
    ASSERT_EQ(RS_AllocRows(&rs, 3), 0u);
    for (uint16_t t = 0; t <= CTYPE_MAX; ++t) {
        RSCOLUMN &c = rs.cols[t];
        c.ind[0] = RS_IND_PRESENT;
        c.ind[1] = RS_IND_NULL;
        c.ind[2] = RS_IND_SPLIT_OFF;
        uint8_t *slot = c.data;
        // Row 0 gets a pattern that depends on type and position, such as 35 36 37 38 in hex for
        // type 5, so swapped bytes or columns would show. The switch then replaces what must be
        // valid: cells, length prefixes and terminators.
        for (uint32_t i = 0; i < c.width; ++i)
            slot[i] = uint8_t(0x30 + t + i);
        switch (t) {
        case CTYPE_LONGCHAR: {
            RSCELL cell{3, malloc(3)};
            memcpy(cell.buffer, "xyz", 3);
            memcpy(slot, &cell, sizeof cell);
            break;
        }
        case CTYPE_LONGBINARY: {
            // Length 0 with a present indicator is an empty value, which must not come back as
            // NULL.
            RSCELL cell{0, nullptr};
            memcpy(slot, &cell, sizeof cell);
            break;
        }
        case CTYPE_LONGWCHAR: {
            // The length of a wide text counts two-byte units, so length 2 goes with 4 bytes.
            RSCELL cell{2, malloc(4)};
            memcpy(cell.buffer, "a\0b\0", 4);
            memcpy(slot, &cell, sizeof cell);
            break;
        }
        case CTYPE_VARCHAR8: case CTYPE_VARBIN8: slot[0] = 3; break;
        case CTYPE_VARCHAR16: case CTYPE_VARBIN16: slot[0] = 4; slot[1] = 0; break;
        // CTYPE_WVARCHAR32 counts two-byte units as well: 4 units are 8 bytes and fill the 12-byte
        // slot. The other two use 5 of their 8 bytes.
        case CTYPE_VARCHAR32: case CTYPE_VARBIN32: case CTYPE_WVARCHAR32:
            memset(slot, 0, 4);
            slot[0] = t == CTYPE_WVARCHAR32 ? 4 : 5;
            break;
        case CTYPE_STRING: slot[7] = 0; break;
        case CTYPE_WSTRING: slot[8] = slot[9] = 0; break;
        default: break;
        }
    }
    rs.nrows = 3;
    Files f;
    ASSERT_TRUE(dscf_rowset(DSCF_WRITE, f.data, f.index, &rs, 0, 0));
    ROWSET got{};
    // A limit of 0 reads all rows from the start given.
    ASSERT_TRUE(dscf_rowset(DSCF_READ, f.data, f.index, &got, 0, 0));
    ASSERT_EQ(got.ncols, 28);
    ASSERT_EQ(got.nrows, 3u);
    for (uint16_t t = 0; t <= CTYPE_MAX; ++t) {
        SCOPED_TRACE("value type " + std::to_string(t));
        const RSCOLUMN &a = rs.cols[t], &b = got.cols[t];
        EXPECT_EQ(b.type, a.type);
        EXPECT_EQ(b.width, a.width);
        EXPECT_EQ(b.ind[0], RS_IND_PRESENT);
        EXPECT_EQ(b.ind[1], RS_IND_NULL);
        EXPECT_EQ(b.ind[2], RS_IND_SPLIT_OFF);
        // These slots hold pointers to separate buffers, so comparing them as bytes would fail;
        // length and contents are compared instead.
        if (t == CTYPE_LONGCHAR || t == CTYPE_LONGBINARY || t == CTYPE_LONGWCHAR) {
            RSCELL ca, cb;
            memcpy(&ca, a.data, sizeof ca);
            memcpy(&cb, b.data, sizeof cb);
            EXPECT_EQ(cb.length, ca.length);
            const size_t unit = t == CTYPE_LONGWCHAR ? 2 : 1;
            if (ca.length) {
                EXPECT_EQ(memcmp(ca.buffer, cb.buffer, ca.length * unit), 0);
            }
            if (t == CTYPE_LONGCHAR) {
                EXPECT_EQ(static_cast<char *>(cb.buffer)[3], 0) << "a long text ends in a NUL";
            }
            if (t == CTYPE_LONGBINARY) {
                EXPECT_EQ(cb.buffer, nullptr) << "an empty long binary gets no buffer";
            }
            continue;
        }
        // For the counted types only the prefix and the counted bytes are compared, such as 1 + 3
        // = 4 of the 9 bytes of CTYPE_VARCHAR8. What lies behind them is not part of the value.
        size_t bytes = a.width;
        if (t == CTYPE_VARCHAR8 || t == CTYPE_VARBIN8)
            bytes = 1 + 3;
        else if (t == CTYPE_VARCHAR16 || t == CTYPE_VARBIN16)
            bytes = 2 + 4;
        else if (t == CTYPE_VARCHAR32 || t == CTYPE_VARBIN32)
            bytes = 4 + 5;
        else if (t == CTYPE_WVARCHAR32)
            bytes = 4 + 8;
        EXPECT_EQ(memcmp(a.data, b.data, bytes), 0);
    }
    RS_Free(&rs);
    RS_Free(&got);
}

TEST(DscFormat, TypeAbove27CannotBeStored)
{
    ROWSET rs = numbers(1);
    rs.cols[0].type = 28;
    Files f;
    EXPECT_FALSE(dscf_rowset(DSCF_WRITE, f.data, f.index, &rs, 0, 0));
    RS_Free(&rs);
}

/* A data file past 4 GiB (sparse) leaves no 32-bit offset for a new row:
 * the append fails rather than writing a cut offset into the index. */
TEST(DscFormat, AppendPastFourGibFails)
{
    Files f;
    ROWSET rs = numbers(2);
    ASSERT_TRUE(dscf_rowset(DSCF_WRITE, f.data, f.index, &rs, 0, 0));
    fflush(f.data);
    // The size becomes 4294967296 + 16, and ftruncate grows the file by a hole. An offset at that
    // end, cut to 32 bits, would read 16, which is where row 0 starts behind a one-column header.
    ASSERT_EQ(ftruncate(fileno(f.data), off_t{1} << 32 | 16), 0);
    const auto index_before = contents(f.index);
    ROWSET more = numbers(1, 99);
    EXPECT_FALSE(dscf_append(f.data, f.index, &more));
    EXPECT_EQ(contents(f.index), index_before) << "no offset may be cut into the index";
    RS_Free(&rs);
    RS_Free(&more);
}

// On Linux the link of an open file whose name is gone ends in " (deleted)", so the test can see
// that both files, data and index, are unlinked while still in use.
TEST(DscTempFile, UnlinkedOwnerOnlyAndGoneWhenClosed)
{
    DSC cache;
    DSC_Init(&cache);
    ASSERT_EQ(dsc_Open(&cache), 0);
    EXPECT_EQ(cache.state, uint32_t{DSC_OPEN});
    std::vector<mode_t> modes;
    auto files = open_temp_files(&modes);
    ASSERT_EQ(files.size(), 2u);
    for (size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(files[i].rfind(pf_temp_dir(), 0), 0u) << files[i];
        EXPECT_NE(files[i].find(" (deleted)"), std::string::npos) << files[i];
        EXPECT_EQ(modes[i], mode_t{0600});
    }
    EXPECT_EQ(entries_in_temp_dir(), 0u);
    DSC_Close(&cache);
    EXPECT_TRUE(open_temp_files().empty());
    EXPECT_EQ(cache.state, uint32_t{DSC_NO_FILES});
}

/* A directory where no file can be made: 15, and no descriptor is kept.
 * The program runs again with that TMPDIR (it is read once per process). */
TEST(DscTempFileDeathTest, UnwritableDirectory)
{
    // The threadsafe style starts the executable afresh, so the child reads the TMPDIR set below.
    // A plain fork would inherit a value that the parent may have read already.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    setenv("SCRS_DSC_OWN_TMPDIR", "1", 1);
    const std::string saved = getenv("TMPDIR") ? getenv("TMPDIR") : "";
    setenv("TMPDIR", "/proc/", 1);
    // The child folds its checks into the exit code, since that is what the parent can test: 0
    // when all of them hold, 1 otherwise.
    EXPECT_EXIT(
        {
            DSC cache;
            DSC_Init(&cache);
            const bool ok = strcmp(pf_temp_dir(), "/proc/") == 0 && dsc_Open(&cache) == 15 &&
                            cache.data == nullptr && cache.index == nullptr &&
                            open_temp_files().empty();
            _exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    setenv("TMPDIR", saved.c_str(), 1);
    unsetenv("SCRS_DSC_OWN_TMPDIR");
}

/* A symbolic link planted where a cache file would be named is passed over
 * for the next name, and its target is left alone. */
TEST(DscTempFile, PlantedLinkIsSkipped)
{
    const std::string target = std::string(pf_temp_dir()) + "victim";
    FILE *v = fopen(target.c_str(), "w");
    ASSERT_NE(v, nullptr);
    fputs("keep", v);
    fclose(v);
    /* Plant links at every name the next calls could take this millisecond
     * and the next few. */
    std::vector<std::string> planted;
    // A cache file's name carries the millisecond it is made in, so a single link would be missed
    // as soon as the clock moved on.
    const uint32_t now = pf_tick_ms();
    for (uint32_t ms = now; ms < now + 50; ++ms) {
        char name[256];
        // Tick, thread id and counter stand in hex: tick 500 in thread 1234 with counter 0 gives
        // tvxtmp1f4-4d2-0.
        snprintf(name, sizeof name, "%stvxtmp%x-%x-%x", pf_temp_dir(), ms,
                 static_cast<unsigned>(gettid()), 0u);
        if (symlink(target.c_str(), name) == 0)
            planted.push_back(name);
    }
    // The counter starts at 0, the value in the planted names, so the first name tried meets a
    // link as long as the 50 ms last.
    uint32_t counter = 0;
    FILE *f = dsc_TempFile(&counter);
    ASSERT_NE(f, nullptr);
    EXPECT_GE(counter, 1u);
    fputs("cache bytes", f);
    fclose(f);
    v = fopen(target.c_str(), "r");
    char text[32] = {};
    ASSERT_NE(fgets(text, sizeof text, v), nullptr);
    fclose(v);
    EXPECT_STREQ(text, "keep");
    // unlink removes the links and not what they point to, so the target is removed separately.
    // Both must go to leave the directory empty.
    for (const auto &p : planted)
        unlink(p.c_str());
    unlink(target.c_str());
}

/* A file-backed cache of 20000 rows, written as a fill writes it. */
class DscSeek : public ::testing::Test {
protected:
    // dsc_Open leaves the state at DSC_OPEN, so it is moved to DSC_FILE_BACKED by hand once the
    // rows are written. No row is in memory yet, and the first DSC_Seek has to read.
    void SetUp() override
    {
        DSC_Init(&cache);
        ASSERT_EQ(dsc_Open(&cache), 0);
        ROWSET all = numbers(20000);
        ASSERT_TRUE(dscf_rowset(DSCF_WRITE, cache.data, cache.index, &all, 0, 0));
        RS_Free(&all);
        cache.state = DSC_FILE_BACKED;
    }
    void TearDown() override
    {
        RS_Free(&rows);
        DSC_Close(&cache);
    }
    DSC cache{};
    ROWSET rows{};
    // The number, within the whole result, of the first row held in rows; -1 while no window is
    // loaded.
    int32_t first = -1;
};

// The window of 5000 rows is laid around the request with equal room on both sides: (5000 - 10) /
// 2 = 2495, so it starts at 10000 - 2495 = 7505 and ends at 12504.
TEST_F(DscSeek, WindowAroundTheRowsThenPresentThenReloaded)
{
    ASSERT_EQ(DSC_Seek(&cache, 10000, 10, &first, &rows), 0);
    EXPECT_EQ(first, 7505);
    ASSERT_EQ(rows.nrows, 5000u);
    EXPECT_EQ(number_at(rows, 0), 7505);
    EXPECT_EQ(number_at(rows, 4999), 12504);

    rows.cols[0].ind[0] = RS_IND_NULL;  /* a reload would restore it */
    // Rows 12495 to 12504 end exactly on the window's last row, so nothing is read.
    ASSERT_EQ(DSC_Seek(&cache, 12495, 10, &first, &rows), 0);
    EXPECT_EQ(first, 7505);
    EXPECT_EQ(rows.cols[0].ind[0], RS_IND_NULL) << "rows 12495.. were present";

    // Rows 12500 to 12509 run past 12504, so a new window is laid, from 10005.
    ASSERT_EQ(DSC_Seek(&cache, 12500, 10, &first, &rows), 0);
    EXPECT_EQ(first, 12500 - 2495);
    EXPECT_EQ(number_at(rows, 0), 12500 - 2495);
}

// A request of 3000 rows raises the window to 6000, twice its size. The start would be 100 - (6000
// - 3000) / 2 = -1400 and is held at 0.
TEST_F(DscSeek, LargeRequestRaisesTheWindowForGood)
{
    ASSERT_EQ(DSC_Seek(&cache, 100, 3000, &first, &rows), 0);
    EXPECT_EQ(cache.window, 6000u);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(rows.nrows, 6000u);
    // The small request keeps the larger window: the room in front is (6000 - 10) / 2 = 2995, the
    // start 16005, and 3995 rows are left from there.
    ASSERT_EQ(DSC_Seek(&cache, 19000, 10, &first, &rows), 0);
    EXPECT_EQ(cache.window, 6000u);
    EXPECT_EQ(first, 19000 - 2995);
    EXPECT_EQ(rows.nrows, 20000u - (19000 - 2995)) << "a window at the end is short";
}

// Without files the rows in memory are the whole result, and DSC_Seek leaves them and first alone.
// The request runs to row 5002, past the end, and still succeeds, so the caller has to cut it.
TEST(DscSeekMemory, RowsInMemoryNeedNoRead)
{
    DSC cache;
    DSC_Init(&cache);
    ROWSET rows = numbers(5000);
    int32_t first = 0;
    EXPECT_EQ(DSC_Seek(&cache, 4998, 5, &first, &rows), 0);
    EXPECT_EQ(rows.nrows, 5000u);
    EXPECT_EQ(first, 0);
    RS_Free(&rows);
}
