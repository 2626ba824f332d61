// Drive diagnostics: the supercapacitor test of the Sarvenal enterprise drives, which
// protects their write cache on power loss.
#include <cstring>

#include "ssdcore/SSDCoreSATA.h"
#include "ssdcore/SSDCoreSCSI.h"
#include "ssdcore/SSDInterface.h"
#include "ssdcore/SSDInterface_route.h"
#include "ssdcore/family/family_traits.h"

namespace {

constexpr size_t kResultPageSize = 512;
constexpr uint8_t kFullyCharged = 1;  // byte 0 of the result page; anything else is a failure

}  // namespace

int SSDInterface::runPowerLossProtectionTest(const char* devicePath, const VendorData* vd, LogCallback log) {
    log = klog::orSilent(log);
    VendorComponent nand;
    const int found = getVendorComponent(vd, COMPONENT_NAND_CONTROLLER, &nand);
    if (found != STATUS_SUCCESS) {
        log(0, "SSDInterface::runPowerLossProtectionTest: No NAND controller found\n");
        return found;
    }
    if (!kfamily::of(nand.familyValue(), nand.variant()).supercap) return STATUS_DEV_NOT_SUPPORTED;

    uint8_t page[kResultPageSize];
    std::memset(page, 0, sizeof page);
    const kroute::Messages m{"SSDInterface::runPowerLossProtectionTest: Failed to open device.\n",
                             "SSDInterface::runPowerLossProtectionTest: Failed to get bus type\n",
                             "SSDInterface::runPowerLossProtectionTest: Got bus type: %d\n"};
    const int status = kroute::routedCall(
        devicePath, m, log,
        [&](PlatformDevice* dev) { return SSDCoreSATA::RunSarvenal3RSupercapacitorTest(dev, page, log); },
        [&](PlatformDevice* dev) { return SSDCoreSCSI::RunSarvenal3RSupercapacitorTest(dev, page, log); });
    if (status != STATUS_SUCCESS) return status;
    return page[0] == kFullyCharged ? STATUS_SUCCESS : STATUS_SUPERCAP_TEST_FAILED;
}
