/*
 * Buffers incoming bytes up to each line feed, then parses the buffer as a 'U' line, records and
 * answers a valid one, and clears the buffer either way.
 */
#include "proto/TextLinePty.h"

namespace protosim {

void TextLineStreamModel::onInput(const cosapi_sim::Bytes &input, cosapi_sim::SerialScript &reply)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (uint8_t b : input) {
        partial_.push_back(b);
        if (b != '\n')
            continue;
        std::string body;
        if (parseTextLine(partial_.data(), partial_.size(), body)) {
            lines_.push_back(body);
            // The reply is sent while the mutex is held.
            reply.send(onLine_(body));
        }
        partial_.clear();
    }
}

std::vector<std::string> TextLineStreamModel::lines() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

}  // namespace protosim
