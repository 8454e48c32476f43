/*
 * Tests of the row, column and value operations on row sets.
 *
 * Seeded sequences of random operations run against a row set and a plain
 * model of its rows (vectors of optional byte strings), compared after
 * every step; tables hold the truncation and widening rules per value type,
 * value reads from damaged slots and refused arguments. This binary puts a
 * counting allocator in place of the row-set routines' own, so that every
 * allocation of an operation can be made to fail in turn; leaks and double
 * frees on those paths show under the asan preset.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "rowset/rowset.h"
#include "rowset/rsalloc.h"
#include "rowset/rsops.h"

/* The counting allocator: call number g_fail_at (from 0) answers null. */
namespace {
// Counts the calls of rs_p_calloc. The out-of-memory test sets it to 0 right before the operation,
// so that call numbers start with the operation and not with the setup.
long g_calls = 0;
// A negative number lets every call through. It is set for the length of one operation and put
// back at once, so building, dumping and releasing row sets are not disturbed.
long g_fail_at = -1;
} // namespace

// Stands outside the unnamed namespace because the row-set routines have to link against it. Its
// blocks come from the C library's calloc, so they can be released with free, as the tests do with
// cell buffers.
void *rs_p_calloc(size_t n, size_t size)
{
    // The call is counted before it may fail, so a refused call counts too: when call 3 fails,
    // g_calls is at least 4 afterwards. The out-of-memory test relies on this to tell whether call
    // k took place.
    long call = g_calls++;
    if (g_fail_at >= 0 && call == g_fail_at)
        return nullptr;
    // Refuses a product that would wrap; the test for 0 comes first because it guards the
    // division.
    if (size != 0 && n > SIZE_MAX / size)
        return nullptr;
    return calloc(n, size);
}

namespace {

using Value = std::optional<std::string>;

// These types keep an RSCELL in the slot, a length and a pointer to a separate buffer. Whoever
// overwrites or drops such a slot has to deal with the buffer first.
bool is_cell(uint32_t t)
{
    return t == CTYPE_LONGCHAR || t == CTYPE_LONGBINARY || t == CTYPE_LONGWCHAR;
}

// These types count in units of two bytes, while the values of the tests are byte strings. Lengths
// therefore have to be halved or doubled wherever the two meet.
bool is_wide(uint32_t t)
{
    return t == CTYPE_WCHAR || t == CTYPE_WSTRING || t == CTYPE_LONGWCHAR ||
           t == CTYPE_WVARCHAR32;
}

/* Values are compared as the bytes RS_GetValue reads. */
std::string wide(const std::string &narrow)
{
    // Puts a zero byte after each character, the little-endian 16-bit form of plain ASCII: "ab"
    // becomes the four bytes a, 0, b, 0.
    std::string out;
    for (char ch : narrow) {
        out += ch;
        out += '\0';
    }
    return out;
}

RSCELL *cell_at(const ROWSET *rs, uint32_t r, uint16_t c)
{
    // The row number is widened first so that the offset is not computed in 32 bits.
    return reinterpret_cast<RSCELL *>(rs->cols[c].data + size_t{r} * rs->cols[c].width);
}

/* Writes a value into its slot the way the backends lay it down. */
void put(ROWSET *rs, uint32_t r, uint16_t c, const Value &v)
{
    // The row has to be allocated but need not be in use: several tests write past nrows on
    // purpose to leave stale buffers there. No check is made that the value fits, so the caller
    // keeps it within the slot.
    RSCOLUMN &col = rs->cols[c];
    uint8_t *slot = col.data + size_t{r} * col.width;
    if (is_cell(col.type)) {
        RSCELL *cell = cell_at(rs, r, c);
        // Frees the earlier buffer, which would otherwise leak when the cell is cleared. A slot
        // fresh from allocation is zeroed, so its pointer is null and free does nothing.
        free(cell->buffer);
        *cell = RSCELL{};
    } else {
        // Zeroes the whole slot, which supplies the NUL behind a type 17 or 25 value and gives
        // equal values equal bytes after their end. RS_RowsEqual looks at slot bytes, so leftovers
        // could make equal rows differ.
        memset(slot, 0, col.width);
    }
    if (!v) {
        // The slot was cleared above, so a NULL leaves zero bytes and no buffer behind its
        // indicator.
        col.ind[r] = RS_IND_NULL;
        return;
    }
    col.ind[r] = RS_IND_PRESENT;
    const std::string &b = *v;
    uint32_t len = static_cast<uint32_t>(b.size());
    switch (col.type) {
    case CTYPE_LONGCHAR:
    case CTYPE_LONGBINARY:
    case CTYPE_LONGWCHAR: {
        RSCELL *cell = cell_at(rs, r, c);
        // A wide cell holds its length in units, so the six bytes of wide("abc") are stored as
        // length 3.
        cell->length = col.type == CTYPE_LONGWCHAR ? len / 2 : len;
        // An empty value is present with length 0 and a null buffer; only the indicator sets it
        // apart from NULL.
        if (len != 0) {
            cell->buffer = malloc(len);
            memcpy(cell->buffer, b.data(), len);
        }
        break;
    }
    case CTYPE_VARCHAR8:
    case CTYPE_VARBIN8:
        // One byte of length limits the value to 255 bytes, far above the widths used here.
        slot[0] = static_cast<uint8_t>(len);
        memcpy(slot + 1, b.data(), len);
        break;
    case CTYPE_VARCHAR16:
    case CTYPE_VARBIN16: {
        auto l16 = static_cast<uint16_t>(len);
        // Copied bytewise, as a slot in the byte array need not be aligned for the prefix.
        memcpy(slot, &l16, 2);
        memcpy(slot + 2, b.data(), len);
        break;
    }
    case CTYPE_VARCHAR32:
    case CTYPE_VARBIN32:
    case CTYPE_WVARCHAR32: {
        // The prefix of type 27 counts units and that of types 20 and 23 counts bytes; the bytes
        // copied below are len in each case.
        uint32_t l32 = col.type == CTYPE_WVARCHAR32 ? len / 2 : len;
        memcpy(slot, &l32, 4);
        memcpy(slot + 4, b.data(), len);
        break;
    }
    default: /* fixed slots take the whole width; 17 and 25 end in zeros */
        memcpy(slot, b.data(), len);
        break;
    }
}

Value get(const ROWSET *rs, uint32_t r, uint16_t c)
{
    // The indicator is asked first because RS_GetValue answers a NULL with success and length 0,
    // which would look like an empty string.
    if (rs->cols[c].ind[r] == RS_IND_NULL)
        return std::nullopt;
    std::string buf(4096, '\0');
    // On the way in the length is the room in buf, on the way out the bytes read. A value longer
    // than 4096 bytes would come back cut, so test values have to stay below that.
    uint32_t len = static_cast<uint32_t>(buf.size());
    EXPECT_EQ(RS_GetValue(rs, int32_t(r), c, buf.data(), &len), 0u);
    buf.resize(len);
    return buf;
}

struct Shape {
    // This is the full slot with prefix, NUL and padding. The case tables further down give the
    // declared width instead and pass it through RS_ValueWidth first.
    uint32_t type, width; /* slot width */
};

ROWSET *make(const std::vector<Shape> &shape, uint32_t maxrows)
{
    // The record comes from calloc because destroy frees it, and because RS_ReverseRows replaces a
    // record by another that destroy has to free in the same way.
    auto *rs = static_cast<ROWSET *>(calloc(1, sizeof(ROWSET)));
    EXPECT_EQ(RS_Init(rs, uint16_t(shape.size())), 0u);
    // Shapes and ncols have to be set before RS_AllocRows, which sizes the storage from them. The
    // set comes back with nrows 0, and a test that wants rows in use raises it itself.
    for (size_t c = 0; c < shape.size(); c++)
        rs->cols[c] = {shape[c].type, shape[c].width, nullptr, nullptr};
    rs->ncols = uint16_t(shape.size());
    EXPECT_EQ(RS_AllocRows(rs, maxrows), 0u);
    return rs;
}

void destroy(ROWSET *&rs)
{
    if (rs != nullptr) {
        // RS_Free releases what the record points to but not the record, which may be a local
        // variable elsewhere, so the second free is needed.
        RS_Free(rs);
        free(rs);
    }
    // The caller's pointer is cleared through the reference, so destroying it again does nothing.
    rs = nullptr;
}

/* Everything observable of a row set, for "left as it was" checks. */
std::string dump(const ROWSET *rs)
{
    // Reads as maxcols/ncols maxrows/nrows, then one bracket per column with type, slot width and
    // values. "1/1 3/2: [15,16 'a' NULL]" is one long-text column with three rows allocated and
    // two in use.
    std::string out = std::to_string(rs->maxcols) + "/" + std::to_string(rs->ncols) + " " +
                      std::to_string(rs->maxrows) + "/" + std::to_string(rs->nrows) + ":";
    for (uint16_t c = 0; c < rs->ncols; c++) {
        out += " [" + std::to_string(rs->cols[c].type) + "," + std::to_string(rs->cols[c].width);
        // Stops at the rows in use, so stale values past nrows do not show here; losing them shows
        // as a leak.
        for (uint32_t r = 0; r < rs->nrows; r++) {
            Value v = get(rs, r, c);
            out += v ? " '" + *v + "'" : " NULL";
        }
        out += "]";
    }
    return out;
}

/* The model: shapes, rows allocated and the values of the rows in use. */
struct Model {
    std::vector<Shape> cols;
    uint32_t maxrows = 0;
    // Indexed by row and then column, the other way round from the row set, which stores by
    // column. An empty optional is a NULL.
    std::vector<std::vector<Value>> rows;
};

void expect_matches(const ROWSET *rs, const Model &m)
{
    // The counts are compared first because the loops below index the model by them. A failed
    // ASSERT leaves only this function, so the caller has to check for it.
    ASSERT_EQ(rs->ncols, m.cols.size());
    ASSERT_EQ(rs->nrows, m.rows.size());
    ASSERT_EQ(rs->maxrows, m.maxrows);
    for (uint16_t c = 0; c < rs->ncols; c++) {
        ASSERT_EQ(rs->cols[c].type, m.cols[c].type) << "column " << c;
        ASSERT_EQ(rs->cols[c].width, m.cols[c].width) << "column " << c;
        for (uint32_t r = 0; r < rs->nrows; r++)
            ASSERT_EQ(get(rs, r, c), m.rows[r][c]) << "row " << r << " column " << c;
    }
}

/* Random shapes and values that a backend could produce. */
struct Gen {
    // The engine's sequence is fixed by the C++ standard, and numbers are drawn by plain remainder
    // and not by a library distribution, whose results may differ between libraries. A failing
    // seed therefore replays.
    std::mt19937 rng;
    explicit Gen(uint32_t seed) : rng(seed) {}

    // Gives 0 to n - 1, and 0 for n = 0, where the remainder would be undefined.
    uint32_t below(uint32_t n) { return n == 0 ? 0 : uint32_t(rng() % n); }

    Shape shape()
    {
        static const uint32_t types[] = {1, 2, 4, 5, 10, 11, 13, 14, 15, 16, 17,
                                         18, 19, 20, 21, 22, 23, 24, 25, 26, 27};
        uint32_t t = types[below(sizeof types / sizeof types[0])];
        // Declares a width of 1 to 8 and turns it into a slot width: type 19 declared 8 gets 2 + 8
        // = 10 bytes.
        return {t, RS_ValueWidth(t, 1 + below(8))};
    }

    std::string bytes(size_t n, bool nonzero)
    {
        std::string s(n, '\0');
        // Letters serve where a zero byte would count as the end of the value, as in types 17 and
        // 25; elsewhere any byte may appear.
        for (auto &ch : s)
            ch = nonzero ? char('a' + below(26)) : char(below(256));
        return s;
    }

    Value value(const Shape &s)
    {
        // About one value in four is NULL.
        if (below(4) == 0)
            return std::nullopt;
        const uint32_t w = s.width;
        switch (s.type) {
        case 15:
        // Long values have 0 to 19 bytes, so the empty one, whose cell has no buffer, comes up
        // too.
        case 16: return bytes(below(20), false);
        case 26: return wide(bytes(below(10), true));
        // The exclusive bound leaves room for the NUL: a slot of 5 bytes gets at most 4 letters.
        case 17: return bytes(below(w), true);
        // The same in units: a slot of 10 bytes is 5 units, so at most 4 letters and the closing
        // zero unit.
        case 25: return wide(bytes(below(w / 2), true));
        case 18:
        // One prefix byte leaves w - 1 for the value, the largest length that can be drawn. The
        // two-byte and four-byte prefixes below leave w - 2 and w - 4 in the same manner.
        case 21: return bytes(below(w), false);
        case 19:
        case 22: return bytes(below(w - 1), false);
        case 20:
        case 23: return bytes(below(w - 3), false);
        // Behind the prefix there is room for (w - 4) / 2 units, and the 1 makes that many
        // possible: a slot of 12 holds up to 4.
        case 27: return wide(bytes(below((w - 4) / 2 + 1), true));
        // A fixed slot has no length of its own, so its value has to fill it exactly.
        default: return bytes(w, s.type == 1);
        }
    }

    /* A real row set and its model, with rows values in use. */
    ROWSET *fill(const std::vector<Shape> &shape, uint32_t maxrows, uint32_t nrows, Model &m)
    {
        // Needs nrows no greater than maxrows, as put writes straight into the allocated slots.
        ROWSET *rs = make(shape, maxrows);
        m = Model{shape, maxrows, {}};
        for (uint32_t r = 0; r < nrows; r++) {
            std::vector<Value> row;
            for (uint16_t c = 0; c < shape.size(); c++) {
                row.push_back(value(shape[c]));
                put(rs, r, c, row.back());
            }
            m.rows.push_back(row);
        }
        // Raised only when all rows are written; put does not look at it.
        rs->nrows = nrows;
        return rs;
    }
};

/* The model's rules for cutting and widening. */
void model_retype(Model &m, size_t c, uint32_t nw)
{
    // nw is a declared width, in units for the wide types, while s.width is a slot width. The
    // reference changes the model's column in place.
    Shape &s = m.cols[c];
    // A fixed slot cannot tell a short value from a padded one, so growing it turns it into a
    // length-prefixed type. Type 1 with 4 bytes widened to 8 becomes type 20 with a slot of 4 + 8
    // = 12.
    if (s.type == 1 || s.type == 14) {
        if (nw > s.width)
            s = {s.type == 1 ? 20u : 23u, RS_ValueWidth(s.type == 1 ? 20 : 23, nw)};
    } else if (s.type == 24) {
        // Here the two slot widths are compared, not the unit counts. Five units in 10 bytes asked
        // for width 3 give 4 + 6 = 10, rounded to 12, and so change type with room for 4 units.
        // Both callers pass more than the old unit count, so the model's rows need no cutting.
        if (RS_ValueWidth(27, nw) > s.width)
            s = {27, RS_ValueWidth(27, nw)};
    } else if ((s.type >= 17 && s.type <= 23) || s.type == 25 || s.type == 27) {
        // These types keep their kind and do not shrink: a type 17 slot of 5 asked for 3 would
        // need 4 and stays at 5. Cells and the remaining fixed types fall through unchanged.
        s.width = std::max(s.width, RS_ValueWidth(s.type, nw));
    }
}

void model_truncate(Model &m, uint32_t max)
{
    for (size_t c = 0; c < m.cols.size(); c++) {
        Shape &s = m.cols[c];
        // The extra 1 forces the change to a length-prefixed type before anything is cut. Type 1
        // with 10 bytes and max 4 becomes type 20 declared 11, a slot of 4 + 11 = 15 rounded to
        // 16. For type 24 both sides are counted in units.
        if ((s.type == 1 || s.type == 14) && s.width > max)
            model_retype(m, c, s.width + 1);
        else if (s.type == 24 && s.width / 2 > max)
            model_retype(m, c, s.width / 2 + 1);
        // s refers to the model's column, so a column changed just above is now seen with its new
        // type and goes on to be cut. Fixed columns within max, numbers and timestamps stop here.
        if (!(s.type >= 15 && s.type <= 27) || s.type == 24)
            continue;
        // max counts units, so a wide value keeps twice as many bytes: 2 units are 4 bytes.
        size_t keep = size_t{max} * (is_wide(s.type) ? 2 : 1);
        for (auto &row : m.rows)
            if (row[c] && row[c]->size() > keep)
                row[c]->resize(keep);
    }
}

class RowsetModel : public ::testing::TestWithParam<uint32_t> {};

TEST_P(RowsetModel, RandomOperationsAgreeWithModel)
{
    // The test parameter is the seed, and shapes, values and operations are all drawn from this
    // one generator.
    Gen g(GetParam());
    Model m;
    std::vector<Shape> shape;
    for (uint32_t c = 1 + g.below(4); c > 0; c--)
        shape.push_back(g.shape());
    // At 0 rows allocated the refusals of the row operations get their turn as well.
    uint32_t maxrows = g.below(7);
    ROWSET *a = g.fill(shape, maxrows, g.below(maxrows + 1), m);

    for (int step = 0; step < 60; step++) {
        const uint32_t op = g.below(12);
        // A failure prints the row set as it was before the step, so the step can be rebuilt by
        // hand.
        SCOPED_TRACE("step " + std::to_string(step) + " op " + std::to_string(op) + " " +
                     dump(a));
        const uint32_t nrows = uint32_t(m.rows.size());
        const auto ncols = uint16_t(m.cols.size());
        switch (op) {
        case 0: { /* insert a row */
            // Draws up to nrows + 1, one beyond the place where an insert may append, so the
            // refusal is met too.
            uint32_t r = g.below(nrows + 2);
            bool ok = ncols != 0 && nrows < m.maxrows && r <= nrows;
            ASSERT_EQ(RS_InsertRow(a, r), ok ? 0u : RS_ERR_GENERAL);
            if (ok)
                m.rows.insert(m.rows.begin() + r, std::vector<Value>(ncols));
            break;
        }
        case 1: { /* copy a row within the set */
            // Both bounds include one number that is out of range: maxrows as target and nrows as
            // source.
            uint32_t t = g.below(m.maxrows + 1), s = g.below(nrows + 1);
            // A target at or past nrows appends. It has to lie below maxrows, yet the row lands at
            // nrows: with 2 of 5 rows used, target 4 fills row 2.
            bool append = t >= nrows;
            bool ok = s < nrows && (!append || t < m.maxrows);
            ASSERT_EQ(RS_CopyRow(a, a, t, s, 0), ok ? 0u : RS_ERR_GENERAL);
            if (!ok)
                break;
            if (append) {
                m.rows.push_back(m.rows[s]);
                // The comparison below has to look where the row landed, not where it was asked
                // for.
                t = nrows;
            } else {
                m.rows[t] = m.rows[s];
            }
            /* A copy compares equal to its source; a NULL long value is
             * left out, as its copy has no buffer where the source may. */
            bool null_cell = false;
            for (uint16_t c = 0; c < ncols; c++)
                null_cell = null_cell || (is_cell(m.cols[c].type) && !m.rows[s][c]);
            int eq = 0;
            ASSERT_EQ(RS_RowsEqual(a, t, a, s, &eq), 0u);
            if (!null_cell) {
                EXPECT_EQ(eq, 1);
            }
            break;
        }
        case 2: { /* copy a row over from another set, handing long values over */
            Model mb;
            uint32_t bn = 1 + g.below(3);
            ROWSET *b = g.fill(m.cols, bn, bn, mb);
            uint32_t t = g.below(m.maxrows + 1), s = g.below(bn);
            // An existing row can be replaced even in a full set; the source row is in range by
            // the way s is drawn.
            bool ok = !(t >= nrows && t >= m.maxrows);
            ASSERT_EQ(RS_CopyRow(a, b, t, s, 1), ok ? 0u : RS_ERR_GENERAL);
            destroy(b); /* the handed-over buffers now belong to a alone */
            if (ok && t >= nrows)
                m.rows.push_back(mb.rows[s]);
            else if (ok)
                m.rows[t] = mb.rows[s];
            break;
        }
        case 3: { /* append another set's rows */
            Model mb;
            uint32_t bn = g.below(4);
            // Sometimes gives the source a spare row, which must not be counted among the appended
            // ones.
            ROWSET *b = g.fill(m.cols, bn + g.below(2), bn, mb);
            ASSERT_EQ(RS_AppendRows(a, b), 0u);
            destroy(b);
            // Appending nothing keeps the allocation. Otherwise the set ends with exactly the rows
            // in use: 2 of 6 rows plus 3 give 5 of 5, so later inserts are refused until the
            // allocation grows.
            if (bn != 0) {
                m.rows.insert(m.rows.end(), mb.rows.begin(), mb.rows.end());
                m.maxrows = uint32_t(m.rows.size());
            }
            break;
        }
        case 4: /* reverse */
            // Takes the address because the set is replaced by a new record; the allocated row
            // count stays the same.
            ASSERT_EQ(RS_ReverseRows(&a), 0u);
            std::reverse(m.rows.begin(), m.rows.end());
            break;
        case 5: { /* clone and carry on with the clone */
            ROWSET *c = nullptr;
            ASSERT_EQ(RS_Clone(&c, a), 0u);
            destroy(a);
            a = c;
            // A clone of a set without rows has no columns in use and no rows allocated, so the
            // model starts over empty.
            if (nrows == 0)
                m = Model{};
            break;
        }
        case 6: { /* delete a column */
            uint16_t c = uint16_t(g.below(ncols + 1));
            bool ok = c < ncols;
            ASSERT_EQ(RS_DeleteColumn(a, c), ok ? 0u : RS_ERR_GENERAL);
            if (ok) {
                m.cols.erase(m.cols.begin() + c);
                // The rows stay counted even when the last column goes; the model then holds rows
                // of no values.
                for (auto &row : m.rows)
                    row.erase(row.begin() + c);
            }
            break;
        }
        case 7: { /* insert a column */
            // Index ncols appends and ncols + 1 is refused.
            uint16_t c = uint16_t(g.below(ncols + 2));
            Shape s = g.shape();
            bool ok = c <= ncols;
            ASSERT_EQ(RS_InsertColumn(a, c, s.type, s.width), ok ? 0u : RS_ERR_GENERAL);
            if (ok) {
                m.cols.insert(m.cols.begin() + c, s);
                for (auto &row : m.rows)
                    row.insert(row.begin() + c, std::nullopt);
            }
            break;
        }
        case 8: { /* copy a column from another set or within this one */
            if (ncols == 0)
                break;
            uint16_t t = uint16_t(g.below(ncols));
            // The target must either have no rows or be full. With 2 of 3 rows in use, the copy is
            // refused for a source of 2 rows.
            bool ok = nrows == 0 || m.maxrows == nrows;
            if (g.below(2) == 0) {
                uint16_t s = uint16_t(g.below(ncols));
                // Within one set the columns must be different and agree in both type and slot
                // width.
                ok = ok && s != t && m.cols[s].type == m.cols[t].type &&
                     m.cols[s].width == m.cols[t].width;
                ASSERT_EQ(RS_CopyColumn(a, a, t, s), ok ? 0u : RS_ERR_GENERAL);
                if (ok)
                    for (auto &row : m.rows)
                        row[t] = row[s];
                break;
            }
            Model mb;
            // A target with rows needs a source with as many, while an empty one takes on the
            // source's count, here 0 to 3.
            uint32_t bn = nrows != 0 ? nrows : g.below(4);
            ROWSET *b = g.fill({m.cols[t]}, bn + g.below(2), bn, mb);
            ASSERT_EQ(RS_CopyColumn(a, b, t, 0), ok ? 0u : RS_ERR_GENERAL);
            destroy(b);
            // Copying from a source without rows succeeds and changes nothing.
            if (!ok || bn == 0)
                break;
            if (nrows == 0) {
                // The first copy into an empty set gives all columns their rows, so the columns
                // beside t read as NULL.
                m.rows.assign(bn, std::vector<Value>(ncols));
                m.maxrows = bn;
            }
            for (uint32_t r = 0; r < bn; r++)
                m.rows[r][t] = mb.rows[r][0];
            break;
        }
        case 9: { /* prepend another set's columns */
            Model mf;
            std::vector<Shape> fs{g.shape()};
            if (g.below(2) == 0)
                fs.push_back(g.shape());
            // The front set needs the same rows in use and at least as many allocated as the
            // target.
            ROWSET *f = g.fill(fs, m.maxrows + g.below(3), nrows, mf);
            // Taken from the real set because the model does not keep maxcols: a record without a
            // column array refuses to take columns.
            bool ok = a->maxcols != 0;
            ASSERT_EQ(RS_PrependColumns(a, f), ok ? 0u : RS_ERR_GENERAL);
            destroy(f);
            if (ok) {
                m.cols.insert(m.cols.begin(), fs.begin(), fs.end());
                for (uint32_t r = 0; r < nrows; r++)
                    m.rows[r].insert(m.rows[r].begin(), mf.rows[r].begin(), mf.rows[r].end());
            }
            break;
        }
        case 10: { /* cut to a maximum length */
            uint32_t max = g.below(7);
            ASSERT_EQ(RS_TruncateValues(a, max), 0u);
            model_truncate(m, max);
            break;
        }
        case 11: { /* widen a column */
            if (ncols == 0)
                break;
            uint16_t c = uint16_t(g.below(ncols));
            // The slot width is passed as a declared width, so even an addition of 0 can widen: a
            // type 17 slot of 5 declared 5 needs 6.
            uint32_t nw = m.cols[c].width + g.below(5);
            ASSERT_EQ(RS_RetypeColumn(a, c, nw, 0), 0u);
            model_retype(m, c, nw);
            break;
        }
        }
        // Stops the test at the first step that differs, as later steps would compare against a
        // model that no longer fits.
        ASSERT_NO_FATAL_FAILURE(expect_matches(a, m));
    }
    destroy(a);
}

// Seeds 1 to 200; the upper end of Range is not included.
INSTANTIATE_TEST_SUITE_P(Seeds, RowsetModel, ::testing::Range(1u, 201u));

/* ---- The cases of the design, one fixture each ---- */

TEST(RowsetRows, InsertAtRowCountAppendsNullRowAndFullSetRefuses)
{
    ROWSET *rs = make({{CTYPE_LONG, 4}, {CTYPE_LONGCHAR, 16}}, 3);
    rs->nrows = 2;
    // The length is given because a literal with zero bytes would otherwise end at the first of
    // them.
    put(rs, 0, 0, std::string("\1\0\0\0", 4));
    put(rs, 1, 1, std::string("tail"));
    ASSERT_EQ(RS_InsertRow(rs, 2), 0u);
    EXPECT_EQ(rs->nrows, 3u);
    EXPECT_EQ(get(rs, 2, 0), std::nullopt);
    EXPECT_EQ(get(rs, 2, 1), std::nullopt);
    EXPECT_EQ(get(rs, 1, 1), Value("tail"));
    std::string before = dump(rs);
    // All three rows are in use now, so even a valid position is refused, and the dump shows that
    // nothing moved.
    EXPECT_EQ(RS_InsertRow(rs, 0), RS_ERR_GENERAL);
    EXPECT_EQ(dump(rs), before);
    destroy(rs);
}

TEST(RowsetRows, InsertRowOverwritesNoBufferPastRowCount)
{
    /* A stale long value in the free row would be lost to the moved tail. */
    ROWSET *rs = make({{CTYPE_LONGBINARY, 16}}, 3);
    rs->nrows = 2;
    put(rs, 0, 0, std::string("first"));
    put(rs, 1, 0, std::string("second"));
    put(rs, 2, 0, std::string("stale"));
    ASSERT_EQ(RS_InsertRow(rs, 0), 0u);
    EXPECT_EQ(dump(rs), "1/1 3/3: [16,16 NULL 'first' 'second']");
    destroy(rs); /* a leak of "stale" shows under asan */
}

TEST(RowsetRows, NullIndicatorAloneDoesNotMakeRowsDiffer)
{
    ROWSET *rs = make({{CTYPE_LONG, 4}, {CTYPE_STRING, 5}}, 2);
    rs->nrows = 2;
    put(rs, 0, 0, std::string("\7\0\0\0", 4));
    put(rs, 1, 0, std::string("\7\0\0\0", 4));
    put(rs, 0, 1, std::string("ab"));
    put(rs, 1, 1, std::string("ab"));
    // Only the indicator changes; the bytes "ab" stay in the slot, and the comparison goes by
    // those.
    rs->cols[1].ind[1] = RS_IND_NULL;
    int eq = 0;
    ASSERT_EQ(RS_RowsEqual(rs, 0, rs, 1, &eq), 0u);
    EXPECT_EQ(eq, 1);
    put(rs, 1, 0, std::string("\10\0\0\0", 4));
    ASSERT_EQ(RS_RowsEqual(rs, 0, rs, 1, &eq), 0u);
    EXPECT_EQ(eq, 0);
    destroy(rs);
}

TEST(RowsetRows, LongValuesCompareByLengthAndBytes)
{
    ROWSET *rs = make({{CTYPE_LONGWCHAR, 16}}, 4);
    rs->nrows = 4;
    put(rs, 0, 0, wide("abc"));
    put(rs, 1, 0, wide("abc"));
    put(rs, 2, 0, wide("abd"));
    put(rs, 3, 0, wide("ab"));
    // Starts at neither answer, so a call that forgot to write its result would be noticed.
    int eq = -1;
    const struct {
        uint32_t i, j;
        int equal;
    } cases[] = {{0, 1, 1}, {0, 2, 0}, {0, 3, 0}};
    for (const auto &c : cases) {
        ASSERT_EQ(RS_RowsEqual(rs, c.i, rs, c.j, &eq), 0u);
        EXPECT_EQ(eq, c.equal) << c.i << " vs " << c.j;
    }
    /* A handed-over value keeps its length but no bytes: no crash, unequal. */
    free(cell_at(rs, 1, 0)->buffer);
    cell_at(rs, 1, 0)->buffer = nullptr;
    ASSERT_EQ(RS_RowsEqual(rs, 0, rs, 1, &eq), 0u);
    EXPECT_EQ(eq, 0);
    destroy(rs);
}

TEST(RowsetRows, CopyPastRowCountAppendsAtRowCount)
{
    ROWSET *rs = make({{CTYPE_STRING, 5}, {CTYPE_LONGCHAR, 16}}, 5);
    rs->nrows = 2;
    put(rs, 0, 0, std::string("r0"));
    put(rs, 0, 1, std::string("long0"));
    put(rs, 1, 0, std::string("r1"));
    // Two rows are in use, so the copy asked for row 4 becomes row 2. Row 5 is refused below, as
    // it lies past the five allocated.
    ASSERT_EQ(RS_CopyRow(rs, rs, 4, 0, 0), 0u);
    EXPECT_EQ(dump(rs), "2/2 5/3: [17,5 'r0' 'r1' 'r0'] [15,16 'long0' NULL 'long0']");
    EXPECT_NE(cell_at(rs, 0, 1)->buffer, cell_at(rs, 2, 1)->buffer);
    EXPECT_EQ(RS_CopyRow(rs, rs, 5, 0, 0), RS_ERR_GENERAL);
    /* A row onto itself changes nothing, and frees nothing it still uses. */
    ASSERT_EQ(RS_CopyRow(rs, rs, 0, 0, 0), 0u);
    EXPECT_EQ(get(rs, 0, 1), Value("long0"));
    destroy(rs);
}

TEST(RowsetRows, AppendHandsLongValuesOver)
{
    ROWSET *t = make({{CTYPE_LONGCHAR, 16}}, 3);
    ROWSET *s = make({{CTYPE_LONGCHAR, 16}}, 2);
    t->nrows = 1;
    s->nrows = 2;
    put(t, 0, 0, std::string("kept"));
    // Lies in the slot the moved values will take, so the append has to free it first.
    put(t, 2, 0, std::string("past the row count"));
    put(s, 0, 0, std::string("moved"));
    put(s, 1, 0, std::nullopt);
    ASSERT_EQ(RS_AppendRows(t, s), 0u);
    // The source goes before the dump, so 'moved' can be read only if the target now owns its
    // buffer.
    destroy(s);
    EXPECT_EQ(dump(t), "1/1 3/3: [15,16 'kept' 'moved' NULL]");
    destroy(t);
}

TEST(RowsetRows, AppendOfAnotherShapeIsRefused)
{
    ROWSET *t = make({{CTYPE_STRING, 3}}, 1);
    ROWSET *wider = make({{CTYPE_STRING, 40}}, 2);
    ROWSET *more = make({{CTYPE_STRING, 3}, {CTYPE_LONG, 4}}, 2);
    wider->nrows = 2;
    more->nrows = 2;
    std::string before = dump(t);
    EXPECT_EQ(RS_AppendRows(t, wider), RS_ERR_GENERAL);
    EXPECT_EQ(RS_AppendRows(t, more), RS_ERR_GENERAL);
    // Appending a set without rows succeeds, so t needs a row for the refusal of itself to show;
    // the count goes back before the dumps are compared.
    t->nrows = 1;
    EXPECT_EQ(RS_AppendRows(t, t), RS_ERR_GENERAL);
    t->nrows = 0;
    EXPECT_EQ(dump(t), before);
    destroy(t);
    destroy(wider);
    destroy(more);
}

TEST(RowsetRows, ReverseThreeRows)
{
    ROWSET *rs = make({{CTYPE_STRING, 3}, {CTYPE_LONGBINARY, 16}}, 4);
    rs->nrows = 3;
    const char *names[] = {"r1", "r2", "r3"};
    for (uint32_t r = 0; r < 3; r++) {
        put(rs, r, 0, std::string(names[r]));
        put(rs, r, 1, std::string(names[r]) + "-long");
    }
    ROWSET *old = rs;
    ASSERT_EQ(RS_ReverseRows(&rs), 0u);
    EXPECT_NE(rs, old); /* the old one is gone (asan would see a use) */
    EXPECT_EQ(dump(rs), "2/2 4/3: [17,3 'r3' 'r2' 'r1'] [16,16 'r3-long' 'r2-long' 'r1-long']");
    destroy(rs);
}

TEST(RowsetRows, CloneWithoutRowsHasNoColumns)
{
    ROWSET *rs = make({{CTYPE_LONG, 4}, {CTYPE_LONGCHAR, 16}}, 2);
    // An address that cannot be read: the result pointer is purely an output and its old value
    // must not be followed.
    ROWSET *c = reinterpret_cast<ROWSET *>(1);
    ASSERT_EQ(RS_Clone(&c, rs), 0u);
    EXPECT_EQ(c->ncols, 0);
    EXPECT_EQ(c->maxcols, 2);
    EXPECT_EQ(c->maxrows, 0u);
    destroy(c);
    /* With rows every cell gets a buffer of its own. */
    rs->nrows = 1;
    put(rs, 0, 1, std::string("own"));
    put(rs, 1, 1, std::string("past the count"));
    ASSERT_EQ(RS_Clone(&c, rs), 0u);
    EXPECT_EQ(dump(c), dump(rs));
    // The dumps show equal contents, and different addresses show that both sets can be released
    // on their own.
    EXPECT_NE(cell_at(c, 0, 1)->buffer, cell_at(rs, 0, 1)->buffer);
    destroy(c);
    destroy(rs);
}

TEST(RowsetRows, InitLikeReusesTheRecordEvenWhenItIsTheTemplate)
{
    ROWSET *rs = make({{CTYPE_LONGCHAR, 16}, {CTYPE_SHORT, 2}}, 2);
    rs->nrows = 1;
    put(rs, 0, 0, std::string("gone"));
    ROWSET *same = rs;
    // The template is also the target, so its shapes have to be read before its old storage is
    // released. The result has the same columns, five allocated rows and none in use.
    ASSERT_EQ(RS_InitLike(&rs, rs, 5), 0u);
    EXPECT_EQ(rs, same);
    EXPECT_EQ(dump(rs), "2/2 5/0: [15,16] [4,2]");
    ROWSET *fresh = nullptr;
    // A null pointer asks for a new record, and zero rows leave it with shapes alone.
    ASSERT_EQ(RS_InitLike(&fresh, rs, 0), 0u);
    EXPECT_EQ(dump(fresh), "2/2 0/0: [15,16] [4,2]");
    destroy(fresh);
    destroy(rs);
}

TEST(RowsetColumns, DeleteFirstOfThree)
{
    ROWSET *rs = make({{CTYPE_LONGCHAR, 16}, {CTYPE_STRING, 3}, {CTYPE_SHORT, 2}}, 3);
    rs->nrows = 1;
    put(rs, 0, 0, std::string("x"));
    put(rs, 2, 0, std::string("past the row count")); /* freed too */
    put(rs, 0, 1, std::string("b"));
    put(rs, 0, 2, std::string("\2\0", 2));
    ASSERT_EQ(RS_DeleteColumn(rs, 0), 0u);
    EXPECT_EQ(dump(rs), std::string("3/2 3/1: [17,3 'b'] [4,2 '\2\0']", 30));
    // The columns moved up by one, and the vacated entry must not keep pointers that its neighbour
    // now owns.
    EXPECT_EQ(rs->cols[2].data, nullptr);
    EXPECT_EQ(rs->cols[2].ind, nullptr);
    // Starts with numbers that are neither answer, so the writes show; an index out of range sets
    // the type to 0.
    uint32_t type = 9, width = 9;
    ASSERT_EQ(RS_ColumnType(rs, 1, &type, &width), 0u);
    EXPECT_EQ(type, CTYPE_SHORT);
    EXPECT_EQ(width, 2u);
    EXPECT_EQ(RS_ColumnType(rs, 2, &type, &width), RS_ERR_GENERAL);
    EXPECT_EQ(type, 0u);
    destroy(rs);
}

TEST(RowsetColumns, InsertGivesCellsTheirWidthAndNullRows)
{
    ROWSET *rs = make({{CTYPE_LONG, 4}}, 2);
    rs->nrows = 2;
    // The declared 3 is overruled, as a long value needs its 16-byte cell. The second insert uses
    // index 2, the current column count, and so appends.
    ASSERT_EQ(RS_InsertColumn(rs, 0, CTYPE_LONGCHAR, 3), 0u);
    ASSERT_EQ(RS_InsertColumn(rs, 2, CTYPE_STRING, 6), 0u);
    EXPECT_EQ(dump(rs), "3/3 2/2: [15,16 NULL NULL] [5,4 NULL NULL] [17,6 NULL NULL]");
    destroy(rs);
}

TEST(RowsetColumns, PrependMovesStorageAndChecksRows)
{
    ROWSET *t = make({{CTYPE_SHORT, 2}}, 2);
    ROWSET *f = make({{CTYPE_LONGCHAR, 16}}, 3);
    t->nrows = 1;
    f->nrows = 1;
    put(t, 0, 0, std::string("\5\0", 2));
    put(f, 0, 0, std::string("front"));
    put(f, 2, 0, std::string("past the target's rows")); /* freed, not leaked */
    ROWSET *small = make({{CTYPE_LONG, 4}}, 1);
    small->nrows = 1;
    EXPECT_EQ(RS_PrependColumns(t, small), RS_ERR_GENERAL); /* too few rows allocated */
    ASSERT_EQ(RS_PrependColumns(t, f), 0u);
    EXPECT_EQ(dump(t), std::string("2/2 2/1: [15,16 'front'] [4,2 '\5\0']", 35));
    // The storage moved to the target and left null pointers, while the column count stays, so f
    // can still be destroyed in the usual way.
    EXPECT_EQ(f->cols[0].data, nullptr);
    EXPECT_EQ(f->ncols, 1);
    destroy(f);
    destroy(small);
    destroy(t);
}

TEST(RowsetColumns, CopyIntoEmptySetShapesEveryColumn)
{
    /* Built column by column: the first copy gives every column rows. */
    ROWSET *t = make({{CTYPE_LONGCHAR, 16}, {CTYPE_LONGCHAR, 16}}, 1);
    // With nrows 0 this buffer lies past the rows in use, and giving the columns new rows has to
    // free it.
    put(t, 0, 1, std::string("stale"));
    ROWSET *s = make({{CTYPE_LONGCHAR, 16}}, 3);
    s->nrows = 3;
    put(s, 0, 0, std::string("a"));
    put(s, 2, 0, std::string("c"));
    ASSERT_EQ(RS_CopyColumn(t, s, 0, 0), 0u);
    EXPECT_EQ(dump(t), "2/2 3/3: [15,16 'a' NULL 'c'] [15,16 NULL NULL NULL]");
    // The target is now full with 3 of 3 rows, as the source is, so the second copy fills its
    // column without reshaping the others.
    ASSERT_EQ(RS_CopyColumn(t, s, 1, 0), 0u);
    EXPECT_EQ(dump(t), "2/2 3/3: [15,16 'a' NULL 'c'] [15,16 'a' NULL 'c']");
    destroy(s);
    destroy(t); /* each copy owns its buffers */
}

/* ---- Truncation per value type ---- */

struct CutCase {
    const char *name;
    uint32_t type, w; /* declared width */
    std::string value;
    // Counts characters, so two bytes apiece for the wide types.
    uint32_t max;
    uint32_t type_after;
    std::string after;
};
void PrintTo(const CutCase &c, std::ostream *os) { *os << c.name; }

class Truncate : public ::testing::TestWithParam<CutCase> {};

TEST_P(Truncate, CutsPresentValuesKeepsNulls)
{
    const CutCase &c = GetParam();
    // Three rows are allocated and two counted: one with the value, one left NULL, and one spare.
    ROWSET *rs = make({{c.type, RS_ValueWidth(c.type, c.w)}}, 3);
    rs->nrows = 2;
    put(rs, 0, 0, c.value);
    ASSERT_EQ(RS_TruncateValues(rs, c.max), 0u);
    EXPECT_EQ(rs->cols[0].type, c.type_after);
    // An empty result still has to be present: the case cut to 0 expects an empty string, not a
    // NULL.
    EXPECT_EQ(get(rs, 0, 0), Value(c.after));
    EXPECT_EQ(get(rs, 1, 0), std::nullopt);
    destroy(rs);
}

const std::string kInt = std::string("\x4e\x61\xbc\x00", 4);
const std::string kStamp = std::string(16, '\x11');

INSTANTIATE_TEST_SUITE_P(
    Types, Truncate,
    ::testing::Values(
        CutCase{"fixed_text_10_to_4", 1, 10, "abcdefghij", 4, 20, "abcd"},
        CutCase{"fixed_text_within_max", 1, 3, "abc", 4, 1, "abc"},
        CutCase{"fixed_binary", 14, 6, std::string("\0\1\2\3\4\5", 6), 2, 23,
                std::string("\0\1", 2)},
        CutCase{"fixed_wide", 24, 4, wide("abcd"), 2, 27, wide("ab")},
        CutCase{"fixed_wide_within_max", 24, 2, wide("ab"), 2, 24, wide("ab")},
        CutCase{"nul_text", 17, 10, "abcdefgh", 3, 17, "abc"},
        CutCase{"nul_text_width_at_max", 17, 3, "abc", 3, 17, "abc"},
        CutCase{"nul_wide", 25, 6, wide("abcdef"), 2, 25, wide("ab")},
        CutCase{"long_text", 15, 0, "hello world", 5, 15, "hello"},
        CutCase{"long_binary", 16, 0, std::string("\0\1\2\3", 4), 2, 16,
                std::string("\0\1", 2)},
        CutCase{"long_wide", 26, 0, wide("abcdef"), 3, 26, wide("abc")},
        CutCase{"u8_text", 18, 9, "abcdefghi", 4, 18, "abcd"},
        CutCase{"u8_binary", 21, 9, "abcdefghi", 0, 21, ""},
        CutCase{"u16_text", 19, 9, "abcdefghi", 4, 19, "abcd"},
        CutCase{"u16_binary", 22, 9, "abcdefghi", 8, 22, "abcdefgh"},
        CutCase{"u32_text", 20, 9, "abcdefghi", 4, 20, "abcd"},
        CutCase{"u32_binary", 23, 9, "abcdefghi", 9, 23, "abcdefghi"},
        CutCase{"u32_wide", 27, 5, wide("abcde"), 1, 27, wide("a")},
        CutCase{"long_int_untouched", 5, 0, kInt, 1, 5, kInt},
        CutCase{"timestamp_untouched", 13, 0, kStamp, 0, 13, kStamp}),
    [](const ::testing::TestParamInfo<CutCase> &info) { return std::string(info.param.name); });

/* ---- Widening per value type ---- */

struct WidenCase {
    const char *name;
    uint32_t type, w; /* declared width */
    std::string value;
    uint32_t new_width;
    // When set, fixed text ends at its first NUL on the way to the new type: "ab" with two zero
    // bytes keeps 2 bytes instead of 4. Fixed binary ignores it, since zeros are data there.
    int measure;
    uint32_t type_after, width_after;
    std::string after;
};
void PrintTo(const WidenCase &c, std::ostream *os) { *os << c.name; }

class Retype : public ::testing::TestWithParam<WidenCase> {};

TEST_P(Retype, WidensAndKeepsValues)
{
    const WidenCase &c = GetParam();
    ROWSET *rs = make({{c.type, RS_ValueWidth(c.type, c.w)}}, 3);
    rs->nrows = 2;
    put(rs, 0, 0, c.value);
    ASSERT_EQ(RS_RetypeColumn(rs, 0, c.new_width, c.measure), 0u);
    EXPECT_EQ(rs->cols[0].type, c.type_after);
    EXPECT_EQ(rs->cols[0].width, c.width_after);
    EXPECT_EQ(get(rs, 0, 0), Value(c.after));
    EXPECT_EQ(get(rs, 1, 0), std::nullopt);
    // Covers the NULL row and the spare one too, so all three allocated cells need a buffer of
    // that size. One that is too short shows under asan.
    if (is_cell(c.type)) /* every short cell now has room for new_width bytes */
        for (uint32_t r = 0; r < 3; r++)
            memset(cell_at(rs, r, 0)->buffer, 'x', c.new_width);
    destroy(rs);
}

INSTANTIATE_TEST_SUITE_P(
    Types, Retype,
    ::testing::Values(
        WidenCase{"text_to_u32", 1, 4, std::string("ab\0\0", 4), 8, 0, 20, 12,
                  std::string("ab\0\0", 4)},
        WidenCase{"text_measured", 1, 4, std::string("ab\0\0", 4), 8, 1, 20, 12, "ab"},
        WidenCase{"text_no_nul_measured", 1, 4, "abcd", 5, 1, 20, 12, "abcd"},
        WidenCase{"text_not_wider", 1, 4, "abcd", 4, 0, 1, 4, "abcd"},
        WidenCase{"binary_ignores_measure", 14, 3, std::string("\0\1\0", 3), 5, 1, 23, 12,
                  std::string("\0\1\0", 3)},
        WidenCase{"wide_to_u32", 24, 3, std::string("a\0\0\0b\0", 6), 3, 0, 27, 12,
                  std::string("a\0\0\0b\0", 6)},
        WidenCase{"wide_measured", 24, 3, std::string("a\0\0\0b\0", 6), 3, 1, 27, 12,
                  wide("a")},
        WidenCase{"wide_not_wider", 24, 4, wide("abcd"), 2, 0, 24, 8, wide("abcd")},
        /* a new slot too small for the old units keeps what fits */
        WidenCase{"wide_slot_smaller_than_units", 24, 5, wide("abcde"), 3, 0, 27, 12,
                  wide("abcd")},
        WidenCase{"nul_text", 17, 4, "abc", 8, 0, 17, 9, "abc"},
        WidenCase{"nul_text_not_wider", 17, 4, "abc", 3, 0, 17, 5, "abc"},
        WidenCase{"u8_text", 18, 3, "abc", 10, 0, 18, 11, "abc"},
        WidenCase{"u16_binary", 22, 3, "abc", 10, 0, 22, 12, "abc"},
        WidenCase{"u32_text", 20, 2, "ab", 6, 0, 20, 12, "ab"},
        WidenCase{"nul_wide", 25, 2, wide("ab"), 4, 0, 25, 10, wide("ab")},
        WidenCase{"u32_wide", 27, 2, wide("ab"), 5, 0, 27, 16, wide("ab")},
        WidenCase{"long_text", 15, 0, "hi", 8, 0, 15, 16, "hi"},
        WidenCase{"long_wide", 26, 0, wide("ab"), 8, 0, 26, 16, wide("ab")},
        WidenCase{"long_int_unchanged", 5, 0, kInt, 10, 0, 5, 4, kInt}),
    [](const ::testing::TestParamInfo<WidenCase> &info) { return std::string(info.param.name); });

/* ---- Reading values from slots that lie ---- */

struct ReadCase {
    const char *name;
    uint32_t type, w; /* declared width */
    std::string slot; /* raw bytes, at most the slot width */
    // The raw indicator; the rows with 0 expect their value back, so 0 does not count as NULL.
    uint16_t ind;
    // The room offered to the read, which may be less than the value: 3 bytes take "abc" from
    // "abcdef".
    uint32_t asked;
    std::string read;
};
void PrintTo(const ReadCase &c, std::ostream *os) { *os << c.name; }

class GetValue : public ::testing::TestWithParam<ReadCase> {};

TEST_P(GetValue, NeverReadsPastTheSlot)
{
    const ReadCase &c = GetParam();
    ROWSET *rs = make({{c.type, RS_ValueWidth(c.type, c.w)}}, 1);
    rs->nrows = 1;
    ASSERT_LE(c.slot.size(), rs->cols[0].width);
    // The bytes go in raw, as put would write a correct prefix and the cases need wrong ones.
    memcpy(rs->cols[0].data, c.slot.data(), c.slot.size());
    /* Fill the spare byte too: a read running past the slot would see it. */
    rs->cols[0].data[rs->cols[0].width] = '!';
    rs->cols[0].ind[0] = c.ind;
    std::string buf(64, '\0');
    uint32_t len = c.asked;
    ASSERT_EQ(RS_GetValue(rs, 0, 0, buf.data(), &len), 0u);
    EXPECT_EQ(buf.substr(0, len), c.read);
    destroy(rs);
}

// A prefix is cut to what the slot can hold: type 18 declared 3 has a slot of 4, so a prefix of
// 0xc8, which is 200, still reads 3 bytes. The literals are split after the hex escapes because
// the letters a to f that follow would be taken as further digits.
INSTANTIATE_TEST_SUITE_P(
    Slots, GetValue,
    ::testing::Values(
        ReadCase{"nul_text", 17, 5, "abc", 0, 64, "abc"},
        ReadCase{"nul_text_without_nul", 17, 3, "abcd", 0, 64, "abcd"},
        ReadCase{"nul_text_cut_to_buffer", 17, 6, "abcdef", 0, 3, "abc"},
        ReadCase{"u8_prefix_beyond_slot", 18, 3, "\xc8" "abc", 0, 64, "abc"},
        ReadCase{"u16_prefix", 19, 5, std::string("\2\0xyz", 5), 0, 64, "xy"},
        ReadCase{"u16_prefix_beyond_slot", 22, 2, std::string("\xff\xff" "ab", 4), 0, 64,
                 "ab"},
        ReadCase{"u32_prefix_beyond_slot", 20, 4, "\xff\xff\xff\xff" "abcd", 0, 64, "abcd"},
        ReadCase{"u32_wide_prefix_beyond_slot", 27, 2,
                 std::string("\xff\xff\xff\x7f" "a\0b\0", 8), 0, 64,
                 std::string("a\0b\0", 4)},
        ReadCase{"nul_wide", 25, 4, std::string("a\0b\0\0\0", 6), 0, 64,
                 std::string("a\0b\0", 4)},
        ReadCase{"nul_wide_without_nul", 25, 1, std::string("a\0b\0", 4), 0, 64,
                 std::string("a\0b\0", 4)},
        ReadCase{"fixed_whole_slot", 5, 0, std::string("\1\2\3\4", 4), 0, 64,
                 std::string("\1\2\3\4", 4)},
        ReadCase{"null_reads_nothing", 5, 0, std::string("\1\2\3\4", 4), RS_IND_NULL, 64, ""},
        ReadCase{"data_at_exec_counts_as_present", 1, 2, "ok", RS_IND_DATA_AT_EXEC, 64, "ok"},
        ReadCase{"zero_length_asked", 1, 2, "ok", 0, 0, ""}),
    [](const ::testing::TestParamInfo<ReadCase> &info) { return std::string(info.param.name); });

TEST(RowsetValues, CellWithoutBufferReadsEmpty)
{
    ROWSET *rs = make({{CTYPE_LONGCHAR, 16}}, 1);
    rs->nrows = 1;
    rs->cols[0].ind[0] = RS_IND_PRESENT;
    cell_at(rs, 0, 0)->length = 50; /* its buffer was handed over */
    char buf[8];
    // Offers eight bytes; the claimed length of 50 with a null buffer must bring it down to 0 and
    // copy nothing.
    uint32_t len = sizeof buf;
    ASSERT_EQ(RS_GetValue(rs, 0, 0, buf, &len), 0u);
    EXPECT_EQ(len, 0u);
    destroy(rs);
}

/* ---- Refused arguments leave everything as it was ---- */

struct Refusal {
    const char *name;
    // Receives both sets whether it needs them or not; its answer has to be the general error, and
    // both dumps must stay the same.
    std::function<uint32_t(ROWSET *a, ROWSET *b)> call;
};
void PrintTo(const Refusal &c, std::ostream *os) { *os << c.name; }

class Refused : public ::testing::TestWithParam<Refusal> {};

TEST_P(Refused, AnswersGeneralErrorAndChangesNothing)
{
    /* a: two columns, 2 of 3 rows; b: another shape, 1 row. */
    ROWSET *a = make({{CTYPE_STRING, 5}, {CTYPE_LONGCHAR, 16}}, 3);
    a->nrows = 2;
    put(a, 0, 0, std::string("a0"));
    put(a, 1, 1, std::string("long"));
    ROWSET *b = make({{CTYPE_LONG, 4}}, 1);
    b->nrows = 1;
    put(b, 0, 0, kInt);
    std::string da = dump(a), db = dump(b);
    EXPECT_EQ(GetParam().call(a, b), RS_ERR_GENERAL);
    EXPECT_EQ(dump(a), da);
    EXPECT_EQ(dump(b), db);
    destroy(a);
    destroy(b);
}

// Targets for calls that are to be refused, kept at this level so that lambdas without captures
// can name them. The length and buffer are usable ones, so they are not what the call objects to.
uint32_t no_int;
uint32_t no_len = 4;
char no_buf[8];
int no_eq;

INSTANTIATE_TEST_SUITE_P(
    Arguments, Refused,
    ::testing::Values(
        Refusal{"insert_missing", [](ROWSET *, ROWSET *) { return RS_InsertRow(nullptr, 0); }},
        Refusal{"insert_past_count", [](ROWSET *a, ROWSET *) { return RS_InsertRow(a, 3); }},
        Refusal{"insert_no_columns",
                [](ROWSET *a, ROWSET *) {
                    a->ncols = 0;
                    uint32_t rc = RS_InsertRow(a, 0);
                    // The count goes back before the test dumps the set again, or the change would
                    // be blamed on the insert.
                    a->ncols = 2;
                    return rc;
                }},
        Refusal{"equal_no_result",
                [](ROWSET *a, ROWSET *) { return RS_RowsEqual(a, 0, a, 1, nullptr); }},
        Refusal{"equal_row_out_of_range",
                [](ROWSET *a, ROWSET *) { return RS_RowsEqual(a, 0, a, 2, &no_eq); }},
        Refusal{"equal_other_shape",
                [](ROWSET *a, ROWSET *b) { return RS_RowsEqual(a, 0, b, 0, &no_eq); }},
        Refusal{"copyrow_other_shape",
                [](ROWSET *a, ROWSET *b) { return RS_CopyRow(a, b, 0, 0, 0); }},
        Refusal{"copyrow_type_differs",
                [](ROWSET *a, ROWSET *b) {
                    // Agrees with a in column count and slot widths and differs only in the type
                    // of the second column, so a check of widths alone would let it through.
                    ROWSET *c = make({{CTYPE_STRING, 5}, {CTYPE_LONGBINARY, 16}}, 1);
                    c->nrows = 1;
                    uint32_t rc = RS_CopyRow(a, c, 0, 0, 0);
                    destroy(c);
                    (void)b;
                    return rc;
                }},
        Refusal{"copyrow_source_row",
                [](ROWSET *a, ROWSET *) { return RS_CopyRow(a, a, 0, 2, 0); }},
        Refusal{"copyrow_past_allocated",
                [](ROWSET *a, ROWSET *) { return RS_CopyRow(a, a, 3, 0, 0); }},
        Refusal{"append_other_shape", [](ROWSET *a, ROWSET *b) { return RS_AppendRows(a, b); }},
        Refusal{"append_missing", [](ROWSET *a, ROWSET *) { return RS_AppendRows(a, nullptr); }},
        Refusal{"initlike_missing",
                [](ROWSET *a, ROWSET *) { return RS_InitLike(nullptr, a, 1); }},
        Refusal{"reverse_missing", [](ROWSET *, ROWSET *) { return RS_ReverseRows(nullptr); }},
        Refusal{"clone_missing", [](ROWSET *a, ROWSET *) { return RS_Clone(nullptr, a); }},
        Refusal{"columntype_missing",
                [](ROWSET *a, ROWSET *) { return RS_ColumnType(a, 0, nullptr, &no_int); }},
        Refusal{"insertcolumn_past_count",
                [](ROWSET *a, ROWSET *) { return RS_InsertColumn(a, 3, CTYPE_LONG, 4); }},
        Refusal{"deletecolumn_out_of_range",
                [](ROWSET *a, ROWSET *) { return RS_DeleteColumn(a, 2); }},
        Refusal{"prepend_rows_differ",
                [](ROWSET *a, ROWSET *b) { return RS_PrependColumns(a, b); }},
        Refusal{"prepend_itself", [](ROWSET *a, ROWSET *) { return RS_PrependColumns(a, a); }},
        Refusal{"copycolumn_same_column",
                [](ROWSET *a, ROWSET *) { return RS_CopyColumn(a, a, 0, 0); }},
        Refusal{"copycolumn_type_differs",
                [](ROWSET *a, ROWSET *) { return RS_CopyColumn(a, a, 0, 1); }},
        Refusal{"copycolumn_rows_allocated_differ",
                [](ROWSET *a, ROWSET *) {
                    // Has the right type, width and number of rows in use. The refusal comes from
                    // the allocation: a has 2 of 3 rows in use and is not full.
                    ROWSET *c = make({{CTYPE_STRING, 5}}, 2);
                    c->nrows = 2;
                    uint32_t rc = RS_CopyColumn(a, c, 0, 0);
                    destroy(c);
                    return rc;
                }},
        Refusal{"retype_out_of_range",
                [](ROWSET *a, ROWSET *) { return RS_RetypeColumn(a, 2, 9, 0); }},
        Refusal{"getvalue_negative_row",
                [](ROWSET *a, ROWSET *) { return RS_GetValue(a, -1, 0, no_buf, &no_len); }},
        Refusal{"getvalue_row_past_count",
                [](ROWSET *a, ROWSET *) { return RS_GetValue(a, 2, 0, no_buf, &no_len); }},
        Refusal{"getvalue_no_length",
                [](ROWSET *a, ROWSET *) { return RS_GetValue(a, 0, 0, no_buf, nullptr); }},
        Refusal{"truncate_missing",
                [](ROWSET *, ROWSET *) { return RS_TruncateValues(nullptr, 1); }}),
    [](const ::testing::TestParamInfo<Refusal> &info) { return std::string(info.param.name); });

/* ---- Every allocation of an operation fails in turn ---- */

struct Fixture {
    ROWSET *a = nullptr, *b = nullptr, *out = nullptr;
    FETCHBLOCK *fb = nullptr;
    std::string before_a, before_b;
    // Runs after each attempt, also when an ASSERT ends the test early. Pointers an operation left
    // null are skipped by the release calls.
    ~Fixture()
    {
        destroy(a);
        destroy(b);
        destroy(out);
        RS_FreeFetchBlock(&fb);
    }
};

/* Two sets with long values: the allocations that copy them can fail. */
void two_sets(Fixture &f, uint32_t a_max, uint32_t b_max)
{
    f.a = make({{CTYPE_CHAR, 6}, {CTYPE_LONGCHAR, 16}, {CTYPE_LONGWCHAR, 16}}, a_max);
    f.b = make({{CTYPE_CHAR, 6}, {CTYPE_LONGCHAR, 16}, {CTYPE_LONGWCHAR, 16}}, b_max);
    // At most two rows of a are in use, so a_max 3 or 4 leaves spare rows, while b is full.
    // Operations that append to a or need it full choose a_max to suit.
    f.a->nrows = a_max < 2 ? a_max : 2;
    f.b->nrows = b_max;
    for (uint32_t r = 0; r < f.a->nrows; r++) {
        put(f.a, r, 0, std::string("abcdef"));
        put(f.a, r, 1, "a-long-" + std::to_string(r));
        put(f.a, r, 2, wide("wide"));
    }
    for (uint32_t r = 0; r < f.b->nrows; r++) {
        put(f.b, r, 0, std::string("uvwxyz"));
        put(f.b, r, 1, "b-long-" + std::to_string(r));
        // The NULL in the first row mixes cells with and without a buffer, so a copy meets both.
        put(f.b, r, 2, r == 0 ? Value() : Value(wide("b")));
    }
    // Taken after all values are in; a setup that changes the sets later has to take them again.
    f.before_a = dump(f.a);
    f.before_b = dump(f.b);
}

struct FailCase {
    const char *name;
    // Runs with all allocations served, before counting starts.
    std::function<void(Fixture &)> setup;
    std::function<uint32_t(Fixture &)> op;
    // Looks at what a failed operation left, again with allocations served; the fixture is
    // released afterwards.
    std::function<void(Fixture &)> after_failure;
};
void PrintTo(const FailCase &c, std::ostream *os) { *os << c.name; }

void unchanged(Fixture &f)
{
    EXPECT_EQ(dump(f.a), f.before_a);
    if (f.b != nullptr) {
        EXPECT_EQ(dump(f.b), f.before_b);
    }
    // An operation that fails must not hand back a half-built set through its result pointer.
    EXPECT_EQ(f.out, nullptr);
}

class OutOfMemory : public ::testing::TestWithParam<FailCase> {};

TEST_P(OutOfMemory, EveryAllocationFailsCleanly)
{
    const FailCase &c = GetParam();
    long allocations = -1;
    // k is the number of the allocation to fail. The limit ends the loop should an operation never
    // come through, and allocations then stays -1 and fails the last check.
    for (long k = 0; k < 10000 && allocations < 0; k++) {
        // A new fixture for each k, since a failed operation may have released or altered its
        // sets.
        Fixture f;
        c.setup(f);
        g_calls = 0;
        g_fail_at = k;
        uint32_t rc = c.op(f);
        // Switched off before anything else, so that the checks and the release do not run into
        // the same failure.
        g_fail_at = -1;
        // Call k never happened, so nothing was refused and the operation ran to its end. One with
        // 5 allocations fails for k = 0 to 4 and arrives here with k = 5.
        if (k >= g_calls) {
            EXPECT_EQ(rc, 0u) << "with every allocation served";
            allocations = g_calls;
            break;
        }
        ASSERT_EQ(rc, RS_ERR_NOMEM) << "allocation " << k;
        SCOPED_TRACE("allocation " + std::to_string(k));
        c.after_failure(f);
        /* The fixture's release checks, under asan, that nothing leaks. */
    }
    // An operation that allocates nothing would pass without testing any failure, so at least one
    // call is required.
    EXPECT_GT(allocations, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Operations, OutOfMemory,
    ::testing::Values(
        FailCase{"copyrow_copies_long_values", [](Fixture &f) { two_sets(f, 4, 2); },
                 [](Fixture &f) { return RS_CopyRow(f.a, f.b, 3, 1, 0); },
                 [](Fixture &f) {
                     // The failed copy may have touched the free row but must not count it. Source
                     // row 1 has both long values present, so there are buffers to copy.
                     EXPECT_EQ(f.a->nrows, 2u); /* the append did not happen */
                     EXPECT_EQ(dump(f.b), f.before_b);
                 }},
        FailCase{"appendrows", [](Fixture &f) { two_sets(f, 3, 2); },
                 [](Fixture &f) { return RS_AppendRows(f.a, f.b); }, unchanged},
        FailCase{"initlike_new", [](Fixture &f) { two_sets(f, 2, 1); },
                 [](Fixture &f) { return RS_InitLike(&f.out, f.a, 4); }, unchanged},
        FailCase{"initlike_reused", [](Fixture &f) { two_sets(f, 2, 1); },
                 [](Fixture &f) { return RS_InitLike(&f.b, f.a, 4); },
                 [](Fixture &f) {
                     ASSERT_NE(f.b, nullptr); /* released, and still the caller's */
                     EXPECT_EQ(f.b->cols, nullptr);
                     EXPECT_EQ(dump(f.a), f.before_a);
                 }},
        FailCase{"reverserows", [](Fixture &f) { two_sets(f, 3, 1); },
                 [](Fixture &f) { return RS_ReverseRows(&f.a); }, unchanged},
        FailCase{"clone", [](Fixture &f) { two_sets(f, 3, 1); },
                 [](Fixture &f) { return RS_Clone(&f.out, f.a); }, unchanged},
        FailCase{"insertcolumn", [](Fixture &f) { two_sets(f, 3, 1); },
                 [](Fixture &f) { return RS_InsertColumn(f.a, 1, CTYPE_LONG, 4); }, unchanged},
        FailCase{"prependcolumns",
                 [](Fixture &f) {
                     two_sets(f, 2, 2);
                     f.a->nrows = 2;
                     f.before_a = dump(f.a);
                 },
                 [](Fixture &f) { return RS_PrependColumns(f.a, f.b); }, unchanged},
        FailCase{"copycolumn_with_rows",
                 [](Fixture &f) {
                     two_sets(f, 2, 2);
                     f.before_a = dump(f.a);
                 },
                 [](Fixture &f) { return RS_CopyColumn(f.a, f.b, 1, 1); }, unchanged},
        FailCase{"copycolumn_into_empty_set",
                 [](Fixture &f) {
                     // With no rows in a, the copy has to allocate storage for all three columns,
                     // so it can fail between them.
                     two_sets(f, 0, 3);
                     f.before_a = dump(f.a);
                 },
                 [](Fixture &f) { return RS_CopyColumn(f.a, f.b, 2, 2); }, unchanged},
        FailCase{"retype_fixed_text", [](Fixture &f) { two_sets(f, 3, 1); },
                 [](Fixture &f) { return RS_RetypeColumn(f.a, 0, 9, 1); }, unchanged},
        FailCase{"retype_long_values", [](Fixture &f) { two_sets(f, 3, 1); },
                 [](Fixture &f) { return RS_RetypeColumn(f.a, 2, 64, 0); }, unchanged},
        FailCase{"truncate_retypes", [](Fixture &f) { two_sets(f, 3, 1); },
                 [](Fixture &f) { return RS_TruncateValues(f.a, 2); }, unchanged},
        FailCase{"newfetchblock", [](Fixture &) {},
                 [](Fixture &f) { return RS_NewFetchBlock(&f.fb, 4); },
                 [](Fixture &f) { EXPECT_EQ(f.fb, nullptr); }},
        FailCase{"fromcoldescs", [](Fixture &) {},
                 [](Fixture &f) {
                     COLDESC d[2]{};
                     d[0].value_type = CTYPE_LONGCHAR;
                     d[1].value_type = CTYPE_STRING;
                     d[1].width = 8;
                     // Comes from plain calloc, so it is not among the counted calls. The fixture
                     // owns it at once and has to be able to release it however far the shaping
                     // got.
                     f.out = static_cast<ROWSET *>(calloc(1, sizeof(ROWSET)));
                     return RS_FromColDescs(d, 2, 3, f.out);
                 },
                 [](Fixture &) {}}),
    [](const ::testing::TestParamInfo<FailCase> &info) { return std::string(info.param.name); });

} // namespace
