#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// Runs a program to its end (a --help, a refusal at start-up): its exit
// status, -1 when it did not end within 20 s (it is killed), -2 when it
// crashed.
int RunProgramToEnd(const QString& program, const QString& dir, const QProcessEnvironment& env,
                    const QStringList& arguments, QByteArray* out, QByteArray* err);
