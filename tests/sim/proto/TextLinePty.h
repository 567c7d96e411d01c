// The 'U' text-line loader behind a pseudo-terminal: request lines are
// collected from the byte stream up to their line feed and answered with
// the bytes the test chooses.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "proto/ProtoCodecs.h"
#include "serial/PtyDevice.h"

namespace protosim {

class TextLineStreamModel : public cosapi_sim::ByteStreamModel {
public:
    explicit TextLineStreamModel(std::function<Bytes(const std::string &)> onLine) : onLine_(std::move(onLine)) {}
    void onInput(const cosapi_sim::Bytes &input, cosapi_sim::SerialScript &reply) override;
    std::vector<std::string> lines() const;

private:
    std::function<Bytes(const std::string &)> onLine_;
    mutable std::mutex mutex_;
    Bytes partial_;
    std::vector<std::string> lines_;
};

}  // namespace protosim
