/*
 * XDR coding of the agent protocol's records for the test client, and the
 * UTF-8 form of wide text that the protocol uses.
 *
 * Every 32-bit item goes through the fixed-width routines (xdr_int32_t,
 * xdr_uint32_t): the library's xdr_long works on an 8-byte long in memory.
 * Byte strings that a peer announces are read in bounded pieces, so a length
 * that lies costs no allocation beyond what really arrives. Used by
 * client/client.cpp and by the client's own tests.
 */
#include "client/wire.h"

#include <arpa/inet.h>

#include <climits>
#include <cstring>

namespace tvxc {

// Copies the units as they lie in memory, so the bytes are in host order: on a little-endian
// machine u"A" becomes 41 00. The values of wide columns are held in this form between decoding
// and use.
std::string wide_bytes(const std::u16string &units)
{
    std::string s(units.size() * 2, '\0');
    if (!units.empty())
        std::memcpy(s.data(), units.data(), s.size());
    return s;
}

// The inverse of wide_bytes. A trailing odd byte is dropped by the division (5 bytes give 2
// units), so callers that must refuse an odd length test it before they call.
std::u16string wide_units(const std::string &bytes)
{
    std::u16string u(bytes.size() / 2, u'\0');
    if (!u.empty())
        std::memcpy(u.data(), bytes.data(), u.size() * 2);
    return u;
}

namespace {
// Read by put_wide for every wide value it encodes. Decoding has no such switch, because
// ucs2_from_utf8 turns both forms into the same units.
bool wide_pairs_unit_by_unit = false;
}

void set_wide_pairs_unit_by_unit(bool on)
{
    wide_pairs_unit_by_unit = on;
}

// Encodes 16-bit units as UTF-8. A high surrogate followed by a low one becomes one 4-byte
// sequence, unless unit_by_unit is set, when each half gets its own 3 bytes: D83D DE00 gives F0 9F
// 98 80 in the first case and ED A0 BD ED B8 80 in the second. A surrogate without its partner
// also takes the 3-byte form, so no input is refused.
std::string utf8_from_ucs2(const std::u16string &units, bool unit_by_unit)
{
    std::string out;
    for (size_t i = 0; i < units.size(); i++) {
        uint32_t u = units[i];
        // The test on i + 1 comes before units[i + 1] is read, so a high surrogate at the very end
        // falls through to the 3-byte branch.
        if (!unit_by_unit && u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() &&
            units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            // The ++i consumes the low half, so the loop does not encode it again. For D83D DE00:
            // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            uint32_t cp = 0x10000 + ((u - 0xD800) << 10) + (units[++i] - 0xDC00u);
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (u < 0x80) {
            out.push_back(static_cast<char>(u));
        } else if (u < 0x800) {
            // Five bits go in the lead byte and six in the next: E9 gives C3 A9.
            out.push_back(static_cast<char>(0xC0 | (u >> 6)));
            out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xE0 | (u >> 12)));
            out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
        }
    }
    return out;
}

// Decodes UTF-8 into 16-bit units and returns false on a bad lead byte, a truncated sequence or a
// wrong continuation byte. On failure units keeps what was decoded up to that point, so callers
// must not use it then. A 3-byte sequence that holds a surrogate half is accepted and gives that
// unit back, which is what makes the unit-by-unit form readable.
bool ucs2_from_utf8(const std::string &bytes, std::u16string *units)
{
    units->clear();
    size_t i = 0;
    while (i < bytes.size()) {
        auto lead = static_cast<unsigned char>(bytes[i]);
        size_t len;
        uint32_t value;
        if (lead < 0x80) {
            len = 1;
            value = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            len = 2;
            value = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            len = 3;
            value = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            len = 4;
            value = lead & 0x07;
        } else {
            return false;
        }
        // The loop condition keeps i below the size, so the subtraction cannot wrap. The check
        // must precede the loop below, which reads up to bytes[i + len - 1].
        if (bytes.size() - i < len)
            return false;
        for (size_t k = 1; k < len; k++) {
            auto b = static_cast<unsigned char>(bytes[i + k]);
            if ((b & 0xC0) != 0x80)
                return false;
            value = (value << 6) | (b & 0x3F);
        }
        if (len == 4 && value >= 0x10000 && value <= 0x10FFFF) {
            // Splits a code point above FFFF into its pair: 1F600 less 10000 is F600, whose upper
            // bits 3D give D83D and whose low ten bits 200 give DE00.
            units->push_back(static_cast<char16_t>(0xD800 + ((value - 0x10000) >> 10)));
            units->push_back(static_cast<char16_t>(0xDC00 + ((value - 0x10000) & 0x3FF)));
        } else {
            units->push_back(static_cast<char16_t>(value & 0xFFFF));
        }
        i += len;
    }
    return true;
}

namespace wire {
namespace {

// Limits on what a peer may announce: kMaxTexts and kMaxNameBytes refuse a message outright, while
// kChunk and kReserveRows only bound the memory taken before the data has arrived. kChunk is also
// the longest byte string that take_value reads in place.
constexpr uint32_t kMaxTexts = 10;
constexpr uint32_t kMaxNameBytes = 40;
constexpr uint32_t kChunk = 8192;
constexpr uint32_t kReserveRows = 4096;

// The xdr routines write or read according to the direction the stream was created with, so put_
// belongs on an encoding stream and get_ on a decoding one. The put_ helpers take the value by
// copy because the library wants a pointer to a modifiable item.
bool put_u32(XDR *x, uint32_t v) { return xdr_uint32_t(x, &v); }
bool put_i32(XDR *x, int32_t v) { return xdr_int32_t(x, &v); }
bool get_u32(XDR *x, uint32_t &v) { return xdr_uint32_t(x, &v); }
bool get_i32(XDR *x, int32_t &v) { return xdr_int32_t(x, &v); }

/* short and u_short travel as 4-byte int and unsigned int. */
bool put_short(XDR *x, int16_t v) { return put_i32(x, v); }
bool put_ushort(XDR *x, uint16_t v) { return put_u32(x, v); }

// Reads a full 4-byte word and refuses one that does not fit, instead of cutting it down: FFFFFFFF
// gives -1, but 0000FFFF (65535) is refused here and accepted by get_ushort. v is written only on
// success.
bool get_short(XDR *x, int16_t &v)
{
    int32_t w;
    if (!get_i32(x, w) || w < INT16_MIN || w > INT16_MAX)
        return false;
    v = static_cast<int16_t>(w);
    return true;
}

bool get_ushort(XDR *x, uint16_t &v)
{
    uint32_t w;
    if (!get_u32(x, w) || w > 0xFFFF)
        return false;
    v = static_cast<uint16_t>(w);
    return true;
}

bool put_bool(XDR *x, bool v) { return put_u32(x, v ? 1 : 0); }

// Only 0 and 1 are accepted; any other word fails the message.
bool get_bool(XDR *x, bool &v)
{
    uint32_t w;
    if (!get_u32(x, w) || w > 1)
        return false;
    v = w == 1;
    return true;
}

/* n bytes and their zero padding to a multiple of 4. */
bool put_opaque(XDR *x, const void *p, uint32_t n)
{
    // Nothing is written for an empty value, neither data nor padding, and p is not touched.
    if (n == 0)
        return true;
    return xdr_opaque(x, static_cast<char *>(const_cast<void *>(p)), n);
}

// Reads exactly n bytes and then the padding, growing the string one piece at a time. On failure
// out may hold a part of the value, so the caller has to discard it.
bool get_opaque(XDR *x, uint32_t n, std::string &out)
{
    out.clear();
    uint32_t left = n;
    while (left > 0) {
        // For n = 20000 the pieces are 8192, 8192 and 3616 bytes. If the stream ends early, the
        // string has grown by at most one piece more than what came.
        uint32_t piece = left < kChunk ? left : kChunk;
        size_t at = out.size();
        out.resize(at + piece);
        if (!XDR_GETBYTES(x, out.data() + at, piece))
            return false;
        left -= piece;
    }
    // The outer % 4 turns 4 into 0 for lengths that are already aligned: n = 5 gives 3 and n = 8
    // gives 0.
    uint32_t pad = (4 - n % 4) % 4;
    if (pad != 0) {
        // Starts as ones so that only bytes really read as zero can pass the test below.
        char zeros[4] = {1, 1, 1, 1};
        if (!XDR_GETBYTES(x, zeros, pad))
            return false;
        for (uint32_t i = 0; i < pad; i++)
            if (zeros[i] != 0)
                return false;
    }
    return true;
}

// The length word and then the padded bytes; a string too long for a 32-bit count is refused
// before anything is written.
bool put_counted(XDR *x, const std::string &s)
{
    if (s.size() > UINT32_MAX)
        return false;
    auto n = static_cast<uint32_t>(s.size());
    return put_u32(x, n) && put_opaque(x, s.data(), n);
}

// The announced length is compared with max before any data is read, so an oversized item fails at
// once.
bool get_counted(XDR *x, std::string &s, uint32_t max = UINT32_MAX)
{
    uint32_t n;
    if (!get_u32(x, n) || n > max)
        return false;
    return get_opaque(x, n, s);
}

/* The UTF-8 form of k units: byte count, bytes, padding. */
bool put_wide(XDR *x, const std::string &unit_bytes)
{
    // The count that put_counted writes is that of the UTF-8 bytes, not of the units. It varies
    // with wide_pairs_unit_by_unit, while the unit count that goes with the value does not.
    return put_counted(x, utf8_from_ucs2(wide_units(unit_bytes), wide_pairs_unit_by_unit));
}

// k is the number of units the value must have, known from the column width or from a count sent
// before. Text that decodes to another number of units is refused, so the decoded value is 2 * k
// bytes on success and empty on failure.
bool get_wide(XDR *x, uint32_t k, std::string &unit_bytes)
{
    unit_bytes.clear();
    std::string utf8;
    if (!get_counted(x, utf8))
        return false;
    std::u16string units;
    if (!ucs2_from_utf8(utf8, &units) || units.size() != k)
        return false;
    unit_bytes = wide_bytes(units);
    return true;
}

/* A value's bytes into the string it is decoded into, without a temporary. */
template <class T> void set_value(std::string &v, T t)
{
    v.assign(reinterpret_cast<const char *>(&t), sizeof t);
}

// Neither this nor set_field checks the bounds: the caller must make sure that offset + sizeof(T)
// lies within the string. memcpy is used since the bytes need not be aligned for T.
template <class T> T field(const std::string &v, size_t offset)
{
    T t;
    std::memcpy(&t, v.data() + offset, sizeof t);
    return t;
}

template <class T> void set_field(std::string &v, size_t offset, T t)
{
    std::memcpy(v.data() + offset, &t, sizeof t);
}

/* Date, time and timestamp: the record's 16-bit fields, then the fraction. */
bool put_datetime(XDR *x, uint32_t type, const std::string &v)
{
    // Types 11 and 12 hold three 16-bit fields, 6 bytes. Type 13 holds six fields in bytes 0 to 11
    // and a 32-bit fraction at offset 12, 16 bytes in all. The size test that follows is what
    // keeps the field() calls in bounds.
    size_t fields = type == 13 ? 6 : 3;
    if (v.size() != (type == 13 ? 16u : 6u))
        return false;
    for (size_t i = 0; i < fields; i++) {
        // The first field is signed for types 11 and 13 but unsigned for type 12; all later fields
        // are unsigned. get_datetime and take_value make the same distinction and must change
        // together with this line.
        bool ok = (i == 0 && type != 12) ? put_short(x, field<int16_t>(v, 0))
                                         : put_ushort(x, field<uint16_t>(v, 2 * i));
        if (!ok)
            return false;
    }
    return type != 13 || put_u32(x, field<uint32_t>(v, 12));
}

bool get_datetime(XDR *x, uint32_t type, std::string &v)
{
    size_t fields = type == 13 ? 6 : 3;
    // Sized before the fields are set, because set_field writes into existing bytes and does not
    // grow the string.
    v.assign(type == 13 ? 16 : 6, '\0');
    for (size_t i = 0; i < fields; i++) {
        if (i == 0 && type != 12) {
            int16_t s;
            if (!get_short(x, s))
                return false;
            set_field(v, 0, s);
        } else {
            uint16_t u;
            if (!get_ushort(x, u))
                return false;
            set_field(v, 2 * i, u);
        }
    }
    if (type == 13) {
        uint32_t fraction;
        if (!get_u32(x, fraction))
            return false;
        set_field(v, 12, fraction);
    }
    return true;
}

// Writes one value, held as its raw host-order bytes, in the wire form of its type. The size of v
// must match the type, otherwise the value is refused. width matters only to types 1 and 14, where
// it is the byte length, and to type 24, where it counts 16-bit units; in these cases no separate
// length or unit count is sent, as the column header carries it.
bool put_value(XDR *x, uint32_t type, uint32_t width, const std::string &v)
{
    switch (type) {
    case 0:
        return true;
    case 1:
    case 14:
        return v.size() == width && put_opaque(x, v.data(), width);
    case 2:
    // The byte is zero-extended here but sign-extended for type 3: FF travels as 000000FF in this
    // case and as FFFFFFFF in the next.
    case 6:
        return v.size() == 1 && put_u32(x, static_cast<unsigned char>(v[0]));
    case 3:
        return v.size() == 1 && put_i32(x, static_cast<signed char>(v[0]));
    case 4:
        return v.size() == 2 && put_short(x, value_as<int16_t>(v));
    case 5:
        return v.size() == 4 && put_i32(x, value_as<int32_t>(v));
    case 7:
        return v.size() == 2 && put_ushort(x, value_as<uint16_t>(v));
    case 8:
        return v.size() == 4 && put_u32(x, value_as<uint32_t>(v));
    case 9: {
        float f = value_as<float>(v);
        return v.size() == 4 && xdr_float(x, &f);
    }
    case 10: {
        double d = value_as<double>(v);
        return v.size() == 8 && xdr_double(x, &d);
    }
    case 11:
    case 12:
    case 13:
        return put_datetime(x, type, v);
    case 15: case 16: case 17: case 18: case 19:
    case 20: case 21: case 22: case 23:
        return put_counted(x, v);
    case 24:
        // The 2ull makes the product 64 bits wide; in 32 bits a width of 80000000 hex would give 0
        // and match an empty value.
        return v.size() == 2ull * width && put_wide(x, v);
    case 25:
    // Two counts go out: the units, then the UTF-8 bytes from put_wide. The single unit E9 is sent
    // as 1, 2, then C3 A9 and two zero bytes, 12 bytes in all.
    case 26:
    case 27:
        return v.size() % 2 == 0 && v.size() / 2 <= UINT32_MAX &&
               put_u32(x, static_cast<uint32_t>(v.size() / 2)) && put_wide(x, v);
    default:
        return false;
    }
}

// The inverse of put_value and the general path for every type; take_value covers some of the same
// types in place. A check or layout changed in one has to be changed in the other, or the result
// would depend on how the stream's buffer happened to be filled.
bool get_value(XDR *x, uint32_t type, uint32_t width, std::string &v)
{
    v.clear();
    switch (type) {
    case 0:
        return true;
    case 1:
    case 14:
        return get_opaque(x, width, v);
    case 2:
    case 6: {
        uint32_t w;
        // A word above FF is refused, since the value is a single byte.
        if (!get_u32(x, w) || w > 0xFF)
            return false;
        v.assign(1, static_cast<char>(w));
        return true;
    }
    case 3: {
        int32_t w;
        if (!get_i32(x, w) || w < INT8_MIN || w > INT8_MAX)
            return false;
        v.assign(1, static_cast<char>(static_cast<signed char>(w)));
        return true;
    }
    case 4: {
        int16_t s;
        if (!get_short(x, s))
            return false;
        set_value(v, s);
        return true;
    }
    case 5: {
        int32_t i;
        if (!get_i32(x, i))
            return false;
        set_value(v, i);
        return true;
    }
    case 7: {
        uint16_t u;
        if (!get_ushort(x, u))
            return false;
        set_value(v, u);
        return true;
    }
    case 8: {
        uint32_t u;
        if (!get_u32(x, u))
            return false;
        set_value(v, u);
        return true;
    }
    case 9: {
        float f;
        if (!xdr_float(x, &f))
            return false;
        set_value(v, f);
        return true;
    }
    case 10: {
        double d;
        if (!xdr_double(x, &d))
            return false;
        set_value(v, d);
        return true;
    }
    case 11:
    case 12:
    case 13:
        return get_datetime(x, type, v);
    case 15: case 16: case 17: case 18: case 19:
    case 20: case 21: case 22: case 23:
        return get_counted(x, v);
    case 24:
        return get_wide(x, width, v);
    case 25:
    case 26:
    case 27: {
        uint32_t count;
        // The unit count comes first and is then checked by get_wide against the text, so a count
        // that disagrees fails the message.
        return get_u32(x, count) && get_wide(x, count, v);
    }
    default:
        return false;
    }
}

/*
 * The fast path of row decoding: the next items read in place from the
 * stream's buffer (XDR_INLINE) when it holds them, with the same checks as
 * the item routines above. Answers 1 (decoded), 0 (refused) or -1 (the
 * buffer does not hold them; nothing was consumed, the item routines
 * follow).
 */
const uint8_t *take(XDR *x, uint32_t n)
{
    // A non-null result points into the stream's own buffer and the stream has already moved past
    // those n bytes. Use the bytes before the next operation on the stream.
    return reinterpret_cast<const uint8_t *>(XDR_INLINE(x, static_cast<u_int>(n)));
}

uint32_t be32(const uint8_t *p)
{
    uint32_t v;
    // Copied with memcpy so that p needs no particular alignment.
    std::memcpy(&v, p, 4);
    return ntohl(v);
}

bool short_word(uint32_t w, int16_t &v)
{
    auto i = static_cast<int32_t>(w);
    if (i < INT16_MIN || i > INT16_MAX)
        return false;
    v = static_cast<int16_t>(i);
    return true;
}

// An answer of 0 comes after the word was consumed, so the caller must fail and not try get_short,
// which would read the next item.
int take_indicator(XDR *x, int16_t &indicator)
{
    const uint8_t *p = take(x, 4);
    if (p == nullptr)
        return -1;
    return short_word(be32(p), indicator) ? 1 : 0;
}

/* A value of n bytes into the row's string, in the room it already has
 * (a row set decoded into again keeps its strings). */
inline void put_bytes(std::string &v, const void *p, size_t n)
{
    // Resizing to a smaller size keeps the string's storage, so later values of up to the old
    // length need no allocation.
    if (v.size() != n)
        v.resize(n);
    if (n != 0)
        std::memcpy(v.data(), p, n);
}

/* The value of a row into out; on -1 nothing was consumed. */
int take_value(XDR *x, uint32_t type, std::string &out)
{
    switch (type) {
    // These three types are one 4-byte word each, and only the byte order differs between wire and
    // memory. The float is moved as its bit pattern, without arithmetic.
    case 5:
    case 8:
    case 9: {
        const uint8_t *p = take(x, 4);
        if (p == nullptr)
            return -1;
        const uint32_t v = be32(p);
        put_bytes(out, &v, sizeof v);
        return 1;
    }
    case 10: {
        const uint8_t *p = take(x, 8);
        if (p == nullptr)
            return -1;
        // The high word comes first on the wire: 3FF00000 00000000 becomes the 64-bit pattern of
        // 1.0, which is then stored in host order.
        const uint64_t bits = (uint64_t{be32(p)} << 32) | be32(p + 4);
        put_bytes(out, &bits, sizeof bits);
        return 1;
    }
    case 11:
    case 12:
    case 13: {
        // Each 16-bit field takes a 4-byte word on the wire: three fields make 12 bytes, and six
        // fields plus the fraction make 28.
        const uint8_t *p = take(x, type == 13 ? 28 : 12);
        if (p == nullptr)
            return -1;
        // The value is built aside and copied to out only when every field has passed its check.
        uint8_t record[16] = {};
        for (size_t i = 0; i < (type == 13 ? 6u : 3u); i++) {
            uint32_t w = be32(p + 4 * i);
            if (i == 0 && type != 12) {
                int16_t year;
                if (!short_word(w, year))
                    return 0;
                std::memcpy(record, &year, sizeof year);
            } else {
                if (w > 0xFFFF)
                    return 0;
                const auto u = static_cast<uint16_t>(w);
                std::memcpy(record + 2 * i, &u, sizeof u);
            }
        }
        if (type == 13) {
            const uint32_t fraction = be32(p + 24);
            std::memcpy(record + 12, &fraction, sizeof fraction);
        }
        put_bytes(out, record, type == 13 ? 16 : 6);
        return 1;
    }
    case 15: case 16: case 17: case 18: case 19:
    case 20: case 21: case 22: case 23: {
        const uint8_t *p = take(x, 4);
        if (p == nullptr)
            return -1;
        uint32_t n = be32(p);
        // The limit is tested first, so n + 3 cannot wrap for a huge announced length; (n + 3) &
        // ~3 rounds up to the padded size, for example 5 to 8.
        const uint8_t *q = n <= kChunk ? take(x, (n + 3) & ~3u) : nullptr;
        // The length word is already consumed, so -1 would be wrong here: get_value would take
        // data for the length. The rest is read by get_opaque, in pieces, and the answer is final.
        if (q == nullptr)
            return get_opaque(x, n, out) ? 1 : 0;
        // Checks the padding as get_opaque does; for n = 5 these are bytes 5, 6 and 7.
        for (uint32_t i = n; i < ((n + 3) & ~3u); i++)
            if (q[i] != 0)
                return 0;
        put_bytes(out, q, n);
        return 1;
    }
    // The remaining types, such as the one-byte and wide ones, have no fast path. Nothing has been
    // read, so get_value can start on the same item.
    default:
        return -1;
    }
}

// Each element takes a whole 4-byte word, so three elements with their count make 16 bytes.
bool put_ushort_array(XDR *x, const std::vector<uint16_t> &a)
{
    if (a.size() > UINT32_MAX || !put_u32(x, static_cast<uint32_t>(a.size())))
        return false;
    for (uint16_t v : a)
        if (!put_ushort(x, v))
            return false;
    return true;
}

bool get_ushorts(XDR *x, uint32_t n, std::vector<uint16_t> &a)
{
    // No room is reserved for n, so a false count costs memory only for the elements that really
    // arrive.
    a.clear();
    for (uint32_t i = 0; i < n; i++) {
        uint16_t v;
        if (!get_ushort(x, v))
            return false;
        a.push_back(v);
    }
    return true;
}

bool get_ushort_array(XDR *x, std::vector<uint16_t> &a)
{
    uint32_t n;
    return get_u32(x, n) && get_ushorts(x, n, a);
}

bool put_optional_rowset(XDR *x, const RowSet *rs)
{
    // A flag word, then the row set if there is one. A null pointer sends just the 0, which
    // differs from an empty row set: that sends 1 and its two counts.
    return put_bool(x, rs != nullptr) && (rs == nullptr || enc_rowset(x, *rs));
}

bool put_paramdesc(XDR *x, const ParamDesc &d)
{
    return put_i32(x, d.sql_type) && put_i32(x, d.c_type) && put_u32(x, d.precision) &&
           put_ushort(x, d.scale) && put_short(x, d.kind);
}

bool put_nparamdesc(XDR *x, const NParamDesc &d)
{
    return put_paramdesc(x, d.desc) && enc_cstring(x, d.name);
}

/* A variable-length array: the count, then each element. */
template <class T, class F> bool put_array(XDR *x, const std::vector<T> &a, F put)
{
    if (a.size() > UINT32_MAX || !put_u32(x, static_cast<uint32_t>(a.size())))
        return false;
    // put is called as put(x, element) and must write one whole element; the first failure ends
    // the array.
    for (const T &e : a)
        if (!put(x, e))
            return false;
    return true;
}

template <class T, class F> bool get_array(XDR *x, std::vector<T> &a, F get)
{
    // Elements are appended as they arrive, with nothing reserved for the announced count. On
    // failure the elements decoded so far stay in a, so only the returned bool tells whether the
    // array is complete.
    a.clear();
    uint32_t n;
    if (!get_u32(x, n))
        return false;
    for (uint32_t i = 0; i < n; i++) {
        T e{};
        if (!get(x, e))
            return false;
        a.push_back(std::move(e));
    }
    return true;
}

bool get_coldescs(XDR *x, std::vector<ColDesc> &a) { return get_array(x, a, dec_coldesc); }

bool get_attrval(XDR *x, AttrVal &v)
{
    v = AttrVal{};
    if (!get_short(x, v.kind))
        return false;
    // The kind decides which item follows. An unknown kind has to fail, because the length of its
    // item is not known and the rest of the message could not be located.
    switch (v.kind) {
    case 0:
        return dec_cstring(x, v.text);
    case 1:
        return get_i32(x, v.number);
    case 2:
        return get_u32(x, v.unumber);
    case 3:
        return xdr_double(x, &v.real);
    default:
        return false;
    }
}

bool get_attr(XDR *x, Attr &a)
{
    return get_ushort(x, a.column) && get_short(x, a.attribute) && get_attrval(x, a.value);
}

// Three outcomes are possible on success: no block (flag 0), an empty block (flag 1 and a status
// count of 0), or a block with rows and statuses.
bool get_optional_fetchblock(XDR *x, std::optional<FetchBlock> &b)
{
    b.reset();
    bool present;
    if (!get_bool(x, present))
        return false;
    if (!present)
        return true;
    b.emplace();
    return dec_fetchblock(x, *b);
}

} // namespace

bool to_bytes(const std::function<bool(XDR *)> &coder, std::vector<uint8_t> *out)
{
    /* Large enough for any call that fits the protocol's UDP datagrams many times. */
    out->assign(1u << 20, 0);
    // The stream writes straight into out's storage, so the vector must not be resized until
    // encoding is done. A coder that needs more than the 1 MiB fails, and then out is left empty.
    XDR x;
    xdrmem_create(&x, reinterpret_cast<char *>(out->data()), static_cast<u_int>(out->size()),
                  XDR_ENCODE);
    bool ok = coder(&x);
    out->resize(ok ? xdr_getpos(&x) : 0);
    xdr_destroy(&x);
    return ok;
}

bool enc_cstring(XDR *x, const CString &s)
{
    // The count includes a terminator that is not itself sent, which leaves 0 free to mean a null
    // string. Null sends 0, an empty string sends 1 and no data, and "abc" sends 4, then its three
    // bytes and one byte of padding.
    if (!s)
        return put_i32(x, 0);
    // Keeps n + 1 within a signed 32-bit count.
    if (s->size() >= INT32_MAX)
        return false;
    auto n = static_cast<uint32_t>(s->size());
    return put_i32(x, static_cast<int32_t>(n + 1)) && put_opaque(x, s->data(), n);
}

bool dec_cstring(XDR *x, CString &s)
{
    s.reset();
    uint32_t n;
    if (!get_u32(x, n))
        return false;
    if (n == 0)
        return true;
    // Read into a local string first, so that s stays null if the data is cut short or badly
    // padded.
    std::string text;
    if (!get_opaque(x, n - 1, text))
        return false;
    s = std::move(text);
    return true;
}

bool enc_infoval(XDR *x, const InfoVal &v)
{
    // The kind goes first and selects the one member that is sent; kind 0 sends no more. An
    // unknown kind fails after its word was written, so the output of a failed encoder must be
    // discarded, as to_bytes does.
    if (!put_short(x, v.kind))
        return false;
    switch (v.kind) {
    case 0:
        return true;
    case 1:
        return enc_cstring(x, v.text);
    case 2:
        return put_i32(x, v.number);
    default:
        return false;
    }
}

bool dec_infoval(XDR *x, InfoVal &v)
{
    v = InfoVal{};
    if (!get_short(x, v.kind))
        return false;
    switch (v.kind) {
    case 0:
        return true;
    case 1:
        return dec_cstring(x, v.text);
    case 2:
        return get_i32(x, v.number);
    default:
        return false;
    }
}

// Writes the column and row counts, then column by column the type, the width and, for each row,
// an indicator with its value. With no rows or no columns only the two counts are sent, without
// types or widths, and decode_rowset relies on the same rule.
bool enc_rowset(XDR *x, const RowSet &rs)
{
    if (rs.columns.size() > 0xFFFF)
        return false;
    auto ncols = static_cast<uint16_t>(rs.columns.size());
    if (!put_ushort(x, ncols) || !put_u32(x, rs.rows))
        return false;
    if (ncols == 0 || rs.rows == 0)
        return true;
    for (const Column &c : rs.columns) {
        // Both vectors are indexed up to rs.rows below, so their sizes are checked first.
        if (c.indicators.size() != rs.rows || c.values.size() != rs.rows)
            return false;
        if (!put_u32(x, c.type) || !put_u32(x, c.width))
            return false;
        for (uint32_t r = 0; r < rs.rows; r++) {
            // The indicator is stored unsigned but travels signed: FFFF goes out as -1, the word
            // FFFFFFFF. decode_rowset casts it back.
            if (!put_short(x, static_cast<int16_t>(c.indicators[r])))
                return false;
            // A value follows only an indicator of 0. For any other indicator the stored value is
            // ignored and nothing is sent, so the reader must skip it in the same way.
            if (c.indicators[r] == 0 && !put_value(x, c.type, c.width, c.values[r]))
                return false;
        }
    }
    return true;
}

namespace {

/*
 * A row set into rs, in the room rs already holds: the columns' vectors and
 * the values' strings are written over, not made again, so a caller that
 * decodes block after block into one row set allocates nothing per value
 * once the strings have grown. On failure rs is left empty.
 */
bool decode_rowset(XDR *x, RowSet &rs)
{
    uint16_t ncols;
    if (!get_ushort(x, ncols) || !get_u32(x, rs.rows))
        return false;
    // Columns that exist already keep their vectors and strings, which is where the reuse comes
    // from.
    rs.columns.resize(ncols);
    // No types or widths follow in this case. The columns are blanked so that none keeps data of
    // the previous block, but their number still tells how many were announced.
    if (ncols == 0 || rs.rows == 0) {
        for (Column &c : rs.columns)
            c = Column{};
        return true;
    }
    /* Room for the rows announced, up to a bound: a count that lies costs
     * no more than that before the rows fail to arrive. */
    const size_t expected = rs.rows < kReserveRows ? rs.rows : kReserveRows;
    for (Column &c : rs.columns) {
        if (!get_u32(x, c.type) || !get_u32(x, c.width))
            return false;
        // The indicators are cleared and appended again, while the values are left in place so
        // that their strings can be written over.
        c.indicators.clear();
        c.indicators.reserve(expected);
        c.values.reserve(expected);
        for (uint32_t r = 0; r < rs.rows; r++) {
            int16_t indicator;
            int taken = take_indicator(x, indicator);
            // Only -1 allows a second attempt through get_short; 0 means that the word was read
            // and refused.
            if (taken == 0 || (taken < 0 && !get_short(x, indicator)))
                return false;
            c.indicators.push_back(static_cast<uint16_t>(indicator));
            // Takes the string left from the previous block if there is one, otherwise appends a
            // new one. r never passes the end by more than one, because each round leaves at least
            // r + 1 strings.
            std::string &v = r < c.values.size() ? c.values[r] : c.values.emplace_back();
            if (indicator != 0) {
                // Without this the row would show the value of the previous block.
                v.clear();
                continue;
            }
            taken = take_value(x, c.type, v);
            if (taken == 0 || (taken < 0 && !get_value(x, c.type, c.width, v)))
                return false;
        }
        // Drops the strings left over when the previous block had more rows: after 100 rows, a
        // block of 40 keeps the first 40.
        c.values.resize(rs.rows);
    }
    return true;
}

} // namespace

bool dec_rowset(XDR *x, RowSet &rs)
{
    if (decode_rowset(x, rs))
        return true;
    // Part of the old block may have been overwritten by now, so the mix of old and new rows is
    // thrown away, together with the storage kept for reuse.
    rs = RowSet{};
    return false;
}

bool dec_coldesc(XDR *x, ColDesc &d)
{
    d = ColDesc{};
    // The chain of && runs from left to right, so the order of the calls is the order on the wire.
    // Moving one shifts every field after it.
    return get_counted(x, d.name, kMaxNameBytes) && dec_cstring(x, d.qualifier) &&
           dec_cstring(x, d.owner) && dec_cstring(x, d.table) &&
           dec_cstring(x, d.base_column) && get_short(x, d.sql_type) &&
           get_i32(x, d.reported_type) && get_u32(x, d.flags) && get_u32(x, d.precision) &&
           get_ushort(x, d.scale) && get_u32(x, d.display_size) &&
           get_u32(x, d.value_type) && get_u32(x, d.width);
}

bool dec_strlist(XDR *x, StrList &l)
{
    l = StrList{};
    uint32_t n;
    // The number of texts is checked before any is read; each text may itself be null.
    if (!get_i32(x, l.native) || !get_u32(x, n) || n > kMaxTexts)
        return false;
    for (uint32_t i = 0; i < n; i++) {
        CString s;
        if (!dec_cstring(x, s))
            return false;
        l.texts.push_back(std::move(s));
    }
    return true;
}

bool dec_fetchblock(XDR *x, FetchBlock &b)
{
    b = FetchBlock{};
    uint32_t n;
    if (!get_u32(x, n))
        return false;
    // A count of 0 ends the block: no row set follows. Otherwise the row set comes first and then
    // n statuses, with n sent ahead of both. n is not compared with the number of rows.
    if (n == 0)
        return true;
    return dec_rowset(x, b.rows) && get_ushorts(x, n, b.statuses);
}

// The argument encoders from here on write their fields in wire order and stop at the first that
// fails. What was written before a failure remains in the stream, so a false result means the
// whole message has to be dropped.
bool enc_handle(XDR *x, uint32_t handle) { return put_u32(x, handle); }

bool enc_getinfo_args(XDR *x, uint32_t handle, uint32_t info_id)
{
    return put_u32(x, handle) && put_u32(x, info_id);
}

bool enc_setoption_args(XDR *x, uint32_t handle, uint32_t option, const InfoVal &value)
{
    return put_u32(x, handle) && put_u32(x, option) && enc_infoval(x, value);
}

bool enc_envinit_args(XDR *x, const CString &reserved1, const CString &reserved2)
{
    return enc_cstring(x, reserved1) && enc_cstring(x, reserved2);
}

bool enc_connect_args(XDR *x, uint32_t env, const ConnParams *p)
{
    // The flag tells whether the parameters follow; with a null p the message ends after it.
    if (!put_u32(x, env) || !put_bool(x, p != nullptr))
        return false;
    if (p == nullptr)
        return true;
    return enc_cstring(x, p->spare1) && enc_cstring(x, p->client_caps) &&
           enc_cstring(x, p->spare2) && enc_cstring(x, p->dsn) &&
           enc_cstring(x, p->spare3) && enc_cstring(x, p->connect_string) &&
           put_bool(x, p->read_only) && enc_cstring(x, p->user) &&
           enc_cstring(x, p->password) && put_ushort(x, p->spare4) &&
           enc_cstring(x, p->spare5) && put_ushort(x, p->spare6);
}

bool enc_text_args(XDR *x, uint32_t handle, const std::string &text)
{
    return put_u32(x, handle) && put_counted(x, text);
}

bool enc_setparamdata_args(XDR *x, uint32_t stmt, const RowSet *data)
{
    return put_u32(x, stmt) && put_optional_rowset(x, data);
}

bool enc_fetch_args(XDR *x, uint32_t stmt, uint16_t rows)
{
    return put_u32(x, stmt) && put_ushort(x, rows);
}

bool enc_extendedfetch_args(XDR *x, uint32_t stmt, int32_t row)
{
    return put_u32(x, stmt) && put_i32(x, row);
}

bool enc_scrollfetch_args(XDR *x, uint32_t stmt, int32_t row, int32_t fetch_type)
{
    return put_u32(x, stmt) && put_i32(x, row) && put_i32(x, fetch_type);
}

bool enc_setpos_args(XDR *x, uint32_t stmt, int32_t row, uint16_t op, uint16_t lock,
                     const RowSet *data, const std::vector<uint16_t> &columns)
{
    // An absent row set still takes its 0 flag word, so the column list after it can be found.
    return put_u32(x, stmt) && put_i32(x, row) && put_ushort(x, op) && put_ushort(x, lock) &&
           put_optional_rowset(x, data) && put_ushort_array(x, columns);
}

bool enc_getdata_args(XDR *x, uint32_t stmt, int32_t column, int32_t row, uint32_t max_length)
{
    return put_u32(x, stmt) && put_i32(x, column) && put_i32(x, row) && put_u32(x, max_length);
}

bool enc_putdata_args(XDR *x, uint32_t stmt, uint32_t value_type, int16_t indicator,
                      const std::string &data)
{
    if (!put_u32(x, stmt) || !put_u32(x, value_type) || !put_short(x, indicator))
        return false;
    // Type 24 data is held as raw 16-bit units and goes out as UTF-8; an odd number of bytes
    // cannot be units and is refused. Unlike put_value, this sends no unit count and compares with
    // no width.
    if (value_type != 24)
        return put_counted(x, data);
    return data.size() % 2 == 0 && put_wide(x, data);
}

bool catalog_shape(uint32_t proc, size_t *texts, size_t *numbers)
{
    /* Texts and numbers of DDColumnPrivileges (30) ... DDTables (39). */
    static const uint8_t shape[10][2] = {
        {4, 0}, {4, 0}, {6, 0}, {3, 0}, {4, 0}, {3, 0}, {3, 3}, {3, 2}, {3, 0}, {4, 0},
    };
    // Must stay ahead of the table lookup: proc - 30 is the index, so 36 picks entry 6, three
    // texts and three numbers. The outputs are not touched on failure.
    if (proc < 30 || proc > 39)
        return false;
    *texts = shape[proc - 30][0];
    *numbers = shape[proc - 30][1];
    return true;
}

bool enc_catalog_args(XDR *x, uint32_t proc, uint32_t stmt, const CatalogArgs *args)
{
    size_t ntexts, nnumbers;
    if (!catalog_shape(proc, &ntexts, &nnumbers))
        return false;
    if (!put_u32(x, stmt) || !put_bool(x, args != nullptr))
        return false;
    if (args == nullptr)
        return true;
    // The arguments carry no counts on the wire, so the receiver can split them only by the shape
    // of the procedure. A wrong number of texts or numbers is therefore refused here.
    if (args->texts.size() != ntexts || args->numbers.size() != nnumbers)
        return false;
    for (const CString &t : args->texts)
        if (!enc_cstring(x, t))
            return false;
    for (uint16_t n : args->numbers)
        if (!put_ushort(x, n))
            return false;
    return true;
}

bool enc_ddtypeinfo_args(XDR *x, uint32_t stmt, int16_t sql_type)
{
    return put_u32(x, stmt) && put_short(x, sql_type);
}

bool dec_rc(XDR *x, uint32_t &rc)
{
    // Cleared so that a failed read does not leave the code of an earlier call. A 0 in rc
    // therefore means something only when the function returned true.
    rc = 0;
    return get_u32(x, rc);
}

bool dec_getinfo_res(XDR *x, uint32_t &rc, InfoVal &value)
{
    // The result decoders mostly clear their outputs first, read the return code and then the
    // body. The body is read whatever the code says, so a reply that carries an error code must
    // still contain it.
    value = InfoVal{};
    return dec_rc(x, rc) && dec_infoval(x, value);
}

bool dec_geterrors_res(XDR *x, uint32_t &rc, StrList &errors)
{
    errors = StrList{};
    return dec_rc(x, rc) && dec_strlist(x, errors);
}

bool dec_handle_res(XDR *x, uint32_t &rc, uint32_t &handle)
{
    handle = 0;
    return dec_rc(x, rc) && get_u32(x, handle);
}

bool dec_connect_res(XDR *x, uint32_t &rc, ConnectResult &res)
{
    res = ConnectResult{};
    return dec_rc(x, rc) && get_u32(x, res.connection) && dec_cstring(x, res.message);
}

bool dec_text_res(XDR *x, uint32_t &rc, std::string &text)
{
    text.clear();
    return dec_rc(x, rc) && get_counted(x, text);
}

bool dec_coldescs_res(XDR *x, uint32_t &rc, std::vector<ColDesc> &descs)
{
    descs.clear();
    return dec_rc(x, rc) && get_coldescs(x, descs);
}

bool dec_fetch_res(XDR *x, uint32_t &rc, RowSet &rows)
{
    // Unlike its neighbours this does not clear rows beforehand, since that would throw away the
    // strings dec_rowset writes over. They are cleared only if the return code cannot be read;
    // dec_rowset sees to its own failures.
    if (dec_rc(x, rc))
        return dec_rowset(x, rows);
    rows = RowSet{};
    return false;
}

bool dec_fetchblock_res(XDR *x, uint32_t &rc, FetchBlockResult &res)
{
    res = FetchBlockResult{};
    return dec_rc(x, rc) && get_optional_fetchblock(x, res.block) && get_u32(x, res.nrows) &&
           get_i32(x, res.total_rows);
}

bool dec_setpos_res(XDR *x, uint32_t &rc, std::vector<uint16_t> &row_status)
{
    row_status.clear();
    return dec_rc(x, rc) && get_ushort_array(x, row_status);
}

bool dec_datachunk(XDR *x, uint32_t &rc, DataChunk &chunk)
{
    chunk = DataChunk{};
    // The data arrives before its type, so it is read as plain bytes and converted only once the
    // type is known.
    if (!dec_rc(x, rc) || !get_counted(x, chunk.data) || !get_u32(x, chunk.value_type) ||
        !get_i32(x, chunk.length))
        return false;
    if (chunk.value_type != 24)
        return true;
    // For type 24 the length counts units on the wire and bytes in memory, so 5 becomes 10, while
    // -1 is passed on unchanged. The product is formed unsigned because a signed overflow would be
    // undefined.
    if (chunk.length != -1)
        chunk.length = static_cast<int32_t>(static_cast<uint32_t>(chunk.length) * 2u);
    if (chunk.data.empty())
        return true;
    std::u16string units;
    if (!ucs2_from_utf8(chunk.data, &units))
        return false;
    // From here data holds host-order units, the form that decoded wide column values have too.
    chunk.data = wide_bytes(units);
    return true;
}

bool dec_paramdata_res(XDR *x, uint32_t &rc, ParamDataResult &res)
{
    res = ParamDataResult{};
    return dec_rc(x, rc) && get_i32(x, res.param) && get_i32(x, res.row) &&
           get_ushort_array(x, res.row_status);
}

bool enc_unsupported_args(XDR *x, uint32_t stmt, uint16_t value1, uint16_t value2)
{
    return put_u32(x, stmt) && put_ushort(x, value1) && put_ushort(x, value2);
}

bool enc_setparaminfo_args(XDR *x, uint32_t stmt, const std::vector<ParamDesc> &descs)
{
    return put_u32(x, stmt) && put_array(x, descs, put_paramdesc);
}

bool enc_gettypelist_args(XDR *x, uint32_t conn, uint16_t version)
{
    return put_u32(x, conn) && put_ushort(x, version);
}

bool enc_bulkoperations_args(XDR *x, uint32_t stmt, uint16_t op,
                             const std::vector<uint32_t> &bookmarks, uint16_t count,
                             const RowSet *data, const std::vector<uint16_t> &columns,
                             uint16_t reserved)
{
    // count is sent as given, apart from the element count that put_array writes for the
    // bookmarks; the two are not compared.
    return put_u32(x, stmt) && put_ushort(x, op) && put_array(x, bookmarks, put_u32) &&
           put_ushort(x, count) && put_optional_rowset(x, data) &&
           put_ushort_array(x, columns) && put_ushort(x, reserved);
}

bool enc_prepbindexec_args(XDR *x, uint32_t stmt, const CString &sql, const RowSet *data,
                           const std::vector<ParamDesc> &descs)
{
    return put_u32(x, stmt) && enc_cstring(x, sql) && put_optional_rowset(x, data) &&
           put_array(x, descs, put_paramdesc);
}

bool enc_execdescribe_args(XDR *x, uint32_t stmt, const CString &sql, const RowSet *data,
                           const std::vector<ParamDesc> &descs, int32_t rowset_size)
{
    // The message is that of enc_prepbindexec_args with one more word at the end, so a change to
    // that encoder changes this one as well.
    return enc_prepbindexec_args(x, stmt, sql, data, descs) && put_i32(x, rowset_size);
}

bool enc_allocprepare_args(XDR *x, uint32_t conn, const CString &sql, int32_t concurrency,
                           int32_t cursor_type)
{
    return put_u32(x, conn) && enc_cstring(x, sql) && put_i32(x, concurrency) &&
           put_i32(x, cursor_type);
}

bool enc_execbatch_args(XDR *x, uint32_t stmt, const std::vector<BatchStmt> &stmts)
{
    // Each statement is written whole, with its own descriptor array and optional row set, before
    // the next one starts.
    return put_u32(x, stmt) && put_array(x, stmts, [](XDR *y, const BatchStmt &b) {
               return enc_cstring(y, b.sql) && put_array(y, b.descs, put_paramdesc) &&
                      put_optional_rowset(y, b.data ? &*b.data : nullptr);
           });
}

bool enc_reserved50_args(XDR *x, uint32_t handle, uint32_t code, const CString &text)
{
    return put_u32(x, handle) && put_u32(x, code) && enc_cstring(x, text);
}

bool enc_execparamdescs_args(XDR *x, uint32_t stmt, const CString &sql, const RowSet *data,
                             const std::vector<NParamDesc> &descs)
{
    return put_u32(x, stmt) && enc_cstring(x, sql) && put_optional_rowset(x, data) &&
           put_array(x, descs, put_nparamdesc);
}

bool enc_setparamdescs_args(XDR *x, uint32_t stmt, const std::vector<NParamDesc> &descs)
{
    return put_u32(x, stmt) && put_array(x, descs, put_nparamdesc);
}

bool enc_xid(XDR *x, const Xid &xid)
{
    if (!put_i32(x, xid.format_id) || !put_i32(x, xid.gtrid_length) ||
        !put_i32(x, xid.bqual_length))
        return false;
    // Every char of data takes a 4-byte word of its own, and all of them are sent whatever the two
    // lengths say. The cast makes a byte FF go out as -1 even where plain char is unsigned.
    for (char c : xid.data)
        if (!put_i32(x, static_cast<signed char>(c)))
            return false;
    return true;
}

bool dec_xid(XDR *x, Xid &xid)
{
    xid = Xid{};
    if (!get_i32(x, xid.format_id) || !get_i32(x, xid.gtrid_length) ||
        !get_i32(x, xid.bqual_length))
        return false;
    for (char &c : xid.data) {
        int32_t w;
        // Accepts exactly the range that enc_xid can produce, -128 to 127.
        if (!get_i32(x, w) || w < INT8_MIN || w > INT8_MAX)
            return false;
        c = static_cast<char>(static_cast<signed char>(w));
    }
    return true;
}

bool enc_xaclose_args(XDR *x, uint32_t conn, const CString &xa_info, int32_t rmid, int32_t flags)
{
    return put_u32(x, conn) && enc_cstring(x, xa_info) && put_i32(x, rmid) && put_i32(x, flags);
}

bool enc_xa_xid_args(XDR *x, uint32_t conn, const Xid *xid, int32_t rmid, int32_t flags)
{
    // A null xid sends only its 0 flag; rmid and flags follow in both cases.
    return put_u32(x, conn) && put_bool(x, xid != nullptr) && (!xid || enc_xid(x, *xid)) &&
           put_i32(x, rmid) && put_i32(x, flags);
}

bool enc_xacomplete_args(XDR *x, uint32_t conn, const int32_t *xa_handle, int32_t rmid,
                         int32_t flags)
{
    return put_u32(x, conn) && put_bool(x, xa_handle != nullptr) &&
           (!xa_handle || put_i32(x, *xa_handle)) && put_i32(x, rmid) && put_i32(x, flags);
}

bool enc_xaopen_args(XDR *x, uint32_t conn, bool worker_thread, const CString &xa_info,
                     int32_t rmid, int32_t flags)
{
    return put_u32(x, conn) && put_bool(x, worker_thread) && enc_cstring(x, xa_info) &&
           put_i32(x, rmid) && put_i32(x, flags);
}

bool enc_xarecover_args(XDR *x, uint32_t conn, int32_t count, int32_t rmid, int32_t flags)
{
    return put_u32(x, conn) && put_i32(x, count) && put_i32(x, rmid) && put_i32(x, flags);
}

bool dec_unsupported_res(XDR *x, uint32_t &rc, uint16_t &value)
{
    value = 0;
    return dec_rc(x, rc) && get_ushort(x, value);
}

bool dec_gettypelist_res(XDR *x, uint32_t &rc, std::optional<TypeList> &list)
{
    list.reset();
    bool present;
    if (!dec_rc(x, rc) || !get_bool(x, present))
        return false;
    if (!present)
        return true;
    list.emplace();
    // The layout of the entries is known for version 1 only, so any other version fails before
    // they are read. The list then exists but has no entries.
    if (!get_ushort(x, list->version) || list->version != 1)
        return false;
    return get_array(x, list->entries, [](XDR *y, TypeEntry &e) {
        return get_u32(y, e.sql_type) && get_u32(y, e.max_length) && get_u32(y, e.flags);
    });
}

bool dec_bulkoperations_res(XDR *x, uint32_t &rc, BulkResult &res)
{
    res = BulkResult{};
    return dec_rc(x, rc) && get_ushort_array(x, res.row_status) &&
           get_ushort(x, res.rows_processed) && get_optional_fetchblock(x, res.block);
}

bool dec_execdescribe_res(XDR *x, uint32_t &rc, ExecDescribeResult &res)
{
    res = ExecDescribeResult{};
    return dec_rc(x, rc) && get_i32(x, res.rowset_size) && get_coldescs(x, res.cols) &&
           get_coldescs(x, res.params) && get_i32(x, res.row_count);
}

bool dec_execdescribeextra_res(XDR *x, uint32_t &rc, ExecDescribeResult &res)
{
    // The attributes follow directly after the plain result, whose decoder also clears res. nattrs
    // is a field of its own, read ahead of the array's count and not checked against it.
    return dec_execdescribe_res(x, rc, res) && get_ushort(x, res.nattrs) &&
           get_array(x, res.attrs, get_attr);
}

bool dec_describecols_res(XDR *x, uint32_t &rc, DescribeColsResult &res)
{
    res = DescribeColsResult{};
    return dec_rc(x, rc) && get_coldescs(x, res.cols) && dec_rowset(x, res.rows);
}

bool dec_execbatch_res(XDR *x, uint32_t &rc, std::vector<int32_t> &counts)
{
    counts.clear();
    return dec_rc(x, rc) && get_array(x, counts, get_i32);
}

bool dec_colattributes_res(XDR *x, uint32_t &rc, ColAttributesResult &res)
{
    res = ColAttributesResult{};
    return dec_rc(x, rc) && get_ushort(x, res.ncols) && get_ushort(x, res.nattrs) &&
           get_coldescs(x, res.cols) && get_array(x, res.attrs, get_attr);
}

bool dec_xa_res(XDR *x, int32_t &xa_rc)
{
    // The XA replies begin with a signed code, so they go through this and not through dec_rc.
    xa_rc = 0;
    return get_i32(x, xa_rc);
}

bool dec_xacomplete_res(XDR *x, int32_t &xa_rc, int32_t &retval)
{
    retval = 0;
    return dec_xa_res(x, xa_rc) && get_i32(x, retval);
}

bool dec_xarecover_res(XDR *x, int32_t &xa_rc, std::vector<Xid> &xids)
{
    xids.clear();
    return dec_xa_res(x, xa_rc) && get_array(x, xids, dec_xid);
}

} // namespace wire
} // namespace tvxc
