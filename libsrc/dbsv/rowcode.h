/*
 * XDR coding of rows and their descriptions: ROWSET with its RSCOLUMNs and
 * the values of all 28 value types, COLDESC, PARAMDESC, NPARAMDESC,
 * FETCHBLOCK, STRLIST and TYPELIST.
 *
 * Each routine encodes, decodes or frees according to the stream's
 * direction and answers 1 or 0. The message coders and through them the
 * dispatcher call these. Decoding reads bytes that any client on the
 * network may have crafted: every count and length is checked in 64 bits
 * against its slot and against DBSV_WIRE_ITEM_MAX / DBSV_WIRE_ROWSET_MAX
 * before anything is allocated, storage grows only as rows and bytes
 * arrive, allocation fails softly, and whatever a failed decoding left in
 * the record is released by the freeing pass.
 *
 * Wide values (UCS-2 in memory) travel as UTF-8, converted through one
 * 512-byte buffer in pieces.
 */
#pragma once

#include "dbsv/xdrbase.h"
#include "rowset/rowset.h"

/* One row of the type list of GetTypeList. */
struct TYPEENTRY {
    int32_t sql_type;
    uint32_t max_length;
    uint32_t flags;
};

struct TYPELIST {
    uint16_t version;   /* 1 is the only version that codes */
    uint32_t count;
    TYPEENTRY *entries;
};

/* The wire type and width of a column of the given memory type and slot
 * width. Answers 0 for a type above 27. */
bool_t DBSV_WireType(uint32_t type, uint32_t width, uint32_t *wire_type, uint32_t *wire_width);

bool_t xdr_ROWSET(XDR *xdrs, ROWSET *rs);
/* A column coded on its own, for nrows rows. */
bool_t xdr_RSCOLUMN(XDR *xdrs, RSCOLUMN *col, uint32_t nrows);
/* The wide coding of exactly k UCS-2 units. */
bool_t xdr_rsval24(XDR *xdrs, uint16_t *units, uint32_t k);

bool_t xdr_COLDESC(XDR *xdrs, COLDESC *desc);
bool_t xdr_PARAMDESC(XDR *xdrs, PARAMDESC *desc);
bool_t xdr_NPARAMDESC(XDR *xdrs, NPARAMDESC *desc);
bool_t xdr_FETCHBLOCK(XDR *xdrs, FETCHBLOCK *fb);
bool_t xdr_STRLIST(XDR *xdrs, STRLIST *list);
bool_t xdr_TYPEENTRY(XDR *xdrs, TYPEENTRY *entry);
bool_t xdr_TYPELIST(XDR *xdrs, TYPELIST *list);

/* Most texts a STRLIST carries. */
constexpr uint32_t STRLIST_MAX = 10;
