/*
 * Two threads on one connection to a simulated fingerprint module over the
 * real HID transport (libusb under umockdev): every count and every device
 * information record is the module's own, and no call fails.
 */
#include <gtest/gtest.h>

#include "../module_e2e/ModuleRoads.h"
#include "Hammer.h"

using namespace flattest;

namespace {

const uint8_t kSessionKey[16] = {0x3C, 0x91, 0x0E, 0x57, 0xA2, 0x6B, 0xD4, 0x18,
                                 0x7F, 0xC0, 0x25, 0xE9, 0x41, 0x8A, 0x53, 0xB6};

TEST(HidThreads, TwoThreadsOnOneConnectionGetOnlyTheirOwnAnswers)
{
    moduleroad::SimulatedModule module(moduleroad::kHidRoad);
    moduleroad::NoUsbPauses noPauses;
    ModuleKeySetting key(module.model().publicKey());
    for (unsigned slot : {2u, 7u, 11u, 30u})
        module.model().setEnrolled(slot);

    _COSAPI_ENUM_ELEMENT element;
    ASSERT_TRUE(module.element(element));
    void *h = nullptr;
    ASSERT_EQ(COSAPI_Connect(&element, nullptr, &h), COSAPI_RET_OK);
    ASSERT_EQ(COSAPI_SetCommCryptKey(h, nullptr, kSessionKey, sizeof kSessionKey), COSAPI_RET_OK);

    const int calls = hammerCalls(200);
    const HammerOutcome r = hammer(h, nullptr, calls, 4, module.model().config());
    EXPECT_EQ(r.calls, 2 * calls);
    EXPECT_EQ(r.failed, 0) << r.first;
    EXPECT_EQ(r.wrong, 0) << r.first;
    EXPECT_EQ(COSAPI_DisConnect(h, nullptr), COSAPI_RET_OK);
}

}  // namespace
