#pragma once
// The update family's shared pieces: the channel rule, the check and its background loop.
#include "updates/background.hpp"
#include "updates/check.hpp"
