// Settings of the fingerprint service, read from the environment at start:
// where the record files live and which module keys the service trusts.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tsfinger {

// Environment variables of the service.
constexpr const char kRecordDirEnv[] = "TSFINGER_RECORD_DIR";
constexpr const char kGenuineKeysEnv[] = "TSFINGER_GENUINE_SM2_PUBKEYS";
// The library's setting of the module channel key; the service only checks
// its form at start, the library reads it when it sends a session key.
constexpr const char kChannelKeyEnv[] = "COSAPI_FPMODULE_SM2_PUBKEY";

constexpr const char kDefaultRecordDir[] = "/var/lib/deepin-authentication/modes/halcyq5/";

using Sm2PublicKey = std::array<uint8_t, 64>;  // x | y, big-endian, no 04 prefix

struct ServiceSettings {
    std::string recordBaseDir = kDefaultRecordDir;  // always ends with '/'
    std::vector<Sm2PublicKey> genuineKeys;          // a module must sign under one of them
};

// The built-in key under which genuine modules sign their challenge.
Sm2PublicKey defaultGenuineKey();

// Parses 128 hexadecimal digits (x then y) and checks that they name a point
// of the SM2 curve. False with a reason in `error` otherwise.
bool parseSm2PublicKey(const std::string &text, Sm2PublicKey &out, std::string &error);

// Reads the settings through `lookup` (the environment by default). A value
// that is set but malformed is refused, never replaced by the default:
// false with a line that names the variable and what is wrong with it.
using EnvLookup = const char *(*)(const char *);
bool loadSettings(ServiceSettings &out, std::string &error, EnvLookup lookup = nullptr);

}  // namespace tsfinger
