// Small helpers shared by the framer tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "COSAPI.h"
#include "proto/ProtoCodecs.h"

namespace framertest {

using Bytes = std::vector<uint8_t>;

// "EF 01 FF FF" -> bytes (spaces ignored).
inline Bytes hex(const std::string &text)
{
    std::string digits;
    for (char c : text)
        if (c != ' ')
            digits.push_back(c);
    Bytes out;
    if (!protosim::decodeHexDigits(digits, out))
        ADD_FAILURE() << "bad hex in test: " << text;
    return out;
}

inline Bytes cat(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The bytes a response set received.
template <class Set>
Bytes received(const Set &s)
{
    return s.inData ? Bytes(s.inData, s.inData + s.inLen) : Bytes();
}

}  // namespace framertest
