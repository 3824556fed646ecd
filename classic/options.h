#pragma once

#include "classic/evaluation.h"
#include "platform/serialline.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace kelvane::classic {

struct ClassicOptions {
    DataSource source;  // sqlite:esd.db unless -dsn names another
    SerialDeviceMap devices;
};

struct [[nodiscard]] OptionsResult {
    std::optional<ClassicOptions> options;
    QString error;  // why the command line was refused
};

// The command line without the program name: -serialport N DEVICE,
// -dsn SOURCE, -userid USER, -password PASSWORD.
OptionsResult ParseClassicOptions(QStringList arguments);

QString ClassicHelp();
QString ClassicVersion();

}  // namespace kelvane::classic
