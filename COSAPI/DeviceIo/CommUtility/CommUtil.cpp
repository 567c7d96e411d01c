#include "CommUtil.h"
