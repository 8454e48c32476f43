/*
 * The SQL scanner's symbol table: one record per distinct token text of an
 * analysis, kept in a search tree so that the parser can copy texts out of
 * the token values while the analysis runs. Created and destroyed once per
 * analysis under the analyser mutex.
 *
 * The records use the C heap because the tree frees them with free(), and
 * because a short memory must be answered (0 / NULL), not end the process.
 */
#include <cstdlib>
#include <cstring>

#include "scrs/sql/scsql.h"
#include "util/bst.h"

namespace {

BST_TREE *scsql_symtab = nullptr;

}  // namespace

int scsql_SymCompare(const void *record, const void *key)
{
    /* Byte order, so that texts differing only in case stay apart. */
    return strcmp(static_cast<const char *>(key),
                  static_cast<const SQLSYMBOL *>(record)->text);
}

int scsql_SymCreate(void **slot, const void *key)
{
    auto *sym = static_cast<SQLSYMBOL *>(calloc(1, sizeof(SQLSYMBOL)));
    if (sym == nullptr)
        return 0;
    sym->text = strdup(static_cast<const char *>(key));
    if (sym->text == nullptr) {
        free(sym);
        return 0;
    }
    *slot = sym;
    return 1;
}

void scsql_SymFree(void *record)
{
    auto *sym = static_cast<SQLSYMBOL *>(record);
    free(sym->text);
    sym->text = nullptr;
}

int scsql_SymTabCreate(void)
{
    scsql_SymTabFree();
    scsql_symtab = bst_create(scsql_SymCompare, scsql_SymCreate, scsql_SymFree);
    return scsql_symtab != nullptr ? 1 : 0;
}

SQLSYMBOL *scsql_SymIntern(const char *text)
{
    BST_NODE *node = bst_insert(scsql_symtab, text);
    return node != nullptr ? static_cast<SQLSYMBOL *>(node->record) : nullptr;
}

void scsql_SymTabFree(void)
{
    if (scsql_symtab != nullptr)
        bst_destroy(scsql_symtab);
    scsql_symtab = nullptr;
}
