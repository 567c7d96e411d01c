// A serial module that hands its line to its loader and gets it back once
// the loader has a whole new image.
#include "loader/ModuleLoaderLine.h"

namespace loadersim {

ModuleLoaderLine::ModuleLoaderLine(modsim::ModuleModel &module, StreamLoader &loader,
                                   std::function<bool()> imageComplete)
    : module_(module), pipe_(module), loader_(loader), imageComplete_(std::move(imageComplete))
{}

bool ModuleLoaderLine::inLoader() const
{
    return module_.inLoader() || !module_.clearFirmwareBlock().empty();
}

Bytes ModuleLoaderLine::onBytes(const uint8_t *data, size_t len)
{
    Bytes out;
    if (!inLoader()) {
        // Frame by frame: the switch may arrive together with the first
        // command for the loader, which must not reach the module.
        in_.insert(in_.end(), data, data + len);
        Bytes frame;
        while (!inLoader() && takeModuleFrame(in_, frame)) {
            pipe_.hostWrites(frame.data(), frame.size());
            const Bytes answer = pipe_.readSome(pipe_.available());
            out.insert(out.end(), answer.begin(), answer.end());
        }
        if (!inLoader())
            return out;
        data = in_.data();
        len = in_.size();
    }
    const Bytes rest(data, data + len);
    in_.clear();
    const Bytes answer = loader_.onBytes(rest.data(), rest.size());
    out.insert(out.end(), answer.begin(), answer.end());
    if (imageComplete_ && imageComplete_()) {
        // The loader starts the new firmware; its last answer still goes out.
        pipe_.flush();
        module_.bootFirmware();
    }
    return out;
}

}  // namespace loadersim
