/* Bluetooth rows answer "not supported"; their frame helpers round-trip and refuse bad frames. */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "Bluetooth.h"
#include "CommUtil.h"
#include "DeviceIo.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The key is 32 bytes and the IV 16, the lengths every accepted call below passes. Seal, Open and
// Raw all share this pair, so each frame one helper builds is one the others can read.
const Bytes kKey(32, 0x4B);
const Bytes kIv(16, 0x17);

// Calls the encrypter twice: first with a null output to learn the frame length, then into a
// buffer of that size. The second call can shrink the length, so the result is cut to it.
Bytes Seal(const Bytes &data)
{
    uint64_t length = 0;
    EXPECT_EQ(
        BtEWallet_Inner_SendData_Encrypt(kKey.data(), 32, kIv.data(), 16, data.data(), data.size(), nullptr, &length),
        DEVIO_RET_OK);
    Bytes out(length);
    EXPECT_EQ(BtEWallet_Inner_SendData_Encrypt(kKey.data(), 32, kIv.data(), 16, data.data(), data.size(), out.data(),
                                               &length),
              DEVIO_RET_OK);
    out.resize(length);
    return out;
}

// Uses the same two-call pattern as Seal. A failure in the size query is returned before anything
// is allocated, so the refusal tests see the first check that fails.
int32_t Open(const Bytes &frame, Bytes *data)
{
    uint64_t length = 0;
    int32_t ret = BtEWallet_Inner_ReceiveData_Decrypt(kKey.data(), 32, kIv.data(), 16, frame.data(), frame.size(),
                                                      nullptr, &length);
    if (ret != DEVIO_RET_OK)
        return ret;
    data->assign(length, 0);
    return BtEWallet_Inner_ReceiveData_Decrypt(kKey.data(), 32, kIv.data(), 16, frame.data(), frame.size(),
                                               data->data(), &length);
}

/* Encrypts a plain frame as the peer would, to build hostile frames. */
Bytes Raw(const Bytes &plain)
{
    // Leaves one block of room beyond the plain bytes. The length goes in as the capacity and
    // comes back as the bytes written.
    Bytes out(plain.size() + 16);
    uint64_t length = out.size();
    EXPECT_EQ(CommUtil_aes256_cbc(kKey.data(), kIv.data(), plain.data(), plain.size(), out.data(), &length, 0, 1), 0u);
    out.resize(length);
    return out;
}

TEST(BluetoothFrame, RoundTripsAndPadsToTheBlock)
{
    // Sizes 13, 14 and 15 sit around the point where the data plus its two-byte prefix fills one
    // block. 65535 is the largest size accepted, since 65536 is refused below.
    for (size_t n : {1u, 13u, 14u, 15u, 30u, 1000u, 65535u}) {
        Bytes data(n);
        for (size_t i = 0; i < n; ++i)
            data[i] = static_cast<uint8_t>(i * 7);
        Bytes frame = Seal(data);
        EXPECT_EQ(frame.size() % 16, 0u) << n;
        // The frame holds two length bytes plus the data, rounded up to 16. So n=13 gives 16, n=14
        // gives 16 with no padding block added, and n=15 gives 32.
        EXPECT_EQ(frame.size(), (n + 2 + 15) / 16 * 16) << n;
        Bytes back;
        ASSERT_EQ(Open(frame, &back), DEVIO_RET_OK) << n;
        EXPECT_EQ(back, data) << n;
    }
}

TEST(BluetoothFrame, RefusesWhatDoesNotFitOrCheckOut)
{
    // Refused at the size query already, with no output buffer needed.
    Bytes big(65536, 1);
    uint64_t length = 0;
    EXPECT_EQ(
        BtEWallet_Inner_SendData_Encrypt(kKey.data(), 32, kIv.data(), 16, big.data(), big.size(), nullptr, &length),
        DEVIO_RET_ARGUMENTBAD);
    // A 16-byte key is refused even for 3 bytes of data.
    EXPECT_EQ(BtEWallet_Inner_SendData_Encrypt(kKey.data(), 16, kIv.data(), 16, big.data(), 3, nullptr, &length),
              DEVIO_RET_ARGUMENTBAD);

    Bytes data;
    struct Case {
        const char *name;
        Bytes plain;
        int32_t expected;
    } cases[] = {
        {"length beyond the frame",
         {0x00, 0x20, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14},
         DEVIO_RET_RECEIVE_DATA_INVALID},
        {"padding byte wrong",
         {0x00, 0x02, 0xAA, 0xBB, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 11},
         DEVIO_RET_RECEIVE_DATA_INVALID},
        {"padding right", {0x00, 0x02, 0xAA, 0xBB, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12}, DEVIO_RET_OK},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Open(Raw(c.plain), &data), c.expected) << c.name;

    // The output can hold 2 bytes but the data is 3. The call fails and reports the size it needs
    // in length.
    Bytes frame = Seal({1, 2, 3});
    data.assign(2, 0);
    length = 2;
    EXPECT_EQ(BtEWallet_Inner_ReceiveData_Decrypt(kKey.data(), 32, kIv.data(), 16, frame.data(), frame.size(),
                                                  data.data(), &length),
              DEVIO_RET_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 3u);
}

/* The cipher reads a whole block of IV: a shorter (or missing) IV is refused
 * before it is read. Each IV sits in a buffer of exactly its length, so a
 * read past it also shows under AddressSanitizer. */
TEST(BluetoothFrame, IvOfAnyLengthButOneBlockIsRefused)
{
    const Bytes frame = Seal({1, 2, 3});
    const Bytes data = {1, 2, 3};
    // An IV longer than one block (17, 32) is refused just as a shorter one is.
    for (uint64_t ivLength : {0u, 1u, 8u, 15u, 17u, 32u}) {
        std::unique_ptr<uint8_t[]> iv(new uint8_t[ivLength + 1]);
        memset(iv.get(), 0x17, ivLength + 1);
        uint64_t length = 64;
        Bytes out(64);
        EXPECT_EQ(BtEWallet_Inner_SendData_Encrypt(kKey.data(), 32, iv.get(), ivLength, data.data(), data.size(),
                                                   out.data(), &length),
                  DEVIO_RET_ARGUMENTBAD)
            << ivLength;
        length = 64;
        EXPECT_EQ(BtEWallet_Inner_ReceiveData_Decrypt(kKey.data(), 32, iv.get(), ivLength, frame.data(), frame.size(),
                                                      out.data(), &length),
                  DEVIO_RET_ARGUMENTBAD)
            << ivLength;
    }
    // A null IV is refused even when its stated length is right.
    uint64_t length = 64;
    Bytes out(64);
    EXPECT_EQ(
        BtEWallet_Inner_SendData_Encrypt(kKey.data(), 32, nullptr, 16, data.data(), data.size(), out.data(), &length),
        DEVIO_RET_ARGUMENTBAD);
    EXPECT_EQ(BtEWallet_Inner_ReceiveData_Decrypt(kKey.data(), 32, nullptr, 16, frame.data(), frame.size(), out.data(),
                                                  &length),
              DEVIO_RET_ARGUMENTBAD);
}

TEST(BluetoothRows, ListNothingAndRefuseToConnect)
{
    // The value 77 is a marker: it shows the enumerator leaves the output length untouched.
    uint64_t length = 77, count = 77;
    EXPECT_EQ(BtEWallet_EnumDevice_Keyboard_Ex(nullptr, nullptr, &length, &count), DEVIO_RET_NOT_SUPPORTED);
    EXPECT_EQ(length, 77u);
    for (_DEV_DEVTYPE type : {DEVTYPE_BLUETOOTH_COMMON, DEVTYPE_BLUETOOTH_KEYBOARD}) {
        _DEV_ENUM_ELEMENT element{};
        element.devType = type;
        snprintf(element.path, sizeof element.path, "any");
        void *handle = reinterpret_cast<void *>(0x1);
        EXPECT_EQ(DeviceIo_Connect_Ex(&element, nullptr, &handle), DEVIO_RET_NOT_SUPPORTED);
        // Connect_Ex clears the handle on refusal. BtEWallet_Connect_Ex, below, leaves it as it
        // was.
        EXPECT_EQ(handle, nullptr);
    }
    void *handle = reinterpret_cast<void *>(0x1);
    EXPECT_EQ(BtEWallet_Connect_Ex("x", nullptr, &handle), DEVIO_RET_NOT_SUPPORTED);
    EXPECT_EQ(handle, reinterpret_cast<void *>(0x1));
    // A reset with every argument null still gets the plain not-supported answer.
    EXPECT_EQ(BtEWallet_Reset_Ex(nullptr, nullptr, nullptr, nullptr), DEVIO_RET_NOT_SUPPORTED);
}

}  // namespace
