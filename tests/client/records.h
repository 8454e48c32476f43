/*
 * Records of the agent protocol (program 300272 version 2) as the test client
 * holds them: plain C++ values, no C blocks, no ownership rules.
 *
 * The test client encodes its calls from these and decodes the agent's
 * replies into them (client/wire.h); tests build and inspect them directly.
 * Texts that may be absent on the wire are std::optional<std::string>, so an
 * absent text and an empty one stay apart.
 */
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace tvxc {

using CString = std::optional<std::string>;

/* The value of an information code or option: kind 0 none, 1 text, 2 number. */
struct InfoVal {
    int16_t kind = 0;
    CString text;
    int32_t number = 0;
};

/* The connect parameter block, fields in wire order. */
struct ConnParams {
    CString spare1;
    CString client_caps;
    CString spare2;
    CString dsn;
    CString spare3;
    CString connect_string;
    bool read_only = false;
    CString user;
    CString password;
    uint16_t spare4 = 0;
    CString spare5;
    uint16_t spare6 = 0;
};

/*
 * One column of a row set as it travels: the wire value type and width, one
 * indicator per row and one value per row (meaningful where the indicator is
 * 0). A value holds the bytes of the value itself in host order, without any
 * length prefix:
 *   1, 14        exactly width bytes
 *   2, 3, 6      1 byte; 4, 7: 2 bytes; 5, 8, 9: 4 bytes; 10: 8 bytes
 *   11, 12       the 6-byte date or time record {i16/u16, u16, u16}
 *   13           the 16-byte timestamp record (fraction at offset 12)
 *   15 to 23     the text or binary bytes
 *   24           exactly width UCS-2 units (2 * width bytes)
 *   25, 26, 27   the UCS-2 units (2 bytes each)
 */
struct Column {
    uint32_t type = 0;
    uint32_t width = 0;
    std::vector<uint16_t> indicators;
    std::vector<std::string> values;

    void push(std::string value)
    {
        indicators.push_back(0);
        values.push_back(std::move(value));
    }
    /* A row without a value: 0xFFFF NULL, 0xFFFE data at execution, ... */
    void push_indicator(uint16_t indicator)
    {
        indicators.push_back(indicator);
        values.emplace_back();
    }
    void push_null() { push_indicator(0xFFFF); }
};

/*
 * A row set. The columns travel only when both counts are non-zero; a decoded
 * row set with no rows keeps its column count as columns of type 0.
 */
struct RowSet {
    uint32_t rows = 0;
    std::vector<Column> columns;
};

/* Description of a result column or parameter. */
struct ColDesc {
    std::string name;
    CString qualifier;
    CString owner;
    CString table;
    CString base_column;
    int16_t sql_type = 0;
    int32_t reported_type = 0;
    uint32_t flags = 0;
    uint32_t precision = 0;
    uint16_t scale = 0;
    uint32_t display_size = 0;
    uint32_t value_type = 0;
    uint32_t width = 0;
};

/* The error texts of a handle, at most 10 a reply. */
struct StrList {
    int32_t native = 0;
    std::vector<CString> texts;
};

/* The block of a scrollable fetch: one status per row of the rowset. */
struct FetchBlock {
    std::vector<uint16_t> statuses;
    RowSet rows;
};

struct FetchBlockResult {
    std::optional<FetchBlock> block;
    uint32_t nrows = 0;
    int32_t total_rows = 0;
};

struct ConnectResult {
    uint32_t connection = 0;
    CString message;
};

struct ParamDataResult {
    int32_t param = 0;
    int32_t row = 0;
    std::vector<uint16_t> row_status;
};

/* A piece of a long value; for value type 24 the data holds UCS-2 units. */
struct DataChunk {
    std::string data;
    uint32_t value_type = 0;
    int32_t length = 0;
};

/* A parameter's description for binding: SQL type, C type, size, kind. */
struct ParamDesc {
    int32_t sql_type = 0;
    int32_t c_type = 0;
    uint32_t precision = 0;
    uint16_t scale = 0;
    int16_t kind = 0;
};

struct NParamDesc {
    ParamDesc desc;
    CString name;
};

/* One statement of a batch. */
struct BatchStmt {
    CString sql;
    std::vector<ParamDesc> descs;
    std::optional<RowSet> data;
};

/* An XA transaction identifier; its 128 data bytes always travel. */
struct Xid {
    int32_t format_id = 0;
    int32_t gtrid_length = 0;
    int32_t bqual_length = 0;
    char data[128] = {};
};

struct TypeEntry {
    uint32_t sql_type = 0;
    uint32_t max_length = 0;
    uint32_t flags = 0;
};

/* Only version 1 can be coded. */
struct TypeList {
    uint16_t version = 1;
    std::vector<TypeEntry> entries;
};

/* A column attribute's value: kind 0 text, 1 long, 2 u_long, 3 double. */
struct AttrVal {
    int16_t kind = 0;
    CString text;
    int32_t number = 0;
    uint32_t unumber = 0;
    double real = 0;
};

/* Column 0: the value for every column without an entry of its own. */
struct Attr {
    uint16_t column = 0;
    int16_t attribute = 0;
    AttrVal value;
};

struct BulkResult {
    std::vector<uint16_t> row_status;
    uint16_t rows_processed = 0;
    std::optional<FetchBlock> block;
};

/* ExecDescribe's reply; ExecDescribeExtra adds the attributes. */
struct ExecDescribeResult {
    int32_t rowset_size = 0;
    std::vector<ColDesc> cols;
    std::vector<ColDesc> params;
    int32_t row_count = 0;
    uint16_t nattrs = 0;
    std::vector<Attr> attrs;
};

struct DescribeColsResult {
    std::vector<ColDesc> cols;
    RowSet rows;
};

struct ColAttributesResult {
    uint16_t ncols = 0;
    uint16_t nattrs = 0;
    std::vector<ColDesc> cols;
    std::vector<Attr> attrs;
};

/*
 * The search arguments of a catalog procedure, texts then numbers in wire
 * order; each procedure takes a fixed number of both (client/wire.h).
 */
struct CatalogArgs {
    std::vector<CString> texts;
    std::vector<uint16_t> numbers;
};

/* Value bytes from and to host values, for building and reading columns. */
template <class T> std::string value_of(T v)
{
    std::string s(sizeof v, '\0');
    std::memcpy(s.data(), &v, sizeof v);
    return s;
}

template <class T> T value_as(const std::string &s)
{
    T v{};
    if (s.size() == sizeof v)
        std::memcpy(&v, s.data(), sizeof v);
    return v;
}

/* UCS-2 units as value bytes and back (an odd last byte is dropped). */
std::string wide_bytes(const std::u16string &units);
std::u16string wide_units(const std::string &bytes);

/*
 * The protocol's UTF-8 form of UTF-16 text: a unit in 1 to 3 bytes, a
 * surrogate pair in 4 (with unit_by_unit, as two three-byte sequences, the
 * form older clients send), a lone surrogate in 3. The decoder takes 1- to
 * 4-byte sequences (a 4-byte one of U+10000 to U+10FFFF yields its pair, any
 * other the low 16 bits of its value) and answers false on any other byte.
 */
std::string utf8_from_ucs2(const std::u16string &units, bool unit_by_unit = false);
bool ucs2_from_utf8(const std::string &bytes, std::u16string *units);
/* Whether the client sends its wide values' pairs unit by unit (default no);
 * for tests that show both forms arrive alike. */
void set_wide_pairs_unit_by_unit(bool on);

} // namespace tvxc
