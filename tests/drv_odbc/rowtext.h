/*
 * Row sets for the ODBC backend's tests: parameter rows built from raw slot
 * bytes, and fetched or returned rows printed as text the way the oracle
 * queries print them.
 */
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "rowset/rowset.h"
#include "util/unicode.h"

/* One column of parameter rows: value type, declared width, raw slot bytes
 * per row (none: NULL). */
struct PCOL {
    /* Copied unchanged into the row set's column; it decides how the slot bytes are read later, so
       the bytes in rows have to be built by the helper that matches it, i32 for CTYPE_LONG for
       instance. */
    uint32_t type;
    uint32_t width;
    /* The first column's length sets the row count for the whole set, and param_rows indexes the
       other columns up to it, so each of them needs at least as many entries. */
    std::vector<std::optional<std::string>> rows;
};

/* Copies the object's bytes in the machine's own order, the form a slot holds: i16(5) is the two
   bytes 05 00 on a little-endian machine. T has to be trivially copyable. */
template <typename T>
std::string raw(T value)
{
    return std::string(reinterpret_cast<const char *>(&value), sizeof value);
}
inline std::string i16(int16_t v) { return raw(v); }
inline std::string i32(int32_t v) { return raw(v); }
inline std::string f32(float v) { return raw(v); }
inline std::string f64(double v) { return raw(v); }
inline std::string date(int16_t y, uint16_t m, uint16_t d) { return raw(RS_DATE{y, m, d}); }
inline std::string tod(uint16_t h, uint16_t m, uint16_t s) { return raw(RS_TIME{h, m, s}); }
inline std::string stamp(int16_t y, uint16_t mo, uint16_t d, uint16_t h, uint16_t mi, uint16_t s)
{
    /* The seventh member is set to 0; text_of prints only the first six, so a value there would
       not show. */
    return raw(RS_TIMESTAMP{y, mo, d, h, mi, s, 0});
}

/* A parameter row set as SetParamData takes it (heap record, handed over). */
inline ROWSET *param_rows(const std::vector<PCOL> &cols)
{
    auto *rs = static_cast<ROWSET *>(calloc(1, sizeof(ROWSET)));
    const uint32_t nrows = cols.empty() ? 0 : static_cast<uint32_t>(cols[0].rows.size());
    EXPECT_EQ(RS_Init(rs, static_cast<uint16_t>(cols.size())), 0u);
    for (size_t c = 0; c < cols.size(); ++c) {
        rs->cols[c].type = cols[c].type;
        /* Type, slot width and column count are set before RS_AllocRows, which is given only the
           record and a row count and so has to size the buffers from them. */
        rs->cols[c].width = RS_ValueWidth(cols[c].type, cols[c].width);
    }
    rs->ncols = static_cast<uint16_t>(cols.size());
    EXPECT_EQ(RS_AllocRows(rs, nrows), 0u);
    rs->nrows = nrows;
    for (size_t c = 0; c < cols.size(); ++c) {
        RSCOLUMN &col = rs->cols[c];
        for (uint32_t r = 0; r < nrows; ++r) {
            const auto &v = cols[c].rows[r];
            /* A NULL writes neither slot nor indicator and relies on the state RS_AllocRows leaves
               behind; only present values are marked below. */
            if (!v)
                continue;
            EXPECT_LE(v->size(), col.width);
            /* EXPECT_LE reports a value that is too long but does not stop, so the copy is cut to
               the slot and cannot run into the next row's. With width 4, row 2 starts at byte 8. */
            memcpy(col.data + size_t{r} * col.width, v->data(), std::min<size_t>(v->size(), col.width));
            col.ind[r] = RS_IND_PRESENT;
        }
    }
    return rs;
}

/* The text of a fetched value, as the oracle queries print it. */
inline std::string text_of(const RSCOLUMN &col, uint32_t r)
{
    if (col.ind[r] == RS_IND_NULL)
        return "NULL";
    if (col.ind[r] == RS_IND_SPLIT_OFF)
        return "(split)";
    const uint8_t *v = col.data + size_t{r} * col.width;
    /* The argument only names the type to read. The bytes are copied out because a slot may start
       at an address not aligned for that type. */
    auto load = [&](auto sample) {
        decltype(sample) x;
        memcpy(&x, v, sizeof x);
        return x;
    };
    char buf[64];
    switch (col.type) {
    case CTYPE_TINYINT: return std::to_string(static_cast<int8_t>(v[0]));
    case CTYPE_SHORT: return std::to_string(load(int16_t{}));
    case CTYPE_LONG: return std::to_string(load(int32_t{}));
    case CTYPE_FLOAT: {
        /* Gives the shortest text that reads back as the same float, so 0.1f prints as 0.1. No
           terminator is written, hence the string built up to res.ptr. */
        auto res = std::to_chars(buf, buf + sizeof buf, load(float{}));
        return std::string(buf, res.ptr);
    }
    case CTYPE_DOUBLE: {
        auto res = std::to_chars(buf, buf + sizeof buf, load(double{}));
        return std::string(buf, res.ptr);
    }
    case CTYPE_DATE: {
        auto d = load(RS_DATE{});
        snprintf(buf, sizeof buf, "%04d-%02u-%02u", d.year, d.month, d.day);
        return buf;
    }
    case CTYPE_TIME: {
        auto t = load(RS_TIME{});
        snprintf(buf, sizeof buf, "%02u:%02u:%02u", t.hour, t.minute, t.second);
        return buf;
    }
    case CTYPE_TIMESTAMP: {
        auto t = load(RS_TIMESTAMP{});
        snprintf(buf, sizeof buf, "%04d-%02u-%02u %02u:%02u:%02u", t.year, t.month, t.day, t.hour,
                 t.minute, t.second);
        return buf;
    }
    /* A text that fills its slot has no terminator, so the search for one stops at the width. */
    case CTYPE_STRING: return std::string(reinterpret_cast<const char *>(v), strnlen(reinterpret_cast<const char *>(v), col.width));
    case CTYPE_VARCHAR32:
    case CTYPE_VARBIN32: {
        uint32_t n = load(uint32_t{});
        return std::string(reinterpret_cast<const char *>(v + 4), n);
    }
    case CTYPE_WSTRING:
    case CTYPE_WVARCHAR32: {
        const bool counted = col.type == CTYPE_WVARCHAR32;
        /* Whole 2-byte units that fit after the optional 4-byte count: width 61 gives 30 units
           uncounted and 28 counted, and an odd byte left over is dropped. */
        const uint32_t room = (col.width - (counted ? 4 : 0)) / 2;
        std::vector<uint16_t> units(room);
        memcpy(units.data(), v + (counted ? 4 : 0), 2 * size_t{room});
        /* The count is in units, not bytes, and is limited to the slot; without a count the text
           ends at the first zero unit or at the end of the slot. */
        size_t n = counted ? std::min<size_t>(load(uint32_t{}), room)
                           : std::find(units.begin(), units.end(), 0) - units.begin();
        char *utf8 = ucs2_to_utf8_ndup(units.data(), static_cast<long>(n));
        std::string out = utf8 ? utf8 : "";
        free(utf8);
        return out;
    }
    default: return "(type " + std::to_string(col.type) + ")";
    }
}

/* Every row of a row set, columns joined by '|', rows by newlines. */
inline std::string rows_text(const ROWSET &rs, uint32_t first = 0)
{
    std::string out;
    for (uint32_t r = first; r < rs.nrows; ++r) {
        if (!out.empty())
            out += '\n';
        for (uint16_t c = 0; c < rs.ncols; ++c) {
            if (c)
                out += '|';
            out += text_of(rs.cols[c], r);
        }
    }
    return out;
}

/* Frees the arrays on every way out of a scope, including the early return of a failing ASSERT. It
   must not be copied, since both copies would free the same arrays. */
struct ROWS {
    ROWSET rs{};
    ~ROWS() { RS_Free(&rs); }
};

