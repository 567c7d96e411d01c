// What the reader tests share: a reader with cards in some of its slots,
// behind the transport function list, connected the way COSAPI_Connect
// connects it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "COSAPI.h"
#include "funclist/FuncListConnect.h"
#include "proto/HidMessage.h"
#include "reader/MultiCardReader.h"
#include "ReturnCodeAssert.h"

namespace readertest {

using Bytes = std::vector<uint8_t>;

// A card that answers each APDU with its data reversed and 90 00, and says
// what it got.
class EchoCard : public usbsim::CcidCard {
public:
    explicit EchoCard(Bytes atr) : atr_(std::move(atr)) {}
    std::vector<uint8_t> Atr() override { return atr_; }
    std::vector<uint8_t> Transmit(const std::vector<uint8_t> &apdu) override
    {
        apdus.push_back(apdu);
        Bytes answer(apdu.rbegin(), apdu.rend());
        answer.push_back(0x90);
        answer.push_back(0x00);
        return answer;
    }
    std::vector<Bytes> apdus;

private:
    Bytes atr_;
};

inline Bytes atrOf(uint8_t slot)
{
    return Bytes{0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F, 0x0C, slot};
}

// The reader with cards in slots 0 and 1 (slot 2 empty, 3 slots in all).
struct Cards {
    Cards() : reader(3)
    {
        for (uint8_t s = 0; s < 2; ++s) {
            cards.push_back(std::make_shared<EchoCard>(atrOf(s)));
            reader.insertCard(s, cards.back());
        }
    }
    readersim::MultiCardReader reader;
    std::vector<std::shared_ptr<EchoCard>> cards;
};

struct SeamReader : Cards {
    SeamReader() : dev([this](const Bytes &m) { return reader.onMessage(m); }, {"simreader0"}), reg(dev)
    {
        EXPECT_TRUE(reg.ok());
        EXPECT_RC(COSAPI_RET_OK, sim::connectLikeCOSAPI(reg, COSTYPE_HID_MULTICARD_READER, &handle));
    }
    ~SeamReader()
    {
        if (handle != nullptr)
            COSAPI_DisConnect(handle, nullptr);
    }
    protosim::HidMessageDevice dev;
    sim::FuncListRegistration reg;
    void *handle = nullptr;
};

}  // namespace readertest
