/*
 * libFuzzer target over the decoders of client data: row sets, columns,
 * wide values, fetch blocks, column and parameter descriptions, text lists,
 * type lists and the protocol's string form.
 *
 * The first input byte picks the decoder, the rest is the XDR stream. Each
 * decoding, successful or not, is followed by the freeing pass; a
 * successful one is also encoded again. The sanitizers report overruns,
 * leaks and undefined behaviour; libFuzzer's memory limits report a decoder
 * that allocates what the input does not justify. Built and run by
 * tests/fuzz/run.
 */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "dbsv/rowcode.h"

namespace {

template <typename T> void roundtrip(const uint8_t *data, size_t size, bool_t (*fn)(XDR *, T *))
{
    T rec{};
    XDR in;
    xdrmem_create(&in, reinterpret_cast<char *>(const_cast<uint8_t *>(data)),
                  static_cast<u_int>(size), XDR_DECODE);
    bool ok = fn(&in, &rec);
    xdr_destroy(&in);
    if (ok) {
        static std::vector<char> out(1 << 20);
        XDR enc;
        xdrmem_create(&enc, out.data(), static_cast<u_int>(out.size()), XDR_ENCODE);
        fn(&enc, &rec);
        xdr_destroy(&enc);
    }
    XDR fr;
    xdrmem_create(&fr, nullptr, 0, XDR_FREE);
    fn(&fr, &rec);
}

bool_t column_of_three(XDR *xdrs, RSCOLUMN *col) { return xdr_RSCOLUMN(xdrs, col, 3); }

struct Wide {
    uint16_t units[64];
};
bool_t wide_of_17(XDR *xdrs, Wide *w) { return xdr_rsval24(xdrs, w->units, 17); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t *rest = data + 1;
    size_t n = size - 1;
    switch (data[0] % 9) {
    case 0: roundtrip<ROWSET>(rest, n, xdr_ROWSET); break;
    case 1: roundtrip<FETCHBLOCK>(rest, n, xdr_FETCHBLOCK); break;
    case 2: roundtrip<COLDESC>(rest, n, xdr_COLDESC); break;
    case 3: roundtrip<NPARAMDESC>(rest, n, xdr_NPARAMDESC); break;
    case 4: roundtrip<STRLIST>(rest, n, xdr_STRLIST); break;
    case 5: roundtrip<TYPELIST>(rest, n, xdr_TYPELIST); break;
    case 6: roundtrip<char *>(rest, n, xdr_cstring); break;
    case 7: roundtrip<RSCOLUMN>(rest, n, column_of_three); break;
    case 8: roundtrip<Wide>(rest, n, wide_of_17); break;
    }
    return 0;
}
