#include "app/EmailFeature.h"

namespace {
LEncryptEmailHandler& Stored() {
    static LEncryptEmailHandler handler;
    return handler;
}
}  // namespace

void LRegisterEncryptEmailHandler(LEncryptEmailHandler handler) {
    Stored() = std::move(handler);
}

const LEncryptEmailHandler& LRegisteredEncryptEmailHandler() {
    return Stored();
}

void LRegisterOptionalFeatures() {
    // The encrypted e-mail flow registers its handler here once it is part
    // of the build.
}
