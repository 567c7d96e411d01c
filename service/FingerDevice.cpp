// Connection management of the fingerprint service: probe an open
// connection, find and open the module again, session key, genuineness check.
#include "FingerDevice.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <QtGlobal>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "CommUtil.h"
#include "ExchangeBound.h"
#include "ModuleCodes.h"
#include "deviceEnum.h"

namespace tsfinger {

namespace {

constexpr uint32_t kInfoMask = DEVINFO_SERIAL_NUMBER | DEVINFO_COS_VERSION | DEVINFO_FP_INDEX_LIMIT |
                               DEVINFO_FP_INDEX_BASE | DEVINFO_MAX_ENROLL_COUNT;  // 0x21818
constexpr uint32_t kShortInfoMask = DEVINFO_SERIAL_NUMBER | DEVINFO_COS_VERSION | DEVINFO_MAX_ENROLL_COUNT;

std::string pathOf(const _COSAPI_ENUM_ELEMENT &element)
{
    return std::string(element.path, strnlen(element.path, sizeof element.path));
}

// Whether an open failed for want of an answer (nothing read in time), not
// for a wrong one.
bool noAnswer(uint32_t code)
{
    return code == COSAPI_RET_DEV_TIMEOUT || code == COSAPI_RET_COMMUNICATE_FAIL || code == COSAPI_RET_CONNECT_FAIL;
}

// A read-only descriptor of the served module's serial port, held over a
// whole connection attempt there: the port stays open between the tries (a
// port that nothing holds open may lose what arrives), and the waits
// between the tries read what it brings. A tty has one input queue for all
// its descriptors, so the listener reads only while the library has no
// connection to the port; what the library's own reads, openings and line
// clearings take meanwhile it counts (COSAPI_SerialInputSeen).
class PortListener {
public:
    explicit PortListener(const _COSAPI_ENUM_ELEMENT &element)
        : path_(element.path, strnlen(element.path, sizeof element.path)),
          fd_(::open(path_.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC))
    {
        seenAtStart_ = seen();
    }
    ~PortListener()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    PortListener(const PortListener &) = delete;
    PortListener &operator=(const PortListener &) = delete;

    // Whether the port brought a byte since the listener was opened: to the
    // listener, or to the library's connections.
    bool broughtBytes() const { return heard_ || seen() != seenAtStart_; }
    // Listens for up to `ms`, until the port brings a byte; what comes is
    // dropped, as the next connection's opening would drop it.
    void listen(uint64_t ms)
    {
        if (fd_ < 0)
            return;
        const int64_t end = CommUtil_GetTickCount() + static_cast<int64_t>(ms);
        for (int64_t left = static_cast<int64_t>(ms); left > 0; left = end - CommUtil_GetTickCount()) {
            pollfd polled{fd_, POLLIN, 0};
            const int n = ::poll(&polled, 1, static_cast<int>(left));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0 || (polled.revents & POLLIN) == 0)
                return;  // quiet to the end, or the port hung up
            char buffer[256];
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            if (got > 0) {
                heard_ = true;
                return;
            }
            if (got == 0 || (errno != EAGAIN && errno != EINTR))
                return;
        }
    }

private:
    uint64_t seen() const
    {
        uint64_t count = 0;
        COSAPI_SerialInputSeen(path_.c_str(), &count);
        return count;
    }

    const std::string path_;
    const int fd_;
    uint64_t seenAtStart_ = 0;
    bool heard_ = false;
};

}  // namespace

std::string serialText(const uint8_t *serial, size_t size)
{
    std::string text;
    for (size_t i = 0; i < size && serial[i] != 0; ++i)
        text += serial[i] >= 0x20 && serial[i] < 0x7f ? static_cast<char>(serial[i]) : '?';
    return text;
}

FingerDevice::FingerDevice(std::vector<Sm2PublicKey> genuineKeys) : genuineKeys_(std::move(genuineKeys))
{
    std::memset(devices_, 0, sizeof devices_);
    std::memset(devInfo_, 0, sizeof devInfo_);
    std::memset(features_, 0, sizeof features_);
}

FingerDevice::~FingerDevice()
{
    disconnect();
}

void FingerDevice::enumerate(const Deadline &deadline)
{
    deviceCount_ = kDeviceTableSize;
    std::vector<ProbeFailure> failures;
    // The probe round ends by the deadline: a probe still waiting for its
    // module then has failed for want of time.
    const int64_t budget = static_cast<int64_t>(std::min<uint64_t>(kProbeTimeoutMs, deadline.leftMs()));
    // More passing modules than the table holds is taken as finding none:
    // the table would otherwise keep whatever it held before.
    if (deviceEnum(devices_, &deviceCount_, &failures, std::max<int64_t>(budget, 1)) != 0)
        deviceCount_ = 0;
    // The served module's place is listed but its probe failed there: the
    // module may still be there (a connection attempt there tells).
    servedPlaceFailed_ = false;
    for (const ProbeFailure &failure : failures)
        if (atServedPath(failure.element) && failure.code != COSAPI_RET_NOT_SUPPORTED) {
            servedPlace_ = failure;
            servedPlaceFailed_ = true;
        }
    if (deviceCount_ > 0) {
        modulePath_.assign(devices_[0].path, strnlen(devices_[0].path, sizeof devices_[0].path));
        notFound_ = COSAPI_RET_CONNECT_FAIL;
        return;
    }
    // No module passed. One that is there but answered late (or wrongly)
    // is not taken for a missing one: connect() answers its probe's code,
    // the time-out before any other.
    notFound_ = COSAPI_RET_CONNECT_FAIL;
    for (const ProbeFailure &failure : failures)
        if (reachedModule(failure) && (notFound_ == COSAPI_RET_CONNECT_FAIL || failure.code == COSAPI_RET_DEV_TIMEOUT))
            notFound_ = failure.code;
}

bool FingerDevice::reachedModule(const ProbeFailure &failure) const
{
    // A USB candidate is listed by the identifiers of the module family, so
    // it is a module; a serial port only where the module was found. One
    // whose device could not be opened at all, or that is no module the
    // service drives, is not there.
    const int32_t type = static_cast<int32_t>(failure.element.cosType);
    const std::string path(failure.element.path, strnlen(failure.element.path, sizeof failure.element.path));
    const bool module = isUSBFPModule(type) == 0 || (isSerialFPModule(type) == 0 && path == modulePath_);
    return module && failure.code != COSAPI_RET_CONNECT_FAIL && failure.code != COSAPI_RET_NOT_SUPPORTED;
}

int32_t FingerDevice::set_features(_COSAPI_COSTYPE cosType, const uint8_t *version, uint64_t versionLen,
                                   _ts_features *features)
{
    if (!version || !features || versionLen < 4)
        return static_cast<int32_t>(COSAPI_RET_ARGUMENTBAD);
    const bool wbfKey = cosType == COSTYPE_USBWBF_KEY;
    features->indexEnroll = wbfKey ? 0 : 1;
    features->verifyList = wbfKey ? 0 : 1;
    features->dataRecords = wbfKey ? 1 : 0;
    features->encryptedLink = wbfKey ? 0 : 1;
    features->sm2Check = wbfKey ? 0 : 1;
    features->validityProbe = wbfKey ? 0 : 1;
    return 0;
}

uint32_t FingerDevice::openCurrent(const Deadline &deadline)
{
    const _COSAPI_ENUM_ELEMENT &entry = devices_[currentDevice_];
    uint32_t rc;
    if (isSerialFPModule(static_cast<int32_t>(entry.cosType)) == 0) {
        // The opening's own reads have their short fixed limits; the call
        // bound keeps the whole of it (the wait for another connection's
        // exchange on the port included) within the deadline.
        rc = exchange(deadline, kExchangeTimeoutMs, [&](_deviceContext *) {
            _deviceContext ctx;
            std::memset(&ctx, 0, sizeof ctx);
            return static_cast<uint32_t>(openSerialDevice(&entry, &ctx, &connection_, 57600));
        });
    } else {
        // The exchanges that open a USB connection (device information,
        // channel IV) are bounded like any other: without a limit they would
        // wait for ever on a module that went silent, holding its transfer
        // lock.
        rc = exchange(deadline, kExchangeTimeoutMs,
                      [&](_deviceContext *bound) { return COSAPI_Connect(&entry, bound, &connection_); });
    }
    if (rc == COSAPI_RET_OK)
        return rc;
    // A device that could not be opened at all is not there; one that did
    // not answer the opening exchanges (in time, or readably) is.
    qDebug("open failed, iRtn = 0x%x %s", rc, codeName(rc));
    openCode_ = rc;
    moduleMissing_ = rc == COSAPI_RET_CONNECT_FAIL;
    return COSAPI_RET_CONNECT_FAIL;
}

uint32_t FingerDevice::openFirst(const Deadline &deadline)
{
    openCode_ = COSAPI_RET_OK;
    uint32_t rc = openCurrent(deadline);
    if (rc != COSAPI_RET_OK)
        return rc;
    connected_ = true;
    _COSAPI_DevInfo &info = devInfo_[currentDevice_];
    auto askInfo = [&](uint32_t mask) {
        return exchange(deadline, kExchangeTimeoutMs,
                        [&](_deviceContext *bound) { return COSAPI_GetDeviceInfo(connection_, bound, mask, &info); });
    };
    rc = askInfo(kInfoMask);
    if (rc == COSAPI_RET_NOT_SUPPORTED)
        rc = askInfo(kShortInfoMask);
    return rc;
}

bool FingerDevice::isServedModule() const
{
    return served_ &&
           std::memcmp(devInfo_[currentDevice_].serialNumber, servedSerial_.data(), servedSerial_.size()) == 0;
}

bool FingerDevice::atServedPath(const _COSAPI_ENUM_ELEMENT &element) const
{
    return served_ && pathOf(element) == servedPath_;
}

FingerDevice::Place FingerDevice::attemptAtPlace(const _COSAPI_ENUM_ELEMENT &element, const Deadline &deadline,
                                                 uint32_t *failure)
{
    const bool serial = isSerialFPModule(static_cast<int32_t>(element.cosType)) == 0;
    // Only an attempt that may run its whole time tells a silent port.
    const bool whole = deadline.leftMs() >= kExchangeTimeoutMs;
    Deadline attempt = Deadline::in(kExchangeTimeoutMs);
    attempt.tighten(deadline);
    // Any byte the port brings during the attempt tells that the module is
    // there: whoever took it, the listener between the tries or a try's own
    // opening, line clearing or reads.
    std::unique_ptr<PortListener> listener;
    if (serial)
        listener = std::make_unique<PortListener>(element);
    bool answered = false;
    uint32_t rc;
    do {
        devices_[0] = element;
        rc = openFirst(attempt);
        if (rc == COSAPI_RET_OK)
            return isServedModule() ? Place::Served : Place::Another;
        const bool missing = moduleMissing_;
        const uint32_t code = openCode_ != COSAPI_RET_OK ? openCode_ : rc;
        disconnect(attempt);
        // A module that is there but did not answer in time: the call ran
        // out of time, as with a module alone.
        *failure = noAnswer(code) && !missing ? COSAPI_RET_DEV_TIMEOUT : rc;
        if (!serial)
            return Place::Unreached;  // listed, so there
        if (missing)
            return Place::Gone;  // the port hung up
        // A wrong answer, or one that comes late: the module is there, and
        // may answer the next try.
        if (!noAnswer(code))
            answered = true;
        listener->listen(std::min<uint64_t>(kStateTimeoutMs, attempt.leftMs()));
    } while (!attempt.passed());
    if (answered || listener->broughtBytes() || !whole)
        return Place::Unreached;
    qDebug("%s brought no answer for %llu ms: the module served there is gone", element.path,
           static_cast<unsigned long long>(kExchangeTimeoutMs));
    return Place::Gone;
}

uint32_t FingerDevice::openFound(bool search, const Deadline &deadline)
{
    // A probe round is not started once the time is up; the pause after it
    // is no longer than the time left.
    search = search && !deadline.passed();
    if (search) {
        enumerate(deadline);
        CommUtil_Sleep(static_cast<uint32_t>(std::min<uint64_t>(128, deadline.leftMs())));
    }
    currentDevice_ = 0;
    // Modules found at once that report one serial number: at every search,
    // and at the first connection after the start's.
    if (deviceCount_ >= 2 && (search || !served_))
        noteSharedSerials(deadline);
    // Only a module that passed its probe is opened; an empty table keeps no
    // stale entry to fall back on.
    if (deadline.passed())
        return COSAPI_RET_DEV_TIMEOUT;
    if (deviceCount_ == 0) {
        moduleMissing_ = notFound_ == COSAPI_RET_CONNECT_FAIL;
        return notFound_;
    }
    return search ? openPreferred(deadline) : openFirst(deadline);
}

bool FingerDevice::noDeviceAtEntry() const
{
    // A serial port that cannot be opened at all; a USB path at which the
    // library finds no device (it answers COSAPI_RET_UNKOWN, having matched
    // none). A module that is there but answers late or wrongly is neither.
    if (moduleMissing_)
        return true;
    return openCode_ == COSAPI_RET_UNKOWN && isUSBFPModule(static_cast<int32_t>(devices_[currentDevice_].cosType)) == 0;
}

uint32_t FingerDevice::openPreferred(const Deadline &deadline)
{
    // None served yet, or one module found and nothing else at the served
    // one's place: the first of the table.
    if (!served_ || (deviceCount_ < 2 && !servedPlaceFailed_))
        return openFirst(deadline);
    // The one served before while it may still be there, so that a client
    // reads the same fingers after every reconnection and one slow moment
    // does not move the service. Only its serial number tells it: the
    // modules are opened in turn and asked for it, its place first (a serial
    // port keeps its name, but another module may have taken its place
    // there; a module plugged in again may be found elsewhere).
    const std::vector<_COSAPI_ENUM_ELEMENT> found(devices_, devices_ + deviceCount_);
    std::vector<_COSAPI_ENUM_ELEMENT> order;
    bool unreached = false;
    uint32_t failure = COSAPI_RET_DEV_TIMEOUT;
    if (servedPlaceFailed_ && noAnswer(servedPlace_.code)) {
        order.push_back(servedPlace_.element);  // late, or gone: an attempt there tells
    } else if (servedPlaceFailed_) {
        unreached = true;  // there, answering wrongly
        failure = servedPlace_.code;
    }
    for (const _COSAPI_ENUM_ELEMENT &entry : found)
        order.insert(atServedPath(entry) ? order.begin() : order.end(), entry);
    for (const _COSAPI_ENUM_ELEMENT &candidate : order) {
        if (deadline.passed())
            break;
        Place place;
        if (atServedPath(candidate)) {
            place = attemptAtPlace(candidate, deadline, &failure);
            unreached = unreached || place == Place::Unreached;
        } else {
            devices_[0] = candidate;
            place = openFirst(deadline) == COSAPI_RET_OK && isServedModule() ? Place::Served : Place::Another;
        }
        if (place == Place::Served) {
            // It leads the table, the others follow in their order.
            uint64_t next = 1;
            for (const _COSAPI_ENUM_ELEMENT &entry : found)
                if (next < kDeviceTableSize && pathOf(entry) != pathOf(candidate))
                    devices_[next++] = entry;
            deviceCount_ = next;
            modulePath_ = pathOf(devices_[0]);
            if (pathOf(candidate) != pathOf(found[0]))
                qDebug("serving %s again, the module served before", devices_[0].path);
            return COSAPI_RET_OK;
        }
        disconnect(deadline);
    }
    std::copy(found.begin(), found.end(), devices_);
    deviceCount_ = found.size();
    moduleMissing_ = false;
    if (unreached) {
        // It may still be there: a failure of this call, not another module.
        qDebug("the module served before did not answer at %s, iRtn = 0x%x %s: serving no other", servedPath_.c_str(),
               failure, codeName(failure));
        return failure;
    }
    if (deadline.passed())
        return COSAPI_RET_DEV_TIMEOUT;
    qDebug("the module served before is not there, serving %s", devices_[0].path);
    return openFirst(deadline);
}

void FingerDevice::noteSharedSerials(const Deadline &deadline)
{
    // The record files know a module by its serial number alone: two modules
    // that report one are one module to the service, and nothing it stores
    // tells their fingers apart. It can only say so, and serve one of them
    // whatever the order their probes or reconnections came in: the first.
    const std::vector<_COSAPI_ENUM_ELEMENT> found(devices_, devices_ + deviceCount_);
    using Serial = std::array<uint8_t, sizeof(_COSAPI_DevInfo::serialNumber)>;
    std::vector<Serial> serials(found.size());
    std::vector<bool> read(found.size(), false);
    // What a failed read leaves is no finding of the connection to come.
    const bool missing = moduleMissing_;
    for (size_t i = 0; i < found.size() && !deadline.passed(); ++i) {
        devices_[currentDevice_] = found[i];
        read[i] = openFirst(deadline) == COSAPI_RET_OK;
        std::memcpy(serials[i].data(), devInfo_[currentDevice_].serialNumber, serials[i].size());
        disconnect(deadline);
    }
    std::copy(found.begin(), found.end(), devices_);
    moduleMissing_ = missing;
    for (size_t i = 0; i < found.size(); ++i) {
        bool earlier = false;
        for (size_t k = 0; k < i && !earlier; ++k)
            earlier = read[k] && serials[k] == serials[i];
        if (!read[i] || earlier)
            continue;  // said with the first that reports it
        bool shared = false;
        for (size_t j = i + 1; j < found.size(); ++j) {
            if (!read[j] || serials[j] != serials[i])
                continue;
            shared = true;
            qDebug("%s and %s report one serial number, %s: one module to the service, their fingers one module's; "
                   "the first of them is served",
                   found[i].path, found[j].path, serialText(serials[i].data(), serials[i].size()).c_str());
        }
        if (shared && served_ && serials[i] == servedSerial_)
            servedPath_ = pathOf(found[i]);
    }
}

uint32_t FingerDevice::checkGenuine(const Deadline &deadline)
{
    uint8_t challenge[32];
    uint8_t signature[64];
    uint64_t signatureLength = sizeof signature;
    if (RAND_bytes(challenge, sizeof challenge) != 1)
        return COSAPI_RET_CRYPTO_FAIL;
    uint32_t rc = exchange(deadline, kExchangeTimeoutMs, [&](_deviceContext *bound) {
        return COSAPI_SignWithSM2(connection_, bound, challenge, sizeof challenge, signature, &signatureLength);
    });
    if (rc != COSAPI_RET_OK)
        return rc;
    uint32_t verified = COMMUTIL_RET_CRYPTO_UPDATE_FAIL;
    for (const Sm2PublicKey &key : genuineKeys_) {
        verified = CommUtil_sm2_verify_signature_core(key.data(), key.size(), challenge, sizeof challenge, signature,
                                                      signatureLength);
        if (verified == COMMUTIL_RET_OK)
            return COSAPI_RET_OK;
    }
    // The verification answers the common utilities' codes, whose numbers
    // mean other things among the library's (0x8000000e, a signature that
    // does not verify, is the library's IN_DATA_INVALID): converted here, so
    // that every code the service shows is one of the library's table.
    if (verified == COMMUTIL_RET_CRYPTO_UPDATE_FAIL) {
        untrusted_ = true;
        qDebug("genuineness check failed: %s (trusted keys: %zu)", kUntrustedModuleText, genuineKeys_.size());
        return COSAPI_RET_DEV_AUTH_FAIL;
    }
    qDebug("genuineness check failed: the signature could not be checked, common-utility code 0x%x", verified);
    return COSAPI_RET_CRYPTO_FAIL;
}

uint32_t FingerDevice::connect(bool reconnect, const Deadline &deadline)
{
    qDebug("Enter connect");
    untrusted_ = false;
    moduleMissing_ = false;
    if (deadline.passed()) {
        // Nothing was sent: the connection stays as it is.
        qDebug("Leave connect, iRtn = 0x%x %s: no time left", COSAPI_RET_DEV_TIMEOUT, codeName(COSAPI_RET_DEV_TIMEOUT));
        return COSAPI_RET_DEV_TIMEOUT;
    }
    uint32_t rc = COSAPI_RET_OK;
    bool needOpen = true;
    if (connected_ && reconnect) {
        disconnect(deadline);
    } else if (connected_) {
        uint32_t probe;
        if (features_[currentDevice_].validityProbe) {
            probe = exchange(deadline, kStateTimeoutMs,
                             [&](_deviceContext *bound) { return COSAPI_Test_CheckDeviceValid(connection_, bound); });
        } else {
            _COSAPI_DevInfo scratch;
            probe = exchange(deadline, kStateTimeoutMs, [&](_deviceContext *bound) {
                return COSAPI_GetDeviceInfo(connection_, bound, DEVINFO_COS_VERSION, &scratch);
            });
        }
        if (probe == COSAPI_RET_OK) {
            needOpen = false;
        } else {
            qDebug("get dev info failed, iRtn = 0x%x %s, start reconnetting...", probe, codeName(probe));
            // A module that did not answer the probe within its limit is not
            // waited for again: the abort of the verification or enrollment
            // that the close ends gets the shortest limit (the worker starts
            // its operation again on the new connection), and the method
            // keeps its time for the search.
            disconnect(noAnswer(probe) ? Deadline::in(0) : deadline);
            deviceCount_ = 0;
        }
    } else {
        qDebug("not connected yet, start connetting...");
    }

    if (needOpen) {
        const bool search = deviceCount_ == 0;
        rc = openFound(search, deadline);
        // The table is an earlier search's (the start's, or the one before a
        // reconnection) and its module is gone from where it was found:
        // pulled out, or plugged in again, on USB at another address. It is
        // searched for now, as a connection after a lost one does, rather
        // than this call failing and leaving the search to the next one.
        if (!search && rc != COSAPI_RET_OK && noDeviceAtEntry() && !deadline.passed()) {
            qDebug("no module at %s any more: searching again", devices_[currentDevice_].path);
            deviceCount_ = 0;
            moduleMissing_ = false;
            rc = openFound(true, deadline);
        }
        _ts_features &features = features_[currentDevice_];
        if (rc == COSAPI_RET_OK &&
            set_features(devices_[currentDevice_].cosType, devInfo_[currentDevice_].cosVersion, 4, &features) != 0)
            rc = COSAPI_RET_UNKOWN;
        if (rc == COSAPI_RET_OK && features.encryptedLink) {
            uint8_t key[16];
            rc = RAND_bytes(key, sizeof key) == 1
                     ? exchange(deadline, kExchangeTimeoutMs,
                                [&](_deviceContext *bound) {
                                    return COSAPI_SetCommCryptKey(connection_, bound, key, sizeof key);
                                })
                     : COSAPI_RET_CRYPTO_FAIL;
            OPENSSL_cleanse(key, sizeof key);
        }
        if (rc == COSAPI_RET_OK && features.sm2Check)
            rc = checkGenuine(deadline);
        // A failed calibration is not a failure, nor one left out for want of time.
        if (rc == COSAPI_RET_OK)
            exchange(deadline, kExchangeTimeoutMs,
                     [&](_deviceContext *bound) { return COSAPI_CalibrateFP(connection_, bound); });
    }

    qDebug("Leave connect, iRtn = 0x%x %s", rc, codeName(rc));
    if (rc != COSAPI_RET_OK) {
        disconnect(deadline);
        deviceCount_ = 0;
    } else if (needOpen) {
        served_ = true;
        const _COSAPI_ENUM_ELEMENT &entry = devices_[currentDevice_];
        servedPath_.assign(entry.path, strnlen(entry.path, sizeof entry.path));
        std::memcpy(servedSerial_.data(), devInfo_[currentDevice_].serialNumber, servedSerial_.size());
    }
    return rc;
}

uint32_t FingerDevice::deleteRecords(void *connection, const _COSAPI_FPRecord *list, uint64_t count,
                                     const Deadline &deadline)
{
    if (count == 0)
        return COSAPI_RET_OK;
    // A deletion cut short by the deadline would leave unknown whether the
    // template went (and the module busy with it): one is begun only when the
    // time left covers its whole limit. Slots are deleted one call each, so
    // that this holds for each of them (the modules delete slots one command
    // each anyway, and the module key takes no more than one slot a call); a
    // list of data records (the WBF key) goes in one call.
    const uint64_t step = list && list[0].type == FP_RECORD_INDEX ? 1 : count;
    for (uint64_t i = 0; i < count; i += step) {
        if (deadline.leftMs() < kExchangeTimeoutMs)
            return COSAPI_RET_DEV_TIMEOUT;
        const uint32_t rc = COSAPI_DeleteFP(connection, ExchangeBound(), list + i, std::min(step, count - i));
        if (rc != COSAPI_RET_OK)
            return rc;
    }
    return COSAPI_RET_OK;
}

uint32_t FingerDevice::abortOperation(void *connection, const Deadline &deadline)
{
    return exchange(deadline, kStateTimeoutMs,
                    [&](_deviceContext *bound) { return COSAPI_AbortFP(connection, bound); });
}

uint32_t FingerDevice::readList(void *connection, _COSAPI_FPRecord *list, uint64_t *count, const Deadline &deadline,
                                uint64_t boundMs)
{
    return exchange(deadline, boundMs,
                    [&](_deviceContext *bound) { return COSAPI_GetFPList(connection, bound, list, count); });
}

uint32_t FingerDevice::disconnect(const Deadline &deadline)
{
    if (!connected_) {
        // Nothing to close (a failed open, a second close at the end, an
        // instance that opened no module): no line tells of a close.
        connection_ = nullptr;
        return COSAPI_RET_OK;
    }
    // The close is made even once the deadline has passed: its abort then
    // has the shortest limit there is. The connection is closed whatever
    // the close answers; the log shows what it answered.
    ExchangeBound bound(std::max<uint64_t>(1, std::min(kStateTimeoutMs, deadline.leftMs())));
    const uint32_t rc = COSAPI_DisConnect(connection_, bound);
    connected_ = false;
    connection_ = nullptr;
    qDebug("disconnect, iRtn = 0x%x %s", rc, codeName(rc));
    return COSAPI_RET_OK;
}

}  // namespace tsfinger
