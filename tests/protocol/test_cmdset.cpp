// Command sets: APDU serialisation in its three forms, compose checks, the
// receive buffer, and the channel parameter records.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "COSAPI.h"
#include "protocol/CmdControlParam.h"
#include "protocol/CmdCryptParam.h"
#include "protocol/CmdSet_BinStream.h"
#include "protocol/CmdSet_Meriva.h"
#include "protocol/CmdSet_QWDBinCmd.h"
#include "protocol/CmdSet_QWDTextCmd.h"
#include "protocol/CmdSet_RUV.h"
#include "protocol/CmdSet_Reader.h"
#include "protocol/CmdSet_SModule.h"
#include "protocol/CmdSet_SModuleBin.h"
#include "protocol/CmdSet_UKey.h"
#include "protocol/CmdSet_UKeyEx.h"
#include "protocol/CmdSet_UKeyEx_LittleEndian.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Serialises in two passes. A null buffer queries the length, then a buffer of that size is filled
// and trimmed to the length reported back. A failing first pass returns an empty vector, with the
// code stored in rv when rv is given.
template <class Set>
Bytes serialized(Set &set, uint32_t *rv = nullptr)
{
    uint64_t len = 0;
    uint32_t r = set.serialize(nullptr, &len);
    if (rv)
        *rv = r;
    if (r != COSAPI_RET_OK)
        return {};
    Bytes out(len);
    r = set.serialize(out.data(), &len);
    if (rv)
        *rv = r;
    out.resize(len);
    return out;
}

// The data bytes used by the case 3 and case 4 compositions.
const uint8_t kData3[] = {0xA1, 0xA2, 0xA3};

enum class Form { Short, ExtBE, ExtLE };

// One expected serialisation. apduCase picks which compose overload runs, lc and le are read only
// by the overloads that take them, and form picks the set class.
struct ApduCase {
    const char *name;
    int apduCase;
    uint64_t lc;
    uint64_t le;
    Form form;
    Bytes expected;
};

// Composes with CLA 0x00, INS 0x84, P1 0x01 and P2 0x02 every time, and checks that the set
// recorded the expected case before serialising it.
template <class Set>
Bytes composeAndSerialize(const ApduCase &c)
{
    Set set;
    switch (c.apduCase) {
    case 1:
        set.compose(0x00, 0x84, 0x01, 0x02);
        break;
    case 2:
        set.compose(0x00, 0x84, 0x01, 0x02, c.le);
        break;
    case 3:
        set.compose(0x00, 0x84, 0x01, 0x02, kData3, c.lc);
        break;
    case 4:
        set.compose(0x00, 0x84, 0x01, 0x02, kData3, c.lc, c.le);
        break;
    }
    EXPECT_EQ(set.apduCase, c.apduCase);
    uint32_t rv = 0;
    Bytes out = serialized(set, &rv);
    EXPECT_EQ(rv, COSAPI_RET_OK);
    return out;
}

TEST(CmdSetApdu, LayoutsOfTheFourCasesInEachForm)
{
    // In the short form, Le 256 travels as a single 00 byte. Extended forms start the length with
    // a 00 byte followed by two bytes, big-endian (00 00 08 for 8) or little-endian (00 02 01 for
    // 0x0102). After data, an extended Le 0x100 is two bytes with no leading zero: 01 00, or 00 01
    // in little-endian.
    const ApduCase cases[] = {
        {"short case 1", 1, 0, 0, Form::Short, {0x00, 0x84, 0x01, 0x02}},
        {"ext case 1", 1, 0, 0, Form::ExtBE, {0x00, 0x84, 0x01, 0x02}},
        {"short case 2", 2, 0, 8, Form::Short, {0x00, 0x84, 0x01, 0x02, 0x08}},
        {"short case 2, Le 256 as 00", 2, 0, 256, Form::Short, {0x00, 0x84, 0x01, 0x02, 0x00}},
        {"ext case 2", 2, 0, 8, Form::ExtBE, {0x00, 0x84, 0x01, 0x02, 0x00, 0x00, 0x08}},
        {"ext LE case 2", 2, 0, 0x0102, Form::ExtLE, {0x00, 0x84, 0x01, 0x02, 0x00, 0x02, 0x01}},
        {"short case 3", 3, 3, 0, Form::Short, {0x00, 0x84, 0x01, 0x02, 0x03, 0xA1, 0xA2, 0xA3}},
        {"ext case 3", 3, 3, 0, Form::ExtBE, {0x00, 0x84, 0x01, 0x02, 0x00, 0x00, 0x03, 0xA1, 0xA2, 0xA3}},
        {"ext LE case 3", 3, 3, 0, Form::ExtLE, {0x00, 0x84, 0x01, 0x02, 0x00, 0x03, 0x00, 0xA1, 0xA2, 0xA3}},
        {"short case 4", 4, 3, 0x10, Form::Short, {0x00, 0x84, 0x01, 0x02, 0x03, 0xA1, 0xA2, 0xA3, 0x10}},
        {"ext case 4, Le 0x100",
         4,
         3,
         0x100,
         Form::ExtBE,
         {0x00, 0x84, 0x01, 0x02, 0x00, 0x00, 0x03, 0xA1, 0xA2, 0xA3, 0x01, 0x00}},
        {"ext LE case 4, Le 0x100",
         4,
         3,
         0x100,
         Form::ExtLE,
         {0x00, 0x84, 0x01, 0x02, 0x00, 0x03, 0x00, 0xA1, 0xA2, 0xA3, 0x00, 0x01}},
    };
    // Each case runs through the class its form names: CmdSet_UKey for short, CmdSet_UKeyEx for
    // big-endian extended, and CmdSet_UKeyEx_LittleEndian otherwise.
    for (const ApduCase &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes out;
        if (c.form == Form::Short)
            out = composeAndSerialize<CmdSet_UKey>(c);
        else if (c.form == Form::ExtBE)
            out = composeAndSerialize<CmdSet_UKeyEx>(c);
        else
            out = composeAndSerialize<CmdSet_UKeyEx_LittleEndian>(c);
        EXPECT_EQ(out, c.expected);
    }
}

// A set that was never composed has no case, so even the length query fails with CMD_CASE_INVALID
// in every form. A null length pointer is checked as well and gives ARGUMENTBAD.
TEST(CmdSetApdu, NeverComposedSetHasNoCase)
{
    CmdSet_UKey s;
    CmdSet_UKeyEx e;
    CmdSet_UKeyEx_LittleEndian l;
    uint64_t len = 0;
    EXPECT_EQ(s.serialize(nullptr, &len), COSAPI_RET_CMD_CASE_INVALID);
    EXPECT_EQ(e.serialize(nullptr, &len), COSAPI_RET_CMD_CASE_INVALID);
    EXPECT_EQ(l.serialize(nullptr, &len), COSAPI_RET_CMD_CASE_INVALID);
    EXPECT_EQ(s.serialize(nullptr, nullptr), COSAPI_RET_ARGUMENTBAD);
}

// Extended case 2 with Le 8 takes 7 bytes: the four header bytes, then 00 00 08.
TEST(CmdSetApdu, LengthQueryAndShortCapacity)
{
    CmdSet_UKeyEx set;
    set.compose(0x00, 0x84, 0x00, 0x00, 8);
    uint64_t len = 0;
    ASSERT_EQ(set.serialize(nullptr, &len), COSAPI_RET_OK);
    EXPECT_EQ(len, 7u);

    uint8_t out[7];
    std::memset(out, 0xEE, sizeof out);
    // A buffer one byte short is refused with BUFFER_TOO_SMALL. The capacity stays 6 and out[0] is
    // still 0xEE, so nothing is written in part.
    uint64_t small = 6;
    EXPECT_EQ(set.serialize(out, &small), COSAPI_RET_BUFFER_TOO_SMALL);
    EXPECT_EQ(small, 6u);
    EXPECT_EQ(out[0], 0xEE);

    // An exactly sized buffer succeeds and reports the 7 bytes written.
    uint64_t exact = 7;
    EXPECT_EQ(set.serialize(out, &exact), COSAPI_RET_OK);
    EXPECT_EQ(exact, 7u);
}

TEST(CmdSetApdu, MissingDataTravelsAsZeros)
{
    CmdSet_UKeyEx set;
    // Case 3 with null data and Lc 2 still serialises two data bytes, as zeros after the length 00
    // 00 02.
    set.compose(0x80, 0x10, 0x00, 0x00, nullptr, 2);
    EXPECT_EQ(serialized(set), (Bytes{0x80, 0x10, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00}));
}

// A length that its field cannot carry must not go out truncated.
TEST(CmdSetApdu, LengthsBeyondTheFieldAreRefused)
{
    // 0x10001 bytes, enough to back every Lc tried below.
    std::vector<uint8_t> big(0x10001, 0x55);
    // As tested, short Lc goes up to 255 and Le up to 256, extended Lc up to 65535 and Le up to
    // 65536. Each value one past its limit gives ARGUMENTBAD.
    struct Case {
        const char *name;
        Form form;
        int apduCase;
        uint64_t lc;
        uint64_t le;
        uint32_t expected;
    } cases[] = {
        {"short Lc 255", Form::Short, 3, 255, 0, COSAPI_RET_OK},
        {"short Lc 256", Form::Short, 3, 256, 0, COSAPI_RET_ARGUMENTBAD},
        {"short Le 257", Form::Short, 2, 0, 257, COSAPI_RET_ARGUMENTBAD},
        {"short case 4 Lc 300", Form::Short, 4, 300, 0, COSAPI_RET_ARGUMENTBAD},
        {"ext Lc 65535", Form::ExtBE, 3, 65535, 0, COSAPI_RET_OK},
        {"ext Lc 65536", Form::ExtBE, 3, 65536, 0, COSAPI_RET_ARGUMENTBAD},
        {"ext LE Lc 65536", Form::ExtLE, 4, 65536, 1, COSAPI_RET_ARGUMENTBAD},
        {"ext Le 65536", Form::ExtBE, 2, 0, 65536, COSAPI_RET_OK},
        {"ext Le 65537", Form::ExtLE, 2, 0, 65537, COSAPI_RET_ARGUMENTBAD},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CmdSet_UKey s;
        CmdSet_UKeyEx e;
        CmdSet_UKeyEx_LittleEndian l;
        // All three classes are reached through CmdSet_ApduFields, so one set of compose calls
        // serves every form.
        CmdSet_ApduFields *fields = c.form == Form::Short   ? static_cast<CmdSet_ApduFields *>(&s)
                                    : c.form == Form::ExtBE ? static_cast<CmdSet_ApduFields *>(&e)
                                                            : static_cast<CmdSet_ApduFields *>(&l);
        // compose keeps its contract (always OK); serialize refuses.
        if (c.apduCase == 2)
            EXPECT_EQ(fields->compose(0, 1, 2, 3, c.le), COSAPI_RET_OK);
        else if (c.apduCase == 3)
            EXPECT_EQ(fields->compose(0, 1, 2, 3, big.data(), c.lc), COSAPI_RET_OK);
        else
            EXPECT_EQ(fields->compose(0, 1, 2, 3, big.data(), c.lc, c.le), COSAPI_RET_OK);
        uint64_t len = 0;
        // serialize is called on the concrete object whose form sets the layout and the limits.
        uint32_t rv = c.form == Form::Short   ? s.serialize(nullptr, &len)
                      : c.form == Form::ExtBE ? e.serialize(nullptr, &len)
                                              : l.serialize(nullptr, &len);
        EXPECT_EQ(rv, c.expected);
    }
}

TEST(CmdSetApdu, LaterComposeSetsOnlyItsCase)
{
    // The later compose is case 2, so it replaces the case and Le but leaves lc from the case 4
    // compose. Serialisation follows the case alone and gives 00 84 00 00 08.
    CmdSet_UKey set;
    set.compose(0x00, 0xB0, 0x00, 0x00, kData3, 3, 0x20);
    set.compose(0x00, 0x84, 0x00, 0x00, 8);
    EXPECT_EQ(serialized(set), (Bytes{0x00, 0x84, 0x00, 0x00, 0x08}));
    EXPECT_EQ(set.lc, 3u);  // kept, not serialised
}

// getName returns the kind literal of each set class, including the two extended APDU variants.
TEST(CmdSetKinds, NamesAreTheKindLiterals)
{
    EXPECT_EQ(CmdSet_Meriva().getName(), "CMDSET_MERIVA");
    EXPECT_EQ(CmdSet_SModule().getName(), "CMDSET_SMODULE");
    EXPECT_EQ(CmdSet_UKey().getName(), "CMDSET_UKEY");
    EXPECT_EQ(CmdSet_UKeyEx().getName(), "CMDSET_UKEYEX");
    EXPECT_EQ(CmdSet_UKeyEx_LittleEndian().getName(), "CMDSET_UKEYEX_LITTLEENDIAN");
    EXPECT_EQ(CmdSet_Reader().getName(), "CMDSET_READER");
    EXPECT_EQ(CmdSet_RUV().getName(), "CMDSET_RUV");
    EXPECT_EQ(CmdSet_QWDTextCmd().getName(), "CMDSET_QWDTEXTCMD");
    EXPECT_EQ(CmdSet_QWDBinCmd().getName(), "CMDSET_QWDBINCMD");
    EXPECT_EQ(CmdSet_BinStream().getName(), "CMDSET_BINSTREAM");
    EXPECT_EQ(CmdSet_SModuleBin().getName(), "CMDSET_SMODULEBIN");
}

TEST(CmdSetKinds, ComposeChecksAndAFailedComposeChangesNothing)
{
    const uint8_t p[5] = {1, 2, 3, 4, 5};
    const uint8_t q[2] = {9, 9};

    // CmdSet_SModule accepts data only together with its length. A pointer with length 0 or a
    // length with no pointer is refused, and the fields keep the last accepted command: 0x02 with
    // p and 5 bytes.
    CmdSet_SModule m;
    EXPECT_EQ(m.compose(0x01, nullptr, 0), COSAPI_RET_OK);
    EXPECT_EQ(m.compose(0x02, p, 5), COSAPI_RET_OK);
    EXPECT_EQ(m.compose(0x03, p, 0), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(m.compose(0x03, nullptr, 5), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(m.cmd, 0x02);
    EXPECT_EQ(m.data, p);
    EXPECT_EQ(m.dataLen, 5u);

    // CmdSet_Meriva likewise refuses a pointer with length 0.
    CmdSet_Meriva d;
    EXPECT_EQ(d.compose(0x10, p, 0), COSAPI_RET_ARGUMENTBAD);

    CmdSet_Reader r;
    // CmdSet_Reader follows the same rule: no pointer with no length passes, and either one alone
    // is refused.
    EXPECT_EQ(r.compose(1, 2, 3, nullptr, 0), COSAPI_RET_OK);
    EXPECT_EQ(r.compose(1, 2, 3, nullptr, 4), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(r.compose(1, 2, 3, p, 0), COSAPI_RET_ARGUMENTBAD);

    // Unlike CmdSet_SModule, CmdSet_BinStream accepts a pointer with length 0. After the refused
    // null-with-length call, data still points at p.
    CmdSet_BinStream b;
    EXPECT_EQ(b.compose(p, 0), COSAPI_RET_OK);
    EXPECT_EQ(b.dataLen, 0u);
    EXPECT_EQ(b.compose(nullptr, 5), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(b.data, p);

    // In CmdSet_RUV, the refused call gives length 3 with no pointer for its second buffer, and
    // params keeps q from the accepted call.
    CmdSet_RUV v;
    EXPECT_EQ(v.compose(0x01, q, 2, nullptr, 0), COSAPI_RET_OK);
    EXPECT_EQ(v.compose(0x01, nullptr, 0, nullptr, 3), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(v.params, q);
}

TEST(CmdSetKinds, ReceiveBufferIsKeptAcrossResets)
{
    // A new set has no receive buffer. The first resetInData allocates one, and a later reset
    // keeps the same pointer and restores inLen from 3 back to the full 102400.
    CmdSet_SModule set;
    EXPECT_EQ(set.inData, nullptr);
    EXPECT_EQ(set.inLen, 0u);
    ASSERT_EQ(set.resetInData(), COSAPI_RET_OK);
    uint8_t *first = set.inData;
    ASSERT_NE(first, nullptr);
    set.inLen = 3;
    ASSERT_EQ(set.resetInData(), COSAPI_RET_OK);
    EXPECT_EQ(set.inData, first);
    EXPECT_EQ(set.inLen, 102400u);
}

TEST(CmdCryptParamTest, StartsZeroedAndKeepsWhatIsNotGiven)
{
    // The key and IV buffers hold 128 bytes each, and both lengths start at zero.
    CmdCryptParam c;
    EXPECT_EQ(c.keyLen, 0u);
    EXPECT_EQ(c.ivLen, 0u);
    for (unsigned i = 0; i < 128; i++) {
        ASSERT_EQ(c.key[i], 0) << i;
        ASSERT_EQ(c.iv[i], 0) << i;
    }

    const Bytes key(16, 0x11), iv(16, 0x22), iv2(16, 0x33);
    ASSERT_EQ(c.setSymmKey(CMD_CRYPT_ALG_SM4, CMD_CRYPT_MODE_DEFAULT, key.data(), 16, iv.data(), 16), COSAPI_RET_OK);
    // A null key with length 0 leaves the stored key as it was, while the given IV replaces the
    // old one.
    ASSERT_EQ(c.setSymmKey(CMD_CRYPT_ALG_SM4, CMD_CRYPT_MODE_DEFAULT, nullptr, 0, iv2.data(), 16), COSAPI_RET_OK);
    EXPECT_EQ(Bytes(c.key, c.key + 16), key);
    EXPECT_EQ(Bytes(c.iv, c.iv + 16), iv2);
    EXPECT_EQ(c.algId, CMD_CRYPT_ALG_SM4);
    EXPECT_EQ(c.mode, CMD_CRYPT_MODE_DEFAULT);

    // Too long: refused; the algorithm step before it stays done.
    const Bytes longKey(129, 0x44);
    // A 129-byte key is refused, but algId already reads AES256 and the old key bytes stay in
    // place.
    EXPECT_EQ(c.setSymmKey(CMD_CRYPT_ALG_AES256, CMD_CRYPT_MODE_DEFAULT, longKey.data(), 129, nullptr, 0),
              COSAPI_RET_DATA_LEN_ERROR);
    EXPECT_EQ(c.algId, CMD_CRYPT_ALG_AES256);
    EXPECT_EQ(Bytes(c.key, c.key + 16), key);
    // An IV over 128 bytes is refused the same way, and 128 bytes is the longest key that
    // succeeds.
    EXPECT_EQ(c.setSymmKey(CMD_CRYPT_ALG_SM4, CMD_CRYPT_MODE_DEFAULT, key.data(), 16, longKey.data(), 129),
              COSAPI_RET_DATA_LEN_ERROR);
    EXPECT_EQ(c.setSymmKey(CMD_CRYPT_ALG_SM4, CMD_CRYPT_MODE_DEFAULT, longKey.data(), 128, nullptr, 0), COSAPI_RET_OK);
}

TEST(CmdControlParamTest, PollsWhileBusyByDefault)
{
    CmdControlParam c;
    EXPECT_EQ(c.pollWhileBusy, 1);
}

}  // namespace
