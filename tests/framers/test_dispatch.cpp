// Every framer dispatches on the kind name, but takes the set only as the
// class that name stands for: a set whose name and class disagree is refused
// without being read as another class.
#include "protocol/CmdProtocal_BHolmModule.h"
#include "protocol/CmdProtocal_Bluetooth.h"
#include "protocol/CmdProtocal_CCIDKey.h"
#include "protocol/CmdProtocal_CCore.h"
#include "protocol/CmdProtocal_SafeDisk.h"
#include "protocol/CmdProtocal_Sage.h"
#include "protocol/CmdProtocal_SerialFPModule.h"
#include "protocol/CmdProtocal_SerialQWD.h"
#include "protocol/CmdProtocal_SimpleDisk.h"
#include "protocol/CmdProtocal_USBKey.h"
#include "protocol/CmdProtocal_WBFKey.h"
#include "protocol/CmdSet_Meriva.h"
#include "FramerTestKit.h"

using namespace framertest;

namespace {

// A bare set carrying some other kind's name.
struct Impostor : CmdSet {
    explicit Impostor(const char *name) : CmdSet(name) { resetInData(); }
};

TEST(FramerDispatch, ASetWhoseClassIsNotItsKindIsRefused)
{
    static const uint8_t cdb[16] = {0x3B};
    ProtocalParam_WBFKey wbf;
    ProtocalParam_BHolmModule bholm;
    bholm.direction = 1;
    ProtocalParam_CCIDKey ccid;
    ProtocalParam_SafeDisk safe;
    safe.cdb = cdb, safe.cdbLen = 16, safe.direction = 1;
    ProtocalParam_Sage sage;
    sage.cdb = cdb, sage.cdbLen = 16, sage.direction = 1;
    CmdProtocal_USBKey usbF;
    CmdProtocal_SerialFPModule serialF;
    CmdProtocal_WBFKey wbfF;
    CmdProtocal_BHolmModule bholmF;
    CmdProtocal_SerialQWD qwdF;
    CmdProtocal_CCIDKey ccidF;
    CmdProtocal_CCore ccoreF;
    CmdProtocal_Bluetooth btF;
    CmdProtocal_SafeDisk safeF;
    CmdProtocal_Sage sageF;
    CmdProtocal_SimpleDisk ruvF;
    struct Case {
        const char *framer;
        CmdProtocal *f;
        ProtocalParam *param;
        std::vector<const char *> kinds;
    } cases[] = {
        {"usb key",
         &usbF,
         nullptr,
         {"CMDSET_UKEY", "CMDSET_UKEYEX", "CMDSET_UKEYEX_LITTLEENDIAN", "CMDSET_READER", "CMDSET_SMODULE",
          "CMDSET_SMODULEBIN", "CMDSET_BINSTREAM"}},
        {"serial module", &serialF, nullptr, {"CMDSET_SMODULE", "CMDSET_SMODULEBIN", "CMDSET_BINSTREAM"}},
        {"wbf", &wbfF, &wbf, {"CMDSET_UKEYEX", "CMDSET_BINSTREAM", "CMDSET_SMODULEBIN", "CMDSET_SMODULE"}},
        {"bholm", &bholmF, &bholm, {"CMDSET_SMODULE", "CMDSET_SMODULEBIN"}},
        {"qwd", &qwdF, nullptr, {"CMDSET_QWDTEXTCMD", "CMDSET_QWDBINCMD"}},
        {"ccid", &ccidF, &ccid, {"CMDSET_BINSTREAM", "CMDSET_UKEYEX", "CMDSET_UKEY"}},
        {"tf card", &ccoreF, nullptr, {"CMDSET_BINSTREAM", "CMDSET_UKEYEX"}},
        {"bluetooth", &btF, nullptr, {"CMDSET_BINSTREAM", "CMDSET_SMODULEBIN"}},
        {"safe disk", &safeF, &safe, {"CMDSET_MERIVA"}},
        {"sage", &sageF, &sage, {"CMDSET_MERIVA"}},
        {"ruv", &ruvF, nullptr, {"CMDSET_RUV"}},
    };
    const Bytes answer = hex("54 51 52 4E C0 00 0B EF 01 FF FF 00 00 00 01 00 00 00 90 00 0A");
    for (const Case &c : cases) {
        for (const char *kind : c.kinds) {
            SCOPED_TRACE(std::string(c.framer) + " / " + kind);
            Impostor set(kind);
            uint8_t out[256];
            uint64_t outLen = sizeof(out);
            EXPECT_EQ(COSAPI_RET_ARGUMENTBAD, c.f->wrapCmd(nullptr, c.param, &set, out, &outLen));
            EXPECT_EQ(COSAPI_RET_ARGUMENTBAD, c.f->unwrapCmd(nullptr, c.param, answer.data(), answer.size(), &set));
            EXPECT_EQ(CMDSET_BUFFER_SIZE, set.inLen);
        }
    }
}

}  // namespace
