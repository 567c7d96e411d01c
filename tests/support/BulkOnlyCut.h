/* A cut that must land after its command went out to a simulated bulk-only
 * device: the rows that hold a phase of a command and end the call early. */
#ifndef COSAPI_TESTS_BULKONLYCUT_H
#define COSAPI_TESTS_BULKONLYCUT_H

#include "CutAfterTheWrite.h"
#include "usb/BulkOnly.h"

namespace bulkonlycut {

using writecut::kTooBusy;

/*
 * arm() scripts the device's next command (a phase held, a stall), cut() is
 * the call under a short limit. While the scripted fault has met no command
 * the cut came before the command went out: the script is taken back and
 * the cut made again (writecut::CutAfterTheWrite). True once a command met
 * the script.
 */
template <typename Arm, typename Cut>
bool CutAfterTheWrite(usbsim::BulkOnlyAdapter &device, Arm arm, Cut cut)
{
    return writecut::CutAfterTheWrite(
        arm, cut, [&device] { return !device.NextCommandScriptWaiting(); },
        [&device] { device.CallOffNextCommandScript(); });
}

}  // namespace bulkonlycut

#endif
