/* Secure-disk interface: the partition defaults live in the header. */
#include "DiskAPI.h"

DiskAPI::~DiskAPI() = default;
