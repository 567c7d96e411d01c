/*
 * The updates under way on each thread, innermost first, and the check that a new one is not
 * of a device one of them updates.
 */
#include "flat/FirmwareLoad.h"

namespace {

/* The innermost update running on this thread; each one links to the one
 * it runs inside, so the chain lives on the callers' stacks. */
thread_local FirmwareLoad *t_innermost = nullptr;

}  // namespace

FirmwareLoad::FirmwareLoad(const _COSAPIContext *context)
    : device_(context->record != nullptr ? static_cast<const void *>(context->record)
                                         : static_cast<const void *>(context)),
      nested_(false), outer_(t_innermost)
{
    for (const FirmwareLoad *load = t_innermost; load != nullptr; load = load->outer_)
        if (load->device_ == device_) {
            nested_ = true;
            return;
        }
    t_innermost = this;
}

FirmwareLoad::~FirmwareLoad()
{
    if (!nested_)
        t_innermost = outer_;
}
