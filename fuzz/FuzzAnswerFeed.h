// The answers of a fuzz input, delivered by a transport of the fuzz
// target's own so that the real sender and framer run before an API object
// reads them.
//
// Input after the target's selector bytes: answer messages, each a 2-byte
// big-endian length and that many bytes (an APDU answer: data and status
// word). A length with the top bit set marks a message that goes out broken
// (HID: its first report announces twice its length; envelope: without the
// envelope). Carriers: HID reports ("TQRN", a marker and the length, then
// the message in 64-byte reports, and one trailing report), the WBF
// envelope ("TQRN" C0 and the length), or the message as it is. Two more
// carriers take the input as one unframed byte stream instead of messages:
// a serial line (each read takes exactly the bytes it asks for, or times
// out) and a SCSI read (each read takes what there is, up to its length).
#ifndef COSAPI_FUZZ_ANSWERFEED_H
#define COSAPI_FUZZ_ANSWERFEED_H

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <deque>
#include <vector>

#include "DeviceIo.h"

namespace fuzzfeed {

typedef std::vector<uint8_t> Bytes;

enum class Carrier { Hid, Envelope, Plain, SerialStream, ScsiRead };

struct Feed {
    const uint8_t *data = nullptr;
    size_t len = 0;
    Carrier carrier = Carrier::Hid;
    std::deque<Bytes> reports;

    void start(const uint8_t *d, size_t n, Carrier c)
    {
        data = d;
        len = n;
        carrier = c;
        reports.clear();
    }

    /* The next answer message; false when the input is used up. */
    bool nextMessage(Bytes &msg, bool &raw)
    {
        if (len < 2)
            return false;
        const size_t n = ((size_t)(data[0] & 0x7F) << 8) | data[1];
        raw = (data[0] & 0x80) != 0;
        data += 2;
        len -= 2;
        const size_t take = n < len ? n : len;
        msg.assign(data, data + take);
        data += take;
        len -= take;
        return true;
    }
};

inline Feed &feed()
{
    static Feed f;
    return f;
}

inline int32_t deliver(const Bytes &bytes, uint8_t *answer, uint64_t *answerLength)
{
    if (answer == nullptr || answerLength == nullptr)
        return DEVIO_RET_ARGUMENTBAD;
    const uint64_t n = bytes.size() < *answerLength ? bytes.size() : *answerLength;
    if (n > 0)
        memcpy(answer, bytes.data(), n);
    *answerLength = n;
    return DEVIO_RET_OK;
}

/* A message as its HID reports and one trailing report. */
inline void queueReports(Feed &f, const Bytes &msg, bool raw)
{
    size_t pos = 0;
    uint8_t seq = 0;
    bool first = true;
    do {
        Bytes r(64, 0);
        memcpy(r.data(), "TQRN", 4);
        size_t at = 4, room = 59;
        if (first) {
            r[at++] = 0x80;
            const size_t announced = raw ? msg.size() * 2 : msg.size();
            r[at++] = (uint8_t)(announced >> 8);
            r[at++] = (uint8_t)announced;
            room = 57;
        } else {
            r[at++] = seq++;
        }
        const size_t take = msg.size() - pos < room ? msg.size() - pos : room;
        if (take > 0)
            memcpy(r.data() + at, msg.data() + pos, take);
        pos += take;
        f.reports.push_back(r);
        first = false;
    } while (pos < msg.size());
    Bytes trailing(64, 0);
    memcpy(trailing.data(), "TQRN", 4);
    f.reports.push_back(trailing);
}

inline int32_t fuzzSend(void *, _deviceContext *ctx, const uint8_t *, uint64_t, uint8_t *answer, uint64_t *answerLength)
{
    Feed &f = feed();
    const uint32_t dir = ctx != nullptr ? ctx->direction : DEVCTX_SEND_RECEIVE;
    if (dir == DEVCTX_SEND_ONLY)
        return DEVIO_RET_OK;
    if (f.carrier == Carrier::SerialStream || f.carrier == Carrier::ScsiRead) {
        if (answer == nullptr || answerLength == nullptr)
            return DEVIO_RET_ARGUMENTBAD;
        const bool exact = f.carrier == Carrier::SerialStream;
        if (f.len == 0 || (exact && f.len < *answerLength))
            return DEVIO_RET_DEV_TIMEOUT;
        const uint64_t n = f.len < *answerLength ? f.len : *answerLength;
        const Bytes bytes(f.data, f.data + n);
        f.data += n;
        f.len -= n;
        return deliver(bytes, answer, answerLength);
    }
    if (f.carrier == Carrier::Hid) {
        if (f.reports.empty()) {
            Bytes msg;
            bool raw = false;
            if (!f.nextMessage(msg, raw))
                return DEVIO_RET_DEV_TIMEOUT;
            queueReports(f, msg, raw);
        }
        Bytes r = f.reports.front();
        f.reports.pop_front();
        return deliver(r, answer, answerLength);
    }
    Bytes msg;
    bool raw = false;
    if (!f.nextMessage(msg, raw))
        return DEVIO_RET_DEV_TIMEOUT;
    if (raw || f.carrier == Carrier::Plain)
        return deliver(msg, answer, answerLength);
    Bytes env{'T', 'Q', 'R', 'N', 0xC0, (uint8_t)(msg.size() >> 8), (uint8_t)msg.size()};
    env.insert(env.end(), msg.begin(), msg.end());
    return deliver(env, answer, answerLength);
}

inline int32_t fuzzConnect(const char *, _deviceContext *, void **out)
{
    *out = &feed();
    return DEVIO_RET_OK;
}

inline int32_t fuzzDisconnect(void *, _deviceContext *)
{
    return DEVIO_RET_OK;
}

/* The device handle of the fuzz transport, registered as user type `type`
   and connected on the first call. */
inline void *connectOnce(_DEV_DEVTYPE type)
{
    static void *handle = nullptr;
    if (handle == nullptr) {
        static const _DEV_FUNC_LIST list = {nullptr, fuzzConnect, fuzzDisconnect, fuzzSend, nullptr};
        if (DeviceIo_AddUserDeviceType(type, &list) != DEVIO_RET_OK)
            abort();
        _DEV_ENUM_ELEMENT el{};
        el.devType = type;
        strcpy(el.path, "fuzzdevice");
        if (DeviceIo_Connect_Ex(&el, nullptr, &handle) != DEVIO_RET_OK)
            abort();
    }
    return handle;
}

inline void check(bool ok)
{
    if (!ok)
        abort();
}

}  // namespace fuzzfeed

#endif
