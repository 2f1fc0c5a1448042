// Calls into subsystems this build does not contain yet. Each such call logs
// an error naming the subsystem and the call, so a run that reaches one says
// plainly what is missing instead of going on with a made-up answer.
#pragma once

#include <string_view>

namespace vel {

void ReportNotBuilt(std::string_view subsystem, std::string_view call);

}  // namespace vel
