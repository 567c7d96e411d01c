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
    std::vector<size_t> cuts;
    int pauseMs = 0;
    {
        std::lock_guard<std::mutex> lock(splitMutex_);
        cuts = splitAt_;
        pauseMs = splitPauseMs_;
    }
    size_t from = 0;
    for (size_t cut : cuts) {
        if (cut <= from || cut >= out.size())
            continue;
        reply.send(Bytes(out.begin() + static_cast<long>(from), out.begin() + static_cast<long>(cut)));
        reply.waitDrained().delay(pauseMs);
        from = cut;
    }
    reply.send(Bytes(out.begin() + static_cast<long>(from), out.end()));
}

void PtyModule::splitAnswers(std::vector<size_t> offsets, int pauseMs)
{
    std::lock_guard<std::mutex> lock(splitMutex_);
    splitAt_ = std::move(offsets);
    splitPauseMs_ = pauseMs;
}

}  // namespace modsim
