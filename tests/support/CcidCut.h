/* A cut that must land after its message went out to a simulated CCID
 * reader: the rows of the CCID transport and of the keys behind a reader. */
#ifndef COSAPI_TESTS_CCIDCUT_H
#define COSAPI_TESTS_CCIDCUT_H

#include <cstdint>

#include <gtest/gtest.h>

#include "CutAfterTheWrite.h"
#include "DeviceIo.h"
#include "usb/Ccid.h"

namespace ccidcut {

using writecut::kCutAttempts;
using writecut::kTooBusy;

/*
 * Makes a cut that must come after its message went out: cut() is a call
 * under a short limit, made while the reader holds its next reply. On a busy
 * machine the limit can end before the message is written, and then nothing
 * went out and the hold waits for another message's reply: it is called off
 * and the cut made again, kCutAttempts times at most. True once the reader
 * holds the reply to the cut message; the cut call answered `timedOut`
 * (the transport's or the flat interface's time-out code).
 */
template <typename Cut, typename Code = int32_t>
bool CutAfterTheWrite(usbsim::CcidAdapter &reader, Cut cut, Code timedOut = DEVIO_RET_DEV_TIMEOUT)
{
    return writecut::CutAfterTheWrite([&reader] { reader.HoldNextReply(); },
                                      [&cut, timedOut] {
                                          const auto ret = cut();
                                          EXPECT_EQ(ret, static_cast<decltype(ret)>(timedOut)) << "the cut call";
                                      },
                                      [&reader] { return reader.Holding(); }, [&reader] { reader.ReleaseHeld(); });
}

}  // namespace ccidcut

#endif
