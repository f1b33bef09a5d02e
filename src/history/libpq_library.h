// SPDX-License-Identifier: Apache-2.0
// libpq, loaded the first time a line's history is named rather than linked. Linked, it and what
// it pulls in (Kerberos, LDAP, GnuTLS) cost every flashgate process about 11 ms and 4.5 MiB
// before main, though most runs of a station never send a row: the small re-flash and inspect
// paid for it on every call. The calls go through this table; the types are libpq's own.
#pragma once

#include <libpq-fe.h>

#include <string>

namespace flashgate {

struct CLibpq {
  decltype(&::PQconnectdbParams) PQconnectdbParams = nullptr;
  decltype(&::PQstatus) PQstatus = nullptr;
  decltype(&::PQerrorMessage) PQerrorMessage = nullptr;
  decltype(&::PQsetNoticeProcessor) PQsetNoticeProcessor = nullptr;
  decltype(&::PQfinish) PQfinish = nullptr;
  decltype(&::PQexec) PQexec = nullptr;
  decltype(&::PQexecParams) PQexecParams = nullptr;
  decltype(&::PQprepare) PQprepare = nullptr;
  decltype(&::PQexecPrepared) PQexecPrepared = nullptr;
  decltype(&::PQresultStatus) PQresultStatus = nullptr;
  decltype(&::PQntuples) PQntuples = nullptr;
  decltype(&::PQgetvalue) PQgetvalue = nullptr;
  decltype(&::PQgetisnull) PQgetisnull = nullptr;
  decltype(&::PQclear) PQclear = nullptr;
  decltype(&::PQconninfoParse) PQconninfoParse = nullptr;
  decltype(&::PQconninfoFree) PQconninfoFree = nullptr;
  decltype(&::PQfreemem) PQfreemem = nullptr;
};

// The library, loaded once for the process (from any thread); nullptr with why when it cannot be
// loaded or lacks a function, e.g. "libpq.so.5 cannot be loaded (...): install the libpq5 package".
const CLibpq* LoadLibpq(std::string& why);

// The library once LoadLibpq has given it; only called where that has been done.
const CLibpq& Libpq();

}  // namespace flashgate
