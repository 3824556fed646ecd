#pragma once

#include <QtGlobal>

#include <functional>

// Lets events run until the condition holds or the time is up; the
// condition's final value.
bool Until(const std::function<bool()>& condition, int timeoutMs = 5000);

// A TCP port nobody listens on right now.
quint16 FreePort();
