// The requests the simulator's tests send, built the way the tool builds them.
#pragma once

#include "Commands.h"
#include "Wire.h"

inline TBytes Request(const TBytes& payload) { return Frame(CmdRequest, payload); }
inline TBytes StatusRequest() { return Request({SubStatus}); }
