#include "proto/EnvelopeAdapters.h"

#include <scsi/sg.h>

#include "proto/ProtoCodecs.h"

namespace protosim {

namespace {
// One command: true when the device accepted it; dataIn receives its answer.
bool run(sim::FuncListDevice &device, const std::vector<uint8_t> &cdb, const std::vector<uint8_t> &dataOut, bool toHost,
         uint32_t dataInLength, std::vector<uint8_t> &dataIn)
{
    Bytes env = buildScsiEnvelope(cdb, dataOut);
    _deviceContext ctx{};
    ctx.direction = toHost ? DEVCTX_RECEIVE_ONLY : DEVCTX_SEND_ONLY;
    sim::Bytes answer;
    int32_t rc = device.transfer(&ctx, env.data(), env.size(), toHost ? dataInLength : 0, answer);
    if (rc != DEVIO_RET_OK)
        return false;
    if (toHost)
        dataIn.assign(answer.begin(), answer.end());
    return true;
}
}  // namespace

cosapi_sim::ScsiResult EnvelopeScsiModel::onCommand(const cosapi_sim::ScsiCommand &command)
{
    std::vector<uint8_t> dataIn;
    bool toHost = command.direction == SG_DXFER_FROM_DEV;
    if (!run(device_, command.cdb, command.dataOut, toHost, command.dataInLength, dataIn))
        return cosapi_sim::ScsiResult::checkCondition(0x05, 0x24);  // ILLEGAL REQUEST, invalid field in CDB
    return cosapi_sim::ScsiResult::good(dataIn);
}

int EnvelopeUsbTarget::OnCommand(uint8_t, const std::vector<uint8_t> &cdb, const std::vector<uint8_t> &dataOut,
                                 uint32_t dataInLength, std::vector<uint8_t> &dataIn)
{
    bool toHost = dataInLength > 0;
    return run(device_, cdb, dataOut, toHost, dataInLength, dataIn) ? 0 : 1;
}

}  // namespace protosim
