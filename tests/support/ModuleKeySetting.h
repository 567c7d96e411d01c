/*
 * The library's module-key setting (COSAPI_FPMODULE_SM2_PUBKEY) for the life
 * of one object: set to a module's public key, or removed, then restored to
 * what was there before.
 */
#ifndef COSAPI_TESTS_MODULEKEYSETTING_H
#define COSAPI_TESTS_MODULEKEYSETTING_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

class ModuleKeySetting {
public:
    // Sets the setting to this text, or removes it with nullopt.
    explicit ModuleKeySetting(const std::optional<std::string> &value)
    {
        if (const char *old = std::getenv(kName))
            previous_ = std::string(old);
        if (value)
            setenv(kName, value->c_str(), 1);
        else
            unsetenv(kName);
    }
    // Sets the setting to a public key, written as lower-case hex.
    explicit ModuleKeySetting(const std::vector<uint8_t> &publicKey64) : ModuleKeySetting(hexOf(publicKey64)) {}
    ~ModuleKeySetting()
    {
        if (previous_)
            setenv(kName, previous_->c_str(), 1);
        else
            unsetenv(kName);
    }
    ModuleKeySetting(const ModuleKeySetting &) = delete;
    ModuleKeySetting &operator=(const ModuleKeySetting &) = delete;

    static std::string hexOf(const std::vector<uint8_t> &bytes)
    {
        std::string s;
        char two[3];
        for (uint8_t v : bytes) {
            std::snprintf(two, sizeof(two), "%02x", v);
            s += two;
        }
        return s;
    }

private:
    static constexpr const char *kName = "COSAPI_FPMODULE_SM2_PUBKEY";
    std::optional<std::string> previous_;
};

#endif
