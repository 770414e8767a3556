#pragma once
#include "vrk/base/try.hpp"
