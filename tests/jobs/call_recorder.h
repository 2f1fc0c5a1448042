// Moved to tests/support/ (usable from every test directory).
#pragma once
#include "../support/call_recorder.h"
