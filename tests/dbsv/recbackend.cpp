/*
 * The recording backend under the shared driver-layer slots (see
 * recbackend.h). Its matrix builder follows the backends' own: a column-0
 * entry per attribute, one entry per column, codes that a later layer would
 * answer stored negated, and ATTR_CompactList in mode 1 at the end.
 */
#include "recbackend.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dbsv/attr.h"
#include "rowset/rowset.h"
#include "util/handle.h"

HANDLE_TABLE stmt_handles;
HANDLE_TABLE conn_handles;

namespace recbackend {

Answers answers;
std::vector<std::string> calls;
uint16_t column_count;

namespace {

STMT_HEAD *the_statement;
uint32_t the_handle;

}  // namespace

uint32_t setup()
{
    answers = Answers{};
    calls.clear();
    column_count = 2;
    handle_table_init(&stmt_handles, 0x0DBCCCCC);
    handle_table_enable_lock(&stmt_handles);
    handle_table_init(&conn_handles, 0x0DBCBBBB);
    handle_table_enable_lock(&conn_handles);
    the_statement = static_cast<STMT_HEAD *>(calloc(1, sizeof(STMT_HEAD)));
    handle_alloc(&stmt_handles, &the_handle, the_statement);
    return the_handle;
}

void teardown()
{
    handle_free(&stmt_handles, the_handle);
    free(the_statement);
    the_statement = nullptr;
    handle_table_destroy(&stmt_handles);
    handle_table_destroy(&conn_handles);
}

STMT_HEAD *statement() { return the_statement; }

}  // namespace recbackend

using recbackend::answers;
using recbackend::calls;

int BACKEND_Prepare(uint32_t, const char *sql)
{
    calls.push_back(std::string("Prepare:") + sql);
    return answers.prepare;
}

int BACKEND_SetParamData(uint32_t, ROWSET *rows)
{
    calls.push_back("SetParamData:" + std::to_string(rows->nrows));
    /* Taken whatever the answer. */
    RS_Free(rows);
    free(rows);
    return answers.set_param_data;
}

int BACKEND_SetParamInfo(uint32_t, uint16_t count, const PARAMDESC *)
{
    calls.push_back("SetParamInfo:" + std::to_string(count));
    return answers.set_param_info;
}

int BACKEND_Execute(uint32_t)
{
    calls.push_back("Execute");
    return answers.execute;
}

namespace {

std::string recbackend_p_hex(uint32_t handle)
{
    char text[16];
    snprintf(text, sizeof text, "%08x", handle);
    return text;
}

}  // namespace

int BACKEND_FreeCursor(uint32_t stmt)
{
    calls.push_back("FreeCursor:" + recbackend_p_hex(stmt));
    handle_free(&stmt_handles, stmt);
    return 0;
}

int BACKEND_Disconnect(uint32_t conn)
{
    calls.push_back("Disconnect:" + recbackend_p_hex(conn));
    return answers.disconnect;
}

int BACKEND_GetColDescs(uint32_t, uint16_t *count_out, COLDESC **array_out)
{
    calls.push_back("GetColDescs");
    if (answers.get_col_descs)
        return answers.get_col_descs;
    uint16_t n = recbackend::column_count;
    COLDESC *descs = RS_AllocColDescs(n);
    for (uint16_t i = 0; i < n; i++) {
        snprintf(descs[i].name, sizeof descs[i].name, "C%u", i + 1u);
        descs[i].table = strdup("T");
        descs[i].sql_type = 4;
    }
    *count_out = n;
    *array_out = descs;
    return 0;
}

/*
 * Three attributes: 10 (a number, the same in every column), 14 (each
 * column's name as a text of its own) and 1053 (left to a layer above:
 * negated per-column codes).
 */
int BACKEND_ColAttributesMatrix(STMT_HEAD *, uint16_t *attribute_count_out, ATTR **list_out,
                                COLDESC *columns)
{
    *attribute_count_out = 0;
    *list_out = nullptr;
    uint16_t n = recbackend::column_count;
    calls.push_back("Matrix:" + std::to_string(n));
    if (answers.matrix)
        return answers.matrix;
    const uint16_t stride = static_cast<uint16_t>(n + 1);
    std::vector<ATTR> matrix(3u * stride);
    for (uint16_t c = 0; c <= n; c++) {
        ATTR &number = matrix[c];
        number.column = c;
        number.attribute = 10;
        number.value.kind = ATTRVAL_LONG;
        number.value.lvalue = 7;
        ATTR &label = matrix[stride + c];
        label.column = c;
        label.attribute = 14;
        label.value.kind = ATTRVAL_TEXT;
        label.value.text = strdup(c == 0 ? "" : columns[c - 1].name);
        ATTR &key = matrix[2 * stride + c];
        key.column = c;
        key.attribute = static_cast<int16_t>(c == 0 ? 1053 : -1053);
        key.value.kind = ATTRVAL_LONG;
    }
    int rc = ATTR_CompactList(static_cast<uint16_t>(matrix.size()), matrix.data(),
                              attribute_count_out, list_out, ATTR_MOVE_TEXTS);
    /* Every text is kept, so on success all moved into the list. */
    if (rc != 0)
        for (ATTR &e : matrix)
            attr_free_value(&e.value);
    return rc;
}
