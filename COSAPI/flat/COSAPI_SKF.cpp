/*
 * The SKF smart-key flat functions; each one is a row of COSAPI_SKF.inc.
 */
#include "COSAPI.h"
#include "flat/COSAPI_Connect.h"
#include "flat/COSAPI_FlatOperation.h"
#include "api/fingerprint/FPAPI.h"
#include "api/skf/SKFAPI.h"

#include "flat/COSAPI_SKF.inc"
