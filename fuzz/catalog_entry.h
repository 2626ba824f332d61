// Fuzz entry for the update server's answers as the catalog queries read them: the
// tools document (LibNet_getToolInfo), the firmware information document
// (LibNet_getFirmwareInfoX) and the encrypted folder listing
// (LibNet_getFirmwareFileListByFolder). The network is replaced by a hook that serves
// the input, so the real query code parses it.
//
// Input: a mode byte, then the body.
//   0  tools.xml           1  fum.php answer
//   2  listing, given in the clear: encrypted here with the listing key first
//   3  listing body as received (IV and cipher text)
// Bits 2-4 of the mode byte set RecurseFolders, ListFolders and ListHidden.
// Every request of one run gets the same body, up to kMaxServed requests (the
// listing recurses into the folders it names); later ones get HTTP 404.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/settings.h"
#include "libnet/FirmwareInfo.h"
#include "libnet/LibNet.h"
#include "libnet/LibNetInternal.h"
#include "libnet/LibPkg.h"
#include "fuzz/format_log.h"

namespace kfuzz {

struct CatalogFeed {
    std::vector<uint8_t> body;
    int served = 0;
};
constexpr int kMaxServed = 8;

inline CatalogFeed& catalogFeed() {
    static CatalogFeed feed;
    return feed;
}

inline int catalogHook(const char*, uint8_t** data, int* length) {
    CatalogFeed& f = catalogFeed();
    *data = nullptr;
    *length = 0;
    if (f.served++ >= kMaxServed) return 78;  // what transfer() gives for HTTP 404
    *data = static_cast<uint8_t*>(std::malloc(f.body.empty() ? 1 : f.body.size()));
    if (!*data) return 27;
    if (!f.body.empty()) std::memcpy(*data, f.body.data(), f.body.size());
    *length = static_cast<int>(f.body.size());
    return 0;
}

inline bool terminatedWithin(const char* s, std::size_t n) { return std::memchr(s, 0, n) != nullptr; }

inline bool infoTerminated(const FirmwareInfo& i) {
    return terminatedWithin(i.name, sizeof i.name) && terminatedWithin(i.dir, sizeof i.dir) &&
           terminatedWithin(i.ver, sizeof i.ver);
}

// Result code of the query (>= 0), or -1 when an answer broke an invariant.
inline int catalogOne(const uint8_t* data, std::size_t size) {
    static const bool started = [] {
        LibNet_init(formattingLog);
        libnet_detail::setTransferHook(catalogHook);
        return true;
    }();
    (void)started;
    if (size < 1) return 0;
    const uint8_t mode = data[0] & 3;
    LibNet_setOption(formattingLog, RecurseFolders, (data[0] >> 2) & 1);
    LibNet_setOption(formattingLog, ListFolders, (data[0] >> 3) & 1);
    LibNet_setOption(formattingLog, ListHidden, (data[0] >> 4) & 1);
    CatalogFeed& f = catalogFeed();
    f.body.assign(data + 1, data + size);
    f.served = 0;

    if (mode == 0) {
        char out[32];
        std::memset(out, 0x5A, sizeof out);
        const int rc = LibNet_getToolMinVersion("pirok", out, sizeof out, nullptr, nullptr, formattingLog);
        if (rc == 0 && !terminatedWithin(out, sizeof out)) return -1;
        return rc;
    }
    if (mode == 1) {
        FirmwareQuery q;
        std::memset(&q, 0, sizeof q);
        std::strcpy(q.info.name, "KRV_fw.bin");
        std::strcpy(q.info.dir, "latest");
        std::strcpy(q.info.ver, "1.0");
        std::strcpy(q.model, "KRV SSD 240GB");
        std::strcpy(q.serial, "KRV0001");
        const int rc = LibNet_getLatestFirmwareInfoX(&q, nullptr, nullptr, formattingLog);
        return infoTerminated(q.info) ? rc : -1;
    }
    if (mode == 2 && !f.body.empty()) {
        // IV, then the text padded to whole blocks, encrypted as one chain.
        uint8_t key[16];
        if (!ksettings::bytes("libnet.listing.key", key, sizeof key)) return -1;
        std::vector<uint8_t> body(16, 0x42);
        body.insert(body.end(), f.body.begin(), f.body.end());
        body.resize(16 + ((f.body.size() + 15) & ~std::size_t{15}), 0);
        uint8_t iv[16];
        std::memcpy(iv, body.data(), 16);
        LibPkg_encryptBuffer(key, iv, 128, kLibPkgNoRestart, body.data() + 16, body.size() - 16);
        f.body = std::move(body);
    }
    FirmwareInfo info;
    std::memset(&info, 0, sizeof info);
    std::strcpy(info.name, "*");
    std::strcpy(info.dir, "test");
    FirmwareInfo* list = nullptr;
    int count = 0;
    const int rc = LibNet_getFirmwareFileListByFolder(&info, &list, &count, nullptr, nullptr, formattingLog);
    bool ok = count >= 0 && (count == 0 || list != nullptr);
    for (int i = 0; ok && i < count; ++i) ok = infoTerminated(list[i]);
    std::free(list);
    return ok ? rc : -1;
}

}  // namespace kfuzz
