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
// after it, as a module that runs one command at a time takes it.
#pragma once

#include "module/ModulePipes.h"
#include "serial/PtyDevice.h"

namespace modsim {

class PtyModule : public cosapi_sim::ByteStreamModel {
public:
    explicit PtyModule(ModuleModel &model) : model_(model), pipe_(model) {}
    void onInput(const cosapi_sim::Bytes &input, cosapi_sim::SerialScript &reply) override;
    SerialStreamPipe &pipe() { return pipe_; }

private:
    ModuleModel &model_;
    SerialStreamPipe pipe_;
};

}  // namespace modsim
