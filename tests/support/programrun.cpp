/*
 * Runs a child process to completion and turns its ending into one number.
 */
#include "support/programrun.h"

#include <QProcess>

int RunProgramToEnd(const QString& program, const QString& dir, const QProcessEnvironment& env,
                    const QStringList& arguments, QByteArray* out, QByteArray* err) {
    QProcess p;
    p.setWorkingDirectory(dir);
    p.setProcessEnvironment(env);
    p.start(program, arguments);
    // Also false when the program could not be started, so that gives -1 too, with out and err
    // left untouched.
    if (!p.waitForFinished(20000)) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    if (out) *out = p.readAllStandardOutput();
    if (err) *err = p.readAllStandardError();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
}
