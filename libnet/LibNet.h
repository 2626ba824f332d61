// Network client of the update service and the update-server catalog queries.
//
// One process-wide client over libcurl: LibNet_init once at program start, options
// while the main window is built, then blocking transfers into C-allocator buffers
// (the caller frees them with free(), also after a failed transfer; they are not
// NUL-terminated). Results are libcurl's CURLcode numbers, 0 for success, plus the
// library's own codes below. Every routine logs through its LogCallback (null =
// silent), never prints or throws. Transfers may run on any thread; options are set
// before the first transfer and read without locks afterwards. No body is kept past
// the setting "libnet.max.body" (bytes after gzip or deflate decoding, 256 MiB when
// unset): a longer one stops its transfer with 63 (CURLE_FILESIZE_EXCEEDED) and hands
// back no data.
#pragma once

#include <cstdint>
#include <string>

#include "common/log_callback.h"
#include "libnet/FirmwareInfo.h"
#include "libnet/LibPkg.h"  // ProgressCallback

// Result codes the library adds to libcurl's.
enum LibNetResult : int {
    LIBNET_OK = 0,
    LIBNET_NO_HANDLE = 2,        // no libcurl handle, or no memory in LibNet_init
    LIBNET_BAD_ARGUMENT = 43,    // required argument null or empty, or unknown option
    LIBNET_HTTP_ERROR = 78,      // HTTP status 400 or above (listing: body of 16 bytes or less)
    LIBNET_BAD_DOCUMENT = 90,    // document received without the expected elements
    LIBNET_NOT_INITIALIZED = 91,
    LIBNET_ALREADY_INITIALIZED = 92,
    LIBNET_NO_MEMORY = 94,       // no memory for an option string
};

// Option numbers of LibNet_setOption and the type of their value. There is no 8.
enum LibNetOption : int {
    MaxRedirects = 1,      // int
    UserAgentPrefix = 2,   // const char*, null clears; stored with one space appended
    ServerHost = 3,        // const char*, null restores the public update server host
    Reserved4 = 4,         // const char*, stored only
    Reserved5 = 5,         // const char*, stored only
    Timeout = 6,           // int, seconds
    ConnectTimeout = 7,    // int, seconds
    RecurseFolders = 9,    // int flag: the folder listing descends into folders
    ListFolders = 10,      // int flag: the folder listing returns folder entries
    ListHidden = 11,       // int flag: the folder listing returns dot files
    // Numbered apart from the set above, which has no other numbers.
    UseEnvironmentProxy = 100,  // int flag: a transfer whose record names no proxy (and no
                                // FallbackProxy) takes it from http_proxy, https_proxy,
                                // all_proxy and no_proxy as libcurl reads them; 0 by default
    FallbackProxy = 101,        // const char*: the proxy of a transfer whose record names
                                // none, whatever the environment says; null clears
};

// Proxy for one transfer, or null for a direct connection. An empty proxy string is
// a direct connection too; the proxy variables of the environment are used only when
// the program asks for them (UseEnvironmentProxy).
struct LibNetProxy {
    char proxy[1024];  // libcurl proxy string "scheme://host:port", NUL-terminated
    int tunnel;        // non-zero: tunnel through an HTTP proxy (CONNECT)
};

// FirmwareInfo plus the drive's model and serial texts (each may be empty).
struct FirmwareQuery {
    FirmwareInfo info;
    char model[257];
    char serial[257];
};
static_assert(sizeof(FirmwareQuery) == 1286, "FirmwareQuery is a 1286-byte record");

// Folder nesting the listing follows at most when RecurseFolders is set (a server
// that lists a folder inside itself must not make us recurse without end).
constexpr int kLibNetMaxFolderDepth = 16;
// Listing requests one call of the folder listing makes at most, nested folders
// included; a folder path already listed in the call is not asked for again.
constexpr int kLibNetMaxListingRequests = 4096;

// Update server host names built in (default of ServerHost, and "--internal").
const char* LibNet_publicServerHost();
const char* LibNet_internalServerHost();

// Starts the client: 0, 92 when already started, 2 without memory, or curl_global_init's code.
int LibNet_init(LogCallback log);
// Releases the client; nothing when not started.
void LibNet_cleanup(LogCallback log);
// Sets one option (value: int or const char*, by option). 0, 91, 43 or 94.
int LibNet_setOption(LogCallback log, int option, ...);

// GET url into *data / *length. proxy and progress may be null.
int LibNet_getFile(const char* url, const LibNetProxy* proxy, uint8_t** data, int* length,
                   ProgressCallback progress, LogCallback log);
// GET http://<server host><path> ("/" put in front of a path without one).
int LibNet_getFileOnServerByPath(const char* path, const LibNetProxy* proxy, uint8_t** data,
                                 int* length, ProgressCallback progress, LogCallback log);
// The user message for a result code, or null ("Undefined Error" is the caller's).
const char* LibNet_errorString(int code);
// Why the most recent transfer of the process failed, when it failed with this code:
// the URL's host and the transport's reason ("updates.example.com: Could not resolve
// host (curl error 6)", "127.0.0.1: HTTP status 500"), else "". Never holds credentials.
std::string LibNet_failureCause(int code);

// libcurl write callback of the transfers; userdata is the transfer's receive record.
size_t LibNet_writeData(char* ptr, size_t size, size_t count, void* userdata);

// One value of one tool from /firmware/tools.xml into out (cut to outSize - 1).
int LibNet_getToolInfo(const char* tool, const char* field, char* out, int outSize,
                       const LibNetProxy* proxy, ProgressCallback progress, LogCallback log);
// LibNet_getToolInfo with field "minver".
int LibNet_getToolMinVersion(const char* tool, char* out, int outSize, const LibNetProxy* proxy,
                             ProgressCallback progress, LogCallback log);
// Asks /firmware/fum.php; on success query->info ver, dir and flags hold the answer.
int LibNet_getFirmwareInfoX(FirmwareQuery* query, const LibNetProxy* proxy,
                            ProgressCallback progress, LogCallback log);
// Sets dir to "latest" and asks as LibNet_getFirmwareInfoX (ver must be set).
int LibNet_getLatestFirmwareInfoX(FirmwareQuery* query, const LibNetProxy* proxy,
                                  ProgressCallback progress, LogCallback log);
// Downloads /firmware/<info->dir>/<info->name> (ownership as LibNet_getFile).
int LibNet_getFirmwareFile(const FirmwareInfo* info, const LibNetProxy* proxy, uint8_t** data,
                           int* length, ProgressCallback progress, LogCallback log);
// Appends to *list (realloc'ed, caller frees) one record per entry of folder info->dir
// whose name matches the wildcard pattern info->name ('*', '?'), counted in *count.
int LibNet_getFirmwareFileListByFolder(const FirmwareInfo* info, FirmwareInfo** list, int* count,
                                       const LibNetProxy* proxy, ProgressCallback progress,
                                       LogCallback log);
