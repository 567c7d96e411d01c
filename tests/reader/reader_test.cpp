// The multi-slot card reader through the transport function list: the
// reader commands on the wire, the output rule of the ATR and the card's
// answer, the reader's status words, and what is refused before anything is
// sent (an APDU the one-byte length cannot carry, a slot the one-byte slot
// number cannot hold).
#include <gtest/gtest.h>

#include "flat/COSAPI_Connect.h"
#include "flat/COSHandleTable.h"
#include "flat/COSInstance.h"
#include "api/device/DevAPI_USBMultiCard.h"
#include "ReaderRig.h"
#include "proto/ProtoCodecs.h"

namespace readertest {
namespace {

std::vector<std::string> hexAll(const std::vector<Bytes> &messages)
{
    std::vector<std::string> out;
    for (const Bytes &m : messages)
        out.push_back(protosim::hexDigits(m));
    return out;
}

TEST(Reader, CommandsCarryTheSlotAndTheApdu)
{
    SeamReader r;
    Bytes atr(32);
    uint64_t atrLen = atr.size();
    ASSERT_EQ(COSAPI_Reader_PowerOn(r.handle, nullptr, 1, atr.data(), &atrLen), COSAPI_RET_OK);
    EXPECT_EQ(Bytes(atr.begin(), atr.begin() + atrLen), atrOf(1));
    const Bytes apdu{0x00, 0xA4, 0x04, 0x00, 0x00};
    Bytes out(16);
    uint64_t outLen = out.size();
    ASSERT_EQ(COSAPI_Reader_SendAPDU(r.handle, nullptr, 1, apdu.data(), apdu.size(), out.data(), &outLen),
              COSAPI_RET_OK);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + outLen), (Bytes{0x00, 0x00, 0x04, 0xA4, 0x00, 0x90, 0x00}));
    EXPECT_EQ(r.cards[1]->apdus, std::vector<Bytes>{apdu});
    EXPECT_EQ(COSAPI_Reader_PowerOff(r.handle, nullptr, 1), COSAPI_RET_OK);
    EXPECT_FALSE(r.reader.powered(1));
    EXPECT_EQ(hexAll(r.reader.commands()), (std::vector<std::string>{"8020010000",
                                                                     "80220100050"
                                                                     "0A4040000",
                                                                     "8024010000"}));
    EXPECT_EQ(r.dev.pipe().lastMarker(), 0xC0);
}

// ATR and answer: a null buffer asks for the length; one byte too few is
// BUFFER_TOO_SMALL with the caller's length unchanged.
TEST(Reader, AnswersFollowTheOutputRule)
{
    SeamReader r;
    uint64_t len = 0;
    ASSERT_EQ(COSAPI_Reader_PowerOn(r.handle, nullptr, 0, nullptr, &len), COSAPI_RET_OK);
    EXPECT_EQ(len, atrOf(0).size());
    Bytes atr(len - 1);
    len = atr.size();
    EXPECT_EQ(COSAPI_Reader_PowerOn(r.handle, nullptr, 0, atr.data(), &len), COSAPI_RET_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, atr.size());

    const Bytes apdu{0x80, 0xCA, 0x9F, 0x7F, 0x00};
    uint64_t outLen = 0;
    ASSERT_EQ(COSAPI_Reader_SendAPDU(r.handle, nullptr, 0, apdu.data(), apdu.size(), nullptr, &outLen), COSAPI_RET_OK);
    EXPECT_EQ(outLen, apdu.size() + 2);
    EXPECT_EQ(r.cards[0]->apdus.size(), 1u) << "the length query still exchanged the APDU";
}

// The reader's own status words come back as library codes.
TEST(Reader, ReaderStatusWordsAreMapped)
{
    SeamReader r;
    const Bytes apdu{0x00, 0xB0, 0x00, 0x00, 0x10};
    Bytes out(64);
    uint64_t len = out.size();
    EXPECT_EQ(COSAPI_Reader_PowerOn(r.handle, nullptr, 2, out.data(), &len), COSAPI_RET_FILE_NOT_FOUND)
        << "no card in slot 2";
    EXPECT_EQ(COSAPI_Reader_PowerOn(r.handle, nullptr, 3, out.data(), &len), COSAPI_RET_DEV_P1P2_INVALID)
        << "the reader has no slot 3";
    EXPECT_EQ(COSAPI_Reader_SendAPDU(r.handle, nullptr, 0, apdu.data(), apdu.size(), out.data(), &len),
              COSAPI_RET_DEV_STATE_INVALID)
        << "slot 0 is not powered";
    EXPECT_EQ(len, out.size());
    EXPECT_TRUE(r.cards[0]->apdus.empty());
}

// What the reader command cannot carry is refused before it is sent: an APDU
// over 255 bytes (its length is one byte) or of none, a slot above 255 (its
// number is one byte); so are missing arguments.
TEST(Reader, WhatTheCommandCannotCarryIsRefusedBeforeSending)
{
    SeamReader r;
    ASSERT_EQ(COSAPI_Reader_PowerOn(r.handle, nullptr, 0, nullptr, nullptr), COSAPI_RET_ARGUMENTBAD);
    Bytes out(300);
    uint64_t len = out.size();
    const Bytes fits(255, 0x11), tooLong(256, 0x22);
    Bytes atr(32);
    uint64_t atrLen = atr.size();
    ASSERT_EQ(COSAPI_Reader_PowerOn(r.handle, nullptr, 0, atr.data(), &atrLen), COSAPI_RET_OK);
    const size_t sent = r.reader.commands().size();
    EXPECT_EQ(COSAPI_Reader_SendAPDU(r.handle, nullptr, 0, tooLong.data(), tooLong.size(), out.data(), &len),
              COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(COSAPI_Reader_SendAPDU(r.handle, nullptr, 0, fits.data(), 0, out.data(), &len), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(COSAPI_Reader_SendAPDU(r.handle, nullptr, 256, fits.data(), 5, out.data(), &len), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(COSAPI_Reader_PowerOff(r.handle, nullptr, 0x100), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(COSAPI_Reader_SendAPDU(r.handle, nullptr, 0, nullptr, 5, out.data(), &len), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(COSAPI_Reader_SendAPDU(r.handle, nullptr, 0, fits.data(), 5, out.data(), nullptr),
              COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(r.reader.commands().size(), sent);
    ASSERT_EQ(COSAPI_Reader_SendAPDU(r.handle, nullptr, 0, fits.data(), fits.size(), out.data(), &len), COSAPI_RET_OK);
    EXPECT_EQ(len, 257u);
}

// A reader answer without its status word is refused.
TEST(Reader, AnswerWithoutStatusWordIsInvalid)
{
    protosim::HidMessageDevice shortDev([](const Bytes &) { return Bytes{0x90}; }, {"simreader-short"});
    sim::FuncListRegistration reg(shortDev);
    void *h = nullptr;
    ASSERT_EQ(sim::connectLikeCOSAPI(reg, COSTYPE_HID_MULTICARD_READER, &h), COSAPI_RET_OK);
    uint64_t len = 0;
    EXPECT_EQ(COSAPI_Reader_PowerOn(h, nullptr, 0, nullptr, &len), COSAPI_RET_RECEIVE_DATA_INVALID);
    COSAPI_DisConnect(h, nullptr);
}

// Device information: the version reads 00 00 00 00 without an exchange;
// other bits are not offered; no raw command. The reader's feature record
// takes a version of at least 4 bytes.
TEST(Reader, DeviceInformationIsAZeroVersionWithoutAnExchange)
{
    SeamReader r;
    _COSAPI_DevInfo info{};
    info.cosVersion[0] = 0x55;
    ASSERT_EQ(COSAPI_GetDeviceInfo(r.handle, nullptr, DEVINFO_COS_VERSION, &info), COSAPI_RET_OK);
    EXPECT_EQ(Bytes(info.cosVersion, info.cosVersion + 4), Bytes(4, 0));
    EXPECT_EQ(COSAPI_GetDeviceInfo(r.handle, nullptr, DEVINFO_SERIAL_NUMBER, &info), COSAPI_RET_NOT_SUPPORTED);
    EXPECT_TRUE(r.reader.commands().empty());
    const Bytes cmd{0x80, 0x20, 0x00, 0x00, 0x00};
    uint64_t len = 0;
    EXPECT_EQ(COSAPI_SendCommand(r.handle, nullptr, cmd.data(), cmd.size(), nullptr, &len), COSAPI_RET_NOT_SUPPORTED);

    auto &dev = dynamic_cast<DevAPI_USBMultiCard &>(*COSHandleTable::peek(r.handle)->instance->devAPI);
    const uint8_t version[4] = {1, 2, 3, 4};
    EXPECT_EQ(dev.feature->setFeatures(version, 4, nullptr, 0), COSAPI_RET_OK);
    EXPECT_EQ(dev.feature->setFeatures(version, 3, nullptr, 0), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(dev.feature->setFeatures(nullptr, 4, nullptr, 0), COSAPI_RET_ARGUMENTBAD);
}

}  // namespace
}  // namespace readertest
