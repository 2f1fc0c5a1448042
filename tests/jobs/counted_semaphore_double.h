// Moved to tests/support/ (usable from every test directory).
#pragma once
#include "../support/counted_semaphore_double.h"
