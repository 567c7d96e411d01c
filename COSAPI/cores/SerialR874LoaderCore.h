/*
 * Core of the R874 module's loader (COS type 34): the text-line sender and
 * the loader's device management (which adds a module-frame sender).
 */
#ifndef COSAPI_SERIALR874LOADERCORE_H
#define COSAPI_SERIALR874LOADERCORE_H

#include "cores/FPModuleFamilyCore.h"
#include "senders/BaseAPIEx_SerialQWD.h"
#include "api/loaders/DevAPI_SerialR874Loader.h"

class SerialR874LoaderCore : public FPModuleFamilyCore<BaseAPIEx_SerialQWD, DevAPI_SerialR874Loader> {
public:
    using FPModuleFamilyCore::FPModuleFamilyCore;
};

#endif
