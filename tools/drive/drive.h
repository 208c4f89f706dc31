// velmora-drive: runs the real main window through a script of steps. A step is a JSON
// object {"do": NAME, ...arguments}; each name has one runner in the table of steps.cpp.
// A runner throws (any std::exception) to fail its step with that message.
#pragma once

#include <QJsonObject>

#include <functional>
#include <map>
#include <string>

#include "tests/support/scripted_prompts.h"
#include "tests/support/stall_meter.h"
#include "velmora/app.h"

namespace velmora::drive {

struct Context {
    app::App& window;
    testing::ScriptedPrompts& prompts;
    testing::StallMeter& stalls;  // of the GUI thread, reported by each dump
    int step_number = 0;          // 1-based, of the step running
};

using StepRunner = std::function<void(Context& context, const QJsonObject& step)>;

// Every step the driver knows, by name. To add one, write its runner in steps.cpp and
// put it in this table.
const std::map<std::string, StepRunner>& step_runners();

}  // namespace velmora::drive
