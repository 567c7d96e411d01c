/* PIN interface: every operation has its default in the header. */
#include "api/pin/AuthAPI.h"

AuthAPI::~AuthAPI() = default;
