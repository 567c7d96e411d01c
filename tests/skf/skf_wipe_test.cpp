// PINs, authentication keys and session keys that the library copies into
// its buffers are wiped before the buffers are released: while a flat call
// runs, every block the process frees outside the simulated device is
// searched for the call's secrets (and the PIN keys made from them), and
// none may still hold one.
//
// The search sits in this program's own free(), which every C and C++
// allocation of the library and of OpenSSL ends in; it hands the block on
// to the C library's free. Not built under the sanitizers, whose allocator
// replaces free itself.
#include <gtest/gtest.h>

#include <malloc.h>
#include <string.h>

#include <atomic>

#include "SkfRig.h"
#include "tfcard/TfCardModel.h"

extern "C" void __libc_free(void *p);

namespace {

struct Secret {
    const uint8_t *bytes;
    size_t len;
};

std::atomic<bool> g_scanning{false};
thread_local int g_deviceSide = 0;  // inside the simulated device: its own copies do not count
Secret g_secrets[8];
std::atomic<size_t> g_secretCount{0};
std::atomic<int> g_hits{0};

void scanBlock(const void *p, size_t n)
{
    for (size_t i = 0; i < g_secretCount.load(); ++i)
        if (memmem(p, n, g_secrets[i].bytes, g_secrets[i].len) != nullptr)
            g_hits.fetch_add(1);
}

}  // namespace

extern "C" void free(void *p)
{
    if (p != nullptr && g_scanning.load(std::memory_order_relaxed) && g_deviceSide == 0)
        scanBlock(p, malloc_usable_size(p));
    __libc_free(p);
}

namespace skftest {
namespace {

// Searches the blocks freed while it lives for the given secrets.
class FreedBlockSearch {
public:
    explicit FreedBlockSearch(std::initializer_list<Bytes> secrets) : held_(secrets)
    {
        size_t n = 0;
        for (const Bytes &s : held_)
            g_secrets[n++] = Secret{s.data(), s.size()};
        g_secretCount = n;
        g_hits = 0;
    }
    // Starts the search; a statement of its own, after the temporaries of
    // the constructor's argument list are gone.
    void start() { g_scanning = true; }
    ~FreedBlockSearch() { stop(); }
    int stop()
    {
        g_scanning = false;
        g_secretCount = 0;
        return g_hits.load();
    }

private:
    std::vector<Bytes> held_;
};

// The device's side of every transfer, where the model keeps and frees
// copies of what it received.
struct DeviceSide {
    DeviceSide() { ++g_deviceSide; }
    ~DeviceSide() { --g_deviceSide; }
};

// A simulated device whose every transfer counts as the device's side.
template <class Device>
class Shielded : public Device {
public:
    using Device::Device;
    int32_t transfer(const _deviceContext *c, const uint8_t *d, uint64_t n, uint64_t cap, Bytes &a) override
    {
        DeviceSide s;
        return Device::transfer(c, d, n, cap, a);
    }
};
using ShieldedHid = Shielded<keysim::HidKeyDevice>;
using ShieldedApdu = Shielded<keysim::ApduDevice>;

Bytes pinKeyOf(const std::string &pin)
{
    Bytes padded(16, 0);
    std::copy(pin.begin(), pin.end(), padded.begin());
    Bytes key = skfsim::sha1(padded);
    key.resize(16);
    return key;
}

const uint8_t *u8(const std::string &s)
{
    return reinterpret_cast<const uint8_t *>(s.data());
}

// A smart key whose device side is shielded from the search.
struct WipeKey {
    skfsim::SkfKeyModel model;
    ShieldedHid dev{model};
    sim::FuncListRegistration reg{dev};
    void *h = nullptr;
    WipeKey() { EXPECT_EQ(sim::connectLikeCOSAPI(reg, COSTYPE_HID_SKF_KEY, &h), COSAPI_RET_OK); }
    ~WipeKey() { COSAPI_DisConnect(h, nullptr); }
};

TEST(SecretsWiped, SkfPinsAndTheirKeys)
{
    WipeKey k;
    const std::string admin = "Adm!n#4711pq", user = "Us3r%8866xy", fresh = "Fr3sh&2023zz";
    Bytes challenge(8);
    ASSERT_EQ(COSAPI_SKF_GenRandom(k.h, nullptr, challenge.data(), 8), COSAPI_RET_OK);
    const Bytes auth = authCryptogram(k.model.devAuthKey(), challenge);
    ASSERT_EQ(COSAPI_SKF_DevAuth(k.h, nullptr, SGD_SM4_ECB, auth.data(), auth.size()), COSAPI_RET_OK);
    const Struct_cosAPPLICATIONINFO info = appInfo("wipe", admin, user);
    ASSERT_EQ(COSAPI_SKF_CreateApplication(k.h, nullptr, &info), COSAPI_RET_OK);
    _COSAPI_SKF_AppOpenInfo open;
    ASSERT_EQ(COSAPI_SKF_OpenApplication(k.h, nullptr, u8("wipe"), 4, &open), COSAPI_RET_OK);
    const uint16_t app = static_cast<uint16_t>(open.openWord);

    {
        FreedBlockSearch search({Bytes(user.begin(), user.end()), pinKeyOf(user)});
        search.start();
        ASSERT_EQ(COSAPI_SKF_VerifyPin(k.h, nullptr, PIN_TYPE_USER, app, u8(user), user.size()), COSAPI_RET_OK);
        EXPECT_EQ(search.stop(), 0) << "verify";
    }
    {
        FreedBlockSearch search({Bytes(user.begin(), user.end()), Bytes(fresh.begin(), fresh.end()), pinKeyOf(user)});
        search.start();
        ASSERT_EQ(
            COSAPI_SKF_ChangePin(k.h, nullptr, PIN_TYPE_USER, app, u8(user), user.size(), u8(fresh), fresh.size()),
            COSAPI_RET_OK);
        EXPECT_EQ(search.stop(), 0) << "change";
    }
    {
        FreedBlockSearch search({Bytes(admin.begin(), admin.end()), Bytes(user.begin(), user.end()), pinKeyOf(admin)});
        search.start();
        ASSERT_EQ(COSAPI_SKF_UnlockPin(k.h, nullptr, app, u8(admin), admin.size(), u8(user), user.size()),
                  COSAPI_RET_OK);
        EXPECT_EQ(search.stop(), 0) << "unlock";
    }
    EXPECT_TRUE(k.model.pinMatches("wipe", PIN_TYPE_USER, user));
}

TEST(SecretsWiped, SkfAuthenticationAndSessionKeys)
{
    WipeKey k;
    const Bytes oldKey = k.model.devAuthKey();
    const Bytes newKey = bytesOf("N3w-auth-K3y-#16");
    Bytes challenge(8);
    ASSERT_EQ(COSAPI_SKF_GenRandom(k.h, nullptr, challenge.data(), 8), COSAPI_RET_OK);
    const Bytes auth = authCryptogram(oldKey, challenge);
    ASSERT_EQ(COSAPI_SKF_DevAuth(k.h, nullptr, SGD_SM4_ECB, auth.data(), auth.size()), COSAPI_RET_OK);
    {
        FreedBlockSearch search({oldKey, newKey});
        search.start();
        ASSERT_EQ(COSAPI_SKF_ChangeDevAuthKey(k.h, nullptr, SGD_SM4_ECB, oldKey.data(), 16, newKey.data(), 16),
                  COSAPI_RET_OK);
        EXPECT_EQ(search.stop(), 0) << "authentication key";
    }
    {
        FreedBlockSearch search({newKey});
        search.start();
        ASSERT_EQ(COSAPI_SKF_ChangeDevAuthKey_Plain(k.h, nullptr, newKey.data(), 16), COSAPI_RET_OK);
        EXPECT_EQ(search.stop(), 0) << "plain authentication key";
    }

    // Session keys go to the key in clear inside their commands.
    ASSERT_EQ(COSAPI_SKF_GenRandom(k.h, nullptr, challenge.data(), 8), COSAPI_RET_OK);
    const Bytes auth2 = authCryptogram(newKey, challenge);
    ASSERT_EQ(COSAPI_SKF_DevAuth(k.h, nullptr, SGD_SM4_ECB, auth2.data(), auth2.size()), COSAPI_RET_OK);
    const Struct_cosAPPLICATIONINFO info = appInfo("keys", "admin-8642", "user-1357");
    ASSERT_EQ(COSAPI_SKF_CreateApplication(k.h, nullptr, &info), COSAPI_RET_OK);
    _COSAPI_SKF_AppOpenInfo open;
    ASSERT_EQ(COSAPI_SKF_OpenApplication(k.h, nullptr, u8("keys"), 4, &open), COSAPI_RET_OK);
    const uint16_t app = static_cast<uint16_t>(open.openWord);
    ASSERT_EQ(COSAPI_SKF_VerifyPin(k.h, nullptr, PIN_TYPE_USER, app, u8("user-1357"), 9), COSAPI_RET_OK);
    uint16_t con = 0, kh = 0;
    ASSERT_EQ(COSAPI_SKF_CreateContainer(k.h, nullptr, app, u8("c"), 1, &con), COSAPI_RET_OK);
    const Bytes sessionKey = bytesOf("S3ssion#Key*0042"), otherKey = bytesOf("0ther$Sess!onKey");
    {
        FreedBlockSearch search({sessionKey, otherKey});
        search.start();
        ASSERT_EQ(COSAPI_SKF_ImportSymmKey(k.h, nullptr, app, con, SGD_SM4_ECB, sessionKey.data(), 16, &kh),
                  COSAPI_RET_OK);
        ASSERT_EQ(COSAPI_SKF_SetSymmKey(k.h, nullptr, app, con, SGD_SM4_ECB, otherKey.data(), 16, &kh), COSAPI_RET_OK);
        EXPECT_EQ(search.stop(), 0) << "session keys";
    }
    EXPECT_EQ(k.model.sessionKey(kh), otherKey);
}

TEST(SecretsWiped, TfCardPins)
{
    tfsim::TfCardModel card;
    ShieldedApdu dev(card);
    sim::FuncListRegistration reg(dev);
    void *h = nullptr;
    ASSERT_EQ(sim::connectLikeCOSAPI(reg, COSTYPE_MASS_TFCARD, &h), COSAPI_RET_OK);
    const std::string pin = "TfP!n-0xC0FFEE", next = "TfN3xt-0xBEEF";
    {
        FreedBlockSearch search({Bytes(pin.begin(), pin.end())});
        search.start();
        ASSERT_EQ(COSAPI_InitPIN(h, nullptr, PIN_TYPE_USER, u8(pin), pin.size()), COSAPI_RET_OK);
        ASSERT_EQ(COSAPI_VerifyPIN(h, nullptr, PIN_TYPE_USER, u8(pin), pin.size()), COSAPI_RET_OK);
        EXPECT_EQ(search.stop(), 0) << "init and verify";
    }
    {
        FreedBlockSearch search({Bytes(pin.begin(), pin.end()), Bytes(next.begin(), next.end())});
        search.start();
        ASSERT_EQ(COSAPI_ChangePIN(h, nullptr, PIN_TYPE_USER, u8(pin), pin.size(), u8(next), next.size()),
                  COSAPI_RET_OK);
        EXPECT_EQ(search.stop(), 0) << "change";
    }
    COSAPI_DisConnect(h, nullptr);
}

}  // namespace
}  // namespace skftest
