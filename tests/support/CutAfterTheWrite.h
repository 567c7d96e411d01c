/* A cut that must land after its message went out to a simulated device:
 * the rows that hold a device's answer and end the call with a short limit. */
#ifndef COSAPI_TESTS_CUTAFTERTHEWRITE_H
#define COSAPI_TESTS_CUTAFTERTHEWRITE_H

namespace writecut {

constexpr int kCutAttempts = 5;
constexpr const char *kTooBusy = "the machine was too busy: in every attempt the cut came before its message went out";

/*
 * Makes a cut that must come after its message went out. arm() scripts the
 * device to hold what the cut call waits for (its answer, a phase, the rest
 * of its message); cut() is the call under a short limit (a call bound, a
 * time-out); landed() says the device met the cut message (it holds the
 * answer, took the first report). On a busy machine the limit can end
 * before the message is written: nothing went out, and what arm() scripted
 * still waits for a later message. callOff() takes it back, and the cut is
 * made again, kCutAttempts times at most. True once a cut came after its
 * write; false when none did (the caller fails with kTooBusy).
 */
template <typename Arm, typename Cut, typename Landed, typename CallOff>
bool CutAfterTheWrite(Arm arm, Cut cut, Landed landed, CallOff callOff)
{
    for (int attempt = 0; attempt < kCutAttempts; ++attempt) {
        arm();
        cut();
        if (landed())
            return true;
        callOff();
    }
    return false;
}

}  // namespace writecut

#endif
