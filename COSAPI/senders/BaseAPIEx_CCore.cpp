#include "senders/BaseAPIEx_CCore.h"

/* Out of line: the class's type information and virtual table live in the
   library. */
BaseAPIEx_CCore::~BaseAPIEx_CCore() = default;
