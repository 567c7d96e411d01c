/* Secure-disk interface: the partition defaults live in the header. */
#include "api/disk/DiskAPI.h"

DiskAPI::~DiskAPI() = default;
