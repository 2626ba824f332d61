// The bus table of the routed call: each bus has at most one command set, and a bus
// without a row is served by none.
#include "ssdcore/SSDInterface_route.h"

#include <gtest/gtest.h>

#include <set>

TEST(BusRoutes, EachBusHasOneCommandSetAndUnknownHasNone) {
    std::set<int> buses;
    for (const kroute::BusRoute& r : kroute::kBusRoutes) {
        EXPECT_TRUE(buses.insert(r.bus).second) << "bus " << r.bus << " listed twice";
        EXPECT_NE(r.set, kroute::CommandSet::None) << "bus " << r.bus;
    }
    EXPECT_EQ(kroute::commandSetOf(BUS_SATA), kroute::CommandSet::Ata);
    EXPECT_EQ(kroute::commandSetOf(BUS_SCSI), kroute::CommandSet::Scsi);
    for (int bus : {int{BUS_UNKNOWN}, 0, 4, -1}) EXPECT_EQ(kroute::commandSetOf(bus), kroute::CommandSet::None) << bus;
}
