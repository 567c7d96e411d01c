/*
 * R874 loader: text-line download, resumable stored-frame update, version,
 * baud-rate switch and raw line commands.
 */
#include "api/loaders/DevAPI_SerialR874Loader.h"

#include <string.h>

#include "protocol/CmdProtocal.h"
#include "protocol/CmdSet_QWDBinCmd.h"
#include "protocol/CmdSet_QWDTextCmd.h"
#include "api/loaders/LoaderImage.h"
#include "common/DeviceTransaction.h"
#include "api/shared/SModuleFP.h"

namespace {

/* Second byte of the loader queries E0 xx 00 00 00 00 00. */
const uint8_t kQueryVersion = 0x04;
const uint8_t kQueryHeldRecords = 0x01;
/* The baud-rate switch: the loader's binary command for 115200. */
const uint8_t kSwitchTo115200[5] = {0x00, 0x60, 0x11, 0x52, 0x00};

/* One line command (text or binary set) through the line-protocol sender. */
template <class Set>
uint32_t lineExchange(BaseAPIEx_SerialQWD *sender, void *devHandle, _deviceContext *ctx, const uint8_t *bytes,
                      uint64_t len, Set *response)
{
    Set request;
    uint32_t rc = request.compose(bytes, len);
    if (rc == COSAPI_RET_OK)
        rc = sender->sendCommand(devHandle, ctx, nullptr, nullptr, nullptr, &request, response);
    return rc;
}

/* The same, with the answer's status word mapped. */
template <class Set>
uint32_t lineCommand(BaseAPIEx_SerialQWD *sender, void *devHandle, _deviceContext *ctx, const uint8_t *bytes,
                     uint64_t len)
{
    Set response;
    const uint32_t rc = lineExchange(sender, devHandle, ctx, bytes, len, &response);
    return rc != COSAPI_RET_OK ? rc : RecvParser_SKF::receiveData2COSRet(response.sw);
}

}  // namespace

DevAPI_SerialR874Loader::DevAPI_SerialR874Loader(BaseAPIEx_SerialQWD *sender)
    : KeyDevAPI(sender), moduleAPI(new BaseAPIEx_SerialFPModule()), moduleParser(new RecvParser_SModule())
{}

DevAPI_SerialR874Loader::~DevAPI_SerialR874Loader()
{
    delete moduleParser;
    delete moduleAPI;
}

uint32_t DevAPI_SerialR874Loader::checkModuleObjects() const
{
    return KeyApdu_CheckObjects(moduleAPI, moduleParser);
}

uint32_t DevAPI_SerialR874Loader::queryLoader(void *devHandle, _deviceContext *ctx, uint8_t query,
                                              CmdSet_SModule *response)
{
    const uint8_t data[7] = {0xE0, query, 0x00, 0x00, 0x00, 0x00, 0x00};
    return SModuleFP_PlainCommand(moduleAPI, devHandle, ctx, kLoaderCommand, data, sizeof data, response, true);
}

uint32_t DevAPI_SerialR874Loader::readVersion(const CmdSet_SModule &response, _COSAPI_DevInfo *info)
{
    if (SModuleFP_AnswerLength(response) < sizeof info->cosVersion)
        return COSAPI_RET_RECEIVE_DATA_INVALID;
    memcpy(info->cosVersion, response.inData, sizeof info->cosVersion);
    return COSAPI_RET_OK;
}

uint32_t DevAPI_SerialR874Loader::readHeldCount(const CmdSet_SModule &response, uint64_t *count)
{
    if (SModuleFP_AnswerLength(response) < 4)
        return COSAPI_RET_RECEIVE_DATA_INVALID;
    *count = ((uint64_t)response.inData[0] << 8) | response.inData[1];
    return COSAPI_RET_OK;
}

uint32_t DevAPI_SerialR874Loader::getDeviceInfo(void *devHandle, _deviceContext *ctx, uint32_t infoMask, FPAPI *,
                                                _COSAPI_DevInfo *info)
{
    uint32_t rc = checkModuleObjects();
    if (rc == COSAPI_RET_OK)
        rc = checkInfoMask(infoMask, info);
    if (rc != COSAPI_RET_OK)
        return rc;
    CmdSet_SModule response;
    rc = queryLoader(devHandle, ctx, kQueryVersion, &response);
    return rc != COSAPI_RET_OK ? rc : readVersion(response, info);
}

uint32_t DevAPI_SerialR874Loader::downloadCOS(void *devHandle, _deviceContext *ctx, const uint8_t *image,
                                              uint64_t imageLen, COSAPI_PROGRESS_CALLBACK progress, void *user)
{
    uint32_t rc = checkObjects();
    if (rc != COSAPI_RET_OK)
        return rc;
    const LoaderImage lines(LoaderImage::Format::TextLines, image, imageLen, CMDSET_BUFFER_SIZE);
    rc = lines.check(nullptr);
    if (rc != COSAPI_RET_OK)
        return rc;
    /* The loader takes the lines one after the other: one transaction. */
    DeviceTransaction transaction(devHandle);
    if (!transaction.held())
        return transaction.code();
    return LoaderProgress(progress, user).eachRecord(lines, [&](uint64_t, const LoaderRecord &line) {
        /* The text between 'U' and the line feed; the framer adds both again. */
        return lineCommand<CmdSet_QWDTextCmd>(baseAPI, devHandle, ctx, image + line.offset + 1, line.length - 2);
    });
}

uint32_t DevAPI_SerialR874Loader::updateCOS(void *devHandle, _deviceContext *ctx, const uint8_t *image,
                                            uint64_t imageLen, COSAPI_PROGRESS_CALLBACK progress, void *user)
{
    uint32_t rc = checkModuleObjects();
    if (rc != COSAPI_RET_OK)
        return rc;
    /* Stored frames carry their own length: no bound but the image's. */
    const LoaderImage frames(LoaderImage::Format::StoredFrames, image, imageLen, UINT64_MAX);
    uint64_t frameCount = 0;
    rc = frames.check(&frameCount);
    if (rc != COSAPI_RET_OK)
        return rc;

    /* The records the loader holds decide where the update goes on, and it
     * appends each record to them: the query and the records are one
     * transaction, so that no other connection's record comes between. */
    DeviceTransaction transaction(devHandle);
    if (!transaction.held())
        return transaction.code();
    /* How far an earlier update got: the number of records the loader holds. */
    CmdSet_SModule held;
    uint64_t heldCount = 0;
    rc = queryLoader(devHandle, ctx, kQueryHeldRecords, &held);
    if (rc == COSAPI_RET_OK)
        rc = readHeldCount(held, &heldCount);
    if (rc != COSAPI_RET_OK)
        return rc;
    /* More records than this image has: what the loader holds is not a part
     * of this image, and nothing of it can be resumed. */
    if (heldCount > frameCount)
        return COSAPI_RET_DEV_STATE_INVALID;

    return LoaderProgress(progress, user).eachRecord(frames, [&](uint64_t i, const LoaderRecord &record) {
        if (i < heldCount)
            return COSAPI_RET_OK;
        /* Command byte and data of the stored frame; a frame of length 1 is a
         * command without data. */
        const uint8_t *frame = image + record.offset;
        const uint64_t dataLen = record.length - LoaderImage::kStoredFrameOverhead - 1;
        const uint8_t *data = dataLen > 0 ? frame + LoaderImage::kStoredFrameHeaderLen + 1 : nullptr;
        CmdSet_SModule response;
        return SModuleFP_PlainCommand(moduleAPI, devHandle, ctx, frame[LoaderImage::kStoredFrameHeaderLen], data,
                                      dataLen, &response, false);
    });
}

uint32_t DevAPI_SerialR874Loader::switchSerialParameter(void *devHandle, _deviceContext *ctx, uint32_t baudRate,
                                                        uint8_t, uint8_t, uint8_t, uint8_t)
{
    uint32_t rc = checkObjects();
    if (rc != COSAPI_RET_OK)
        return rc;
    if (baudRate != kLoaderBaudRate)
        return COSAPI_RET_ARGUMENTBAD;
    return lineCommand<CmdSet_QWDBinCmd>(baseAPI, devHandle, ctx, kSwitchTo115200, sizeof kSwitchTo115200);
}

uint32_t DevAPI_SerialR874Loader::sendCommand(void *devHandle, _deviceContext *ctx, const uint8_t *cmd, uint64_t cmdLen,
                                              uint8_t *resp, uint64_t *respLen)
{
    if (baseAPI == nullptr || cmd == nullptr || respLen == nullptr)
        return COSAPI_RET_BASEAPI_INVALID;
    CmdSet_QWDBinCmd response;
    uint32_t rc = response.resetInData();
    if (rc == COSAPI_RET_OK)
        rc = lineExchange(baseAPI, devHandle, ctx, cmd, cmdLen, &response);
    if (rc != COSAPI_RET_OK)
        return rc;
    /* The line's data with its status word behind them, as the loader sent
     * them; the status is not judged. */
    if (response.inLen > CMDSET_BUFFER_SIZE - 2)
        return COSAPI_RET_BUFFER_TOO_SMALL;
    response.inData[response.inLen] = (uint8_t)(response.sw >> 8);
    response.inData[response.inLen + 1] = (uint8_t)response.sw;
    return CmdProtocal::putOutput(response.inData, response.inLen + 2, resp, respLen);
}
