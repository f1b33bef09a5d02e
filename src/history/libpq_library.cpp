// SPDX-License-Identifier: Apache-2.0
#include "history/libpq_library.h"

#include <cstdlib>

#include <fmt/format.h>

#include "platform/shared_library.h"

namespace flashgate {
namespace {

// The library's soname: the interface these calls were written against, whichever PostgreSQL
// release the station has.
constexpr const char* kLibpqName = "libpq.so.5";

struct CLoaded {
  CLibpq library;
  std::string why;
  bool ok = false;
};

template <typename Function>
bool Resolve(void* handle, const char* name, Function& function, std::string& why) {
  function = reinterpret_cast<Function>(platform::SharedLibrarySymbol(handle, name));
  if (function == nullptr) why = fmt::format("{} has no {}: install the libpq5 package", kLibpqName, name);
  return function != nullptr;
}

CLoaded Load() {
  CLoaded loaded;
  // Never closed: libpq keeps state of its own for the life of the process.
  std::string error;
  void* handle = platform::OpenSharedLibrary(kLibpqName, error);
  if (handle == nullptr) {
    loaded.why = fmt::format("{} cannot be loaded ({}): install the libpq5 package", kLibpqName, error);
    return loaded;
  }
  CLibpq& pq = loaded.library;
  std::string& why = loaded.why;
  loaded.ok = Resolve(handle, "PQconnectdbParams", pq.PQconnectdbParams, why) &&
              Resolve(handle, "PQstatus", pq.PQstatus, why) && Resolve(handle, "PQerrorMessage", pq.PQerrorMessage, why) &&
              Resolve(handle, "PQsetNoticeProcessor", pq.PQsetNoticeProcessor, why) &&
              Resolve(handle, "PQfinish", pq.PQfinish, why) && Resolve(handle, "PQexec", pq.PQexec, why) &&
              Resolve(handle, "PQexecParams", pq.PQexecParams, why) &&
              Resolve(handle, "PQprepare", pq.PQprepare, why) && Resolve(handle, "PQexecPrepared", pq.PQexecPrepared, why) &&
              Resolve(handle, "PQresultStatus", pq.PQresultStatus, why) &&
              Resolve(handle, "PQntuples", pq.PQntuples, why) && Resolve(handle, "PQgetvalue", pq.PQgetvalue, why) &&
              Resolve(handle, "PQgetisnull", pq.PQgetisnull, why) && Resolve(handle, "PQclear", pq.PQclear, why) &&
              Resolve(handle, "PQconninfoParse", pq.PQconninfoParse, why) &&
              Resolve(handle, "PQconninfoFree", pq.PQconninfoFree, why) &&
              Resolve(handle, "PQfreemem", pq.PQfreemem, why);
  return loaded;
}

const CLoaded& Loaded() {
  static const CLoaded loaded = Load();
  return loaded;
}

}  // namespace

const CLibpq* LoadLibpq(std::string& why) {
  const CLoaded& loaded = Loaded();
  if (loaded.ok) return &loaded.library;
  why = loaded.why;
  return nullptr;
}

const CLibpq& Libpq() {
  const CLoaded& loaded = Loaded();
  // A call before a successful LoadLibpq is a fault of this program, never of the station.
  if (!loaded.ok) std::abort();
  return loaded.library;
}

}  // namespace flashgate
