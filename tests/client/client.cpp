/*
 * The test client's connection and its calls: a CLIENT of the RPC library
 * over a socket that this module makes itself (so that it can bind it to a
 * chosen local address first), and one small method per procedure that pairs
 * an argument coder with a result decoder of client/wire.h.
 *
 * The CLIENT owns the socket (CLSET_FD_CLOSE). UDP calls use the protocol's
 * 8800-byte datagrams and a retransmission interval as long as the whole
 * timeout, so a slow agent never sees one call twice.
 */
#include "client/client.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "client/wire.h"

namespace tvxc {
namespace {

// Serves as the library's send and receive buffer size for UDP and as the size of the buffer in
// which SendOnly builds its own datagram. A SendOnly message that outgrows it ends as
// RPC_CANTENCODEARGS.
constexpr u_int kUdpMessageSize = 8800;

/* The RPC library calls coders through this with the Coder as the object. */
bool_t run_coder(XDR *x, void *object)
{
    // A free pass must not reach the coder: it would run the encoder or decoder again on the
    // caller's objects, whose memory C++ manages and the RPC library does not.
    if (x->x_op == XDR_FREE)
        return TRUE;
    // The object is the Coder whose address Call passed, so that Coder has to live until clnt_call
    // returns. A false answer makes the library end the call with an encoding or decoding error.
    return (*static_cast<const Client::Coder *>(object))(x) ? TRUE : FALSE;
}

// Fills addr with the IPv4 address and port of host and answers 0 or an errno value. A numeric
// address is tried first, so a name lookup happens only when host is not in dotted form.
int resolve(const std::string &host, uint16_t port, sockaddr_in *addr)
{
    std::memset(addr, 0, sizeof *addr);
    addr->sin_family = AF_INET;
    addr->sin_port = htons(port);
    if (inet_pton(AF_INET, host.c_str(), &addr->sin_addr) == 1)
        return 0;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo *found = nullptr;
    // Lookup failures of whatever kind become EINVAL, because getaddrinfo reports its own error
    // codes and the callers of Open expect errno values.
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr)
        return EINVAL;
    // Only the address is taken, from the first entry of the list; the family and port set above
    // stay as they are. It must be copied before the list is freed.
    addr->sin_addr = reinterpret_cast<sockaddr_in *>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return 0;
}

} // namespace

Client::~Client() { Close(); }

// Can be called repeatedly, and before a successful Open: without a CLIENT it does nothing. Open
// calls it first and the destructor calls it last.
void Client::Close()
{
    if (clnt_ == nullptr)
        return;
    // clnt_destroy leaves the credentials alone, so they are destroyed here, while the CLIENT that
    // points to them still exists.
    if (clnt_->cl_auth != nullptr)
        auth_destroy(clnt_->cl_auth);
    clnt_->cl_auth = nullptr;
    // This closes the socket too, since Open set CLSET_FD_CLOSE. Closing the descriptor separately
    // could hit an unrelated file that has since received the same number.
    clnt_destroy(clnt_);
    clnt_ = nullptr;
}

// Answers 0 or an errno value. An earlier connection is closed before the options are even
// checked, so after a failure the object has no connection and Call answers RPC_CANTSEND.
int Client::Open(const ClientOptions &options)
{
    Close();
    status_ = RPC_SUCCESS;
    // Port 0 has to be refused here because the RPC library takes it as a request to ask the
    // remote port mapper. A timeout of 0 would make calls return without waiting for their reply.
    if (options.port == 0 || options.timeout_seconds <= 0)
        return EINVAL;
    sockaddr_in remote;
    // The host is resolved before the socket exists, so a failure here has nothing to clean up.
    if (int rc = resolve(options.host, options.port, &remote); rc != 0)
        return rc;
    bool tcp = options.transport == Transport::tcp;
    int fd = socket(AF_INET, (tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return errno;
    // Valid only while this method still owns the socket, that is until CLSET_FD_CLOSE below. The
    // errno value comes in as an argument, so it is read before close can overwrite it.
    auto fail = [&](int err) {
        close(fd);
        return err;
    };
    // The local address must be numeric, as no name lookup is done for it. Its port stays 0, so
    // the system picks a free one; binding has to come before connect, which would otherwise
    // choose the local address itself.
    if (!options.bind_address.empty()) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        if (inet_pton(AF_INET, options.bind_address.c_str(), &local.sin_addr) != 1)
            return fail(EINVAL);
        if (bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0)
            return fail(errno);
    }
    // Set before the client is created, because the UDP branch passes timeout_ as the
    // retransmission interval. SendOnly later relies on udp_ to choose its path and on remote_ as
    // the destination of its datagram.
    timeout_ = timeval{options.timeout_seconds, 0};
    udp_ = !tcp;
    remote_ = remote;
    if (tcp) {
        // Connecting here keeps the real errno, such as ECONNREFUSED or ETIMEDOUT, for the caller.
        // A failure to create the RPC client further down has no such detail and is reported as
        // ECONNREFUSED in all cases.
        if (connect(fd, reinterpret_cast<sockaddr *>(&remote), sizeof remote) != 0)
            return fail(errno);
        // The two zeros ask the library for its default send and receive buffer sizes; unlike
        // datagrams, a TCP call is not bounded by them.
        clnt_ = clnttcp_create(&remote, AGENT_PROGRAM, AGENT_VERSION, &fd, 0, 0);
    } else {
        clnt_ = clntudp_bufcreate(&remote, AGENT_PROGRAM, AGENT_VERSION, timeout_, &fd,
                                  kUdpMessageSize, kUdpMessageSize);
    }
    if (clnt_ == nullptr)
        return fail(ECONNREFUSED);
    // From here on the CLIENT owns the socket. Error paths below must use Close instead of fail,
    // or the descriptor would be closed without the CLIENT being destroyed.
    clnt_control(clnt_, CLSET_FD_CLOSE, nullptr);
    if (options.auth_sys) {
        // The new credentials are made before the default ones are destroyed, so cl_auth still
        // points to a live object if this fails and Close destroys it.
        AUTH *auth = authunix_create_default();
        if (auth == nullptr) {
            Close();
            return EINVAL;
        }
        auth_destroy(clnt_->cl_auth);
        clnt_->cl_auth = auth;
    }
    return 0;
}

// The typed methods and RawCall all end up here. The outcome is both returned and kept in status_,
// which lets a caller that got only CALL_FAILED or XA_CALL_FAILED find out why.
clnt_stat Client::Call(uint32_t proc, const Coder &encode, const Coder &decode)
{
    if (clnt_ == nullptr)
        return status_ = RPC_CANTSEND;
    // run_coder stands in for both XDR routines and the two Coders travel as its objects; the
    // const_casts only satisfy the library's signature. timeout_ is read at the time of the call,
    // which SendOnly uses to shorten a single call.
    status_ = clnt_call(clnt_, proc, reinterpret_cast<xdrproc_t>(run_coder),
                        const_cast<Coder *>(&encode), reinterpret_cast<xdrproc_t>(run_coder),
                        const_cast<Coder *>(&decode), timeout_);
    return status_;
}

// Separates the two kinds of failure: the agent's own code is returned when the RPC succeeded,
// CALL_FAILED when it did not. In the second case a code that was already decoded from a damaged
// reply is dropped.
uint32_t Client::CallRc(uint32_t proc, const Coder &encode,
                        const std::function<bool(XDR *, uint32_t &)> &decode)
{
    uint32_t rc = 0;
    // Binds the decoder to the local rc. Capturing by reference works because Call is synchronous
    // and the Coder is not used after it returns.
    Coder dec = [&](XDR *x) { return decode(x, rc); };
    return Call(proc, encode, dec) == RPC_SUCCESS ? rc : CALL_FAILED;
}

// Shared by the procedures whose argument is one handle and whose reply is one return code, for
// example 5 for EnvDone and 22 for Commit.
uint32_t Client::CallHandle(uint32_t proc, uint32_t handle)
{
    return CallRc(proc, [&](XDR *x) { return wire::enc_handle(x, handle); },
                  [](XDR *x, uint32_t &rc) { return wire::dec_rc(x, rc); });
}

// Sends args as the already encoded argument bytes, with no length or padding added, and collects
// the undecoded result bytes. This lets a test send arguments that the typed coders would not
// produce.
clnt_stat Client::RawCall(uint32_t proc, const std::vector<uint8_t> &args,
                          std::vector<uint8_t> *reply)
{
    reply->clear();
    Coder encode = [&](XDR *x) {
        // An empty vector is skipped because its data() may be null; the call then carries no
        // arguments.
        return args.empty() ||
               XDR_PUTBYTES(x, reinterpret_cast<char *>(const_cast<uint8_t *>(args.data())),
                            static_cast<u_int>(args.size()));
    };
    /* The reply's length is not known up front: take words until none is left. */
    Coder decode = [&](XDR *x) {
        char word[4];
        // XDR data comes in units of 4 bytes, so reading by words loses nothing of a well-formed
        // reply. A reply of 12 bytes takes three rounds and the fourth read fails and ends the
        // loop; that failure is the normal end, hence the unconditional true.
        while (XDR_GETBYTES(x, word, 4))
            reply->insert(reply->end(), word, word + 4);
        return true;
    };
    return Call(proc, encode, decode);
}

// Sends a call without waiting for its reply. RPC_TIMEDOUT is the expected answer when the message
// went out, on both transports; other values mean that it was not sent.
clnt_stat Client::SendOnly(uint32_t proc, const std::vector<uint8_t> &args)
{
    if (clnt_ == nullptr)
        return status_ = RPC_CANTSEND;
    if (udp_) {
        /*
         * The datagram client sends nothing for a zero timeout, and a stray
         * reply on its socket fails its next call. So the call goes out from
         * a socket of its own on the same local address, closed at once.
         */
        int fd = -1;
        // The client's own socket is asked only for its local address, so that the agent sees the
        // call coming from the same address as the normal ones.
        clnt_control(clnt_, CLGET_FD, reinterpret_cast<char *>(&fd));
        sockaddr_in local{};
        socklen_t local_len = sizeof local;
        if (getsockname(fd, reinterpret_cast<sockaddr *>(&local), &local_len) != 0)
            return status_ = RPC_CANTSEND;
        // The old port is still held by the client's socket and binding to it again would fail.
        // With 0 the system assigns another, and the agent's reply goes to that port instead of
        // the client's.
        local.sin_port = 0;
        std::vector<char> msg(kUdpMessageSize);
        XDR x;
        xdrmem_create(&x, msg.data(), kUdpMessageSize, XDR_ENCODE);
        // The fixed start of an RPC call message: transaction id, message type (0 is a call), RPC
        // version 2, program, version and procedure. The id advances with each datagram, so that
        // two of them are not taken for a retransmission.
        uint32_t head[6] = {oneway_xid_++, 0, 2, AGENT_PROGRAM, AGENT_VERSION, proc};
        bool ok = true;
        for (uint32_t &w : head)
            ok = ok && xdr_uint32_t(&x, &w);
        // The credentials and verifier follow the procedure number and complete the header, so the
        // arguments must come after them. They are the client's current ones, with or without
        // auth_sys.
        ok = ok && AUTH_MARSHALL(clnt_->cl_auth, &x) &&
             (args.empty() ||
              XDR_PUTBYTES(&x, reinterpret_cast<char *>(const_cast<uint8_t *>(args.data())),
                           static_cast<u_int>(args.size())));
        // The position is the message length and has to be read before the stream is destroyed.
        // With empty credentials and one handle as argument it is 24 bytes of header words, 16 of
        // credentials and verifier, and 4 of handle: 44.
        size_t len = xdr_getpos(&x);
        xdr_destroy(&x);
        if (!ok)
            return status_ = RPC_CANTENCODEARGS;
        int once = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // The chain stops at the first step that fails, so sendto is not reached with an invalid
        // or unbound socket. A short count is treated as not sent.
        bool sent = once >= 0 &&
                    bind(once, reinterpret_cast<sockaddr *>(&local), sizeof local) == 0 &&
                    sendto(once, msg.data(), len, 0, reinterpret_cast<sockaddr *>(&remote_),
                           sizeof remote_) == static_cast<ssize_t>(len);
        if (once >= 0)
            close(once);
        // RPC_TIMEDOUT matches what the TCP path gets from a call with a zero timeout, so a caller
        // need not know the transport.
        return status_ = sent ? RPC_TIMEDOUT : RPC_CANTSEND;
    }
    // Call takes its timeout from the member, so it is set to zero for this one call and restored;
    // otherwise later calls would not wait for their replies either. RawCall always passes a
    // result decoder, and this matters: without one, the library would keep a zero-timeout call in
    // its buffer instead of sending it.
    timeval saved = timeout_;
    timeout_ = timeval{0, 0};
    std::vector<uint8_t> ignored;
    clnt_stat st = RawCall(proc, args, &ignored);
    timeout_ = saved;
    return st;
}

// The result is reset before the call, as in most methods with an output, so that a failed call
// cannot leave values of an earlier one in it.
uint32_t Client::GetInfo(uint32_t handle, uint32_t info_id, InfoVal *value)
{
    *value = InfoVal{};
    return CallRc(1, [&](XDR *x) { return wire::enc_getinfo_args(x, handle, info_id); },
                  [&](XDR *x, uint32_t &rc) { return wire::dec_getinfo_res(x, rc, *value); });
}

uint32_t Client::SetOption(uint32_t handle, uint32_t option, const InfoVal &value)
{
    return CallRc(2, [&](XDR *x) { return wire::enc_setoption_args(x, handle, option, value); },
                  [](XDR *x, uint32_t &rc) { return wire::dec_rc(x, rc); });
}

uint32_t Client::GetErrors(uint32_t handle, StrList *errors)
{
    *errors = StrList{};
    return CallRc(3, [&](XDR *x) { return wire::enc_handle(x, handle); },
                  [&](XDR *x, uint32_t &rc) { return wire::dec_geterrors_res(x, rc, *errors); });
}

// Joins the error texts of a handle with newlines, for use in test messages. It issues a GetErrors
// call of its own and so overwrites status_; read that first if the status of the failed call
// matters.
std::string Client::ErrorTexts(uint32_t handle)
{
    StrList list;
    // Covers a failed RPC as well as a nonzero code from the agent.
    if (GetErrors(handle, &list) != 0)
        return "(GetErrors failed)";
    std::string texts;
    for (const CString &text : list.texts)
        texts += (texts.empty() ? "" : "\n") + text.value_or("");
    return texts;
}

uint32_t Client::EnvInit(uint32_t *env, const CString &reserved1, const CString &reserved2)
{
    *env = 0;
    return CallRc(4, [&](XDR *x) { return wire::enc_envinit_args(x, reserved1, reserved2); },
                  [&](XDR *x, uint32_t &rc) { return wire::dec_handle_res(x, rc, *env); });
}

uint32_t Client::EnvDone(uint32_t env) { return CallHandle(5, env); }

uint32_t Client::Connect(uint32_t env, const ConnParams *params, ConnectResult *result)
{
    *result = ConnectResult{};
    return CallRc(6, [&](XDR *x) { return wire::enc_connect_args(x, env, params); },
                  [&](XDR *x, uint32_t &rc) { return wire::dec_connect_res(x, rc, *result); });
}

uint32_t Client::Disconnect(uint32_t conn) { return CallHandle(7, conn); }

uint32_t Client::AllocCursor(uint32_t conn, uint32_t *stmt)
{
    *stmt = 0;
    return CallRc(8, [&](XDR *x) { return wire::enc_handle(x, conn); },
                  [&](XDR *x, uint32_t &rc) { return wire::dec_handle_res(x, rc, *stmt); });
}

uint32_t Client::FreeCursor(uint32_t stmt) { return CallHandle(9, stmt); }

uint32_t Client::GetCursorName(uint32_t stmt, std::string *name)
{
    name->clear();
    return CallRc(10, [&](XDR *x) { return wire::enc_handle(x, stmt); },
                  [&](XDR *x, uint32_t &rc) { return wire::dec_text_res(x, rc, *name); });
}

uint32_t Client::SetCursorName(uint32_t stmt, const std::string &name)
{
    return CallRc(11, [&](XDR *x) { return wire::enc_text_args(x, stmt, name); },
                  [](XDR *x, uint32_t &rc) { return wire::dec_rc(x, rc); });
}

uint32_t Client::Prepare(uint32_t stmt, const std::string &sql)
{
    return CallRc(12, [&](XDR *x) { return wire::enc_text_args(x, stmt, sql); },
                  [](XDR *x, uint32_t &rc) { return wire::dec_rc(x, rc); });
}

uint32_t Client::SetParamData(uint32_t stmt, const RowSet *data)
{
    return CallRc(13, [&](XDR *x) { return wire::enc_setparamdata_args(x, stmt, data); },
                  [](XDR *x, uint32_t &rc) { return wire::dec_rc(x, rc); });
}

uint32_t Client::Execute(uint32_t stmt) { return CallHandle(14, stmt); }

uint32_t Client::GetColDescs(uint32_t stmt, std::vector<ColDesc> *descs)
{
    descs->clear();
    return CallRc(16, [&](XDR *x) { return wire::enc_handle(x, stmt); },
                  [&](XDR *x, uint32_t &rc) { return wire::dec_coldescs_res(x, rc, *descs); });
}

uint32_t Client::GetParamDescs(uint32_t stmt, std::vector<ColDesc> *descs)
{
    descs->clear();
    return CallRc(17, [&](XDR *x) { return wire::enc_handle(x, stmt); },
                  [&](XDR *x, uint32_t &rc) { return wire::dec_coldescs_res(x, rc, *descs); });
}

uint32_t Client::NativeSql(uint32_t handle, const std::string &sql, std::string *native)
{
    native->clear();
    return CallRc(18, [&](XDR *x) { return wire::enc_text_args(x, handle, sql); },
                  [&](XDR *x, uint32_t &rc) { return wire::dec_text_res(x, rc, *native); });
}

// Unlike the other methods, this one hands the caller's RowSet to the decoder without resetting it
// first.
uint32_t Client::Fetch(uint32_t stmt, uint16_t rows, RowSet *result)
{
    const uint32_t rc =
        CallRc(20, [&](XDR *x) { return wire::enc_fetch_args(x, stmt, rows); },
               [&](XDR *x, uint32_t &rc) { return wire::dec_fetch_res(x, rc, *result); });
    // The test is on the RPC status and not on rc: a partly decoded rowset is thrown away, while
    // one that arrived with a nonzero code from the agent is kept for the caller.
    if (status_ != RPC_SUCCESS)
        *result = RowSet{};
    return rc;
}

uint32_t Client::CloseCursor(uint32_t stmt) { return CallHandle(21, stmt); }
uint32_t Client::Commit(uint32_t conn) { return CallHandle(22, conn); }
uint32_t Client::Rollback(uint32_t conn) { return CallHandle(23, conn); }
uint32_t Client::MoreResults(uint32_t stmt) { return CallHandle(25, stmt); }

uint32_t Client::ExtendedFetch(uint32_t stmt, int32_t row, FetchBlockResult *result)
{
    *result = FetchBlockResult{};
    return CallRc(26, [&](XDR *x) { return wire::enc_extendedfetch_args(x, stmt, row); },
                  [&](XDR *x, uint32_t &rc) { return wire::dec_fetchblock_res(x, rc, *result); });
}

uint32_t Client::SetPos(uint32_t stmt, int32_t row, uint16_t op, uint16_t lock,
                        const RowSet *data, const std::vector<uint16_t> &columns,
                        std::vector<uint16_t> *row_status)
{
    row_status->clear();
    return CallRc(27,
                  [&](XDR *x) {
                      return wire::enc_setpos_args(x, stmt, row, op, lock, data, columns);
                  },
                  [&](XDR *x, uint32_t &rc) { return wire::dec_setpos_res(x, rc, *row_status); });
}

uint32_t Client::GetData(uint32_t stmt, int32_t column, int32_t row, uint32_t max_length,
                         DataChunk *chunk)
{
    *chunk = DataChunk{};
    return CallRc(28,
                  [&](XDR *x) { return wire::enc_getdata_args(x, stmt, column, row, max_length); },
                  [&](XDR *x, uint32_t &rc) { return wire::dec_datachunk(x, rc, *chunk); });
}

// Arguments and reply have the same layout as those of GetData; the procedure number, 49 instead
// of 28, is the only difference. A change to either shared coder affects both methods.
uint32_t Client::GetLongData(uint32_t stmt, int32_t column, int32_t row, uint32_t max_length,
                             DataChunk *chunk)
{
    *chunk = DataChunk{};
    return CallRc(49,
                  [&](XDR *x) { return wire::enc_getdata_args(x, stmt, column, row, max_length); },
                  [&](XDR *x, uint32_t &rc) { return wire::dec_datachunk(x, rc, *chunk); });
}

uint32_t Client::PutData(uint32_t stmt, uint32_t value_type, int16_t indicator,
                         const std::string &data)
{
    return CallRc(29,
                  [&](XDR *x) {
                      return wire::enc_putdata_args(x, stmt, value_type, indicator, data);
                  },
                  [](XDR *x, uint32_t &rc) { return wire::dec_rc(x, rc); });
}

// One method for the catalog procedures, which differ in how many texts and numbers they take; the
// encoder works that out from proc. The reply is just a return code.
uint32_t Client::Catalog(uint32_t proc, uint32_t stmt, const CatalogArgs *args)
{
    size_t texts, numbers;
    // The shape is looked up only to learn whether proc is a catalog procedure; the two counts are
    // not used here. An unknown number is refused without sending anything, and status_ is set by
    // hand because Call is never reached.
    if (!wire::catalog_shape(proc, &texts, &numbers)) {
        status_ = RPC_CANTENCODEARGS;
        return CALL_FAILED;
    }
    return CallRc(proc, [&](XDR *x) { return wire::enc_catalog_args(x, proc, stmt, args); },
                  [](XDR *x, uint32_t &rc) { return wire::dec_rc(x, rc); });
}

uint32_t Client::DDTypeInfo(uint32_t stmt, int16_t sql_type)
{
    return CallRc(40, [&](XDR *x) { return wire::enc_ddtypeinfo_args(x, stmt, sql_type); },
                  [](XDR *x, uint32_t &rc) { return wire::dec_rc(x, rc); });
}

uint32_t Client::ParamData(uint32_t stmt, ParamDataResult *result)
{
    *result = ParamDataResult{};
    return CallRc(41, [&](XDR *x) { return wire::enc_handle(x, stmt); },
                  [&](XDR *x, uint32_t &rc) { return wire::dec_paramdata_res(x, rc, *result); });
}

// Shares its reply decoder with ExtendedFetch and FetchSplitLong, and its argument encoder with
// FetchSplitLong, so these methods can be compared on the same FetchBlockResult.
uint32_t Client::ScrollFetch(uint32_t stmt, int32_t row, int32_t fetch_type,
                             FetchBlockResult *result)
{
    *result = FetchBlockResult{};
    return CallRc(42,
                  [&](XDR *x) { return wire::enc_scrollfetch_args(x, stmt, row, fetch_type); },
                  [&](XDR *x, uint32_t &rc) { return wire::dec_fetchblock_res(x, rc, *result); });
}

namespace {

// Gives the plain return-code reply a name that can be passed to CallRc directly, in place of the
// lambda written out in the methods above.
bool dec_rc_only(XDR *x, uint32_t &rc) { return wire::dec_rc(x, rc); }

} // namespace

// The counterpart of CallRc for the XA procedures, whose result is signed. A negative value can be
// a genuine XA error from the agent, so a failed RPC is marked by the separate XA_CALL_FAILED.
int32_t Client::CallXa(uint32_t proc, const Coder &encode,
                       const std::function<bool(XDR *, int32_t &)> &decode)
{
    int32_t xa_rc = 0;
    Coder dec = [&](XDR *x) { return decode(x, xa_rc); };
    return Call(proc, encode, dec) == RPC_SUCCESS ? xa_rc : XA_CALL_FAILED;
}

uint32_t Client::Unsupported(uint32_t stmt, uint16_t value1, uint16_t value2, uint16_t *value)
{
    *value = 0;
    return CallRc(15, [&](XDR *x) { return wire::enc_unsupported_args(x, stmt, value1, value2); },
                  [&](XDR *x, uint32_t &rc) { return wire::dec_unsupported_res(x, rc, *value); });
}

uint32_t Client::SetParamInfo(uint32_t stmt, const std::vector<ParamDesc> &descs)
{
    return CallRc(19, [&](XDR *x) { return wire::enc_setparaminfo_args(x, stmt, descs); },
                  dec_rc_only);
}

// The list stays without a value unless the decoder fills it, so a caller must check it before use
// even when the call itself succeeded.
uint32_t Client::GetTypeList(uint32_t conn, uint16_t version, std::optional<TypeList> *list)
{
    list->reset();
    return CallRc(24, [&](XDR *x) { return wire::enc_gettypelist_args(x, conn, version); },
                  [&](XDR *x, uint32_t &rc) { return wire::dec_gettypelist_res(x, rc, *list); });
}

uint32_t Client::BulkOperations(uint32_t stmt, uint16_t op, const std::vector<uint32_t> &bookmarks,
                                uint16_t count, const RowSet *data,
                                const std::vector<uint16_t> &columns, uint16_t reserved,
                                BulkResult *result)
{
    *result = BulkResult{};
    return CallRc(43,
                  [&](XDR *x) {
                      return wire::enc_bulkoperations_args(x, stmt, op, bookmarks, count, data,
                                                           columns, reserved);
                  },
                  [&](XDR *x, uint32_t &rc) {
                      return wire::dec_bulkoperations_res(x, rc, *result);
                  });
}

uint32_t Client::PrepBindExec(uint32_t stmt, const CString &sql, const RowSet *data,
                              const std::vector<ParamDesc> &descs)
{
    return CallRc(44,
                  [&](XDR *x) { return wire::enc_prepbindexec_args(x, stmt, sql, data, descs); },
                  dec_rc_only);
}

uint32_t Client::ExecDescribe(uint32_t stmt, const CString &sql, const RowSet *data,
                              const std::vector<ParamDesc> &descs, int32_t rowset_size,
                              ExecDescribeResult *result)
{
    *result = ExecDescribeResult{};
    return CallRc(45,
                  [&](XDR *x) {
                      return wire::enc_execdescribe_args(x, stmt, sql, data, descs, rowset_size);
                  },
                  [&](XDR *x, uint32_t &rc) { return wire::dec_execdescribe_res(x, rc, *result); });
}

// Takes the same arguments as ExecDescribe through the same encoder, but as procedure 53 and with
// a decoder of its own for the reply, which fills the same result type.
uint32_t Client::ExecDescribeExtra(uint32_t stmt, const CString &sql, const RowSet *data,
                                   const std::vector<ParamDesc> &descs, int32_t rowset_size,
                                   ExecDescribeResult *result)
{
    *result = ExecDescribeResult{};
    return CallRc(53,
                  [&](XDR *x) {
                      return wire::enc_execdescribe_args(x, stmt, sql, data, descs, rowset_size);
                  },
                  [&](XDR *x, uint32_t &rc) {
                      return wire::dec_execdescribeextra_res(x, rc, *result);
                  });
}

// The handle passed in is the connection's; the statement's handle comes back in the reply. *stmt
// stays 0 when the call fails before a handle is decoded.
uint32_t Client::AllocPrepare(uint32_t conn, const CString &sql, int32_t concurrency,
                              int32_t cursor_type, uint32_t *stmt)
{
    *stmt = 0;
    return CallRc(46,
                  [&](XDR *x) {
                      return wire::enc_allocprepare_args(x, conn, sql, concurrency, cursor_type);
                  },
                  [&](XDR *x, uint32_t &rc) { return wire::dec_handle_res(x, rc, *stmt); });
}

uint32_t Client::DescribeCols(uint32_t stmt, DescribeColsResult *result)
{
    *result = DescribeColsResult{};
    return CallRc(47, [&](XDR *x) { return wire::enc_handle(x, stmt); },
                  [&](XDR *x, uint32_t &rc) { return wire::dec_describecols_res(x, rc, *result); });
}

uint32_t Client::FetchSplitLong(uint32_t stmt, int32_t row, int32_t fetch_type,
                                FetchBlockResult *result)
{
    *result = FetchBlockResult{};
    return CallRc(48,
                  [&](XDR *x) { return wire::enc_scrollfetch_args(x, stmt, row, fetch_type); },
                  [&](XDR *x, uint32_t &rc) { return wire::dec_fetchblock_res(x, rc, *result); });
}

uint32_t Client::ExecBatch(uint32_t stmt, const std::vector<BatchStmt> &stmts,
                           std::vector<int32_t> *counts)
{
    counts->clear();
    return CallRc(50, [&](XDR *x) { return wire::enc_execbatch_args(x, stmt, stmts); },
                  [&](XDR *x, uint32_t &rc) { return wire::dec_execbatch_res(x, rc, *counts); });
}

// The 50 in the name is not the procedure number: this sends 51, while 50 is ExecBatch.
uint32_t Client::Reserved50(uint32_t handle, uint32_t code, const CString &text)
{
    return CallRc(51, [&](XDR *x) { return wire::enc_reserved50_args(x, handle, code, text); },
                  dec_rc_only);
}

uint32_t Client::ColAttributes(uint32_t stmt, ColAttributesResult *result)
{
    *result = ColAttributesResult{};
    return CallRc(52, [&](XDR *x) { return wire::enc_handle(x, stmt); },
                  [&](XDR *x, uint32_t &rc) {
                      return wire::dec_colattributes_res(x, rc, *result);
                  });
}

uint32_t Client::ExecParamDescs(uint32_t stmt, const CString &sql, const RowSet *data,
                                const std::vector<NParamDesc> &descs)
{
    return CallRc(55,
                  [&](XDR *x) { return wire::enc_execparamdescs_args(x, stmt, sql, data, descs); },
                  dec_rc_only);
}

uint32_t Client::SetParamDescs(uint32_t stmt, const std::vector<NParamDesc> &descs)
{
    return CallRc(66, [&](XDR *x) { return wire::enc_setparamdescs_args(x, stmt, descs); },
                  dec_rc_only);
}

int32_t Client::XaClose(uint32_t conn, const CString &xa_info, int32_t rmid, int32_t flags)
{
    return CallXa(56, [&](XDR *x) { return wire::enc_xaclose_args(x, conn, xa_info, rmid, flags); },
                  wire::dec_xa_res);
}

int32_t Client::XaOpen(uint32_t conn, bool worker_thread, const CString &xa_info, int32_t rmid,
                       int32_t flags)
{
    return CallXa(61,
                  [&](XDR *x) {
                      return wire::enc_xaopen_args(x, conn, worker_thread, xa_info, rmid, flags);
                  },
                  wire::dec_xa_res);
}

// Serves the six XA procedures that share one argument layout of connection, xid, rmid and flags,
// and reply with only the XA code.
int32_t Client::XaXid(uint32_t proc, uint32_t conn, const Xid *xid, int32_t rmid, int32_t flags)
{
    // The numbers left out between 56 and 65 have other arguments and their own methods: 56 is
    // XaClose, 58 XaComplete, 61 XaOpen and 63 XaRecover. Passing 58 here would send an xid where
    // a handle is expected, so it is refused before anything is sent.
    if (proc != 57 && proc != 59 && proc != 60 && proc != 62 && proc != 64 && proc != 65) {
        status_ = RPC_CANTENCODEARGS;
        return XA_CALL_FAILED;
    }
    return CallXa(proc, [&](XDR *x) { return wire::enc_xa_xid_args(x, conn, xid, rmid, flags); },
                  wire::dec_xa_res);
}

// Two results come back: the XA code of the call itself is returned, and the value the reply
// carries for the completed operation goes to *retval, which is 0 if none was decoded.
int32_t Client::XaComplete(uint32_t conn, const int32_t *xa_handle, int32_t rmid, int32_t flags,
                           int32_t *retval)
{
    *retval = 0;
    return CallXa(58,
                  [&](XDR *x) {
                      return wire::enc_xacomplete_args(x, conn, xa_handle, rmid, flags);
                  },
                  [&](XDR *x, int32_t &xa_rc) {
                      return wire::dec_xacomplete_res(x, xa_rc, *retval);
                  });
}

int32_t Client::XaRecover(uint32_t conn, int32_t count, int32_t rmid, int32_t flags,
                          std::vector<Xid> *xids)
{
    xids->clear();
    return CallXa(63,
                  [&](XDR *x) { return wire::enc_xarecover_args(x, conn, count, rmid, flags); },
                  [&](XDR *x, int32_t &xa_rc) { return wire::dec_xarecover_res(x, xa_rc, *xids); });
}

} // namespace tvxc
