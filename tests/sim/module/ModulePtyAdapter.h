// The simulated fingerprint module on the master side of a pseudo-terminal:
// the library opens the slave path as it would open a serial port.
//
//   modsim::ModuleModel model;   // config().link = ModuleLink::Serial
//   cosapi_sim::PtyDevice pty(std::make_shared<modsim::PtyModule>(model));
//   ... connect the serial module type to pty.path() ...
//
// Every frame the host completes is answered at once, or as late as the
// model's slow answers ask (setAnswerDelay); a silent or vanished module
// simply sends nothing (a pty cannot be unplugged). While an answer waits,
// the module reads nothing: a command the host sends meanwhile is taken
// after it, as a module that runs one command at a time takes it, and
// answered its own delay after the answer before it left.
//
// An answer goes out in one burst, unless the test asks for pieces
// (splitAnswers): then each answer from then on is cut at the given byte
// offsets, and before each piece after the first the module waits until the
// host has read everything sent so far and then pauses, so that the host's
// read of the next piece is sure to find nothing yet and must wait for it.
#pragma once

#include <mutex>
#include <vector>

#include "module/ModulePipes.h"
#include "serial/PtyDevice.h"

namespace modsim {

class PtyModule : public cosapi_sim::ByteStreamModel {
public:
    explicit PtyModule(ModuleModel &model) : model_(model), pipe_(model) {}
    void onInput(const cosapi_sim::Bytes &input, cosapi_sim::SerialScript &reply) override;
    SerialStreamPipe &pipe() { return pipe_; }
    // Every answer from now on in pieces cut at these offsets (ascending;
    // those past an answer's end are ignored), pauseMs between them; no
    // offsets: whole answers again.
    void splitAnswers(std::vector<size_t> offsets, int pauseMs);

private:
    // Plays one command's answer (none for silence) after its delay.
    void answer(const Bytes &out, int delay, cosapi_sim::SerialScript &reply);

    ModuleModel &model_;
    SerialStreamPipe pipe_;
    std::mutex splitMutex_;  // the test sets the split while the device thread answers
    std::vector<size_t> splitAt_;
    int splitPauseMs_ = 0;
};

}  // namespace modsim
