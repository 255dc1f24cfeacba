// Start-up steps shared by the Windows and Linux programs: the title, the one
// fatal error, and opening and setting up the configured port.
#pragma once

#include <memory>
#include <string>

#include "app/Config.h"
#include "app/Exception.h"
#include "serial/Serial.h"

inline constexpr const char* kAppTitle = "Tarvik";
inline constexpr const char* kOpenFailedMessage =
    "Can't open specified COM port! It does not exists or it's blocked by another application.";

// The text of the error box: the message with a full stop appended when it
// is not empty and does not already end with one.
std::string ErrorBoxText(const std::string& message);

// The start-up error for a line speed the port's driver does not take.
std::string SpeedRefusedMessage(int rate);

// Opens the configured port ("device" if given, else "port") and sets up the
// line: speed, no parity, 8 data bits, queues 1024/256, reads and writes that
// give up after 1 ms per byte + 100 ms, RTS raised, DTR lowered.
// Throws Exception with kOpenFailedMessage when the port cannot be opened,
// and with SpeedRefusedMessage when its driver refuses the speed.
std::unique_ptr<TSerial> OpenConfiguredPort(const PortSettings& settings);

// The same, for bringing a lost port back: nullptr while it cannot be opened.
std::unique_ptr<TSerial> ReopenConfiguredPort(const PortSettings& settings);
