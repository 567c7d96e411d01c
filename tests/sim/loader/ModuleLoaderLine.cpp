// A serial module that hands its line to its loader and gets it back once
// the loader has a whole new image.
#include "loader/ModuleLoaderLine.h"

namespace loadersim {

ModuleLoaderLine::ModuleLoaderLine(modsim::ModuleModel& module, StreamLoader& loader,
                                   std::function<bool()> imageComplete)
    : module_(module), pipe_(module), loader_(loader), imageComplete_(std::move(imageComplete)) {}

bool ModuleLoaderLine::inLoader() const {
    return module_.inLoader() || !module_.clearFirmwareBlock().empty();
}

Bytes ModuleLoaderLine::onBytes(const uint8_t* data, size_t len) {
    if (!inLoader()) {
        pipe_.hostWrites(data, len);
        return pipe_.readSome(pipe_.available());
    }
    Bytes out = loader_.onBytes(data, len);
    if (imageComplete_ && imageComplete_()) {
        // The loader starts the new firmware; its last answer still goes out.
        pipe_.flush();
        module_.bootFirmware();
    }
    return out;
}

}  // namespace loadersim
