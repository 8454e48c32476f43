/*
 * Parse-tree nodes, their release, the walks and the visitors.
 *
 * Walks keep the nodes still to visit on an explicit stack that starts in
 * the walk's frame and moves to the heap when a tree is deep; TREE_Free
 * needs no memory at all: it threads its stack through the link field of
 * the nodes it is about to free.
 */
#include "scrs/sql/sctree.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "scrs/sql/scarray.h"
#include "util/utalloc.h"

namespace {

/* The kind of a node dropped during a parse, which no tree holds. */
constexpr uint32_t tree_p_DROPPED = UINT32_MAX;

/* The list of the parse running on this thread, if any. */
thread_local TREE_PARSELIST *tree_p_list = nullptr;

char *tree_p_Copy(const char *text)
{
    if (text == nullptr)
        text = "";
    const size_t n = strlen(text) + 1;
    auto *copy = static_cast<char *>(malloc(n));
    if (copy != nullptr)
        memcpy(copy, text, n);
    return copy;
}

PARSENODE *tree_p_Make(uint32_t kind, const char *text, const char *tpl)
{
    auto *node = static_cast<PARSENODE *>(calloc(1, sizeof(PARSENODE)));
    if (node == nullptr)
        return nullptr;
    node->kind = kind;
    node->text = tree_p_Copy(text);
    node->tpl = tpl != nullptr ? tree_p_Copy(tpl) : nullptr;
    if (node->text == nullptr || (tpl != nullptr && node->tpl == nullptr)) {
        free(node->text);
        free(node->tpl);
        free(node);
        return nullptr;
    }
    if (tree_p_list != nullptr) {
        node->link = tree_p_list->head;
        tree_p_list->head = node;
    }
    return node;
}

/* The walks' stack of nodes still to visit. Its memory grows with the
 * tree's depth, which the parse has already paid for in nodes. */
class tree_p_Stack {
public:
    ~tree_p_Stack()
    {
        if (items_ != inline_)
            free(items_);
    }
    void push(PARSENODE *node)
    {
        if (node == nullptr)
            return;
        if (count_ == capacity_) {
            PARSENODE **grown = static_cast<PARSENODE **>(
                s_alloc(capacity_ * 2, sizeof(PARSENODE *)));
            memcpy(grown, items_, count_ * sizeof(PARSENODE *));
            if (items_ != inline_)
                free(items_);
            items_ = grown;
            capacity_ *= 2;
        }
        items_[count_++] = node;
    }
    PARSENODE *pop() { return count_ > 0 ? items_[--count_] : nullptr; }

private:
    PARSENODE *inline_[64];
    PARSENODE **items_ = inline_;
    size_t count_ = 0;
    size_t capacity_ = 64;
};

}  // namespace

PARSENODE *TREE_NewLeaf(uint32_t kind, const char *text)
{
    return tree_p_Make(kind, text, nullptr);
}

PARSENODE *TREE_NewNode(uint32_t kind, const char *tpl, uint32_t n, ...)
{
    if (n > TREE_MAX_CHILDREN)
        return nullptr;
    PARSENODE *node = tree_p_Make(kind, "", tpl != nullptr ? tpl : "");
    if (node == nullptr)
        return nullptr;
    node->nchildren = n;
    va_list children;
    va_start(children, n);
    PARSENODE **place = &node->child;
    for (uint32_t i = 0; i < n; i++) {
        PARSENODE *child = va_arg(children, PARSENODE *);
        *place = child;
        if (child != nullptr)
            place = &child->next;
    }
    va_end(children);
    *place = nullptr;
    return node;
}

PARSENODE *TREE_NewNode1(uint32_t kind, const char *tpl, PARSENODE *child)
{
    return TREE_NewNode(kind, tpl, 1, child);
}

void TREE_Free(PARSENODE **slot, TREE_NODE_FN callback)
{
    if (slot == nullptr || *slot == nullptr)
        return;
    /* Post order over child (first) and next (second) links. A link is
     * cut when it is followed, so a node on top of the stack whose links
     * are both cut has had everything below and after it freed. */
    PARSENODE *top = *slot;
    top->link = nullptr;
    while (top != nullptr) {
        PARSENODE *node = top;
        PARSENODE *follow = node->child != nullptr ? node->child : node->next;
        if (follow != nullptr) {
            if (node->child != nullptr)
                node->child = nullptr;
            else
                node->next = nullptr;
            follow->link = top;
            top = follow;
            continue;
        }
        top = node->link;
        if (callback != nullptr)
            callback(node);
        free(node);
    }
    *slot = nullptr;
}

void TREE_FreeNodeText(PARSENODE *node)
{
    if (node == nullptr)
        return;
    free(node->text);
    node->text = nullptr;
    free(node->tpl);
    node->tpl = nullptr;
}

void TREE_Visit(PARSENODE *node, TREE_VISIT_FN visitor, uint32_t a, void *b)
{
    tree_p_Stack pending;
    pending.push(node);
    while ((node = pending.pop()) != nullptr) {
        if (visitor(node, a, b)) {
            pending.push(node->next);
            pending.push(node->child);
        }
    }
}

void TREE_VisitStop(PARSENODE *node, TREE_VISIT_STOP_FN visitor, uint32_t a, uint32_t b,
                    void *c)
{
    tree_p_Stack pending;
    pending.push(node);
    while ((node = pending.pop()) != nullptr) {
        if (visitor(node, a, b, c)) {
            pending.push(node->next);
            pending.push(node->child);
        }
    }
}

void TREE_VisitChildren(PARSENODE *node, TREE_VISIT_FN visitor, uint32_t a, void *b)
{
    if (node != nullptr && visitor(node, a, b))
        TREE_Visit(node->child, visitor, a, b);
}

int TREE_CollectKind(PARSENODE *node, uint32_t kind, void *array)
{
    if (node == nullptr || array == nullptr)
        return 0;
    if (node->kind == kind)
        return ARR_Append(static_cast<DYNARRAY *>(array), &node);
    return 1;
}

int TREE_CollectKindStop(PARSENODE *node, uint32_t kind, uint32_t stop_kind, void *array)
{
    if (node == nullptr || node->kind == stop_kind)
        return 0;
    return TREE_CollectKind(node, kind, array);
}

int TREE_FindKind(PARSENODE *node, uint32_t kind, void *out)
{
    auto **found = static_cast<PARSENODE **>(out);
    if (node == nullptr || found == nullptr || *found != nullptr)
        return 0;
    if (node->kind == kind) {
        *found = node;
        return 0;
    }
    return 1;
}

int TREE_FindKindStop(PARSENODE *node, uint32_t kind, uint32_t stop_kind, void *out)
{
    if (node == nullptr || node->kind == stop_kind)
        return 0;
    return TREE_FindKind(node, kind, out);
}

void TREE_ParseListBegin(TREE_PARSELIST *list)
{
    list->head = nullptr;
    list->outer = tree_p_list;
    tree_p_list = list;
}

void TREE_ParseListEnd(TREE_PARSELIST *list, int free_nodes)
{
    tree_p_list = list->outer;
    PARSENODE *node = list->head;
    list->head = nullptr;
    while (node != nullptr) {
        PARSENODE *later = node->link;
        if (free_nodes || node->kind == tree_p_DROPPED) {
            TREE_FreeNodeText(node);
            free(node);
        }
        node = later;
    }
}

void TREE_ParseListDrop(PARSENODE *node)
{
    node->kind = tree_p_DROPPED;
    node->child = nullptr;
    node->next = nullptr;
    node->nchildren = 0;
}
