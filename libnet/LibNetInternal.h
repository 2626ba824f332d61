// State and transfer routine shared by the client and the catalog queries.
#pragma once

#include <cstdint>

#include "libnet/LibNet.h"

struct LibNetSettings {
    int maxRedirects;
    char* userAgentPrefix;  // owned, with one trailing space, or null
    char* serverHost;       // owned, never null
    char* reserved4;        // owned or null; stored only
    char* reserved5;        // owned or null; stored only
    int timeout;            // seconds
    int connectTimeout;     // seconds
    int recurseFolders;
    int listFolders;
    int listHidden;
    int environmentProxy;  // UseEnvironmentProxy
    char* fallbackProxy;   // owned or null
};

namespace libnet_detail {

// The settings while the client is started, else null.
const LibNetSettings* settings();

// Longest URL the library builds, without the NUL.
constexpr int kMaxUrl = 1023;

// One GET into *data / *length with the log lines of `fn`. plain: no redirects and
// no User-Agent (the folder listing). Returns the CURLcode, 2 without a handle, or
// 78 for HTTP status 400 and above. Does not log the final "network error" line.
int transfer(const char* fn, const char* url, const LibNetProxy* proxy, uint8_t** data,
             int* length, ProgressCallback progress, LogCallback log, bool plain);

// The HTTP status of the most recent transfer (0 when it got no answer).
long lastHttpStatus();

// Replaces the network for the fuzz targets and their corpus tests: while a hook is
// set, transfer() hands it the URL instead of fetching, and returns what it returns
// (with *data from malloc). Null restores the network. Not thread-safe.
using TransferHook = int (*)(const char* url, uint8_t** data, int* length);
void setTransferHook(TransferHook hook);
bool hookActive();

}  // namespace libnet_detail
