/*
 * The server routines of program 300272 version 2, one per procedure.
 *
 * Each turns one decoded call into one call of a slot of dbengine's
 * DRV_TABLE and fills the zeroed result record that the dispatcher
 * (dbsv/dispatch.h) then encodes and frees. Before the slot call a routine
 * refuses a connection or statement handle that belongs to another client
 * host (21, an XA routine -5), EnvDone answers 21 to a client that holds
 * no reference of its own on the shared environment (dbsv/envrefs.h), and
 * a slot that the installed stack leaves
 * empty answers 43 without being called. Row sets and lists a slot takes
 * are cleared from the argument record, so that the dispatcher does not
 * free them. The arguments and result are the records of dbsv/dbsv_code.h
 * that the procedure table names.
 */
#pragma once

#include "rpc/svcrt.h"

#include <cstdint>

/* The answer of a SetOption value whose kind is not the option's. */
constexpr uint32_t DBSV_ERR_OPTION_KIND = 138;  /* S1024 "Invalid Attribute value" */
/* The answer of a count that the slot's 16-bit argument cannot carry, or
 * that claims more entries than its array holds. */
constexpr uint32_t DBSV_ERR_COUNT = 21;          /* S1009 "Invalid argument value" */
/* The answer of an XA routine for a handle the caller may not use. */
constexpr int32_t DBSV_XA_INVALID = -5;          /* XAER_INVAL */
/* Most identifiers one XaRecover reply asks the backend for. */
constexpr uint32_t DBSV_XA_RECOVER_MAX = 4096;

void dbsv_getinfo(tvxrpc::svc_req *request, void *args, void *result);
void dbsv_setoption(tvxrpc::svc_req *request, void *args, void *result);
void dbsv_geterrors(tvxrpc::svc_req *request, void *args, void *result);
void dbsv_envinit(tvxrpc::svc_req *request, void *args, void *result);
void dbsv_envdone(tvxrpc::svc_req *request, void *args, void *result);
void dbsv_connect(tvxrpc::svc_req *request, void *args, void *result);
void dbsv_disconnect(tvxrpc::svc_req *request, void *args, void *result);
void dbsv_alloccursor(tvxrpc::svc_req *request, void *args, void *result);
void dbsv_freecursor(tvxrpc::svc_req *request, void *args, void *result);
void dbsv_getcursorname(tvxrpc::svc_req *request, void *args, void *result);
void dbsv_setcursorname(tvxrpc::svc_req *request, void *args, void *result);
void dbsv_prepare(tvxrpc::svc_req *request, void *args, void *result);
void dbsv_setparamdata(tvxrpc::svc_req *request, void *args, void *result);
void dbsv_execute(tvxrpc::svc_req *request, void *args, void *result);
void dbsv_unsupported(tvxrpc::svc_req *request, void *args, void *result);
void dbsv_getcoldescs(tvxrpc::svc_req *request, void *args, void *result);
void dbsv_getparamdescs(tvxrpc::svc_req *request, void *args, void *result);
void dbsv_nativesql(tvxrpc::svc_req *request, void *args, void *result);
void dbsv_setparaminfo(tvxrpc::svc_req *request, void *args, void *result);
void dbsv_fetch(tvxrpc::svc_req *request, void *args, void *result);
void dbsv_closecursor(tvxrpc::svc_req *request, void *args, void *result);
void dbsv_commit(tvxrpc::svc_req *request, void *args, void *result);
void dbsv_rollback(tvxrpc::svc_req *request, void *args, void *result);
void dbsv_gettypelist(tvxrpc::svc_req *request, void *args, void *result);
void dbsv_moreresults(tvxrpc::svc_req *request, void *args, void *result);
void dbsv_extendedfetch(tvxrpc::svc_req *request, void *args, void *result);
void dbsv_setpos(tvxrpc::svc_req *request, void *args, void *result);
void dbsv_getdata(tvxrpc::svc_req *request, void *args, void *result);
void dbsv_putdata(tvxrpc::svc_req *request, void *args, void *result);
void dbsv_ddcolumnprivileges(tvxrpc::svc_req *request, void *args, void *result);
void dbsv_ddcolumns(tvxrpc::svc_req *request, void *args, void *result);
void dbsv_ddforeignkeys(tvxrpc::svc_req *request, void *args, void *result);
void dbsv_ddprimarykeys(tvxrpc::svc_req *request, void *args, void *result);
void dbsv_ddprocedurecolumns(tvxrpc::svc_req *request, void *args, void *result);
void dbsv_ddprocedures(tvxrpc::svc_req *request, void *args, void *result);
void dbsv_ddspecialcolumns(tvxrpc::svc_req *request, void *args, void *result);
void dbsv_ddstatistics(tvxrpc::svc_req *request, void *args, void *result);
void dbsv_ddtableprivileges(tvxrpc::svc_req *request, void *args, void *result);
void dbsv_ddtables(tvxrpc::svc_req *request, void *args, void *result);
void dbsv_ddtypeinfo(tvxrpc::svc_req *request, void *args, void *result);
void dbsv_paramdata(tvxrpc::svc_req *request, void *args, void *result);
void dbsv_scrollfetch(tvxrpc::svc_req *request, void *args, void *result);
void dbsv_bulkoperations(tvxrpc::svc_req *request, void *args, void *result);
void dbsv_prepbindexec(tvxrpc::svc_req *request, void *args, void *result);
void dbsv_execdescribe(tvxrpc::svc_req *request, void *args, void *result);
void dbsv_allocprepare(tvxrpc::svc_req *request, void *args, void *result);
void dbsv_describecols(tvxrpc::svc_req *request, void *args, void *result);
void dbsv_fetchsplitlong(tvxrpc::svc_req *request, void *args, void *result);
void dbsv_getlongdata(tvxrpc::svc_req *request, void *args, void *result);
void dbsv_execbatch(tvxrpc::svc_req *request, void *args, void *result);
void dbsv_reserved50(tvxrpc::svc_req *request, void *args, void *result);
void dbsv_colattributes(tvxrpc::svc_req *request, void *args, void *result);
void dbsv_execdescribeextra(tvxrpc::svc_req *request, void *args, void *result);
void dbsv_execparamdescs(tvxrpc::svc_req *request, void *args, void *result);
void dbsv_xaclose(tvxrpc::svc_req *request, void *args, void *result);
void dbsv_xacommit(tvxrpc::svc_req *request, void *args, void *result);
void dbsv_xacomplete(tvxrpc::svc_req *request, void *args, void *result);
void dbsv_xaend(tvxrpc::svc_req *request, void *args, void *result);
void dbsv_xaforget(tvxrpc::svc_req *request, void *args, void *result);
void dbsv_xaopen(tvxrpc::svc_req *request, void *args, void *result);
void dbsv_xaprepare(tvxrpc::svc_req *request, void *args, void *result);
void dbsv_xarecover(tvxrpc::svc_req *request, void *args, void *result);
void dbsv_xarollback(tvxrpc::svc_req *request, void *args, void *result);
void dbsv_xastart(tvxrpc::svc_req *request, void *args, void *result);
void dbsv_setparamdescs(tvxrpc::svc_req *request, void *args, void *result);

/* Shared by the routine files. */
struct DRV_OWNER;
/* The calling client's host, from the transport's peer address of this call
 * (an empty owner when it has none that names a host). */
void dbsv_p_caller(const tvxrpc::svc_req *request, DRV_OWNER *caller);
/* 0 when the caller may use the handle, else 21 (DRV_CheckHandle). */
uint32_t dbsv_p_check_owner(const tvxrpc::svc_req *request, uint32_t handle);
/* 43 when the slot is empty in the installed table, else the owner check. */
uint32_t dbsv_p_gate(const tvxrpc::svc_req *request, unsigned slot, uint32_t handle);
