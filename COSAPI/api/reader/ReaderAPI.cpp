/* Card-reader interface. */
#include "api/reader/ReaderAPI.h"

ReaderAPI::~ReaderAPI() = default;
