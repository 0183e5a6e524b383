// The ECommError a call throws; a test failure, and an empty record, when it throws none.
#pragma once

#include <gtest/gtest.h>

#include "CommPort.h"

template <typename Call>
ECommError Thrown(Call&& call) {
  try {
    call();
  } catch (const ECommError& e) {
    return e;
  }
  ADD_FAILURE() << "no ECommError thrown";
  return {};
}
