#include "senders/BaseAPIEx_Bluetooth.h"

/* Out of line: the class's type information and virtual table live in the
   library. */
BaseAPIEx_Bluetooth::~BaseAPIEx_Bluetooth() = default;
