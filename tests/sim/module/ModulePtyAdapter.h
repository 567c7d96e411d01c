// The simulated fingerprint module on the master side of a pseudo-terminal:
// the library opens the slave path as it would open a serial port.
//
//   modsim::ModuleModel model;   // config().link = ModuleLink::Serial
//   cosapi_sim::PtyDevice pty(std::make_shared<modsim::PtyModule>(model));
//   ... connect the serial module type to pty.path() ...
//
// Every frame the host completes is answered at once; a silent or vanished
// module simply sends nothing (a pty cannot be unplugged).
#pragma once

#include "module/ModulePipes.h"
#include "serial/PtyDevice.h"

namespace modsim {

class PtyModule : public cosapi_sim::ByteStreamModel {
public:
    explicit PtyModule(ModuleModel &model) : pipe_(model) {}
    void onInput(const cosapi_sim::Bytes &input, cosapi_sim::SerialScript &reply) override;
    SerialStreamPipe &pipe() { return pipe_; }

private:
    SerialStreamPipe pipe_;
};

}  // namespace modsim
