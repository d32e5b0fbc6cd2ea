#pragma once

#include <QString>

#include <optional>
#include <string>

namespace ravix::Utility {

// A stored shortcut text to a keyboard key: the first character (grapheme) of the lower-cased text;
// nothing for the empty text.
std::optional<QString> keyEquivalent(const QString& text);

// Opens a web address in the default browser. Only http and https addresses are opened; any other
// text does nothing. Returns whether the address was handed to the desktop.
bool openURL(const QString& text);

// The device identifier (the primary Ethernet interface's address), as tunnel_provider defines it.
std::optional<std::string> macAddress();

// "yyyyMMddHHmmss" of now (local time) followed by a random number 0...9999 written with four digits.
QString uniqueTimeString();
// "yyyyMMddHHmmss" of now followed by a new UUID in upper-case text form.
QString uniqueTimeUUIDString();

// Prints what it finds about a login-item application beside the executable.
void checkHelperAppExists();

// Prints the address in its text form.
void debugPrintAddress(const void* address);

} // namespace ravix::Utility
