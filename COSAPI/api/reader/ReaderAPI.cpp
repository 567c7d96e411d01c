/* Card-reader interface. */
#include "ReaderAPI.h"

ReaderAPI::~ReaderAPI() = default;
