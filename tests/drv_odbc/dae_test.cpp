/*
 * Data at execution of the ODBC backend: the merge of collected pieces into
 * a parameter column, per value type, on hand-built data sets; and a
 * two-row INSERT on the rig's PostgreSQL server whose held-back cells are
 * named by ParamData, sent by PutData in pieces and read back through psql.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "drv_odbc/o-exec.h"
#include "drv_odbc/rig.h"
#include "util/md5.h"

namespace {

// Returns the object bytes of `value` in the host's byte order, so it fits only trivially copyable
// types. On a little-endian host raw<uint16_t>(2) is the two bytes 02 00, which the
// length-prefixed cases put in front of their text.
template <typename T>
std::string raw(T value)
{
    return std::string(reinterpret_cast<const char *>(&value), sizeof value);
}

/* A one-column data set: row 0 held back, row 1 holding `kept` (or NULL). */
struct ONE_COL {
    ROWSET rs{};
    // Failures are reported with EXPECT because the ASSERT macros return from the function and
    // cannot be used in a constructor. The indicators and cell bytes are written only after
    // RS_AllocRows has run on the column shape set above it.
    ONE_COL(uint32_t type, uint32_t width, const std::optional<std::string> &kept)
    {
        EXPECT_EQ(RS_Init(&rs, 1), 0u);
        rs.cols[0].type = type;
        rs.cols[0].width = RS_ValueWidth(type, width);
        rs.ncols = 1;
        EXPECT_EQ(RS_AllocRows(&rs, 2), 0u);
        rs.nrows = 2;
        rs.cols[0].ind[0] = RS_IND_DATA_AT_EXEC;
        rs.cols[0].ind[1] = RS_IND_NULL;
        if (kept) {
            // Row 1 starts one cell width into the data. The copy has no bound of its own, so
            // `kept` must not be longer than the width RS_ValueWidth gave.
            memcpy(rs.cols[0].data + rs.cols[0].width, kept->data(), kept->size());
            rs.cols[0].ind[1] = RS_IND_PRESENT;
        }
    }
    ~ONE_COL() { RS_Free(&rs); }
    // The address is worked out from the column's current width, so the same call finds row 1
    // again after a merge has widened the cells. A pointer taken before the merge must not be
    // reused.
    const uint8_t *cell(uint32_t r) const { return rs.cols[0].data + size_t{r} * rs.cols[0].width; }
};

// `cell` is compared only when `rc` is 0 and `null_last` is false; the other cases leave it empty.
// In the table below, 21 answers a value too long for its type and 15 a piece type that does not
// match or a cell that got no piece.
struct MERGE_CASE {
    const char *name;
    uint32_t col_type;
    uint32_t width;
    uint32_t piece_type;
    std::vector<std::string> pieces;  /* sent in order for row 0 */
    bool null_last;                   /* a last PutData with indicator -1 */
    int rc;
    std::string cell;                 /* leading bytes of row 0 after a merge of 0 */
    std::optional<std::string> kept;  /* row 1 before and after */
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// MERGE_CASE. Without it a failure would print the struct as a byte dump.
void PrintTo(const MERGE_CASE &c, std::ostream *os)
{
    *os << c.name;
}

// At 300 bytes this exceeds 255, the most a one-byte length prefix can hold. It must stay above
// `merge_cases`, which copies it while the globals of this file are initialised in order.
const std::string bytes300(300, 'x');

// Strings with zero bytes carry an explicit length, since the plain constructor would stop at the
// first zero. The first case joins 10 + 0 + 5 bytes and expects 16 with the terminator. The wide
// cases send 6 bytes, which count as 3 units of two bytes, and the wide string ends in a two-byte
// terminator, making 8. Cases with a `kept` value also check that the neighbouring row survives.
const MERGE_CASE merge_cases[] = {
    {"TextInThreePieces", CTYPE_STRING, 4, CTYPE_STRING, {"abcdefghij", "", "klmno"}, false, 0,
     std::string("abcdefghijklmno\0", 16), std::string("xy\0", 3)},
    {"FixedTextWidens", CTYPE_CHAR, 2, CTYPE_CHAR, {"abcdef"}, false, 0, "abcdef",
     std::string("ab")},
    {"Integer", CTYPE_LONG, 4, CTYPE_LONG, {raw<int32_t>(-7)}, false, 0, raw<int32_t>(-7),
     raw<int32_t>(5)},
    {"BinaryForInteger", CTYPE_LONG, 4, CTYPE_BINARY, {raw<int32_t>(9)}, false, 0,
     raw<int32_t>(9), std::nullopt},
    {"IntegerTooLongIsRefused", CTYPE_LONG, 4, CTYPE_LONG, {raw<int64_t>(1)}, false, 21, "",
     raw<int32_t>(5)},
    {"Varchar8KeepsLength", CTYPE_VARCHAR8, 1, CTYPE_VARCHAR8, {"he", "llo"}, false, 0,
     std::string("\x05hello"), std::nullopt},
    {"Varchar8TooLongIsRefused", CTYPE_VARCHAR8, 1, CTYPE_VARCHAR8, {bytes300}, false, 21, "",
     std::nullopt},
    {"Varchar16KeepsLength", CTYPE_VARCHAR16, 1, CTYPE_VARCHAR16, {"hi"}, false, 0,
     raw<uint16_t>(2) + "hi", raw<uint16_t>(1) + "z"},
    {"Varbin32KeepsLength", CTYPE_VARBIN32, 1, CTYPE_VARBIN32, {std::string("\0\1\2", 3)}, false,
     0, raw<uint32_t>(3) + std::string("\0\1\2", 3), std::nullopt},
    {"WideVarcharCountsUnits", CTYPE_WVARCHAR32, 1, CTYPE_WVARCHAR32,
     {std::string("a\0b\0c\0", 6)}, false, 0, raw<uint32_t>(3) + std::string("a\0b\0c\0", 6),
     std::nullopt},
    {"WideStringWidensInUnits", CTYPE_WSTRING, 1, CTYPE_WSTRING, {std::string("a\0b\0c\0", 6)},
     false, 0, std::string("a\0b\0c\0\0\0", 8), std::nullopt},
    {"NullAfterPieces", CTYPE_STRING, 4, CTYPE_STRING, {"abc"}, true, 0, "", std::nullopt},
    {"TextForVarchar16IsMismatch", CTYPE_VARCHAR16, 4, CTYPE_STRING, {"abc"}, false, 15, "",
     std::nullopt},
    {"NothingReceivedIsMismatch", CTYPE_STRING, 4, CTYPE_STRING, {}, false, 15, "",
     std::nullopt},
};

class DaeMerge : public ::testing::TestWithParam<MERGE_CASE> {};

// Collects the pieces for row 0 of a one-column, two-row set, merges them and then leaves by one
// of three ways: a refused merge, a NULL cell, or a comparison of both rows.
TEST_P(DaeMerge, PiecesLandInTheCell)
{
    const MERGE_CASE &c = GetParam();
    ONE_COL col(c.col_type, c.width, c.kept);
    DAEBUF *bufs = nullptr;
    ASSERT_EQ(DAEBuffersAlloc(1, 2, &bufs), 0);
    for (const std::string &piece : c.pieces)
        ASSERT_EQ(DAEBufferAppend(&bufs[0], 0, c.piece_type, 0, piece.data(),
                                  static_cast<uint32_t>(piece.size())),
                  0);
    // Indicator -1 comes without data and overrules what was collected before it: after "abc" the
    // cell still ends up NULL.
    if (c.null_last) {
        ASSERT_EQ(DAEBufferAppend(&bufs[0], 0, c.piece_type, -1, nullptr, 0), 0);
    }
    // Taken before the merge, because a successful merge may widen the column while a refused one
    // has to leave the width as it was.
    const uint32_t old_width = col.rs.cols[0].width;
    EXPECT_EQ(DAEDatasetMerge(nullptr, &col.rs, bufs), c.rc);
    // The buffers go before the cells are inspected, so the checks below cannot pass on memory
    // that still belongs to the collection.
    DAEBuffersFree(bufs, 1);
    const RSCOLUMN &out = col.rs.cols[0];
    // A refused merge must leave the cell marked as held back and the column unshaped by the
    // rejected value.
    if (c.rc) {
        EXPECT_EQ(out.ind[0], RS_IND_DATA_AT_EXEC);
        EXPECT_EQ(out.width, old_width);
        return;
    }
    if (c.null_last) {
        EXPECT_EQ(out.ind[0], RS_IND_NULL);
        return;
    }
    ASSERT_EQ(out.ind[0], RS_IND_PRESENT);
    // Stops the test before the comparison could read beyond row 0. For the three-piece text the
    // width has to be at least 16.
    ASSERT_GE(out.width, c.cell.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(col.cell(0)), c.cell.size()), c.cell);
    // When the column widened, row 1 had to move to a new offset; cell(1) looks there, so a merge
    // that changed the width without moving the rows would fail here.
    if (c.kept) {
        ASSERT_EQ(out.ind[1], RS_IND_PRESENT);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(col.cell(1)), c.kept->size()),
                  *c.kept);
    } else {
        EXPECT_EQ(out.ind[1], RS_IND_NULL);
    }
}

// The case name becomes part of the test name, so it must be unique within the table and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(ByType, DaeMerge, ::testing::ValuesIn(merge_cases),
                         [](const auto &info) { return std::string(info.param.name); });

/* Long cells take the collected block over, with the length in their unit;
 * a narrow text parameter (long text on the wire) takes the pieces of a C
 * string or of long text, terminated as the wire's long-text cells are. */
TEST(DaeMergeCells, LongValuesTakeTheBlock)
{
    // Long text appears twice as the column type because it accepts both long-text and C-string
    // pieces; the other two take pieces of their own type.
    const struct {
        uint32_t type, piece_type;
    } cases[] = {{CTYPE_LONGBINARY, CTYPE_LONGBINARY},
                 {CTYPE_LONGWCHAR, CTYPE_LONGWCHAR},
                 {CTYPE_LONGCHAR, CTYPE_LONGCHAR},
                 {CTYPE_LONGCHAR, CTYPE_STRING}};
    for (const auto &c : cases) {
        SCOPED_TRACE("column " + std::to_string(c.type) + ", pieces " +
                     std::to_string(c.piece_type));
        ONE_COL col(c.type, 0, std::nullopt);
        DAEBUF *bufs = nullptr;
        ASSERT_EQ(DAEBuffersAlloc(1, 2, &bufs), 0);
        // The lengths 4 and 2 are passed explicitly, so the zero bytes count as payload and the
        // two pieces make 6 bytes.
        ASSERT_EQ(DAEBufferAppend(&bufs[0], 0, c.piece_type, 0, "a\0b\0", 4), 0);
        ASSERT_EQ(DAEBufferAppend(&bufs[0], 0, c.piece_type, 0, "c\0", 2), 0);
        // The address is remembered before the merge, so that a handover of the block can be told
        // from a copy of it.
        const void *block = bufs[0].values[0];
        ASSERT_EQ(DAEDatasetMerge(nullptr, &col.rs, bufs), 0);
        // The merge must clear the collection's pointer: the block now belongs to the cell, and
        // DAEBuffersFree would otherwise release memory the cell still points to.
        EXPECT_EQ(bufs[0].values[0], nullptr);
        DAEBuffersFree(bufs, 1);
        RSCELL cell;
        // A long column stores an RSCELL in the row, not the value itself. Copying it out avoids
        // any assumption about the alignment of the cell bytes.
        memcpy(&cell, col.cell(0), sizeof cell);
        // Long narrow text needs a zero at index 6, just behind the 6 collected bytes. Its address
        // is not compared, only its content.
        if (c.type == CTYPE_LONGCHAR) {
            EXPECT_EQ(static_cast<const char *>(cell.buffer)[6], '\0');
        } else {
            EXPECT_EQ(cell.buffer, block);
        }
        // The same 6 bytes are 3 units for wide text and 6 for the other types; the terminator is
        // not counted.
        EXPECT_EQ(cell.length, c.type == CTYPE_LONGWCHAR ? 3u : 6u);
        EXPECT_EQ(memcmp(cell.buffer, "a\0b\0c\0", 6), 0);
    }
}

// The first piece settles the type of the cell. A later piece of another type gets 15 and must not
// change what was collected, so the length stays at 2.
TEST(DaeMergeCells, PieceOfAnotherTypeIsRefused)
{
    DAEBUF *bufs = nullptr;
    ASSERT_EQ(DAEBuffersAlloc(1, 1, &bufs), 0);
    ASSERT_EQ(DAEBufferAppend(&bufs[0], 0, CTYPE_STRING, 0, "ab", 2), 0);
    EXPECT_EQ(DAEBufferAppend(&bufs[0], 0, CTYPE_BINARY, 0, "cd", 2), 15);
    EXPECT_EQ(bufs[0].lengths[0], 2u);
    DAEBuffersFree(bufs, 1);
}

/* The parameter data set of the two-row INSERT: (id, name). */
ROWSET *insert_rows()
{
    // The set lives on the heap because ODBC_SetParamData takes it over: the callers pass the
    // result straight on and do not free it.
    auto *rs = static_cast<ROWSET *>(calloc(1, sizeof(ROWSET)));
    EXPECT_EQ(RS_Init(rs, 2), 0u);
    rs->cols[0].type = CTYPE_LONG;
    rs->cols[0].width = RS_ValueWidth(CTYPE_LONG, 4);
    rs->cols[1].type = CTYPE_STRING;
    rs->cols[1].width = RS_ValueWidth(CTYPE_STRING, 8);
    rs->ncols = 2;
    EXPECT_EQ(RS_AllocRows(rs, 2), 0u);
    rs->nrows = 2;
    int32_t one = 1;
    memcpy(rs->cols[0].data, &one, 4);
    rs->cols[0].ind[0] = RS_IND_PRESENT;
    // The held-back cells lie crosswise, the name in row 0 and the id in row 1. The order in which
    // ParamData names them therefore shows that it goes row by row: parameter 1 of row 0 comes
    // before parameter 0 of row 1.
    rs->cols[1].ind[0] = RS_IND_DATA_AT_EXEC;
    rs->cols[0].ind[1] = RS_IND_DATA_AT_EXEC;
    // Four bytes take the terminator of "bob" along, and the offset of one width puts them in row
    // 1.
    memcpy(rs->cols[1].data + rs->cols[1].width, "bob", 4);
    rs->cols[1].ind[1] = RS_IND_PRESENT;
    return rs;
}

class DaeExecute : public OdbcSession {};

// Walks through the whole call order: Execute answers 102 while data are awaited, each ParamData
// names the next cell, PutData fills it, and the last ParamData runs the INSERT. A call out of
// this order answers 22.
TEST_F(DaeExecute, HeldBackCellsAreNamedSentAndInserted)
{
    open_session(pg_dsn(false));
    // A fatal failure inside open_session leaves only that function, so the test has to stop
    // itself before using the handles.
    if (HasFatalFailure())
        return;
    exec(conn_, "DROP TABLE IF EXISTS dae_ins");
    ASSERT_EQ(exec(conn_, "CREATE TABLE dae_ins (id integer, name varchar(40))"), 0u)
        << errors_of(conn_);

    ASSERT_EQ(ODBC_Prepare(stmt_, "INSERT INTO dae_ins (id, name) VALUES (?, ?)"), 0)
        << errors_of(stmt_);
    ASSERT_EQ(ODBC_SetParamData(stmt_, insert_rows()), 0);
    /* Nothing may be sent before the first cell is named. */
    EXPECT_EQ(ODBC_PutData(stmt_, CTYPE_STRING, 0, "x", 1), 22);
    ASSERT_EQ(ODBC_Execute(stmt_), 102);
    EXPECT_EQ(psql("SELECT count(*) FROM dae_ins"), "0");

    // The start values cannot be mistaken for results: 99 is no valid position here, and the
    // non-null `status` shows that ParamData resets the pointer. It is compared but not
    // dereferenced.
    int32_t param = 99, row = 99;
    uint16_t *status = reinterpret_cast<uint16_t *>(1);
    ASSERT_EQ(ODBC_ParamData(stmt_, &param, &row, &status, nullptr), 102);
    EXPECT_EQ(param, 1);
    EXPECT_EQ(row, 0);
    EXPECT_EQ(status, nullptr);
    // The pieces add up to 10 + 0 + 10 + 6 = 26 bytes for a column set up with width 8, so the
    // merge must widen it and still keep "bob" in row 1.
    for (const char *piece : {"abcdefghij", "", "klmnopqrst", "uvwxyz"})
        ASSERT_EQ(ODBC_PutData(stmt_, CTYPE_STRING, 0, piece, static_cast<uint32_t>(strlen(piece))),
                  0);

    ASSERT_EQ(ODBC_ParamData(stmt_, &param, &row, nullptr, nullptr), 102);
    EXPECT_EQ(param, 0);
    EXPECT_EQ(row, 1);
    const int32_t two = 2;
    ASSERT_EQ(ODBC_PutData(stmt_, CTYPE_LONG, 0, &two, 4), 0);
    // An integer is complete after one piece, so a second one for the same cell is refused.
    EXPECT_EQ(ODBC_PutData(stmt_, CTYPE_LONG, 0, &two, 4), 22);
    EXPECT_EQ(psql("SELECT count(*) FROM dae_ins"), "0");

    // With no cell left to name, this call merges the data and executes. It sets both positions to
    // -2.
    ASSERT_EQ(ODBC_ParamData(stmt_, &param, &row, nullptr, nullptr), 0) << errors_of(stmt_);
    EXPECT_EQ(param, -2);
    EXPECT_EQ(row, -2);
    EXPECT_EQ(psql("SELECT id || '|' || name FROM dae_ins ORDER BY id"),
              "1|abcdefghijklmnopqrstuvwxyz\n2|bob");

    EXPECT_EQ(ODBC_ParamData(stmt_, &param, &row, nullptr, nullptr), 22);
    EXPECT_EQ(ODBC_PutData(stmt_, CTYPE_STRING, 0, "x", 1), 22);
    EXPECT_EQ(psql("SELECT count(*) FROM dae_ins"), "2");

    /* Parameter rows replaced in the middle of a collection are not merged
     * into: the collection was shaped for the rows it started on. */
    ASSERT_EQ(ODBC_SetParamData(stmt_, insert_rows()), 0);
    ASSERT_EQ(ODBC_Execute(stmt_), 102);
    // Three rows of three integer columns replace the two by two set whose collection is still
    // open, so the positions collected for no longer fit. The next ParamData has to refuse and
    // insert nothing.
    ROWSET *wider = static_cast<ROWSET *>(calloc(1, sizeof(ROWSET)));
    ASSERT_EQ(RS_Init(wider, 3), 0u);
    for (uint16_t c = 0; c < 3; ++c) {
        wider->cols[c].type = CTYPE_LONG;
        wider->cols[c].width = 4;
    }
    wider->ncols = 3;
    ASSERT_EQ(RS_AllocRows(wider, 3), 0u);
    wider->nrows = 3;
    ASSERT_EQ(ODBC_SetParamData(stmt_, wider), 0);
    EXPECT_EQ(ODBC_ParamData(stmt_, &param, &row, nullptr, nullptr), 22);
    EXPECT_EQ(psql("SELECT count(*) FROM dae_ins"), "2");
    exec(conn_, "DROP TABLE dae_ins");
}

// The digits are lower case, as PostgreSQL's md5() prints them, so the two can be compared as
// text. The size is cast to 32 bits, which limits the input to less than 4 GiB.
std::string md5_hex(const std::string &bytes)
{
    tvx::MD5_CTX ctx;
    md5_init(&ctx);
    md5_update(&ctx, bytes.data(), static_cast<uint32_t>(bytes.size()));
    uint8_t digest[16];
    md5_final(digest, &ctx);
    std::string hex;
    for (uint8_t b : digest) {
        char two[3];
        snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    return hex;
}

/* A narrow text parameter travels as long text (value type 15): a body of
 * 150000 bytes sent in three pieces of C strings, and a VARCHAR value sent
 * as one piece of long text, reach the table whole. */
class DaeNarrowText : public OdbcSession, public ::testing::WithParamInterface<bool> {};

TEST_P(DaeNarrowText, LongTextPiecesAreMergedAndInserted)
{
    const bool pg = GetParam();
    const std::string file = test_sqlite_file();
    CONNECT_SPEC sqlite = sqlite_string(false);
    sqlite.connect_string = sqlite_connect_string(file);
    open_session(pg ? pg_dsn(false) : sqlite);
    if (HasFatalFailure())
        return;
    exec(conn_, "DROP TABLE IF EXISTS dae_text");
    ASSERT_EQ(exec(conn_, std::string("CREATE TABLE dae_text (id integer, body ") +
                              (pg ? "text" : "longvarchar") + ", name varchar(20))"),
              0u)
        << errors_of(conn_);
    std::string body;
    // The repeated unit has 11 bytes. 13636 of them fit, making 149996, and the resize adds four
    // 'z', so the body has exactly 150000 bytes and no character is cut at its end.
    while (body.size() + 11 <= 150000)
        body += "a\u00e9\u20ac\U0001F600 ";  /* 1 + 2 + 3 + 4 + 1 bytes */
    body.resize(150000, 'z');
    const std::string name = "d\u00e9j\u00e0 vu \u20ac";

    auto *rs = static_cast<ROWSET *>(calloc(1, sizeof(ROWSET)));
    ASSERT_EQ(RS_Init(rs, 3), 0u);
    const uint32_t types[3] = {CTYPE_LONG, CTYPE_LONGCHAR, CTYPE_LONGCHAR};
    for (uint16_t c = 0; c < 3; ++c) {
        rs->cols[c].type = types[c];
        rs->cols[c].width = RS_ValueWidth(types[c], 4);
    }
    rs->ncols = 3;
    ASSERT_EQ(RS_AllocRows(rs, 1), 0u);
    rs->nrows = 1;
    const int32_t id = 7;
    memcpy(rs->cols[0].data, &id, 4);
    rs->cols[0].ind[0] = RS_IND_PRESENT;
    rs->cols[1].ind[0] = RS_IND_DATA_AT_EXEC;
    rs->cols[2].ind[0] = RS_IND_DATA_AT_EXEC;
    ASSERT_EQ(ODBC_Prepare(stmt_, "INSERT INTO dae_text (id, body, name) VALUES (?, ?, ?)"), 0)
        << errors_of(stmt_);
    ASSERT_EQ(ODBC_SetParamData(stmt_, rs), 0);
    ASSERT_EQ(ODBC_Execute(stmt_), 102) << errors_of(stmt_);

    int32_t param = 0, row = 0;
    ASSERT_EQ(ODBC_ParamData(stmt_, &param, &row, nullptr, nullptr), 102);
    ASSERT_EQ(param, 1);
    // The fixed piece size works because 150000 is a multiple of 50000; another body length would
    // need a shorter last piece. The first cut falls inside a three-byte character (50000 = 4545 *
    // 11 + 5), so the pieces must be joined as bytes, not converted one by one.
    for (size_t at = 0; at < body.size(); at += 50000)
        ASSERT_EQ(ODBC_PutData(stmt_, CTYPE_STRING, 0, body.data() + at, 50000), 0);
    ASSERT_EQ(ODBC_ParamData(stmt_, &param, &row, nullptr, nullptr), 102);
    ASSERT_EQ(param, 2);
    ASSERT_EQ(ODBC_PutData(stmt_, CTYPE_LONGCHAR, 0, name.data(),
                           static_cast<uint32_t>(name.size())),
              0);
    ASSERT_EQ(ODBC_ParamData(stmt_, &param, &row, nullptr, nullptr), 0) << errors_of(stmt_);

    if (pg) {
        // Byte length and digest stand in for the body, which keeps the psql output short.
        EXPECT_EQ(psql("SELECT octet_length(body), md5(body), name FROM dae_text"),
                  "150000|" + md5_hex(body) + "|" + name);
    } else {
        std::string hex;
        // The loop variable is unsigned because a negative char would be sign-extended and print
        // more than two digits. The digits are upper case like those of SQLite's hex(), and the
        // cast to BLOB in the query makes length() count bytes instead of characters.
        for (unsigned char ch : body) {
            char two[3];
            snprintf(two, sizeof two, "%02X", ch);
            hex += two;
        }
        EXPECT_EQ(sqlite3_shell(file, "SELECT length(CAST(body AS BLOB)), hex(body), name "
                                      "FROM dae_text"),
                  "150000|" + hex + "|" + name);
    }
    exec(conn_, "DROP TABLE dae_text");
}

INSTANTIATE_TEST_SUITE_P(Backends, DaeNarrowText, ::testing::Values(true, false),
                         [](const auto &info) { return info.param ? "pg" : "sqlite"; });

// With no held-back cell, Execute answers 0 instead of 102 and there is no collection to ask
// about, so ParamData answers 22. A handle that does not exist gives 21, even with null for every
// output.
TEST_F(DaeExecute, WithoutHeldBackCellsExecuteRunsAtOnce)
{
    open_session(pg_dsn(false));
    if (HasFatalFailure())
        return;
    ASSERT_EQ(ODBC_Prepare(stmt_, "SELECT 1"), 0) << errors_of(stmt_);
    ASSERT_EQ(ODBC_Execute(stmt_), 0) << errors_of(stmt_);
    EXPECT_EQ(ODBC_ParamData(stmt_, nullptr, nullptr, nullptr, nullptr), 22);
    EXPECT_EQ(ODBC_ParamData(0xDEAD, nullptr, nullptr, nullptr, nullptr), 21);
}

}  // namespace
