// Device side of an encrypted module channel for the end-to-end tests:
// answers each command frame with confirmation code 0xD1 and the command's
// data reversed, encrypted when the command was. A number of 0xFF answers
// (resend requests) can be queued first.
#pragma once

#include <mutex>
#include <vector>

#include "module/ModuleFrameCodec.h"

namespace prototest {

class ModuleResponder {
public:
    ModuleResponder()
    {
        for (int i = 0; i < 16; i++) {
            key.key[i] = (uint8_t)(0x5A ^ i);
            key.iv[i] = (uint8_t)(0xC3 + i);
        }
    }

    modsim::Bytes answer(const modsim::Bytes &frame)
    {
        std::lock_guard<std::mutex> lock(mutex);
        commands++;
        modsim::ParsedFrame f = modsim::parseFrame(frame, &key);
        if (!f.ok())
            return modsim::buildFrame(modsim::Bytes{0xFC});
        if (resends > 0) {
            resends--;
            return modsim::buildFrame(modsim::Bytes{0xFF}, f.encrypted ? &key : nullptr);
        }
        modsim::Bytes payload{0xD1};
        modsim::Bytes d = f.data();
        payload.insert(payload.end(), d.rbegin(), d.rend());
        return modsim::buildFrame(payload, f.encrypted ? &key : nullptr);
    }

    modsim::ChannelKey key;
    std::mutex mutex;
    int resends = 0;
    int commands = 0;
};

}  // namespace prototest
