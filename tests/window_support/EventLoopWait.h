// A bounded wait that keeps Qt's event loop running, for every test of real widgets: the Linux
// window tests and the Windows build's under wine alike. Qt alone, so both builds have it.
#pragma once

#include <functional>

// Runs a nested QEventLoop until pred holds or timeoutMs passes; returns pred's last value.
// The timeout only bounds a failing test: nothing waits for it to run out.
bool WaitUntil(const std::function<bool()>& pred, int timeoutMs = 10000);
