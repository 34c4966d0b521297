// The system's address functions (inet_pton, ntohl): BSD sockets or Windows Sockets 2.
#pragma once

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif
