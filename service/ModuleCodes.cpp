// The names the service's log gives the codes it shows, from the programs'
// one table of return-code names.
#include "ModuleCodes.h"

#include "ReturnCodeNames.h"

namespace tsfinger {

const char *codeName(uint32_t code, CodeOrigin origin)
{
    if (origin == CodeOrigin::CommonUtility)
        return "(common-utility code)";
    const char *name = retnames::name(code);
    return name != nullptr ? name : "(no library code)";
}

}  // namespace tsfinger
