#include "module/ModulePtyAdapter.h"

namespace modsim {

void PtyModule::onInput(const cosapi_sim::Bytes &input, cosapi_sim::SerialScript &reply)
{
    pipe_.hostWrites(input.data(), input.size());
    const Bytes out = pipe_.readSome(pipe_.available());
    const int delay = model_.takeAnswerDelay();
    if (out.empty())
        return;
    if (delay > 0)
        reply.delay(delay);
    reply.send(out);
}

}  // namespace modsim
