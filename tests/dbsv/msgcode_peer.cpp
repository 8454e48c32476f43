/*
 * The agent's side of the message oracle test (msg_oracle.py): reads one
 * XDR-encoded record of the type named on the command line from standard
 * input, decodes it with the agent's message coders, prints what landed in
 * memory as one line of tokens, encodes the decoded record again and
 * prints those bytes in hex.
 *
 *   msgcode_peer RECORD            dump line, then "ENC <hex>"; a refused
 *                                  decoding prints "FAIL" and exits 1
 *   msgcode_peer RECORD --prefixes decodes every proper prefix of the input,
 *                                  each of which must be refused; prints
 *                                  "PREFIXES <n>" or "DECODED <len>"
 *
 * Tokens: numbers in decimal; texts "-" (absent) or "=" and the bytes in
 * hex; doubles "d" and the big-endian bits; optional items "-" or "*" and
 * the item; arrays "[n", the elements, "]"; opaque bytes "b<len>:<hex>";
 * row sets "R<cols>,<rows>", per column "C<type>,<width>", per row
 * "N<indicator>" or "V<slot hex>" ("V<length>:<hex>" for cells). Every
 * decoding is followed by the freeing pass, so that the sanitizers see
 * any leak.
 */
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "dbsv/dbsv_code.h"

namespace {

// Gives two lower-case digits per byte, high half first, so the byte 0x4f becomes "4f". With n at
// zero the loop never runs and the result is empty, whatever p is.
std::string hex(const void *p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    // The bytes are read as unsigned because a plain char may be signed: a byte such as 0xff would
    // then shift to a negative index into digits.
    const auto *b = static_cast<const uint8_t *>(p);
    for (size_t i = 0; i < n; i++) {
        s += digits[b[i] >> 4];
        s += digits[b[i] & 15];
    }
    return s;
}

// Collects the tokens of one dump line. The overloads below return the Out they were given, so a
// record is printed by chaining its fields, and the order of a chain is the order of the tokens.
struct Out {
    std::string line;
    void tok(const std::string &t)
    {
        // The separator goes in front of a token only once something is in the line, so the
        // finished line has no leading or trailing space.
        if (!line.empty())
            line += ' ';
        line += t;
    }
};

// The four integer overloads keep the signedness of the field: the bits 0xffff print as 65535 from
// a uint16_t and as -1 from an int16_t.
Out &operator<<(Out &o, uint32_t v) { o.tok(std::to_string(v)); return o; }
Out &operator<<(Out &o, int32_t v) { o.tok(std::to_string(v)); return o; }
Out &operator<<(Out &o, uint16_t v) { o.tok(std::to_string(v)); return o; }
Out &operator<<(Out &o, int16_t v) { o.tok(std::to_string(v)); return o; }

// Being no template, this overload wins over the pointer template further down, so a text prints
// its bytes instead of "*" and a single character. An absent text gives "-" and an empty one "=",
// which keeps the two apart.
Out &operator<<(Out &o, char *text)
{
    o.tok(text == nullptr ? "-" : "=" + hex(text, strlen(text)));
    return o;
}

// Prints the bit pattern instead of a decimal form, so nothing is lost to rounding and negative
// zero differs from zero: 1.0 gives "d3ff0000000000000". The copy through memcpy avoids reading a
// double through a pointer of another type.
Out &operator<<(Out &o, double d)
{
    uint64_t bits;
    memcpy(&bits, &d, sizeof bits);
    char buf[24];
    snprintf(buf, sizeof buf, "d%016" PRIx64, bits);
    o.tok(buf);
    return o;
}

Out &operator<<(Out &o, const DBSV_BYTES &b)
{
    o.tok("b" + std::to_string(b.length) + ":" + hex(b.bytes, b.length));
    return o;
}

// Walks the set column by column, so all rows of the first column come before the second column's
// header. One column of width 4 with two rows, the second having indicator 1, gives "R1,2",
// "C<type>,4", "V" with eight digits, then "N1".
Out &operator<<(Out &o, const ROWSET &rs)
{
    o.tok("R" + std::to_string(rs.ncols) + "," + std::to_string(rs.nrows));
    for (uint16_t c = 0; c < rs.ncols; c++) {
        const RSCOLUMN &col = rs.cols[c];
        o.tok("C" + std::to_string(col.type) + "," + std::to_string(col.width));
        for (uint32_t i = 0; i < rs.nrows; i++) {
            // Slots lie back to back, width bytes apart. The row number is widened first so that
            // the product is formed in size_t: row 70000 at width 65536 starts at byte 4587520000,
            // beyond 32 bits.
            const uint8_t *slot = col.data + size_t{i} * col.width;
            // A non-zero indicator stands in for the value, and the slot is not looked at.
            if (col.ind[i] != 0) {
                o.tok("N" + std::to_string(col.ind[i]));
            } else if (col.type == CTYPE_LONGCHAR || col.type == CTYPE_LONGBINARY ||
                       col.type == CTYPE_LONGWCHAR) {
                // For the long types the slot holds a RSCELL that points to its bytes elsewhere.
                // It is copied out because a slot is only a position in a byte array, with no
                // promise of the alignment that RSCELL needs.
                RSCELL cell;
                memcpy(&cell, slot, sizeof cell);
                // The length of a CTYPE_LONGWCHAR cell counts two-byte units: a length of 3 dumps
                // six bytes, while the token still says 3.
                size_t n = col.type == CTYPE_LONGWCHAR ? size_t{cell.length} * 2 : cell.length;
                o.tok("V" + std::to_string(cell.length) + ":" + hex(cell.buffer, n));
            } else {
                // A fixed-width slot is shown in memory order, not in the order of the wire: a
                // four-byte integer 1 on a little-endian machine gives "V01000000".
                o.tok("V" + hex(slot, col.width));
            }
        }
    }
    return o;
}

Out &operator<<(Out &o, const COLDESC &d)
{
    // The name is an array inside the record, not a pointer, so it has no "absent" form. The local
    // copy gets a terminator in its last byte, which bounds the strlen of the text overload, and
    // it is not const, which that overload's char * parameter requires.
    char name[COLDESC_NAME_MAX + 1];
    memcpy(name, d.name, sizeof name);
    name[COLDESC_NAME_MAX] = '\0';
    return o << name << d.qualifier << d.owner << d.table << d.base_column << d.sql_type
             << d.reported_type << d.flags << d.precision << d.scale << d.display_size
             << d.value_type << d.width;
}

Out &operator<<(Out &o, const PARAMDESC &d)
{
    return o << d.sql_type << d.c_type << d.precision << d.scale << d.kind;
}

Out &operator<<(Out &o, const NPARAMDESC &d) { return o << d.desc << d.name; }

// The row set is printed only when there are statuses, so a block with nstatus 0 is the single
// token "F0". With any other count rows must point to a row set. It is dereferenced here, so no
// "*" token comes before the "R" token.
Out &operator<<(Out &o, const FETCHBLOCK &b)
{
    o.tok("F" + std::to_string(b.nstatus));
    for (uint32_t i = 0; i < b.nstatus; i++)
        o << b.status[i];
    if (b.nstatus != 0)
        o << *b.rows;
    return o;
}

Out &operator<<(Out &o, const STRLIST &l)
{
    o << l.native;
    o.tok("[" + std::to_string(l.count));
    for (uint32_t i = 0; i < l.count; i++)
        o << l.texts[i];
    o.tok("]");
    return o;
}

Out &operator<<(Out &o, const TYPEENTRY &e) { return o << e.sql_type << e.max_length << e.flags; }

Out &operator<<(Out &o, const TYPELIST &l)
{
    o << l.version;
    o.tok("[" + std::to_string(l.count));
    for (uint32_t i = 0; i < l.count; i++)
        o << l.entries[i];
    o.tok("]");
    return o;
}

// The kind comes first and tells the reader what follows. For a kind that is neither text nor
// number the line holds the kind alone.
Out &operator<<(Out &o, const INFOVAL &v)
{
    o << v.kind;
    if (v.kind == INFOVAL_TEXT)
        o << v.text;
    else if (v.kind == INFOVAL_NUMBER)
        o << v.number;
    return o;
}

// Only the member that the kind selects is read. Any kind other than the three named ones is
// printed as a double, so a new kind needs its own case here.
Out &operator<<(Out &o, const ATTRVAL &v)
{
    o << v.kind;
    switch (v.kind) {
    case ATTRVAL_TEXT: return o << v.text;
    case ATTRVAL_LONG: return o << v.lvalue;
    case ATTRVAL_ULONG: return o << v.ulvalue;
    default: return o << v.dvalue;
    }
}

Out &operator<<(Out &o, const ATTR &a) { return o << a.column << a.attribute << a.value; }

Out &operator<<(Out &o, const XID &x)
{
    o << x.format_id << x.gtrid_length << x.bqual_length;
    o.tok("=" + hex(x.data, sizeof x.data));
    return o;
}

// Elements go through their own overload, including those declared further down: the call depends
// on T, and Out lives in this namespace, so the lookup at instantiation finds them. An empty array
// gives "[0" and "]".
template <typename T> Out &operator<<(Out &o, const DBSV_ARRAY<T> &a)
{
    o.tok("[" + std::to_string(a.count));
    for (uint32_t i = 0; i < a.count; i++)
        o << a.items[i];
    o.tok("]");
    return o;
}

// Handles optional items of any type but char. The "*" token keeps a present item distinct from an
// absent one, and the item then prints as it would if it were embedded.
template <typename T> Out &operator<<(Out &o, T *const &p)
{
    if (p == nullptr) {
        o.tok("-");
        return o;
    }
    o.tok("*");
    return o << *p;
}

Out &operator<<(Out &o, const BATCHSTMT &s) { return o << s.sql << s.descs << s.data; }

Out &operator<<(Out &o, const CONNPARAMS &p)
{
    o << p.spare1 << p.client_caps << p.spare2 << p.dsn << p.spare3 << p.connect_string
      << p.read_only << p.user << p.password << p.spare4 << p.spare5 << p.spare6
      << p.local_flag;
    // Only the presence of the pointer is shown, since an address would change from run to run and
    // could not be compared.
    o.tok(p.local_ptr == nullptr ? "-" : "*");
    return o;
}

// Stamps out the printer for catalogue records with four fields. The arguments are member names,
// and their order fixes the order of the tokens.
#define CAT4(T, a, b, c, d) \
    Out &operator<<(Out &o, const T &r) { return o << r.a << r.b << r.c << r.d; }
CAT4(CAT_COLUMNPRIVILEGES, qualifier, owner, table, column)
CAT4(CAT_COLUMNS, qualifier, owner, table, column)
CAT4(CAT_PROCEDURECOLUMNS, qualifier, owner, procedure, column)
CAT4(CAT_TABLES, qualifier, owner, table, table_type)
#undef CAT4
Out &operator<<(Out &o, const CAT_FOREIGNKEYS &c)
{
    return o << c.pk_qualifier << c.pk_owner << c.pk_table << c.fk_qualifier << c.fk_owner
             << c.fk_table;
}
Out &operator<<(Out &o, const CAT_PRIMARYKEYS &c) { return o << c.qualifier << c.owner << c.table; }
Out &operator<<(Out &o, const CAT_PROCEDURES &c) { return o << c.qualifier << c.owner << c.procedure; }
Out &operator<<(Out &o, const CAT_TABLEPRIVILEGES &c)
{
    return o << c.qualifier << c.owner << c.table;
}
Out &operator<<(Out &o, const CAT_SPECIALCOLUMNS &c)
{
    return o << c.qualifier << c.owner << c.table << c.col_type << c.scope << c.nullable;
}
Out &operator<<(Out &o, const CAT_STATISTICS &c)
{
    return o << c.qualifier << c.owner << c.table << c.unique << c.accuracy;
}

/* Argument records. */
Out &operator<<(Out &o, const GETINFO_ARGS &a) { return o << a.handle << a.info_id; }
Out &operator<<(Out &o, const SETOPTION_ARGS &a) { return o << a.handle << a.option << a.value; }
Out &operator<<(Out &o, const ENVINIT_ARGS &a) { return o << a.reserved1 << a.reserved2; }
Out &operator<<(Out &o, const CONNECT_ARGS &a) { return o << a.environment << a.params; }
Out &operator<<(Out &o, const TEXT_ARGS &a) { return o << a.handle << a.text; }
Out &operator<<(Out &o, const SETPARAMDATA_ARGS &a) { return o << a.statement << a.data; }
Out &operator<<(Out &o, const UNSUPPORTED_ARGS &a)
{
    return o << a.statement << a.value1 << a.value2;
}
Out &operator<<(Out &o, const SETPARAMINFO_ARGS &a) { return o << a.statement << a.descs; }
Out &operator<<(Out &o, const FETCH_ARGS &a) { return o << a.statement << a.rows; }
Out &operator<<(Out &o, const GETTYPELIST_ARGS &a) { return o << a.connection << a.version; }
Out &operator<<(Out &o, const EXTENDEDFETCH_ARGS &a) { return o << a.statement << a.row; }
Out &operator<<(Out &o, const SETPOS_ARGS &a)
{
    return o << a.statement << a.row << a.op << a.lock << a.data << a.columns;
}
Out &operator<<(Out &o, const GETDATA_ARGS &a)
{
    return o << a.statement << a.column << a.row << a.max_length;
}
Out &operator<<(Out &o, const PUTDATA_ARGS &a)
{
    return o << a.statement << a.value_type << a.indicator << a.data;
}
// These records share one shape, a statement followed by the catalogue arguments; the overload for
// the type of args does the rest. A record with another layout needs its own operator, as
// DDTYPEINFO_ARGS has.
#define DDARGS(T) \
    Out &operator<<(Out &o, const T &a) { return o << a.statement << a.args; }
DDARGS(DDCOLUMNPRIVILEGES_ARGS)
DDARGS(DDCOLUMNS_ARGS)
DDARGS(DDFOREIGNKEYS_ARGS)
DDARGS(DDPRIMARYKEYS_ARGS)
DDARGS(DDPROCEDURECOLUMNS_ARGS)
DDARGS(DDPROCEDURES_ARGS)
DDARGS(DDSPECIALCOLUMNS_ARGS)
DDARGS(DDSTATISTICS_ARGS)
DDARGS(DDTABLEPRIVILEGES_ARGS)
DDARGS(DDTABLES_ARGS)
#undef DDARGS
Out &operator<<(Out &o, const DDTYPEINFO_ARGS &a) { return o << a.statement << a.sql_type; }
Out &operator<<(Out &o, const SCROLLFETCH_ARGS &a)
{
    return o << a.statement << a.row << a.fetch_type;
}
Out &operator<<(Out &o, const BULKOPERATIONS_ARGS &a)
{
    return o << a.statement << a.op << a.bookmarks << a.count << a.data << a.columns
             << a.reserved;
}
Out &operator<<(Out &o, const PREPBINDEXEC_ARGS &a)
{
    return o << a.statement << a.sql << a.data << a.descs;
}
Out &operator<<(Out &o, const EXECDESCRIBE_ARGS &a)
{
    return o << a.statement << a.sql << a.data << a.descs << a.rowset_size;
}
Out &operator<<(Out &o, const ALLOCPREPARE_ARGS &a)
{
    return o << a.connection << a.sql << a.concurrency << a.cursor_type;
}
Out &operator<<(Out &o, const EXECBATCH_ARGS &a) { return o << a.statement << a.stmts; }
Out &operator<<(Out &o, const RESERVED50_ARGS &a) { return o << a.handle << a.code << a.text; }
Out &operator<<(Out &o, const EXECPARAMDESCS_ARGS &a)
{
    return o << a.statement << a.sql << a.data << a.descs;
}
Out &operator<<(Out &o, const SETPARAMDESCS_ARGS &a) { return o << a.statement << a.descs; }
Out &operator<<(Out &o, const XACLOSE_ARGS &a)
{
    return o << a.connection << a.xa_info << a.rmid << a.flags;
}
Out &operator<<(Out &o, const XA_XID_ARGS &a)
{
    return o << a.connection << a.xid << a.rmid << a.flags;
}
Out &operator<<(Out &o, const XACOMPLETE_ARGS &a)
{
    return o << a.connection << a.xa_handle << a.rmid << a.flags;
}
Out &operator<<(Out &o, const XAOPEN_ARGS &a)
{
    return o << a.connection << a.worker_thread << a.xa_info << a.rmid << a.flags;
}
Out &operator<<(Out &o, const XARECOVER_ARGS &a)
{
    return o << a.connection << a.count << a.rmid << a.flags;
}

/* Result records. */
Out &operator<<(Out &o, const GETINFO_RES &r) { return o << r.rc << r.value; }
Out &operator<<(Out &o, const GETERRORS_RES &r) { return o << r.rc << r.errors; }
Out &operator<<(Out &o, const HANDLE_RES &r) { return o << r.rc << r.handle; }
Out &operator<<(Out &o, const CONNECT_RES &r) { return o << r.rc << r.connection << r.message; }
Out &operator<<(Out &o, const TEXT_RES &r) { return o << r.rc << r.text; }
Out &operator<<(Out &o, const UNSUPPORTED_RES &r) { return o << r.rc << r.value; }
Out &operator<<(Out &o, const COLDESCS_RES &r) { return o << r.rc << r.descs; }
Out &operator<<(Out &o, const FETCH_RES &r) { return o << r.rc << r.rows; }
Out &operator<<(Out &o, const GETTYPELIST_RES &r) { return o << r.rc << r.list; }
Out &operator<<(Out &o, const FETCHBLOCK_RES &r)
{
    return o << r.rc << r.block << r.nrows << r.total_rows;
}
Out &operator<<(Out &o, const SETPOS_RES &r) { return o << r.rc << r.row_status; }
Out &operator<<(Out &o, const DATACHUNK &r)
{
    return o << r.rc << r.data << r.value_type << r.length;
}
Out &operator<<(Out &o, const PARAMDATA_RES &r)
{
    return o << r.rc << r.param << r.row << r.row_status;
}
Out &operator<<(Out &o, const BULKOPERATIONS_RES &r)
{
    return o << r.rc << r.row_status << r.rows_processed << r.block;
}
Out &operator<<(Out &o, const EXECDESCRIBE_RES &r)
{
    return o << r.rc << r.rowset_size << r.cols << r.params << r.row_count;
}
Out &operator<<(Out &o, const DESCRIBECOLS_RES &r) { return o << r.rc << r.cols << r.rows; }
Out &operator<<(Out &o, const EXECBATCH_RES &r) { return o << r.rc << r.counts; }
Out &operator<<(Out &o, const COLATTRIBUTES_RES &r)
{
    return o << r.rc << r.ncols << r.nattrs << r.cols << r.attrs;
}
Out &operator<<(Out &o, const EXECDESCRIBEEXTRA_RES &r)
{
    return o << r.rc << r.rowset_size << r.cols << r.params << r.row_count << r.nattrs
             << r.attrs;
}
Out &operator<<(Out &o, const XACOMPLETE_RES &r) { return o << r.xa_rc << r.retval; }
Out &operator<<(Out &o, const XARECOVER_RES &r) { return o << r.xa_rc << r.xids; }

using Runner = int (*)(std::vector<char> &input, bool prefixes);

// Runs one record type through its coder. The coder is a template argument, not a parameter, so
// each instance is a plain function that fits Runner and can sit in the table. The same fn
// decodes, encodes or frees, depending on the operation of the stream it is given.
template <typename T, bool_t (*fn)(XDR *, T *)> int run(std::vector<char> &input, bool prefixes)
{
    XDR fr;
    // Freeing walks the record and moves no bytes, so this stream needs no buffer, and one stream
    // serves all the freeing passes.
    xdrmem_create(&fr, nullptr, 0, XDR_FREE);
    if (prefixes) {
        // Stops short of the full length, since the whole input is meant to decode. A five-byte
        // input tries lengths 0 to 4 and reports "PREFIXES 5"; an empty input tries nothing and
        // reports 0.
        for (size_t len = 0; len < input.size(); len++) {
            /* A copy of exactly len bytes, so that ASan sees any read past
             * the prefix. */
            std::vector<char> cut(input.begin(), input.begin() + long(len));
            // The record starts zeroed for each prefix: XDR decoders take a null pointer as a
            // request to allocate, and the freeing pass after a decoding that stopped halfway must
            // find null in the fields not reached.
            T rec{};
            XDR in;
            xdrmem_create(&in, cut.data(), static_cast<u_int>(len), XDR_DECODE);
            bool ok = fn(&in, &rec);
            // Runs before the result is examined, so a half-decoded record is released as well as
            // a complete one.
            fn(&fr, &rec);
            if (ok) {
                printf("DECODED %zu\n", len);
                return 1;
            }
        }
        printf("PREFIXES %zu\n", input.size());
        return 0;
    }
    T rec{};
    XDR in;
    xdrmem_create(&in, input.data(), static_cast<u_int>(input.size()), XDR_DECODE);
    bool ok = fn(&in, &rec);
    // A decoding that succeeds but leaves bytes over counts as refused: with 12 bytes of input and
    // a record that ends at 8, the position is 8 and the answer is "FAIL".
    if (!ok || xdr_getpos(&in) != input.size()) {
        fn(&fr, &rec);
        printf("FAIL\n");
        return 1;
    }
    Out o;
    o << rec;
    printf("%s\n", o.line.c_str());
    // Room for 16 MiB (16777216 bytes). An encoding that does not fit makes the coder return
    // false, which ends in "ENCFAIL" after the dump line has already been printed.
    std::vector<char> out(1 << 24);
    XDR enc;
    xdrmem_create(&enc, out.data(), static_cast<u_int>(out.size()), XDR_ENCODE);
    // Encoding reads the decoded record, so it has to come before the freeing pass. The encoded
    // bytes live in out and can still be printed afterwards.
    bool encoded = fn(&enc, &rec);
    fn(&fr, &rec);
    if (!encoded) {
        printf("ENCFAIL\n");
        return 1;
    }
    // The position of the stream is the number of bytes written; the rest of out is unused and
    // must not be printed.
    printf("ENC %s\n", hex(out.data(), xdr_getpos(&enc)).c_str());
    return 0;
}

// Builds a table entry from the type name alone: REC(XID) becomes {"XID", run<XID, xdr_XID>}. It
// works only where the coder is called xdr_ plus the type name.
#define REC(T) {#T, run<T, xdr_##T>}
// Maps the name on the command line to its runner. The first three entries are written out because
// their key is not the name of the C type they decode. A new record needs an entry here and an
// operator<< above.
const std::map<std::string, Runner> records = {
    {"handle", run<uint32_t, xdr_handle>},
    {"rc", run<uint32_t, xdr_rc>},
    {"long", run<int32_t, xdr_sv_long>},
    REC(INFOVAL), REC(ATTRVAL), REC(ATTR), REC(XID), REC(BATCHSTMT), REC(CONNPARAMS),
    REC(CAT_COLUMNPRIVILEGES), REC(CAT_COLUMNS), REC(CAT_FOREIGNKEYS), REC(CAT_PRIMARYKEYS),
    REC(CAT_PROCEDURECOLUMNS), REC(CAT_PROCEDURES), REC(CAT_SPECIALCOLUMNS),
    REC(CAT_STATISTICS), REC(CAT_TABLEPRIVILEGES), REC(CAT_TABLES),
    REC(GETINFO_ARGS), REC(SETOPTION_ARGS), REC(ENVINIT_ARGS), REC(CONNECT_ARGS),
    REC(TEXT_ARGS), REC(SETPARAMDATA_ARGS), REC(UNSUPPORTED_ARGS), REC(SETPARAMINFO_ARGS),
    REC(FETCH_ARGS), REC(GETTYPELIST_ARGS), REC(EXTENDEDFETCH_ARGS), REC(SETPOS_ARGS),
    REC(GETDATA_ARGS), REC(PUTDATA_ARGS), REC(DDCOLUMNPRIVILEGES_ARGS), REC(DDCOLUMNS_ARGS),
    REC(DDFOREIGNKEYS_ARGS), REC(DDPRIMARYKEYS_ARGS), REC(DDPROCEDURECOLUMNS_ARGS),
    REC(DDPROCEDURES_ARGS), REC(DDSPECIALCOLUMNS_ARGS), REC(DDSTATISTICS_ARGS),
    REC(DDTABLEPRIVILEGES_ARGS), REC(DDTABLES_ARGS), REC(DDTYPEINFO_ARGS),
    REC(SCROLLFETCH_ARGS), REC(BULKOPERATIONS_ARGS), REC(PREPBINDEXEC_ARGS),
    REC(EXECDESCRIBE_ARGS), REC(ALLOCPREPARE_ARGS), REC(EXECBATCH_ARGS),
    REC(RESERVED50_ARGS), REC(EXECPARAMDESCS_ARGS), REC(SETPARAMDESCS_ARGS),
    REC(XACLOSE_ARGS), REC(XA_XID_ARGS), REC(XACOMPLETE_ARGS), REC(XAOPEN_ARGS),
    REC(XARECOVER_ARGS),
    REC(GETINFO_RES), REC(GETERRORS_RES), REC(HANDLE_RES), REC(CONNECT_RES), REC(TEXT_RES),
    REC(UNSUPPORTED_RES), REC(COLDESCS_RES), REC(FETCH_RES), REC(GETTYPELIST_RES),
    REC(FETCHBLOCK_RES), REC(SETPOS_RES), REC(DATACHUNK), REC(PARAMDATA_RES),
    REC(BULKOPERATIONS_RES), REC(EXECDESCRIBE_RES), REC(DESCRIBECOLS_RES),
    REC(EXECBATCH_RES), REC(COLATTRIBUTES_RES), REC(EXECDESCRIBEEXTRA_RES),
    REC(XACOMPLETE_RES), REC(XARECOVER_RES),
};
#undef REC

} // namespace

// Exit status 2 means that the command line was not usable, which keeps it apart from the 1 of a
// runner whose check failed.
int main(int argc, char **argv)
{
    if (argc < 2 || argc > 3)
        return 2;
    auto it = records.find(argv[1]);
    // Looked up before standard input is read, so an unknown name is answered at once.
    if (it == records.end()) {
        printf("UNKNOWN\n");
        return 2;
    }
    // Any other second argument selects the ordinary round trip.
    bool prefixes = argc == 3 && strcmp(argv[2], "--prefixes") == 0;
    std::vector<char> input;
    char chunk[65536];
    ssize_t n;
    // A pipe may hand over the record in pieces, so the chunks are appended until read returns
    // nothing more.
    while ((n = read(0, chunk, sizeof chunk)) > 0)
        input.insert(input.end(), chunk, chunk + n);
    return it->second(input, prefixes);
}
