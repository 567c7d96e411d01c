/* PIN interface: every operation has its default in the header. */
#include "AuthAPI.h"

AuthAPI::~AuthAPI() = default;
