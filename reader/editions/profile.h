#pragma once

#include "common/dailylog.h"
#include "reader/channels.h"
#include "reader/consolelayout.h"
#include "reader/evaluation/evaluation.h"
#include "reader/framing.h"
#include "reader/settings.h"

#include <functional>
#include <memory>
#include <utility>

namespace kelvane {

// The login of the training database: the one of the settings file
// ("-trainingUserID", "-trainingPassword"), or one built into the build,
// which the settings lines "-trainingLoginUser" and "-trainingLoginPassword"
// may replace.
struct TrainingLogin {
    bool fromSettings = false;
    QString builtInUser;
    QString builtInPassword;
};

// The user and password the training database is opened with.
inline std::pair<QString, QString> TrainingLoginFor(const TrainingLogin& login, const Settings& s) {
    if (login.fromSettings) return {s.trainingUserId, s.trainingPassword};
    return {s.trainingLoginUser.isEmpty() ? login.builtInUser : s.trainingLoginUser,
            s.trainingLoginPassword.isEmpty() ? login.builtInPassword : s.trainingLoginPassword};
}

// The site settings the full evaluation reads.
inline EvaluationSettings SiteSettings(const Settings& s) {
    return {s.companyName, s.workingHourCheck, s.outputStr};
}

using MakeEvaluation = std::function<std::unique_ptr<Evaluation>(EvaluationParts parts, const Settings& settings)>;

// A build of the reader: everything that differs between kelvane-sql,
// kelvane-800d and kelvane-8001. Each build's edition file fills one.
struct EditionProfile {
    QString caption;  // design caption of the console window
    SettingsSource settings;
    ChannelPlan channels;
    FramingRules framing;
    LookupOptions lookup;
    TrainingLogin trainingLogin;
    LogOptions logs;
    QString runLoopErrorPrefix;  // before a failure of a pass in the ErrCode log
    ConsoleLayout console;
    QByteArray simulationRecord;  // what the Simulation button judges
    MakeEvaluation makeEvaluation;
};

}  // namespace kelvane
