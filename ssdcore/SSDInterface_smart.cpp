// SMART services: enable the feature set when IDENTIFY says it is off, then read the
// attribute or threshold page (ACS-2 7.52.3, 7.52.6).
#include <cstring>

#include "ssdcore/SSDCoreSATA.h"
#include "ssdcore/SSDCoreSCSI.h"
#include "ssdcore/SSDFormatSMART.h"
#include "ssdcore/SSDInterface.h"
#include "ssdcore/SSDInterface_route.h"

namespace {

// Makes sure SMART is switched on and fetches one SMART page over the transport the device uses.
// The two public reads supply their own messages and a matching pair of SATA and SCSI functions,
// and readPage does the shared work: it clears the buffer, calls smartEnable with its check on,
// then makes the routed read. Nothing is remembered between calls, so each page read goes through
// the enable step again.
constexpr size_t kSmartEnabledWord = 85;  // bit 0: SMART feature set enabled

using PageRead = int (*)(PlatformDevice*, uint8_t*, LogCallback);

// Enable (tolerating a failure), then the routed read of one page.
int readPage(const char* devicePath, uint8_t* data, const char* enableFailed, const kroute::Messages& m,
             PageRead sata, PageRead scsi, LogCallback log) {
    log = klog::orSilent(log);
    if (!data) return STATUS_INVALID_PARAMETER;
    // data must hold SMART_PAGE_SIZE bytes. Clearing it first means that a call which never
    // reaches the device leaves zeros instead of an older page.
    std::memset(data, 0, SMART_PAGE_SIZE);
    const int enabled = SSDInterface::smartEnable(devicePath, 0, log);
    // The enable status is logged and then dropped: the read is tried anyway, and its status is
    // the one the caller gets.
    if (enabled != STATUS_SUCCESS) log(0, enableFailed, enabled);
    return kroute::routedCall(
        devicePath, m, log, [&](PlatformDevice* dev) { return sata(dev, data, log); },
        [&](PlatformDevice* dev) { return scsi(dev, data, log); });
}

}  // namespace

int SSDInterface::smartEnable(const char* devicePath, int skipCheck, LogCallback log) {
    log = klog::orSilent(log);
    // A nonzero skipCheck goes straight to the enable command without reading IDENTIFY.
    if (skipCheck == 0) {
        IdentifyData id;
        const int status = getIdentifyData(devicePath, &id, log);
        if (status != STATUS_SUCCESS) {
            // Without IDENTIFY data the current state is unknown, so control falls through to the
            // enable command and this status is not returned.
            log(0, "SSDInterface::smartEnable: Failed to get identify data (%d)\n", status);
        } else if (id.word(kSmartEnabledWord) & 0x0001) {
            // A word 85 of 0x4021 has bit 0 set and ends here; 0x4020 goes on to the command
            // below.
            log(3, "SSDInterface::smartEnable: SMART is alread enabled\n");
            return STATUS_SUCCESS;
        }
    }
    const kroute::Messages m{"SSDInterface::smartEnable: Failed to open device.\n",
                             "SSDInterface::smartEnable: Failed to get bus type\n",
                             "SSDInterface::smartEnable: Got bus type: %d\n"};
    return kroute::routedCall(
        devicePath, m, log, [&](PlatformDevice* dev) { return SSDCoreSATA::SMARTEnable(dev, log); },
        [&](PlatformDevice* dev) { return SSDCoreSCSI::SMARTEnable(dev, log); });
}

int SSDInterface::smartReadAttributes(const char* devicePath, uint8_t* data, LogCallback log) {
    const kroute::Messages m{"SSDInterface::smartReadAttributes: Failed to open device.\n",
                             "SSDInterface::smartReadAttributes: Failed to get bus type\n",
                             "SSDInterface::smartReadAttributes: Got bus type: %d\n"};
    return readPage(devicePath, data, "SSDInterface::smartReadAttributes: Failed to get enable smart (%d)\n", m,
                    &SSDCoreSATA::SMARTReadAttributes, &SSDCoreSCSI::SMARTReadAttributes, log);
}

int SSDInterface::smartReadThresholds(const char* devicePath, uint8_t* data, LogCallback log) {
    const kroute::Messages m{"SSDInterface::smartReadThresholds: Failed to open device.\n",
                             "SSDInterface::smartReadThresholds: Failed to get bus type\n",
                             "SSDInterface::smartReadThresholds: Got bus type: %d\n"};
    return readPage(devicePath, data, "SSDInterface::smartReadThresholds: Failed to get enable smart (%d)\n", m,
                    &SSDCoreSATA::SMARTReadThresholds, &SSDCoreSCSI::SMARTReadThresholds, log);
}
