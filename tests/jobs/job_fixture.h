// Moved to tests/support/ (usable from every test directory).
#pragma once
#include "../support/job_fixture.h"
