/*
 * The agent's side of the xdrlib oracle test (xdr_oracle.py): reads one
 * XDR-encoded record of the kind named on the command line from standard
 * input, decodes it with the agent's coders, prints what landed in memory
 * (slots in hex, cells as length and bytes, descriptor fields as text),
 * encodes the decoded record again and prints those bytes in hex.
 *
 * Output lines: the dump, then "ENC <hex>". A refused decoding prints
 * "FAIL" and exits with 1, after the freeing pass.
 */
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dbsv/rowcode.h"

namespace {

// Two digits per byte in memory order, the high half first. A length of zero gives an empty string
// without touching p.
std::string hex(const void *p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    const auto *b = static_cast<const uint8_t *>(p);
    for (size_t i = 0; i < n; i++) {
        s += digits[b[i] >> 4];
        s += digits[b[i] & 15];
    }
    return s;
}

// An absent text becomes "-" and an empty one "=", so the two stay distinct. The characters
// themselves are printed as they are, not in hex.
std::string text(const char *t)
{
    return t == nullptr ? "-" : "=" + std::string(t);
}

// Prints one line per item: the size of the set, then for each column its type and width followed
// by its rows. Each row line carries the row number, as in "N 1 1" for row 1 with indicator 1.
void dump_rowset(const ROWSET &rs)
{
    printf("ROWSET %u %u\n", rs.ncols, rs.nrows);
    for (uint16_t c = 0; c < rs.ncols; c++) {
        const RSCOLUMN &col = rs.cols[c];
        printf("COL %u %u\n", col.type, col.width);
        for (uint32_t i = 0; i < rs.nrows; i++) {
            // Widening the row number first keeps the offset from wrapping at 32 bits in a large
            // column.
            const uint8_t *slot = col.data + size_t{i} * col.width;
            if (col.ind[i] != 0) {
                printf("N %u %u\n", i, col.ind[i]);
                continue;
            }
            if (col.type == CTYPE_LONGCHAR || col.type == CTYPE_LONGBINARY ||
                col.type == CTYPE_LONGWCHAR) {
                // Copied instead of cast, because the slot's address need not be aligned for a
                // RSCELL.
                RSCELL cell;
                memcpy(&cell, slot, sizeof cell);
                // Wide cells count two-byte units, so a length of 5 means ten bytes of hex after
                // "5:".
                size_t n = col.type == CTYPE_LONGWCHAR ? size_t{cell.length} * 2 : cell.length;
                printf("V %u %u:%s\n", i, cell.length, hex(cell.buffer, n).c_str());
            } else {
                printf("V %u %s\n", i, hex(slot, col.width).c_str());
            }
        }
    }
}

// Decodes and, only on success, dumps. Callers name T explicitly, which lets a lambda without
// captures convert to the dump pointer; with T left to deduction, a lambda would not match.
template <typename T> bool_t run(XDR *in, T *rec, bool_t (*fn)(XDR *, T *), void (*dump)(const T &))
{
    if (!fn(in, rec))
        return FALSE;
    dump(*rec);
    return TRUE;
}

} // namespace

// Sets up one stream each for decoding, encoding and freeing, then lets the branch for the named
// kind use them in that order on one record. The checks on the result come after the branches,
// when the record is already released.
int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    std::string kind = argv[1];
    std::vector<char> input;
    char chunk[65536];
    ssize_t n;
    while ((n = read(0, chunk, sizeof chunk)) > 0)
        input.insert(input.end(), chunk, chunk + n);

    XDR in;
    xdrmem_create(&in, input.data(), static_cast<u_int>(input.size()), XDR_DECODE);
    // The encoding stream writes into this 16 MiB buffer, which outlives the record, so its bytes
    // can be printed at the end.
    std::vector<char> out(1 << 24);
    XDR enc;
    xdrmem_create(&enc, out.data(), static_cast<u_int>(out.size()), XDR_ENCODE);
    XDR fr;
    xdrmem_create(&fr, nullptr, 0, XDR_FREE);

    bool ok = false, encoded = false;
    if (kind == "rowset") {
        // Zeroed, so that the decoder allocates what it needs and the freeing pass finds null
        // wherever decoding did not get.
        ROWSET rs{};
        ok = run<ROWSET>(&in, &rs, xdr_ROWSET, dump_rowset);
        // The && keeps a record that was refused, and may be only partly filled, away from the
        // encoder.
        encoded = ok && xdr_ROWSET(&enc, &rs);
        // Unconditional, since a refused decoding may already have allocated part of the record.
        xdr_ROWSET(&fr, &rs);
    } else if (kind == "fetchblock") {
        FETCHBLOCK fb{};
        ok = run<FETCHBLOCK>(&in, &fb, xdr_FETCHBLOCK, [](const FETCHBLOCK &b) {
            printf("FETCHBLOCK %u", b.nstatus);
            for (uint32_t i = 0; i < b.nstatus; i++)
                printf(" %u", b.status[i]);
            printf("\n");
            // A block may come without a row set; its dump is then the status line alone.
            if (b.rows != nullptr)
                dump_rowset(*b.rows);
        });
        encoded = ok && xdr_FETCHBLOCK(&enc, &fb);
        xdr_FETCHBLOCK(&fr, &fb);
    } else if (kind == "coldesc") {
        COLDESC d{};
        ok = run<COLDESC>(&in, &d, xdr_COLDESC, [](const COLDESC &c) {
            printf("COLDESC %s|%s|%s|%s|%s|%d|%d|%u|%u|%u|%u|%u|%u\n", text(c.name).c_str(),
                   text(c.qualifier).c_str(), text(c.owner).c_str(), text(c.table).c_str(),
                   text(c.base_column).c_str(), c.sql_type, c.reported_type, c.flags,
                   c.precision, c.scale, c.display_size, c.value_type, c.width);
        });
        encoded = ok && xdr_COLDESC(&enc, &d);
        xdr_COLDESC(&fr, &d);
    } else if (kind == "nparamdesc") {
        NPARAMDESC d{};
        ok = run<NPARAMDESC>(&in, &d, xdr_NPARAMDESC, [](const NPARAMDESC &p) {
            printf("NPARAMDESC %d|%d|%u|%u|%d|%s\n", p.desc.sql_type, p.desc.c_type,
                   p.desc.precision, p.desc.scale, p.desc.kind, text(p.name).c_str());
        });
        encoded = ok && xdr_NPARAMDESC(&enc, &d);
        xdr_NPARAMDESC(&fr, &d);
    } else if (kind == "strlist") {
        STRLIST l{};
        ok = run<STRLIST>(&in, &l, xdr_STRLIST, [](const STRLIST &s) {
            printf("STRLIST %u %u", s.native, s.count);
            for (uint32_t i = 0; i < s.count; i++)
                printf(" %s", text(s.texts[i]).c_str());
            printf("\n");
        });
        encoded = ok && xdr_STRLIST(&enc, &l);
        xdr_STRLIST(&fr, &l);
    } else if (kind == "typelist") {
        TYPELIST l{};
        ok = run<TYPELIST>(&in, &l, xdr_TYPELIST, [](const TYPELIST &t) {
            printf("TYPELIST %u %u", t.version, t.count);
            for (uint32_t i = 0; i < t.count; i++)
                printf(" %d/%u/%u", t.entries[i].sql_type, t.entries[i].max_length,
                       t.entries[i].flags);
            printf("\n");
        });
        encoded = ok && xdr_TYPELIST(&enc, &l);
        xdr_TYPELIST(&fr, &l);
    } else {
        // An unknown kind ends with 2 and no output, unlike the "FAIL" and 1 of a refused record.
        return 2;
    }
    // Bytes left over after the record also count as a refusal. The dump has been printed by then,
    // so "FAIL" can follow a complete dump.
    if (!ok || xdr_getpos(&in) != input.size()) {
        printf("FAIL\n");
        return 1;
    }
    if (!encoded) {
        printf("ENCFAIL\n");
        return 1;
    }
    printf("ENC %s\n", hex(out.data(), xdr_getpos(&enc)).c_str());
    return 0;
}
