#pragma once

#include <memory>

#include "platform/keychain/Keychain.h"

namespace ravix::platform {

// Defined once per test program: the backend the shared keychain tests run against.
std::unique_ptr<Keychain> makeKeychainUnderTest();

} // namespace ravix::platform
