#pragma once

#include <QtGlobal>

#include <functional>

// Lets events run until the condition holds or the time is up; the
// condition's final value.
bool Until(const std::function<bool()>& condition, int timeoutMs = 5000);

// A port for a program under test to listen on: random, above the ports a
// machine's own services use and below those the kernel hands to outgoing
// connections. Nothing checks that it is free: the program's bind does.
quint16 CandidatePort();

// Calls start with candidate ports until it reports anything but "that
// port is taken" (start returns false only for that); false when every
// attempt found its port taken.
bool StartOnSomePort(const std::function<bool(quint16 port)>& start, int attempts = 20);
