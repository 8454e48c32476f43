/*
 * Private helpers of the message coders (dbsv_code.cpp, dbsv_coderes.cpp):
 * optional items, variable-length arrays, opaque bytes and the UTF-8 to
 * UCS-2 widening of long wide values. Nothing outside those two files
 * includes this.
 *
 * The decoding halves share one rule: a block is put into the record the
 * moment it is allocated, zeroed, so that a failure at any later byte
 * leaves a record that the freeing pass releases completely.
 */
#pragma once

#include <cstdlib>

#include "dbsv/dbsv_code.h"

template <typename T> using DBSV_XdrFn = bool_t (*)(XDR *, T *);

/* T *: a bool, then T when true. Decoding allocates T zeroed. */
template <typename T> bool_t dbsv_p_optional(XDR *xdrs, T **item, DBSV_XdrFn<T> fn)
{
    switch (xdrs->x_op) {
    case XDR_FREE:
        if (*item != nullptr) {
            fn(xdrs, *item);
            free(*item);
            *item = nullptr;
        }
        return TRUE;
    case XDR_ENCODE: {
        bool_t present = *item != nullptr;
        if (!xdr_bool(xdrs, &present))
            return FALSE;
        return !present || fn(xdrs, *item);
    }
    case XDR_DECODE: {
        *item = nullptr;
        bool_t present = FALSE;
        if (!xdr_bool(xdrs, &present))
            return FALSE;
        if (!present)
            return TRUE;
        T *p = static_cast<T *>(DBSV_WireAlloc(1, sizeof(T)));
        if (p == nullptr)
            return FALSE;
        *item = p;
        return fn(xdrs, p);
    }
    }
    return FALSE;
}

/* T<>: an unsigned count, then the elements. Decoding checks the count
 * against DBSV_WireAlloc's bound first, then holds the elements as they
 * arrive (zeroed, growing geometrically); the record's count is the
 * elements held, so the freeing pass visits exactly those. */
template <typename T> bool_t dbsv_p_array(XDR *xdrs, DBSV_ARRAY<T> *arr, DBSV_XdrFn<T> fn)
{
    switch (xdrs->x_op) {
    case XDR_FREE:
        if (arr->items != nullptr) {
            for (uint32_t i = 0; i < arr->count; i++)
                fn(xdrs, &arr->items[i]);
            free(arr->items);
        }
        arr->items = nullptr;
        arr->count = 0;
        return TRUE;
    case XDR_ENCODE: {
        uint32_t count = arr->count;
        if (count != 0 && arr->items == nullptr)
            return FALSE;
        if (!xdr_uint32_t(xdrs, &count))
            return FALSE;
        for (uint32_t i = 0; i < count; i++) {
            if (!fn(xdrs, &arr->items[i]))
                return FALSE;
        }
        return TRUE;
    }
    case XDR_DECODE: {
        arr->count = 0;
        arr->items = nullptr;
        uint32_t count = 0;
        if (!xdr_uint32_t(xdrs, &count))
            return FALSE;
        if (uint64_t{count} * sizeof(T) > DBSV_WIRE_ITEM_MAX)
            return FALSE;
        for (uint32_t i = 0; i < count; i++) {
            if (i == arr->count &&
                !DBSV_WireGrow(reinterpret_cast<void **>(&arr->items), &arr->count, i + 1, count,
                               sizeof(T)))
                return FALSE;
            if (!fn(xdrs, &arr->items[i]))
                return FALSE;
        }
        return TRUE;
    }
    }
    return FALSE;
}

/* Opaque bytes as they are: u_long length, the bytes, padding. An empty
 * item decodes without a buffer. */
bool_t dbsv_p_bytes(XDR *xdrs, DBSV_BYTES *b);

/* The data of a long value of type value_type (PutData, GetData): type 24
 * travels as UTF-8 of length / 2 units, other types as they are. Decoding
 * widens type 24 into a UCS-2 buffer whose length counts bytes. */
bool_t dbsv_p_chunk_data(XDR *xdrs, DBSV_BYTES *b, uint32_t value_type);
/* The wide half of dbsv_p_chunk_data's decoding, for a coder that reads
 * the value type only after the bytes. */
bool dbsv_p_widen(DBSV_BYTES *b);
