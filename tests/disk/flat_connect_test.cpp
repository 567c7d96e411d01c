// Connecting each disk family through the flat interface: the exchanges of
// the connect hook, the disk link closed at disconnection, refusals.
#include "DiskRig.h"

using namespace disktest;

namespace {

struct ConnectCase {
    DiskKind kind;
    std::vector<std::string> heads;  // raw command blocks of the connect hook
    std::vector<uint32_t> pauses;
};

TEST(DiskConnect, EachFamilyRunsItsConnectSequence)
{
    const ConnectCase cases[] = {
        {DiskKind::Sage, {"3C0601", "3B0701", "3B0305"}, {}},
        {DiskKind::QLMN, {"3B0305"}, {512}},
        {DiskKind::Type1, {"3B0305"}, {1100}},
        {DiskKind::Type2, {"3B0305"}, {1100}},
        {DiskKind::Type3, {"3B0305"}, {1100}},
        {DiskKind::Safe, {"3C0601", "3B0701"}, {}},
    };
    for (const ConnectCase &c : cases) {
        SCOPED_TRACE(int(c.kind));
        DiskRig rig(c.kind);
        EXPECT_EQ(rig.disk.rawHeads(), c.heads);
        EXPECT_EQ(pauses(), c.pauses);
        EXPECT_TRUE(rig.disk.framed.empty());
        if (c.kind == DiskKind::Safe) {
            EXPECT_EQ(rig.disk.authLevel, 1);
            EXPECT_EQ(rig.disk.raw[1].cdb[3], 0x01);
        } else {
            EXPECT_TRUE(rig.disk.linkOpen);
        }
        rig.clearLog();
        EXPECT_EQ(rig.disconnect(), COSAPI_RET_OK);
        EXPECT_EQ(rig.disk.rawHeads(),
                  c.kind == DiskKind::Safe ? std::vector<std::string>{} : std::vector<std::string>{"3B0305"});
        EXPECT_FALSE(rig.disk.linkOpen);
        EXPECT_EQ(rig.disk.openHandles(), 0);
    }
}

}  // namespace
