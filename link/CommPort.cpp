#include "CommPort.h"
