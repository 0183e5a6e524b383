// What the window tests and the whole-system tests share on top of the Qt-free support: a
// bounded wait that keeps Qt's event loop running, the boxes the window opens, recorded with
// the state of the controls that follow the calibration, and the window as "Fechar" leaves it.
#pragma once

#include "BoxRecorder.h"
#include "EventLoopWait.h"
#include "Framework.h"
#include "Pty.h"
#include "TempDir.h"
#include "Wire.h"
#include "uVestrel.h"

// The window as "Fechar" leaves it: the port closed, both timers stopped, the port box free
// again and the calibration controls off. Reports each difference as a test failure.
void ExpectClosedState(const TFormAplicacao& form);
