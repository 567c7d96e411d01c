/*
 * The SKF smart-key flat functions; each one is a row of COSAPI_SKF.inc.
 */
#include "COSAPI.h"
#include "COSAPI_Connect.h"
#include "FPAPI.h"
#include "SKFAPI.h"

#include "COSAPI_SKF.inc"
