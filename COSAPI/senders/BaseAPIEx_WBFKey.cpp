#include "senders/BaseAPIEx_WBFKey.h"

/* Out of line: the class's type information and virtual table live in the
   library. */
BaseAPIEx_WBFKey::~BaseAPIEx_WBFKey() = default;
