#include "Receiver.h"
