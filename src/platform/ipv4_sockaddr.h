// SPDX-License-Identifier: Apache-2.0
// Inside the platform layer only: an endpoint as the socket calls of either system take it.
#pragma once

#if defined(_WIN32)
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#endif

#include "platform/udp_socket.h"

namespace flashgate::platform {

inline sockaddr_in ToAddress(const CEndpoint& endpoint) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(endpoint.port);
  address.sin_addr.s_addr = endpoint.address;
  return address;
}

inline CEndpoint FromAddress(const sockaddr_in& address) {
  if (address.sin_family != AF_INET) return {};
  return {address.sin_addr.s_addr, ntohs(address.sin_port)};
}

}  // namespace flashgate::platform
