#include "module/ModulePtyAdapter.h"

namespace modsim {

void PtyModule::onInput(const cosapi_sim::Bytes &input, cosapi_sim::SerialScript &reply)
{
    // The commands that came while the module was busy arrive together: each
    // is taken in turn, one byte of the line at a time, and its answer leaves
    // after its own delay, counted from when the answer before it left (a
    // module runs one command at a time).
    for (const uint8_t byte : input) {
        pipe_.hostWrites(&byte, 1);
        answer(pipe_.readSome(pipe_.available()), model_.takeAnswerDelay(), reply);
    }
}

void PtyModule::answer(const Bytes &out, int delay, cosapi_sim::SerialScript &reply)
{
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
