// Settings of the fingerprint service: record directory and trusted module
// keys from the environment, with the built-in defaults.
#include "ServiceSettings.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <cctype>
#include <cstdlib>
#include <memory>

namespace tsfinger {

namespace {

// Public half of the key with which genuine modules sign the challenge.
const Sm2PublicKey kDefaultGenuineKey = {
    0xa4, 0x4b, 0xa1, 0xe2, 0x87, 0xa5, 0x46, 0xe5, 0xca, 0x5a, 0x8f, 0x53, 0x21, 0xd4, 0x86, 0xd4,
    0xf5, 0x8c, 0x77, 0x11, 0xc8, 0xa9, 0xeb, 0xdf, 0xb3, 0x7d, 0x2d, 0x9c, 0x16, 0x8d, 0x11, 0x83,
    0x68, 0x53, 0x94, 0x78, 0x58, 0x20, 0xca, 0x1a, 0x39, 0x59, 0x0c, 0x53, 0x9d, 0x1e, 0x78, 0x01,
    0x01, 0x38, 0xad, 0x44, 0xad, 0xe5, 0x6d, 0x06, 0x55, 0x5a, 0x65, 0x04, 0x10, 0x76, 0x2e, 0xec,
};

// Returns -1 for anything but 0-9, a-f and A-F, which is how the caller detects a bad digit.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// An allocation failure of the group or point counts as "not on the curve", so the key is refused.
bool onSm2Curve(const Sm2PublicKey &key)
{
    std::unique_ptr<EC_GROUP, decltype(&EC_GROUP_free)> group(EC_GROUP_new_by_curve_name(NID_sm2), EC_GROUP_free);
    if (!group)
        return false;
    std::unique_ptr<EC_POINT, decltype(&EC_POINT_free)> point(EC_POINT_new(group.get()), EC_POINT_free);
    if (!point)
        return false;
    // The 64 bytes get the uncompressed-point prefix 0x04, making the 65-byte encoding that
    // EC_POINT_oct2point expects.
    uint8_t octets[65];
    octets[0] = 0x04;
    std::copy(key.begin(), key.end(), octets + 1);
    // The key passes only if the decoding succeeds and the point lies on the curve.
    return EC_POINT_oct2point(group.get(), point.get(), octets, sizeof octets, nullptr) == 1 &&
           EC_POINT_is_on_curve(group.get(), point.get(), nullptr) == 1;
}

const char *environmentLookup(const char *name)
{
    return std::getenv(name);
}

}  // namespace

Sm2PublicKey defaultGenuineKey()
{
    return kDefaultGenuineKey;
}

bool parseSm2PublicKey(const std::string &text, Sm2PublicKey &out, std::string &error)
{
    // Two digits per byte, so exactly 128 characters are required for the 64-byte key.
    if (text.size() != 2 * out.size()) {
        error = "wants 128 hexadecimal digits (x then y), got " + std::to_string(text.size()) + " characters";
        return false;
    }
    Sm2PublicKey key{};
    for (size_t i = 0; i < key.size(); ++i) {
        const int hi = hexValue(text[2 * i]), lo = hexValue(text[2 * i + 1]);
        if (hi < 0 || lo < 0) {
            error = "holds a character that is not a hexadecimal digit at position " +
                    std::to_string(2 * i + (hi < 0 ? 0 : 1));
            return false;
        }
        key[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    if (!onSm2Curve(key)) {
        error = "is not a point of the SM2 curve";
        return false;
    }
    // `out` is written only on full success.
    out = key;
    return true;
}

bool loadSettings(ServiceSettings &out, std::string &error, EnvLookup lookup)
{
    // A null lookup falls back to getenv. Tests can pass their own function instead.
    if (!lookup)
        lookup = environmentLookup;
    // The settings are built in a local copy, so `out` is untouched on any error.
    ServiceSettings s;

    if (const char *dir = lookup(kRecordDirEnv)) {
        const std::string d = dir;
        if (d.empty() || d[0] != '/') {
            error = std::string(kRecordDirEnv) + " must be an absolute directory path, got \"" + d + "\"";
            return false;
        }
        // A trailing slash is added when missing: "/srv/rec" becomes "/srv/rec/".
        s.recordBaseDir = d.back() == '/' ? d : d + "/";
    }

    // When set, the list replaces the built-in key entirely.
    if (const char *keys = lookup(kGenuineKeysEnv)) {
        // One key or several, separated by commas (blanks around them ignored).
        const std::string list = keys;
        size_t start = 0;
        for (;;) {
            const size_t comma = list.find(',', start);
            // Without a comma, the item runs to the end. An empty item, as after a trailing comma,
            // fails the length check with 0 characters.
            std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            while (!item.empty() && std::isspace(static_cast<unsigned char>(item.front())))
                item.erase(item.begin());
            while (!item.empty() && std::isspace(static_cast<unsigned char>(item.back())))
                item.pop_back();
            Sm2PublicKey key;
            std::string why;
            if (!parseSm2PublicKey(item, key, why)) {
                // Keys are numbered from 1 in the order given; the failing one is the number
                // parsed so far plus one.
                error = std::string(kGenuineKeysEnv) + ": key " + std::to_string(s.genuineKeys.size() + 1) + " " + why;
                return false;
            }
            s.genuineKeys.push_back(key);
            if (comma == std::string::npos)
                break;
            start = comma + 1;
        }
    } else {
        // Only an unset variable gets the default. A set but empty one is refused.
        s.genuineKeys.push_back(kDefaultGenuineKey);
    }

    if (const char *channel = lookup(kChannelKeyEnv)) {
        // The channel key is parsed only to refuse a malformed value at start; the result is not
        // stored.
        Sm2PublicKey key;
        std::string why;
        if (!parseSm2PublicKey(channel, key, why)) {
            error = std::string(kChannelKeyEnv) + " " + why;
            return false;
        }
    }

    out = std::move(s);
    return true;
}

}  // namespace tsfinger
