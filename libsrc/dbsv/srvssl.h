/*
 * The server routines of the two TLS options of SetOption: making the
 * process TLS context (0x11030001) and starting TLS on the calling
 * connection (0x10030002).
 *
 * Owns the process TLS context: at most one, made under one process-wide
 * lock by the first successful dbsv_sslinit and kept until the process ends.
 * It is made only from the key file the operator configured (SSLKeyFile);
 * a client can name that file, never choose another. Called by SetOption's
 * routine (dbsv/srvrtn.cpp) on the thread of the call.
 */
#pragma once

#include "rpc/svcrt.h"

#include <openssl/ssl.h>

#include <cstdint>

/* The answer of a key file that is not the configured one, or of a request
 * when none is configured. */
constexpr uint32_t DBSV_ERR_SSL_INIT = 166;  /* IM600 "SSL initialization failure" */

/* 0 made; 21 no path; 166 not the configured key file (or none
 * configured); 22 the context exists already; 1 the transport cannot run
 * TLS; 15 the context could not be made. */
uint32_t dbsv_sslinit(tvxrpc::SVCXPRT *xprt, const char *key_file);

/* 0 the connection starts TLS after this call's reply; 1 no context yet;
 * 54 the connection refused (it has a context already). */
uint32_t dbsv_sslstart(tvxrpc::SVCXPRT *xprt);

/* The process TLS context, or null before it is made. */
SSL_CTX *dbsv_sslcontext();
