// Dispatch of every framer: the kinds it handles, the kinds it refuses, and
// that it takes a set only as the class its kind name stands for (a set whose
// name and class disagree is refused without being read as another class).
#include <algorithm>

#include "protocol/CmdProtocal_BHolmModule.h"
#include "protocol/CmdProtocal_Bluetooth.h"
#include "protocol/CmdProtocal_CCIDKey.h"
#include "protocol/CmdProtocal_CCore.h"
#include "protocol/CmdProtocal_CCoreCryptStore.h"
#include "protocol/CmdProtocal_SafeDisk.h"
#include "protocol/CmdProtocal_Sage.h"
#include "protocol/CmdProtocal_SerialFPModule.h"
#include "protocol/CmdProtocal_SerialQWD.h"
#include "protocol/CmdProtocal_SimpleDisk.h"
#include "protocol/CmdProtocal_USBKey.h"
#include "protocol/CmdProtocal_WBFKey.h"
#include "protocol/CmdSet_Meriva.h"
#include "FramerTestKit.h"
#include "ReturnCodeAssert.h"

using namespace framertest;

namespace {

// A bare set carrying some other kind's name.
struct Impostor : CmdSet {
    explicit Impostor(const char *name) : CmdSet(name) { resetInData(); }
};

// Every framer with the record its kinds are tried with, and the kinds it
// handles: the dispatch tables below are checked against these lists.
struct Framers {
    const uint8_t cdb[16] = {0x3B};
    ProtocalParam_WBFKey wbf;
    ProtocalParam_BHolmModule bholm;
    ProtocalParam_CCIDKey ccid;
    ProtocalParam_SafeDisk safe;
    ProtocalParam_Sage sage;
    CmdProtocal_USBKey usbF;
    CmdProtocal_SerialFPModule serialF;
    CmdProtocal_WBFKey wbfF;
    CmdProtocal_BHolmModule bholmF;
    CmdProtocal_SerialQWD qwdF;
    CmdProtocal_CCIDKey ccidF;
    CmdProtocal_CCore ccoreF;
    CmdProtocal_Bluetooth btF;
    CmdProtocal_CCoreCryptStore blockF;
    CmdProtocal_SafeDisk safeF;
    CmdProtocal_Sage sageF;
    CmdProtocal_SimpleDisk ruvF;

    struct Case {
        const char *framer;
        CmdProtocal *f;
        ProtocalParam *param;
        std::vector<std::string> kinds;
    };
    std::vector<Case> cases;

    Framers()
    {
        bholm.direction = 1;
        safe.cdb = cdb, safe.cdbLen = 16, safe.direction = 1;
        sage.cdb = cdb, sage.cdbLen = 16, sage.direction = 1;
        cases = {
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
            {"block disk", &blockF, nullptr, {}},
            {"safe disk", &safeF, &safe, {"CMDSET_MERIVA"}},
            {"sage", &sageF, &sage, {"CMDSET_MERIVA"}},
            {"ruv", &ruvF, nullptr, {"CMDSET_RUV"}},
        };
    }
};

// The answer every unwrap below is handed: a module frame in a WBF envelope
// followed by a status word, so that no framer fails for lack of bytes.
const Bytes &anyAnswer()
{
    static const Bytes answer = hex("54 51 52 4E C0 00 0B EF 01 FF FF 00 00 00 01 00 00 00 90 00 0A");
    return answer;
}

TEST(FramerDispatch, ASetWhoseClassIsNotItsKindIsRefused)
{
    Framers all;
    for (const Framers::Case &c : all.cases) {
        for (const std::string &kind : c.kinds) {
            SCOPED_TRACE(std::string(c.framer) + " / " + kind);
            Impostor set(kind.c_str());
            uint8_t out[256];
            uint64_t outLen = sizeof(out);
            EXPECT_RC(COSAPI_RET_ARGUMENTBAD, c.f->wrapCmd(nullptr, c.param, &set, out, &outLen));
            EXPECT_RC(COSAPI_RET_ARGUMENTBAD,
                      c.f->unwrapCmd(nullptr, c.param, anyAnswer().data(), anyAnswer().size(), &set));
            EXPECT_EQ(CMDSET_BUFFER_SIZE, set.inLen);
        }
    }
}

// Every kind name a framer does not handle is CMDSET_UNSUPPORTED in both
// directions, with nothing written; no set at all is ARGUMENTBAD.
TEST(FramerDispatch, KindsAFramerDoesNotHandleAreUnsupported)
{
    const char *const everyKind[] = {
        CMDSET_NAME_MERIVA,
        CMDSET_NAME_SMODULE,
        CMDSET_NAME_UKEY,
        CMDSET_NAME_UKEYEX,
        CMDSET_NAME_UKEYEX_LITTLEENDIAN,
        CMDSET_NAME_READER,
        CMDSET_NAME_RUV,
        CMDSET_NAME_QWDTEXTCMD,
        CMDSET_NAME_QWDBINCMD,
        CMDSET_NAME_BINSTREAM,
        CMDSET_NAME_SMODULEBIN,
        "CMDSET_SMODULE ",  // names are compared whole
        "",
    };
    Framers all;
    for (const Framers::Case &c : all.cases) {
        for (const char *kind : everyKind) {
            if (std::find(c.kinds.begin(), c.kinds.end(), kind) != c.kinds.end())
                continue;
            SCOPED_TRACE(std::string(c.framer) + " / " + kind);
            Impostor set(kind);
            uint8_t out[256] = {0xA5};
            uint64_t outLen = sizeof(out);
            EXPECT_RC(COSAPI_RET_CMDSET_UNSUPPORTED, c.f->wrapCmd(nullptr, c.param, &set, out, &outLen));
            EXPECT_EQ(sizeof(out), outLen);
            EXPECT_EQ(0xA5, out[0]);
            EXPECT_RC(COSAPI_RET_CMDSET_UNSUPPORTED,
                      c.f->unwrapCmd(nullptr, c.param, anyAnswer().data(), anyAnswer().size(), &set));
            EXPECT_EQ(CMDSET_BUFFER_SIZE, set.inLen);
        }
        SCOPED_TRACE(c.framer);
        uint64_t outLen = 0;
        EXPECT_RC(COSAPI_RET_ARGUMENTBAD, c.f->wrapCmd(nullptr, c.param, nullptr, nullptr, &outLen));
        EXPECT_RC(COSAPI_RET_ARGUMENTBAD,
                  c.f->unwrapCmd(nullptr, c.param, anyAnswer().data(), anyAnswer().size(), nullptr));
    }
}

// The CCID framer's APDU kinds want a record though they never read it; its
// byte stream does without one.
TEST(FramerDispatch, CcidApduKindsNeedARecord)
{
    CmdProtocal_CCIDKey f;
    ProtocalParam_CCIDKey record;
    CmdSet_UKey shortApdu;
    CmdSet_UKeyEx extendedApdu;
    CmdSet_BinStream stream;
    ASSERT_RC(COSAPI_RET_OK, shortApdu.compose(0x00, 0x84, 0x00, 0x00, 4));
    ASSERT_RC(COSAPI_RET_OK, extendedApdu.compose(0x00, 0x84, 0x00, 0x00, 4));
    const Bytes answer = hex("90 00");
    struct Case {
        CmdSet *set;
        ProtocalParam *param;
        uint32_t expected;
    } cases[] = {
        {&shortApdu, nullptr, COSAPI_RET_ARGUMENTBAD},
        {&shortApdu, &record, COSAPI_RET_OK},
        {&extendedApdu, nullptr, COSAPI_RET_ARGUMENTBAD},
        {&extendedApdu, &record, COSAPI_RET_OK},
        {&stream, nullptr, COSAPI_RET_OK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.set->getName() + (c.param ? " with record" : " without record"));
        uint64_t outLen = 0;
        EXPECT_EQ(c.expected, f.wrapCmd(nullptr, c.param, c.set, nullptr, &outLen));
        EXPECT_EQ(c.expected, f.unwrapCmd(nullptr, c.param, answer.data(), answer.size(), c.set));
    }
}

}  // namespace
