#pragma once

#include <memory>

#include "platform/keychain/Keychain.h"

namespace ravix::test {

// Defined once per test program: the backend the shared keychain tests run against.
std::unique_ptr<platform::Keychain> makeKeychainUnderTest();

} // namespace ravix::test
