#include "module/ModulePtyAdapter.h"

namespace modsim {

void PtyModule::onInput(const cosapi_sim::Bytes &input, cosapi_sim::SerialScript &reply)
{
    pipe_.hostWrites(input.data(), input.size());
    const Bytes out = pipe_.readSome(pipe_.available());
    if (!out.empty())
        reply.send(out);
}

}  // namespace modsim
