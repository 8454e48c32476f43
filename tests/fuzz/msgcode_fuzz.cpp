/*
 * libFuzzer target over the decoders of every argument record of program
 * 300272 version 2: what the dispatcher decodes from the network before
 * any handle is checked.
 *
 * The first input byte picks the record (index into the table below), the
 * rest is the XDR stream. Each decoding, successful or not, is followed by
 * the freeing pass; a successful one is also encoded again. The sanitizers
 * report overruns, leaks and undefined behaviour; libFuzzer's memory limits
 * report a decoder that allocates what the input does not justify. Built
 * and run by tests/fuzz/run; seeds in tests/fuzz/seeds/msgcode_fuzz start
 * with the same index byte.
 */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "dbsv/dbsv_code.h"

namespace {

template <typename T, bool_t (*fn)(XDR *, T *)> void roundtrip(const uint8_t *data, size_t size)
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

using Target = void (*)(const uint8_t *, size_t);

#define ARG(T) roundtrip<T, xdr_##T>
/* Keep the order: the seeds' first bytes index it. */
const Target targets[] = {
    roundtrip<uint32_t, xdr_handle>,
    ARG(GETINFO_ARGS), ARG(SETOPTION_ARGS), ARG(ENVINIT_ARGS), ARG(CONNECT_ARGS),
    ARG(TEXT_ARGS), ARG(SETPARAMDATA_ARGS), ARG(UNSUPPORTED_ARGS), ARG(SETPARAMINFO_ARGS),
    ARG(FETCH_ARGS), ARG(GETTYPELIST_ARGS), ARG(EXTENDEDFETCH_ARGS), ARG(SETPOS_ARGS),
    ARG(GETDATA_ARGS), ARG(PUTDATA_ARGS), ARG(DDCOLUMNPRIVILEGES_ARGS), ARG(DDCOLUMNS_ARGS),
    ARG(DDFOREIGNKEYS_ARGS), ARG(DDPRIMARYKEYS_ARGS), ARG(DDPROCEDURECOLUMNS_ARGS),
    ARG(DDPROCEDURES_ARGS), ARG(DDSPECIALCOLUMNS_ARGS), ARG(DDSTATISTICS_ARGS),
    ARG(DDTABLEPRIVILEGES_ARGS), ARG(DDTABLES_ARGS), ARG(DDTYPEINFO_ARGS),
    ARG(SCROLLFETCH_ARGS), ARG(BULKOPERATIONS_ARGS), ARG(PREPBINDEXEC_ARGS),
    ARG(EXECDESCRIBE_ARGS), ARG(ALLOCPREPARE_ARGS), ARG(EXECBATCH_ARGS), ARG(RESERVED50_ARGS),
    ARG(EXECPARAMDESCS_ARGS), ARG(SETPARAMDESCS_ARGS), ARG(XACLOSE_ARGS), ARG(XA_XID_ARGS),
    ARG(XACOMPLETE_ARGS), ARG(XAOPEN_ARGS), ARG(XARECOVER_ARGS),
};
#undef ARG

constexpr size_t ntargets = sizeof targets / sizeof targets[0];

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    targets[data[0] % ntargets](data + 1, size - 1);
    return 0;
}
