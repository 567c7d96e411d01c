// A serial fingerprint module and its boot loader on one line, as the
// device is: the module answers until it is switched to its loader (module
// command 0xFD) or its firmware is cleared (0xFE with the 128-byte block);
// from then on the loader answers, until it has taken a whole new image and
// starts the firmware again (the test says what a whole image is).
//
//   modsim::ModuleModel module(cfg);            // cfg.link = ModuleLink::Serial
//   loadersim::R874Loader loader;
//   loadersim::ModuleLoaderLine line(module, loader,
//       [&] { return loader.heldRecords() == 6; });
//   cosapi_sim::PtyDevice pty(std::make_shared<loadersim::StreamLoaderPty>(line));
//
// Carried by the loader adapters (StreamLoaderDevice, StreamLoaderPty).
#pragma once

#include <functional>

#include "loader/LoaderModels.h"
#include "module/ModulePipes.h"

namespace loadersim {

class ModuleLoaderLine : public StreamLoader {
public:
    ModuleLoaderLine(modsim::ModuleModel &module, StreamLoader &loader, std::function<bool()> imageComplete);
    Bytes onBytes(const uint8_t *data, size_t len) override;
    // Whether the loader is the one answering now.
    bool inLoader() const;

private:
    modsim::ModuleModel &module_;
    modsim::SerialStreamPipe pipe_;
    StreamLoader &loader_;
    std::function<bool()> imageComplete_;
    Bytes in_;  // module mode: bytes of a frame not yet complete
};

}  // namespace loadersim
