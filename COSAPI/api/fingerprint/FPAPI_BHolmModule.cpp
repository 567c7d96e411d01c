/*
 * Sends the mass-storage module's fingerprint commands through its sender under the sender's
 * session encryption. Enrollment and verification state polls are sent again while the module's
 * status asks for a resend, up to SMODULE_FP_STATE_RESENDS extra sends.
 */
#include "api/fingerprint/FPAPI_BHolmModule.h"

FPAPI_BHolmModule::FPAPI_BHolmModule(BaseAPIEx_BHolmModule *sender) : FPAPI_SModuleBase(CAP_TEMPLATES), baseAPI(sender)
{}

FPAPI_BHolmModule::~FPAPI_BHolmModule() {}

uint32_t FPAPI_BHolmModule::exchange(void *devHandle, _deviceContext *ctx, CmdSet_SModule *request,
                                     CmdSet_SModule *response, Purpose purpose)
{
    const bool poll = purpose == PURPOSE_ENROLL_POLL || purpose == PURPOSE_VERIFY_POLL;
    /* Each answer overwrites inLen; a repeat gets the receive capacity back. */
    const uint64_t capacity = response->inLen;
    for (unsigned repeats = 0;; repeats++) {
        response->inLen = capacity;
        uint32_t rv = SModuleFP_Send(baseAPI, devHandle, ctx, baseAPI->sessionCrypt, request, response);
        // A send failure, a command that is not a poll, or any status other than the resend
        // request returns the code of the last send.
        if (rv != COSAPI_RET_OK || !poll || repeats >= SMODULE_FP_STATE_RESENDS ||
            RecvParser_SModule::receiveData2COSRet(response->status) != COSAPI_RET_DEV_NEED_RESEND)
            return rv;
    }
}
