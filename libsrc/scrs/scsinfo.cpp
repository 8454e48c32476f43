/*
 * The cursor library's lookup of one ODBC information type by number.
 *
 * The cursor set-up and the backends' cursor-option negotiation ask a few
 * information types of a connection; this module turns the type number into
 * the backend's information code (integer 0x2204nnnn, text 0x2104nnnn) and
 * asks slot 0 of the table that the given engine record points at.
 */
#include "scrs/scscursor.h"

#include <cstring>

#include "dbsv/drv.h"
#include "util/strutil.h"

namespace {

constexpr uint16_t SCS_INTEGER_TYPES[] = {8, 26, 28, 43, 44, 72, 78, 79, 80, 82, 83, 93, 99};
constexpr uint16_t SCS_TEXT_TYPES[] = {11, 17, 29, 47};
constexpr uint16_t SCS_TEXT_BUFFER = 256;

template <size_t N>
bool scs_p_IsIn(const uint16_t (&list)[N], uint16_t type)
{
    for (uint16_t t : list)
        if (t == type)
            return true;
    return false;
}

}  // namespace

int SCS_GetInfoByNumber(DBENGINE *engine, uint32_t conn, uint16_t info_type, void *buffer,
                        int16_t buffer_length, uint16_t *length_out)
{
    const bool integer = scs_p_IsIn(SCS_INTEGER_TYPES, info_type);
    if (!integer && !scs_p_IsIn(SCS_TEXT_TYPES, info_type))
        return 27;
    if (!engine || !engine->table || !engine->table->DRV_GetInfo)
        return 15;
    if (integer) {
        uint32_t value = 0;
        int rc = engine->table->DRV_GetInfo(conn, 0x22040000u + info_type, &value, 4, nullptr);
        if (rc)
            return rc;
        /* A negative size is as small as none. */
        if (buffer_length < 4)
            return 21;
        if (buffer)
            memcpy(buffer, &value, 4);
        if (length_out)
            *length_out = 4;
        return 0;
    }
    char text[SCS_TEXT_BUFFER] = {};
    int rc = engine->table->DRV_GetInfo(conn, 0x21040000u + info_type, text, SCS_TEXT_BUFFER,
                                        nullptr);
    if (rc)
        return rc;
    text[SCS_TEXT_BUFFER - 1] = 0;
    if (!buffer || buffer_length < 1) {
        if (length_out)
            *length_out = static_cast<uint16_t>(strlen(text));
        return text[0] ? 19 : 0;
    }
    return str_copy_out(text, static_cast<char *>(buffer), static_cast<uint16_t>(buffer_length),
                        length_out)
               ? 19
               : 0;
}
