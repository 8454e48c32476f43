/*
 * Fixture of the cursor library's tests on the ODBC rig: the stack of
 * backend, test layer and library (layer.h), an environment, and helpers
 * for connections, scrollable statements, table lists and the database's
 * own view of its catalog.
 */
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "dbsv/drv.h"
#include "drv_odbc/rig.h"
#include "scrs/sql/scarray.h"
#include "scrs/rig/layer.h"
#include "scrs/sql/scrdesc.h"
#include "scrs/scs.h"

/* The rig's data sources, by name. */
enum class SOURCE { PG, PG_WIDE, SQLITE };
CONNECT_SPEC source_spec(SOURCE source);
const char *source_name(SOURCE source);
inline void PrintTo(SOURCE source, std::ostream *os) { *os << source_name(source); }

/* A value of a row set as text: numbers in decimal, texts as they are. */
std::string cell_text(const ROWSET &rows, uint32_t row, uint16_t column);

/* A table list as the analysis makes it, freed with the object. */
class TABLE_LIST {
public:
    TABLE_LIST() = default;
    TABLE_LIST(std::initializer_list<std::vector<std::string>> refs);
    ~TABLE_LIST();
    TABLE_LIST(const TABLE_LIST &) = delete;
    TABLE_LIST &operator=(const TABLE_LIST &) = delete;
    /* {qualifier, owner, table, alias}, missing trailing parts empty. */
    void add(const std::vector<std::string> &parts);
    DYNARRAY *array() { return array_; }
    TABLEREF *refs() { return array_->count ? static_cast<TABLEREF *>(array_->elements) : nullptr; }
    uint32_t count() const { return array_->count; }

private:
    DYNARRAY *array_ = ARR_Create(sizeof(TABLEREF));
};

class ScsRig : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    DRV_TABLE *top() { return dbengine.table; }
    /* Connects through the library; 0 on failure (asserted by callers). */
    uint32_t open(SOURCE source);
    uint32_t open(const CONNECT_SPEC &spec);
    /* A statement through the library, with the cursor type set. */
    uint32_t statement(uint32_t conn, uint32_t cursor_type = 0);
    /* Runs SQL on a private backend statement of the connection. */
    int run(uint32_t conn, const std::string &sql);
    SCS_CURSOR *cursor(uint32_t stmt);
    /* The rows of a query run on a private backend statement. */
    std::vector<std::vector<std::string>> query(uint32_t conn, const std::string &sql);
    /* Every value of the statement's result as text, row by row. */
    std::vector<std::vector<std::string>> fetch_all(uint32_t stmt, DRV_TABLE *table = nullptr);
    /* The texts of GetErrors of a handle, joined by newlines. */
    std::string errors_of(uint32_t handle);
    void disconnect(uint32_t conn);

    uint32_t env_ = 0;
    std::vector<uint32_t> conns_;
    std::vector<uint32_t> stmts_;
};
